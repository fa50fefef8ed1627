' SIGINT during a timed fade: the program stops when the fade's call
' returns, and the faded screen is faded back to its own table before qjv
' ends.
' args: --displays sim
' signal: INT after 0.8
' exit: 130
' stderr: fade_interrupted.bas:14: interrupted by SIGINT
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0 and s["cursor"]["hides"] == 2 and s["cursor"]["shows"] == 2
' state: any(e["call"] == "gamma_set" and e["green"][2] < 0.5 for e in t)

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "fading"
d.FadeGammaTo 0, &c0000FF, 1500
Print "not reached"
