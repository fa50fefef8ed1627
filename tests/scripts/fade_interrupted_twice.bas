' A second SIGINT while the screen is being faded back does not cut the
' restore short: it runs its full second and ends on the screen's table.
' signal: INT after 0.5
' signal: INT after 1.6
' exit: 130
' stderr: interrupted by SIGINT
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0 and s["cursor"]["hides"] == 2 and s["cursor"]["shows"] == 2
' state: all(abs(a - b) < 1e-6 for a, b in zip([e for e in t if e["call"] == "gamma_set"][-1]["green"], [0.0, 128 / 255, 1.0]))
' state: sum(1 for e in t[[i for i, e in enumerate(t) if e["call"] == "cursor_hide"][-1]:] if e["call"] == "gamma_set") > 10

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo 0, &c000000, 1000
Print "not reached"
