' Fades at once and over time, read back through NativeGamma. The screen's
' native ramp is (i / 255) squared.
' config: classes_example.json
' state: s["cursor"]["hidden"] == 0 and s["cursor"]["hides"] == 1 and s["cursor"]["shows"] == 1 and abs(s["screens"][0]["gamma"]["green"][128] - (128 / 255) ** 2) < 1e-6

Sub ShowTable(label As String, m As MemoryBlock)
  Print label + ": red " + Str(m.SingleValue(0)) + " " + Str(m.SingleValue(512)) + " " + Str(m.SingleValue(1020)) + ", green " + Str(m.SingleValue(1024)) + " " + Str(m.SingleValue(1536)) + " " + Str(m.SingleValue(2044)) + ", blue " + Str(m.SingleValue(2048)) + " " + Str(m.SingleValue(2560)) + " " + Str(m.SingleValue(3068))
End Sub

Sub ShowState(label As String, d As DisplayQJV)
  Print label + ": intensity " + Str(d.GammaIntensity) + ", colour " + Str(d.GammaColor)
End Sub

' True when every entry of m is the native entry scaled by k.
Function Scaled(m As MemoryBlock, native As MemoryBlock, k As Double) As Boolean
  Dim o As Integer
  For o = 0 To 3068 Step 4
    If m.SingleValue(o) <> native.SingleValue(o) * k Then Return False
  Next
  Return True
End Function

Dim d As DisplayQJV = GetDisplayQJV(0)
Dim native As MemoryBlock = d.NativeGamma
Print "block size " + Str(native.Size)
ShowTable("native", native)
ShowState("native", d)

d.FadeGamma(0, &cFF0000)
ShowTable("pure red", d.NativeGamma)
ShowState("pure red", d)

d.FadeGamma(500, &c000000)
Print "black at 500 halves every entry: " + Str(Scaled(d.NativeGamma, native, 0.5))
ShowState("black at 500", d)

d.FadeGamma(-5, &c00FF00)
ShowTable("-5 toward green", d.NativeGamma)
ShowState("-5 toward green", d)

d.FadeGamma(2000, &cFF0000)
Print "2000 gives the native table: " + Str(Scaled(d.NativeGamma, native, 1.0))
ShowState("2000", d)

' One second is 60 ticks of the tick count, the first one already begun, so
' more than 59 ticks pass; the last step lands exactly on the target.
Dim t0 As Double = Microseconds
d.FadeGammaTo(0, &cFF0000, 1000)
Print "a one-second fade lasts more than 59 ticks: " + Str(Microseconds - t0 > 59 * 1000000 / 60)
ShowTable("after the timed fade", d.NativeGamma)
ShowState("after the timed fade", d)

d.FadeGammaTo(1000, &c000000, 0)
Print "back at once: " + Str(Scaled(d.NativeGamma, native, 1.0))
ShowState("back", d)
