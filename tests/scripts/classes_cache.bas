' One object per screen until the recount; objects held across it keep
' working, and a resolution keeps its display alive.
' config: classes_example.json
' (the switch made below is put back when the program ends: two switches)
' state: s["screens"][0]["current"] == 10 and s["screens"][0]["counters"]["switches"] == 2

Dim a As DisplayQJV = GetDisplayQJV(1)
Dim b As DisplayQJV = GetDisplayQJV(1)
Print "same object twice: " + Str(a Is b)
a = Nil
Print "still there for the second: " + Str(b.Width) + "x" + Str(b.Height)

UpdateDisplayCountQJV
Dim c As DisplayQJV = GetDisplayQJV(1)
Print "new object after the recount: " + Str(Not (c Is b))
Print "old object still works: " + Str(b.ResolutionCount(False)) + " resolutions"
b.Update
Print "old object updated: left " + Str(b.Left)
b = Nil
Print "newer object still cached: " + Str(GetDisplayQJV(1) Is c)

' A resolution keeps its display object alive.
Dim main As DisplayQJV = GetDisplayQJV(0)
Dim r As ResolutionQJV = main.GetResolution(7)
main = Nil
UpdateDisplayCountQJV
Print "switch through a held resolution: " + Str(r.Switch)
Print "its snapshot: " + Str(r.Width) + "x" + Str(r.Height) + " " + Str(r.Depth) + " bits on display " + Str(r.DisplayNum)

' An object made with New is never attached.
Dim loose As New DisplayQJV
loose.Update
Print "New DisplayQJV: " + Str(loose.ResolutionCount(False)) + " resolutions, resolution 0 is Nil: " + Str(loose.GetResolution(0) Is Nil) + ", width " + Str(loose.Width)
