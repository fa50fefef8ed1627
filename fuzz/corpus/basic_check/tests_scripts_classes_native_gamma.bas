' NativeGamma: the table in use as a block, and a table installed from one.
' Blocks shorter than a table and Nil change nothing.
' config: classes_example.json
' state: abs(s["screens"][0]["gamma"]["red"][51] - 0.04) < 1e-6 and abs(s["screens"][0]["gamma"]["blue"][255] - 1) < 1e-6

' True when the two blocks hold the same table.
Function SameTable(a As MemoryBlock, b As MemoryBlock) As Boolean
  Dim o As Integer
  For o = 0 To 3068 Step 4
    If a.SingleValue(o) <> b.SingleValue(o) Then Return False
  Next
  Return True
End Function

Dim d As DisplayQJV = GetDisplayQJV(0)
Dim native As MemoryBlock = d.NativeGamma
Print "size " + Str(native.Size) + ", red 51 " + Str(native.SingleValue(204))

' The block shows the table in use, fade included.
d.FadeGamma(250, &c336699)
Dim faded As MemoryBlock = d.NativeGamma
Print "faded block differs from the native one: " + Str(Not SameTable(faded, native))
d.FadeGamma(1000, &c000000)
Print "unfaded again: " + Str(SameTable(d.NativeGamma, native))

' Installing a table leaves the fade state alone.
d.NativeGamma = faded
Print "installed: " + Str(SameTable(d.NativeGamma, faded)) + ", intensity " + Str(d.GammaIntensity) + ", colour " + Str(d.GammaColor)

Dim short As New MemoryBlock(3071)
d.NativeGamma = short
d.NativeGamma = Nil
Print "short block and Nil ignored: " + Str(SameTable(d.NativeGamma, faded))

' A longer block installs its first 3072 bytes, here all zero.
Dim longer As New MemoryBlock(4000)
d.NativeGamma = longer
Print "longer block: red 255 " + Str(d.NativeGamma.SingleValue(1020)) + ", blue 255 " + Str(d.NativeGamma.SingleValue(3068))

' The next fade starts from the table saved when the object was made.
d.FadeGamma(1000, &c000000)
Print "back to the saved table: " + Str(SameTable(d.NativeGamma, native))
