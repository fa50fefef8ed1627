' Screens whose ramps a 256-entry table cannot hold exactly get their own
' ramps back from a fade down and up again, every entry as it was.
' config: gamma_sizes.json
' state: all(len(sc["gamma"]["red"]) == n for sc, n in zip(s["screens"], (255, 257, 1024)))
' state: all(abs(v - (k / (len(g) - 1)) ** 2.2) < 1e-7 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: all(sc["counters"]["gamma_sets"] == 2 for sc in s["screens"])

Dim k As Integer
For k = 0 To DisplayCountQJV - 1
  Dim d As DisplayQJV = GetDisplayQJV(k)
  d.FadeGamma(500, &c000000)
  Print Str(k) + " faded to " + Str(d.GammaIntensity)
  d.FadeGamma(1000, &c000000)
  Print Str(k) + " back to " + Str(d.GammaIntensity)
Next
