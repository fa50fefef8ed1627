' A plug-in that does not load: a clear message and exit status 1.
' args: --plugin does-not-exist.bundle
' exit: 1
' stderr: qjv: cannot load the plug-in does-not-exist.bundle
Print "never"
