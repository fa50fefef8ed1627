' A runtime error inside Subs and Functions names the calls it left, innermost first.
' exit: 1
' stderr: err_call_chain.bas:11: OutOfBoundsException
' stderr once: err_call_chain.bas:11: in Function Pick
' stderr once: err_call_chain.bas:15: in Sub Show
' stderr once: err_call_chain.bas:18: in Sub Outer
' stderr once: err_call_chain.bas:23: in the main program
Dim a(2) As Integer

Function Pick(i As Integer) As Integer
  Return a(i)
End Function

Sub Show(i As Integer)
  Print Pick(i)
End Sub
Sub Outer()
  Show 5
End Sub

Show 1
Try
  Outer
Finally
  Print "finally"
End Try
