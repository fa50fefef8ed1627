' SIGINT followed at once by SIGTERM during a fade: the first one received
' says how the run ends, and the second stops it at once.
' signal: INT after 0.5
' signal: TERM after 0.5
' exit: 130
' stderr once: stopped at once by a second SIGTERM

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo 0, &c000000, 1000
Print "not reached"
