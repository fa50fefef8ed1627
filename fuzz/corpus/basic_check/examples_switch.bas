' Switches the main screen to another resolution, shows its new
' properties, and switches back.
'
'   qjv run examples/switch.bas

Sub Show(d As DisplayQJV, label As String)
  Print label & ": " & d.Width & " x " & d.Height & ", " & d.Depth & " bits, " & d.Hz & " Hz, " & _
        d.ResolutionCount(False) & " resolutions"
End Sub

Dim d As DisplayQJV = GetDisplayQJV(0)
Show d, "now"
Dim before As ResolutionQJV = d.GetCurrentResolution
If before Is Nil Then
  Print "the current setting is not one of the listed resolutions; nothing to switch back to"
  Return
End If

Dim target As ResolutionQJV = d.GetBestResolution(800, 600, 16, True)
If target Is Nil Then
  Print "no safe 800 x 600 resolution at 16 bits"
  Return
End If
Print "switching to resolution #" & target.ResolutionNum & ": " & target.Width & " x " & target.Height & ", " & _
      target.Depth & " bits, " & target.Hz & " Hz"
If target.Switch Then
  Show d, "switched"
Else
  Print "the switch failed"
End If

' A depth change alone shows once the display is asked to look again.
If d.CanDepth(32) And d.SetDepth(32) Then
  Show d, "depth set, before Update"
  d.Update
  Show d, "after Update"
End If

Print "switching back to #" & before.ResolutionNum
If before.Switch Then
  Show d, "back"
Else
  Print "could not switch back"
End If
