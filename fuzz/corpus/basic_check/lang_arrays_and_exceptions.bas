' Arrays and exceptions together.
Function Squares(n As Integer) As Integer()
  Dim r() As Integer
  For i As Integer = 1 To n
    r.Append i * i
  Next
  Return r
End Function
Sub Check(v() As Integer)
  If UBound(v) < 0 Then Raise New OutOfBoundsException("empty")
End Sub
Dim a(3) As Integer
a(0) = 5
Redim a(5)
Dim names() As String
names.Append "x"
names.Insert 0, "w"
names.Remove 1
Print names.IndexOf("W") & a.Ubound
For Each s As String In names
  Print s
Next
Try
  Check Squares(0)
Catch e As OutOfBoundsException
  Print e.Message
  Try
    Raise e
  Catch
    Print "again"
  Finally
    Print "inner"
  End Try
Catch e As RuntimeException
  Print "other"
Finally
  Print "done"
End Try
Sleep 1
Print Args.Ubound
