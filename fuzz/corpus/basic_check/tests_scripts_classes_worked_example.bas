' The numbered resolutions of a screen and the searches over them.
' config: classes_example.json

Sub Show(label As String, r As ResolutionQJV)
  If r Is Nil Then
    Print label + ": Nil"
  Else
    Print label + ": #" + Str(r.ResolutionNum) + " " + Str(r.Width) + "x" + Str(r.Height) + " " + Str(r.Hz) + " Hz " + Str(r.Depth) + " bits safe " + Str(r.IsSafe)
  End If
End Sub

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "count " + Str(d.ResolutionCount(False)) + " safe " + Str(d.ResolutionCount(True))
Print "at 32 " + Str(d.ResolutionCount(32, False)) + ", 16 safe " + Str(d.ResolutionCount(16, True)) + ", 8 " + Str(d.ResolutionCount(8, False)) + ", mask 24 " + Str(d.ResolutionCount(24, False))

Dim n As Integer
For n = -1 To d.ResolutionCount(False)
  Show("number " + Str(n), d.GetResolution(n))
Next

Show("best 640x480 16 safe", d.GetBestResolution(640, 480, 16, True))
Show("best 900x600 32", d.GetBestResolution(900, 600, 32, False))
Show("best 2000x480 32", d.GetBestResolution(2000, 480, 32, False))
Show("best 640x480 safe", d.GetBestResolution(640, 480, True))
Show("largest 32", d.GetLargestResolution(32, False))
Show("largest 32 safe", d.GetLargestResolution(32, True))
Show("largest 16 safe", d.GetLargestResolution(16, True))
Show("largest", d.GetLargestResolution(False))
Show("current", d.GetCurrentResolution)

' Only the low 16 bits of a number, width or height count.
Show("number 65540", d.GetResolution(65536 + 4))
Show("best 66176x480 16 safe", d.GetBestResolution(640 + 65536, 480, 16, True))
Show("best -640x480", d.GetBestResolution(-640, 480, False))

' Two 640 x 480 entries: A at 60 Hz with 8, 16 and 32 bits, then B at 75 Hz with 16.
Dim other As DisplayQJV = GetDisplayQJV(1)
Show("same size", other.GetBestResolution(640, 480, False))

Print "display " + Str(d.Width) + "x" + Str(d.Height) + " " + Str(d.Hz) + " Hz " + Str(d.Depth) + " bits at " + Str(d.Left) + "," + Str(d.Top)
