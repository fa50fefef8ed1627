' Two objects of one screen let go of out of order: the first, faded, fades
' back to the screen's own table; the second, made after a recount while the
' first was faded, took the half fade for its own table and fades back to
' it. When the program ends the platform puts the screen's own table back.
' state: all(abs(v - k / 255) < 1e-6 for g in s["screens"][0]["gamma"].values() for k, v in enumerate(g))
' state: [e for e in t if e["call"] == "gamma_set"][-1].get("restore") is True
' state: s["screens"][1]["counters"]["gamma_sets"] == 0

Dim a As DisplayQJV = GetDisplayQJV(0)
a.FadeGamma 500, &c000000
UpdateDisplayCountQJV
Dim b As DisplayQJV = GetDisplayQJV(0)
b.FadeGamma 500, &c000000
a = Nil
Print "let go of the first"
