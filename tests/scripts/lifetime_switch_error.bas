' A program that switches and then stops with an exception leaves the
' screen in its own mode: the trace ends with the switch back.
' config: classes_example.json
' exit: 1
' stderr: NilObjectException
' state: s["screens"][0]["current"] == 10 and s["screens"][0]["bounds"] == [0, 0, 960, 720]
' state: [e for e in t if e["call"] == "switch"][-1] == {"call": "switch", "display": 1, "mode": 10, "result": 0, "restore": True}

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "switched " + Str(d.SwitchTo(640, 480, 32, False))
Dim nothing As DisplayQJV
Print nothing.Width
