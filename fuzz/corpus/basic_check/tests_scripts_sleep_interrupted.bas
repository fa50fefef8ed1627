' SIGINT during a long Sleep with every screen faded: the wait ends at
' once, and the screens are faded back to their own tables before qjv ends.
' config: classes_three_screens.json
' signal: INT after 1.0
' exit: 130
' timeout: 20
' stderr: sleep_interrupted.bas:19: interrupted by SIGINT
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: any(e["call"] == "gamma_set" and e["green"][2] < 0.01 for e in t)

Dim screens() As DisplayQJV
For i As Integer = 0 To DisplayCountQJV - 1
  screens.Append GetDisplayQJV(i)
Next
For Each d As DisplayQJV In screens
  d.FadeGamma 0, &c000000
Next
Print UBound(screens) + 1 & " screens faded"
Sleep 60000
Print "not reached"
