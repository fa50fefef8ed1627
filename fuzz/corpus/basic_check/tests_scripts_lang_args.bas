' The words after the program's name reach it as Args; "--" ends qjv's own
' options, so a word like --plugin goes to the program too.
' args: --displays sim "800 600" "" -- --plugin x

Print "count " & UBound(Args) + 1
For i As Integer = 0 To UBound(Args)
  Print i & ": [" & Args(i) & "]"
Next
