' One mode switch of the second display: to 1280 x 720 when it shows
' 1024 x 768, else to 1024 x 768.
Dim d As DisplayQJV = GetDisplayQJV(1)
If d.Width = 1024 Then
  Print d.SwitchTo(1280, 720, 32, False)
Else
  Print d.SwitchTo(1024, 768, 32, False)
End If
