' A program that ends with its screens faded: letting go of each display
' fades it back to its saved table (one second from intensity 0, half a
' second from 500) with the cursor hidden meanwhile.
' config: classes_example.json
' state: all(abs(sc["gamma"][ch][i] - (i / 255) ** 2) < 1e-6 for sc in s["screens"] for ch in ("red", "green", "blue") for i in (0, 51, 128, 255)) and s["cursor"]["hidden"] == 0 and s["cursor"]["hides"] == 2 and s["cursor"]["shows"] == 2 and all(sc["counters"]["gamma_sets"] > 2 for sc in s["screens"])

Dim main As DisplayQJV = GetDisplayQJV(0)
main.FadeGamma(0, &cFF0000)
Dim other As DisplayQJV = GetDisplayQJV(1)
other.FadeGamma(500, &c000000)
Print "faded: " + Str(main.GammaIntensity) + " and " + Str(other.GammaIntensity)
