' Switches the second display to the best resolution for 1920 x 1080; the
' test reads the result back with xrandr.
Dim d As DisplayQJV = GetDisplayQJV(1)
Print "before " + Str(d.Left) + " " + Str(d.Top) + " " + Str(d.Width) + " " + Str(d.Height) + " " + Str(d.Hz)
Print "switched " + Str(d.SwitchTo(1920, 1080, 32, False))
Print "after " + Str(d.Left) + " " + Str(d.Top) + " " + Str(d.Width) + " " + Str(d.Height) + " " + Str(d.Hz)
