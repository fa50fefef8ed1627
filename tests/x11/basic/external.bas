' Watches the second display while another client moves it, switches its
' mode, and turns it off and on again: prints each new position and size
' that Update shows, and ends once the display is back where it started.
Dim d As DisplayQJV = GetDisplayQJV(1)
Dim start As String = Str(d.Left) + " " + Str(d.Top) + " " + Str(d.Width) + " " + Str(d.Height)
Dim seen As String = start
Print "start " + start
Dim changes As Integer = 0
Dim t0 As Double = Microseconds
While Microseconds - t0 < 30000000 And Not (changes > 0 And seen = start)
  Sleep(20)
  d.Update
  Dim now As String = Str(d.Left) + " " + Str(d.Top) + " " + Str(d.Width) + " " + Str(d.Height)
  If now <> seen Then
    changes = changes + 1
    seen = now
    Print "seen " + now
  End If
Wend
Print "done"
