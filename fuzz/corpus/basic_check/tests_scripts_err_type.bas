' A type error is reported before anything runs, with line and column.
' exit: 2
' stderr: err_type.bas:6:25: type mismatch: 'label' expects String, not Integer
Print "this line does not run"
Dim d As DisplayQJV = GetDisplayQJV(0)
Dim label As String = d.Width
