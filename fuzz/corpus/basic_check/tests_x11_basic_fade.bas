' Fades the second display halfway to black and holds it there for three
' seconds while the test reads the ramp through RandR; qjv fades back at
' the end.
Dim d As DisplayQJV = GetDisplayQJV(1)
d.FadeGamma(500, &c000000)
Print "faded " + Str(d.GammaIntensity)
Dim t0 As Double = Microseconds
While Microseconds - t0 < 3000000
Wend
Print "done"
