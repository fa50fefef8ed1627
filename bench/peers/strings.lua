local n = 0
for i = 1, 200000 do
  local t = "item " .. tostring(i) .. " of the list"
  local u = string.sub(t, 1, 8) .. string.sub(t, -4)
  n = n + #u + string.byte(t, 6)
end
print(n)
