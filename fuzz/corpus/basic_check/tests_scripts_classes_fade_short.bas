' Fades without a duration act at once and leave the cursor alone; one
' shorter than a tick takes no intermediate step, only the final one.
' config: classes_example.json
' state: s["screens"][0]["counters"]["gamma_sets"] == 4 and s["cursor"]["hides"] == 1 and s["cursor"]["shows"] == 1 and s["cursor"]["hidden"] == 0

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo(0, &cFF0000, 0)
Print "no duration: intensity " + Str(d.GammaIntensity) + ", colour " + Str(d.GammaColor)
d.FadeGammaTo(1000, &c00FF00, -1)
Print "negative duration: intensity " + Str(d.GammaIntensity) + ", colour " + Str(d.GammaColor)
d.FadeGammaTo(0, &c0000FF, 10)
Dim m As MemoryBlock = d.NativeGamma
Print "10 ms: intensity " + Str(d.GammaIntensity) + ", colour " + Str(d.GammaColor) + ", blue " + Str(m.SingleValue(2048)) + ", red " + Str(m.SingleValue(1020))
d.FadeGamma(1000, &c000000)
