' After a second SIGINT has cut the fade back short, the platform puts the
' screen's own table back and shows the cursor before the process ends.
' signal: INT after 0.5
' signal: INT after 1.6
' exit: 130
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0
' state: all(abs(a - b) < 1e-6 for a, b in zip([e for e in t if e["call"] == "gamma_set"][-1]["green"], [0.0, 128 / 255, 1.0]))
' state: [e for e in t if e["call"] == "gamma_set"][-1].get("restore") is True

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo 0, &c000000, 1000
Print "not reached"
