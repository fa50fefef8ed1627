' Screen 0 is the main screen, the third in the device list; the others
' follow in list order, the inactive one left out.
' config: classes_three_screens.json

Print "screens " + Str(DisplayCountQJV)
Dim k As Integer
For k = 0 To DisplayCountQJV - 1
  Dim d As DisplayQJV = GetDisplayQJV(k)
  Print Str(d.DisplayNum) + ": " + Str(d.Width) + "x" + Str(d.Height) + " at " + Str(d.Left) + "," + Str(d.Top) + ", " + Str(d.Hz) + " Hz, " + Str(d.Depth) + " bits"
Next
Print "GetDisplayQJV(-1) is Nil: " + Str(GetDisplayQJV(-1) Is Nil)
Print "GetDisplayQJV(3) is Nil: " + Str(GetDisplayQJV(DisplayCountQJV) Is Nil)
Print "library present: " + Str(ResolutionLibraryPresentQJV)
