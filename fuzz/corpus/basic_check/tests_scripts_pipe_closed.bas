' The reader of standard output goes away while the screen is faded: the
' program stops, the screen is faded back, the status is that of SIGPIPE
' and the lost output is reported once.
' stdout: close after 1
' exit: 141
' stderr once: interrupted by SIGPIPE: standard output was closed
' stderr once: standard output
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0
' state: any(e["call"] == "gamma_set" and e["green"][2] < 0.5 for e in t)

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo 0.5, &c000000, 100
Dim i As Integer
For i = 1 To 200000
  Print "line " + Str(i)
Next
