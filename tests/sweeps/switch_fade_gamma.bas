' Changes everything a program can change on both screens, and puts it back
' itself: a switch, a timed fade, a table set through NativeGamma, a depth.
' The fault sweeps run it with allocations and calls failing at every step.

Dim main As DisplayQJV = GetDisplayQJV(0)
Dim other As DisplayQJV = GetDisplayQJV(1)
Dim before As ResolutionQJV = main.GetCurrentResolution
Dim target As ResolutionQJV = main.GetBestResolution(800, 600, 16, True)
If target.Switch Then Print "switched to " & main.Width & " x " & main.Height

Dim saved As MemoryBlock = other.NativeGamma
Dim dark As MemoryBlock = other.NativeGamma
Dim i As Integer
For i = 0 To 767
  dark.SingleValue(i * 4) = dark.SingleValue(i * 4) / 2
Next
other.NativeGamma = dark
main.FadeGammaTo 300, &c0040FF, 60
If main.CanDepth(32) Then Print "depth 32: " & main.SetDepth(32)

main.FadeGamma 1000, &c000000
other.NativeGamma = saved
If before.Switch Then Print "back to " & main.Width & " x " & main.Height
