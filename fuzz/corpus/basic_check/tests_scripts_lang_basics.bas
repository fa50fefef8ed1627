' The language end to end through qjv: procedures, loops, Select Case,
' strings and the Print formats.

Function IsPrime(n As Integer) As Boolean
  If n < 2 Then Return False
  Dim d As Integer = 2
  While d * d <= n
    If n Mod d = 0 Then Return False
    d = d + 1
  Wend
  Return True
End Function

Function Pad(s As String, width As Integer) As String
  While Len(s) < width
    s = " " + s
  Wend
  Return s
End Function

Sub Table(title As String, count As Integer)
  Print title
  For i As Integer = 1 To count
    Print Pad(Str(i), 3) & Pad(Str(i * i), 5) & Pad(Str(2 ^ i), 6)
  Next
End Sub

Dim primes As String
Dim n As Integer = 0
Do
  n = n + 1
  If IsPrime(n) Then primes = primes & " " & n
Loop Until n >= 30
Print "primes:" & primes

Table "i, i squared, 2 to the i", 4

For Each_ As Integer = 1 To 3
  Select Case Each_
  Case 1
    Print "one"
  Case 2, 3
    Print "two or three"
  End Select
Next

// Print formats
Print 7 / 2
Print 1 / 3
Print 2147483647 + 1
Print &h10 + &c000000.Red
Print RGB(18, 52, 86)
Print True And Not False
Print Nil
Print Hex(48879) + " " + Left("abcdef", 2) + Mid("abcdef", 3, 2) + Right("abcdef", 2)
Print Val("2.5e1") * 2
Rem the end
