' A screen whose mode before the program is not one it lists cannot be
' switched back at the end: stderr names the screen, the mode it had and the
' one it stays at, and the program's status is its own.
' config: unlisted_mode.json
' stderr once: qjv: display 4: its mode before the program, 800x600 at 30 Hz, is not one the display lists, so no switch can put it back; it stays at 640x480 at 60 Hz
' state: s["screens"][0]["current"] == 1

Dim d As DisplayQJV = GetDisplayQJV(0)
Print "switched " + Str(d.SwitchTo(640, 480, 32, False))
