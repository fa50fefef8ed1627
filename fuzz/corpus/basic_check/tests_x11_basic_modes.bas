' Every display: its properties, its resolution list and its current
' resolution, one line each, for run_basic.py to compare with xrandr.
Dim n As Integer = DisplayCountQJV
Print "count " + Str(n)
Dim k As Integer
For k = 0 To n - 1
  Dim d As DisplayQJV = GetDisplayQJV(k)
  Print "display " + Str(k) + " " + Str(d.Left) + " " + Str(d.Top) + " " + Str(d.Width) + " " + Str(d.Height) + " " + Str(d.Hz) + " " + Str(d.Depth)
  Dim c As Integer = d.ResolutionCount(False)
  Print "resolutions " + Str(c) + " safe " + Str(d.ResolutionCount(True))
  Dim i As Integer
  For i = 0 To c - 1
    Dim r As ResolutionQJV = d.GetResolution(i)
    Print "res " + Str(i) + " " + Str(r.Width) + " " + Str(r.Height) + " " + Str(r.Hz) + " " + Str(r.Depth) + " " + Str(r.IsSafe)
  Next
  Dim cur As ResolutionQJV = d.GetCurrentResolution
  Print "current " + Str(cur.ResolutionNum) + " " + Str(cur.Width) + " " + Str(cur.Height) + " " + Str(cur.Hz)
Next
