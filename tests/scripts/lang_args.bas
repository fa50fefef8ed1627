' The words after the program's name reach it as Args, a word like --plugin
' too; a "--" just after the name is dropped.
' args: --displays sim -- "800 600" "" --plugin x

Print "count " & UBound(Args) + 1
For i As Integer = 0 To UBound(Args)
  Print i & ": [" & Args(i) & "]"
Next
