' A screen whose default identifier is already taken is refused with the
' two screens named, and qjv ends at once instead of walking the device list
' in a circle.
' config: fault_duplicate_default_id.json
' stderr: screens[3].id: identifier 4 (the default) is used twice, also by screens[0]
' exit: 2
' timeout: 30

Print DisplayCountQJV
