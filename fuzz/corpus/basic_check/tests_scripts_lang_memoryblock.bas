' MemoryBlock: size, bytes, little-endian Long, SingleValue, shared blocks.
Dim m As New MemoryBlock(12)
Print m.Size
m.Long(0) = &h11223344
Print Hex(m.Byte(0)) + " " + Hex(m.Byte(3))
m.Byte(4) = 300
Print m.Byte(4)
m.SingleValue(8) = 0.25
Print m.SingleValue(8)
Dim other As MemoryBlock = m
other.Long(0) = -1
Print m.Long(0) & " " & m.Byte(1)
Print other Is m
Dim sum As Integer
For i As Integer = 0 To m.Size - 1
  sum = sum + m.Byte(i)
Next
Print sum
' Assignments whose offset is computed.
Dim offset As Integer = 2
m.SingleValue(offset * 4) = 0.5
For i As Integer = 0 To 3
  m.Byte(i) = i * 10
Next
Print m.SingleValue(8)
Print m.Byte(3)
