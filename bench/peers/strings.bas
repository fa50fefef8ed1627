' String loop: texts joined from a number, cut, measured and read, 200000 turns.
Dim n As Integer = 0
For i As Integer = 1 To 200000
  Dim t As String = "item " & Str(i) & " of the list"
  Dim u As String = Left(t, 8) + Right(t, 4)
  n = n + Len(u) + Asc(Mid(t, 6, 1))
Next
Print n
