' A SIGINT during a timed fade is held until the fade's call returns, and qjv
' says so at once; a second one while the screen is being faded back ends
' the process there and then, with the status of the first.
' signal: INT after 0.5
' signal: INT after 1.6
' exit: 130
' stderr: the program stops when the plug-in's call returns, a second SIGINT or SIGTERM stops it at once
' stderr: fade_interrupted_twice.bas:12: interrupted by SIGINT
' stderr: fade_interrupted_twice.bas: stopped at once by a second SIGINT

Dim d As DisplayQJV = GetDisplayQJV(0)
d.FadeGammaTo 0, &c000000, 1000
Print "not reached"
