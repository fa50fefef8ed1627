' SIGHUP during a timed fade (a closed terminal, a dropped ssh session, the
' quit key) is taken as SIGTERM is: the program stops when the fade's call
' returns and the screen is faded back to its own table before qjv ends.
' args: --displays sim
' signal: HUP after 0.8
' exit: 129
' stderr: fade_interrupted_hup.bas:13: interrupted by SIGHUP
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0 and s["cursor"]["shows"] == s["cursor"]["hides"]

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "fading"
d.FadeGammaTo 0, &c0000FF, 1500
Print "not reached"
