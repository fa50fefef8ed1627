' Fades the second display to black and never ends: the test kills it, as
' a crash would, and puts the ramp back with qjv reset-gamma.
Dim d As DisplayQJV = GetDisplayQJV(1)
d.FadeGamma(0, &c000000)
Print "dark"
While True
Wend
