' Depth changes show after Update; mode switches show at once; snapshots
' taken before a switch keep their values.
' config: classes_example.json
' state: s["screens"][0]["current"] == 10 and s["screens"][0]["bounds"] == [0, 0, 960, 720]

Sub ShowDisplay(label As String, d As DisplayQJV)
  Print label + ": " + Str(d.Width) + "x" + Str(d.Height) + " " + Str(d.Hz) + " Hz " + Str(d.Depth) + " bits"
End Sub

Dim d As DisplayQJV = GetDisplayQJV(0)
ShowDisplay("start", d)
Print "CanDepth 32 " + Str(d.CanDepth(32)) + ", 8 " + Str(d.CanDepth(8)) + ", mask 24 " + Str(d.CanDepth(24))
Print "SetDepth 8: " + Str(d.SetDepth(8))
Print "SetDepth 24: " + Str(d.SetDepth(24))
Print "SetDepth 32: " + Str(d.SetDepth(32))
ShowDisplay("before Update", d)
d.Update
ShowDisplay("after Update", d)

Dim before As ResolutionQJV = d.GetCurrentResolution
Print "SwitchTo 640x480 32 safe: " + Str(d.SwitchTo(640, 480, 32, True))
ShowDisplay("after SwitchTo", d)
Print "earlier snapshot: " + Str(before.Width) + "x" + Str(before.Height) + " " + Str(before.Depth) + " bits #" + Str(before.ResolutionNum)
Print "now current: #" + Str(d.GetCurrentResolution.ResolutionNum)
Print "SwitchTo 2000x2000 32: " + Str(d.SwitchTo(2000, 2000, 32, False))
ShowDisplay("unchanged", d)

' Back to 960 x 720 in 16 bits through the resolution object.
Dim back As ResolutionQJV = d.GetResolution(9)
Print "Switch to #9: " + Str(back.Switch)
ShowDisplay("end", d)
