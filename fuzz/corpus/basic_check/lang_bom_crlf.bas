Dim a() As Double
a.Append 1.5
Print a(0)Print UBound(a)
