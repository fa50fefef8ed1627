' A signal that comes before qjv has read its program (here: while it waits
' for the file to be written) is taken: the run ends with its status and a
' message instead of the process being killed outright.
' source: fifo
' signal: TERM after 0
' exit: 143
' stderr: interrupted by SIGTERM

Print "not reached"
