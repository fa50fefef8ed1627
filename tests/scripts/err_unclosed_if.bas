' A missing End If is reported at its If, before anything runs.
' exit: 2
' stderr: err_unclosed_if.bas:6:3: this If has no 'End If' (found 'end sub' at line 8)
Print "never"
Sub S(n As Integer)
  If n > 0 Then
    Print n
End Sub
