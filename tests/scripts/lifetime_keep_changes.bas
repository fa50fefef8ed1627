' --keep-changes: the mode and the table the program set stay.
' config: classes_example.json
' args: --keep-changes
' state: s["screens"][0]["current"] != 10 and s["screens"][0]["counters"]["switches"] == 1
' state: abs(s["screens"][0]["gamma"]["red"][255] - 0.5) < 1e-6
' state: not any(e.get("restore") for e in t)

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "switched " + Str(d.SwitchTo(640, 480, 32, False))
Dim g As MemoryBlock = d.NativeGamma
For i As Integer = 0 To 767
  g.SingleValue(i * 4) = g.SingleValue(i * 4) * 0.5
Next
d.NativeGamma = g
