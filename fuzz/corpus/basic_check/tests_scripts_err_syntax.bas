' A syntax error is reported before anything runs, with line and column.
' exit: 2
' stderr: err_syntax.bas:6:14: expected an expression, found the end of the line
Print "this line does not run"
Dim x As Integer
x = (1 + 2) *
