' A timed fade of the main screen to a colour and back again.
'
'   qjv run examples/fade.bas
'
' Ctrl-C during the fade stops the program once the fade's step is done;
' the screen is faded back to its own table before qjv ends.

' A table entry to three decimals.
Function Entry(g As MemoryBlock, offset As Integer) As Double
  Return Round(g.SingleValue(offset) * 1000) / 1000
End Function

Sub Report(d As DisplayQJV, label As String)
  Dim g As MemoryBlock = d.NativeGamma
  ' Entry 255 of each channel: red at 1020, green at 2044, blue at 3068.
  Print label & ": intensity " & d.GammaIntensity & ", colour " & d.GammaColor & _
        "; top of the table r/g/b " & Entry(g, 1020) & " / " & Entry(g, 2044) & " / " & Entry(g, 3068)
End Sub

Dim d As DisplayQJV = GetDisplayQJV(0)
Dim target As Color = RGB(255, 96, 0)
Report d, "start"

Dim started As Integer = Ticks
Print "fading to " & target & " over 1.5 seconds..."
d.FadeGammaTo 0, target, 1500
Report d, "faded after " & (Ticks - started) & " ticks"

' Half way back, at once.
d.FadeGamma 500, target
Report d, "half way"

started = Ticks
Print "fading back over 1 second..."
d.FadeGammaTo 1000, target, 1000
Report d, "back after " & (Ticks - started) & " ticks"
