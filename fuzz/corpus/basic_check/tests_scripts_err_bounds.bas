' Outside a memory block is an OutOfBoundsException, in a Sub as anywhere.
' exit: 1
' stderr: err_bounds.bas:6: OutOfBoundsException: Byte(3072) is outside the 3072 bytes of the block
Sub Peek(m As MemoryBlock, at As Integer)
  Print "peek " & at
  Print m.Byte(at)
End Sub
Dim m As MemoryBlock = GetDisplayQJV(0).NativeGamma
Peek m, m.Size - 1
Peek m, m.Size
