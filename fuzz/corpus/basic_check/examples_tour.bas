' A tour of the screens: every screen with its properties, its resolutions
' as a table, the best and largest searches, and the current resolution.
'
'   qjv run examples/tour.bas

' Right-aligns a value in a column of the given width.
Function Col(s As String, width As Integer) As String
  While Len(s) < width
    s = " " + s
  Wend
  Return s
End Function

Function Describe(r As ResolutionQJV) As String
  If r Is Nil Then Return "none"
  Dim text As String = "#" & r.ResolutionNum & ": " & r.Width & " x " & r.Height & ", " & r.Depth & " bits, " & r.Hz & " Hz"
  If Not r.IsSafe Then text = text & " (unsafe)"
  Return text
End Function

Sub ShowResolutions(d As DisplayQJV)
  Dim count As Integer = d.ResolutionCount(False)
  Print "  " & count & " resolutions, " & d.ResolutionCount(True) & " of them safe; by depth: " & _
        d.ResolutionCount(8, False) & " at 8, " & d.ResolutionCount(16, False) & " at 16, " & _
        d.ResolutionCount(32, False) & " at 32 bits"
  Print "    num  width height depth   Hz  safe"
  For n As Integer = 0 To count - 1
    Dim r As ResolutionQJV = d.GetResolution(n)
    Dim safe As String = "no"
    If r.IsSafe Then safe = "yes"
    Print Col(Str(r.ResolutionNum), 7) & Col(Str(r.Width), 7) & Col(Str(r.Height), 7) & _
          Col(Str(r.Depth), 6) & Col(Str(r.Hz), 5) & Col(safe, 6)
  Next
End Sub

Sub ShowSearches(d As DisplayQJV)
  Print "  best for 640 x 480 at 32 bits, safe:  " & Describe(d.GetBestResolution(640, 480, 32, True))
  Print "  best for 800 x 600, any depth, safe:  " & Describe(d.GetBestResolution(800, 600, True))
  Print "  best for 4096 x 4096 at 32 bits:      " & Describe(d.GetBestResolution(4096, 4096, 32, False))
  Print "  largest at 16 bits, safe:             " & Describe(d.GetLargestResolution(16, True))
  Print "  largest of all:                       " & Describe(d.GetLargestResolution(False))
  Print "  current:                              " & Describe(d.GetCurrentResolution)
End Sub

Print "Resolution library present: " & ResolutionLibraryPresentQJV
Dim screens As Integer = DisplayCountQJV
Print screens & " screen(s)"

For i As Integer = 0 To screens - 1
  Dim d As DisplayQJV = GetDisplayQJV(i)
  Print ""
  Print "Screen " & d.DisplayNum & " at (" & d.Left & ", " & d.Top & "): " & d.Width & " x " & d.Height & _
        ", " & d.Depth & " bits, " & d.Hz & " Hz"
  Print "  gamma: intensity " & d.GammaIntensity & ", colour " & d.GammaColor & _
        "; 8/16/32 bits offered here: " & d.CanDepth(8) & "/" & d.CanDepth(16) & "/" & d.CanDepth(32)
  ShowResolutions d
  ShowSearches d
Next
