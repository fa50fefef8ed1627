' A runtime error with a screen faded: the error is reported, then the
' screen is faded back before qjv ends.
' exit: 1
' stderr: err_faded_restores.bas:13: DivisionByZeroException
' state: all(abs(v - k / (len(g) - 1)) < 1e-6 for sc in s["screens"] for g in sc["gamma"].values() for k, v in enumerate(g))
' state: s["cursor"]["hidden"] == 0 and s["cursor"]["hides"] == 1

Sub Broken(d As DisplayQJV)
  Dim held As ResolutionQJV = d.GetCurrentResolution
  Dim zero As Integer
  d.FadeGamma 0, &c00FF00
  Print "faded, " & held.Width & " wide"
  Print held.Width \ zero
End Sub

Broken GetDisplayQJV(0)
