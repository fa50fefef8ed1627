' A runtime error stops the program at its line, naming the exception.
' exit: 1
' stderr: err_runtime.bas:9: NilObjectException: 'd' is Nil (using 'Width')
Dim d As DisplayQJV = GetDisplayQJV(DisplayCountQJV)
Print "before"
If d Is Nil Then
  Print "no such screen"
End If
Print d.Width
Print "after"
