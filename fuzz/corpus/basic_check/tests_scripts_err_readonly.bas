' Assigning to a read-only property of a plug-in class is a type error.
' exit: 2
' stderr: err_readonly.bas:5:3: cannot assign to 'Width': the property of DisplayQJV is read-only
Dim d As DisplayQJV = GetDisplayQJV(0)
d.Width = 640
