' A tiny program that reaches the plug-in's classes, their members and a
' change of the screen: a gamma ramp read, a fade, and the fade put back.
Dim d As DisplayQJV = GetDisplayQJV(0)
Dim native As MemoryBlock = d.NativeGamma
d.FadeGamma(500, &c000000)
Print "faded " + Str(d.GammaIntensity) + ", ramp of " + Str(native.Size) + " bytes"
