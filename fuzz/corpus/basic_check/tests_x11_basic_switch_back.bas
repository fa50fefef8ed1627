' Switches the second display back to 1280 x 720 through a resolution
' object: the best for 1280 x 720 is the 59.94 Hz mode.
Dim d As DisplayQJV = GetDisplayQJV(1)
Dim r As ResolutionQJV = d.GetBestResolution(1280, 720, 32, True)
Print "best " + Str(r.Width) + " " + Str(r.Height) + " " + Str(r.Hz)
Print "switched " + Str(r.Switch)
Print "after " + Str(d.Left) + " " + Str(d.Top) + " " + Str(d.Width) + " " + Str(d.Height) + " " + Str(d.Hz)
