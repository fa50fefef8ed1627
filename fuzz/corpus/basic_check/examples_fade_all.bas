' Every screen faded to black together, and back: the screens in one
' array, a FadeGamma on each of them per step, and a Sleep between steps.
'
'   qjv run examples/fade_all.bas [MILLISECONDS]
'
' MILLISECONDS is the length of each of the two fades (1000 unless given).
' Ctrl-C stops the program at once; the screens are faded back before qjv
' ends.

' Every screen from intensity `from` to `last` (thousandths) in `steps`
' steps over `length` milliseconds.
Sub FadeAll(screens() As DisplayQJV, from As Integer, last As Integer, steps As Integer, length As Integer)
  For s As Integer = 1 To steps
    For Each d As DisplayQJV In screens
      d.FadeGamma from + (last - from) * s \ steps, &c000000
    Next
    Sleep length \ steps
  Next
End Sub

Dim screens() As DisplayQJV
For i As Integer = 0 To DisplayCountQJV - 1
  screens.Append GetDisplayQJV(i)
Next

Dim length As Integer = 1000
If UBound(Args) >= 0 Then length = Val(Args(0))

Print "fading " & UBound(screens) + 1 & " screens to black over " & length & " ms"
FadeAll screens, 1000, 0, 25, length
Print "and back"
FadeAll screens, 0, 1000, 25, length
For Each d As DisplayQJV In screens
  Print "screen " & d.DisplayNum & ": intensity " & d.GammaIntensity
Next
