' --keep-changes, and a second SIGINT while the program lets go of a faded
' screen (its fade back cut short): the screen ends at its own table, as
' letting go would have left it, and the mode the program switched to stays.
' args: --keep-changes
' signal: INT after 0.5
' signal: INT after 1.6
' exit: 130
' stderr: stopped at once by a second SIGINT
' state: s["screens"][0]["current"] != 11
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for g in s["screens"][0]["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "switched " + Str(d.SwitchTo(640, 480, 32, False))
d.FadeGammaTo 0, &c000000, 1000
Print "not reached"
