' Arithmetic loop: Integer multiply, add and Mod, three million turns.
Dim s As Integer = 0
For i As Integer = 1 To 3000000
  s = (s + i * 7) Mod 1000003
Next
Print s
