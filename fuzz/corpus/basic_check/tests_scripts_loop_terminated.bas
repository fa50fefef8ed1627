' SIGTERM while a loop runs with the screen faded: the loop stops at its
' next turn and the screen is restored (exit status 143).
' signal: TERM after 0.8
' exit: 143
' stderr: loop_terminated.bas:13: interrupted by SIGTERM
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0 and s["cursor"]["hides"] == 1 and s["cursor"]["shows"] == 1

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGamma 250, &cFF0000
Print "faded to " & d.GammaIntensity
Dim turns As Integer
While True
  turns = turns + 1
Wend
