#!/usr/bin/env python3
"""qjv against an X display whose server takes the connection and never
answers: every command that reaches it gives up after a few seconds, says
on stderr which display did not answer and what to do about it, keeps the
journal it could not act on, and exits with status 2 before it does
anything. And against one that answers the connection's setup and then
hangs up: each command says the connection was lost as it opened (not that
the server lacks RandR), at once, and keeps the journal.

The "server" is a Unix socket listener of this script's own on the abstract
address XCB tries first for ":N"; it accepts and then reads and writes
nothing (or, the second, reads the setup request, answers it with a screen
and closes). No X server is needed.

    unanswered_server.py QJV
"""
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading

# A hang guard, far above the few seconds qjv waits: a command still running
# then has no bound at all.
HANG_SECONDS = 60


def listen_on_free_display():
    """A listener for the first display number nobody serves."""
    for number in range(300, 400):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind(f"\0/tmp/.X11-unix/X{number}")
        except OSError:
            listener.close()
            continue
        listener.listen(16)
        return number, listener
    sys.exit("no free X display number from :300 to :399")


def setup_reply():
    """A successful connection setup (little-endian): one screen of depth 24."""
    vendor = b"fake"
    formats = struct.pack("<BBB5x", 24, 32, 32)
    visual = struct.pack("<IBBHIII4x", 0x21, 4, 8, 256, 0xFF0000, 0xFF00, 0xFF)
    depth = struct.pack("<BxH4x", 24, 1) + visual
    screen = struct.pack("<IIIIIHHHHHHIBBBB", 0x100, 0x20, 0xFFFFFF, 0, 0, 1024, 768, 270, 203, 1, 1, 0x21, 0, 0,
                         24, 1) + depth
    fixed = struct.pack("<IIIIHHBBBBBBBB4x", 0, 0x200000, 0x1FFFFF, 256, len(vendor), 65535, 1, 1, 0, 0, 32, 32, 8,
                        255)
    rest = fixed + vendor + formats + screen
    return struct.pack("<BxHHH", 1, 11, 0, len(rest) // 4) + rest


def answer_setup_and_hang_up(connection):
    """Reads the client's setup request, answers it, and closes."""
    try:
        stream = connection.makefile("rb")
        head = stream.read(12)
        if len(head) == 12 and head[0:1] == b"l":
            name, data = struct.unpack("<HH", head[6:10])
            stream.read((name + 3) // 4 * 4 + (data + 3) // 4 * 4)
            connection.sendall(setup_reply())
    except OSError:
        pass
    connection.close()


def run_qjv(qjv, arguments, environment, name, display, failures):
    """qjv's result, or None (and a failure said) when it is still running
    after HANG_SECONDS."""
    try:
        return subprocess.run([qjv] + arguments, env=environment, capture_output=True, text=True,
                              timeout=HANG_SECONDS)
    except subprocess.TimeoutExpired:
        failures.append(f"{name}: still waiting for {display} after {HANG_SECONDS} s")
        return None


def hung_up_cases(qjv, runtime, number, listener, journal_path, journal_bytes):
    """The commands against a server that hangs up right after the setup."""
    display = f":{number}"
    threading.Thread(target=lambda: [answer_setup_and_hang_up(listener.accept()[0]) for _ in iter(int, 1)],
                     daemon=True).start()
    environment = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, QJV_DISPLAYS="x11")
    lost = f'lost the connection to X display "{display}" as it opened'
    failures = []
    for arguments in (["restore"], ["reset-gamma"], ["screens"]):
        name = "qjv " + " ".join(arguments) + " (setup answered, then hung up)"
        result = run_qjv(qjv, arguments, environment, name, display, failures)
        if result is None:
            continue
        problems = []
        if result.returncode == 0:
            problems.append("status 0")
        if lost not in result.stderr:
            problems.append(f"stderr does not say: {lost}")
        if "RandR" in result.stderr:
            problems.append("stderr blames RandR")
        if problems:
            failures.append(f"{name}: " + "; ".join(problems) +
                            f"\n--- stdout\n{result.stdout}--- stderr\n{result.stderr}")
        with open(journal_path, "rb") as f:
            if f.read() != journal_bytes:
                failures.append(f"{name}: the journal changed or went")
                break
    return failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    qjv = sys.argv[1]
    number, listener = listen_on_free_display()
    display = f":{number}"
    accepted = []  # kept open: the client waits on a live connection

    def accept():
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            accepted.append(connection)

    threading.Thread(target=accept, daemon=True).start()

    failures = []
    with tempfile.TemporaryDirectory() as runtime:
        # A journal a killed program left for this display (another boot's
        # pid, so it is not taken for a running program).
        folder = os.path.join(runtime, "qjv")
        os.mkdir(folder, 0o700)
        journal_path = os.path.join(folder, f"x11-_{number}-4242.journal")
        journal = {"qjv_journal": 2, "backend": "x11", "server": display, "pid": 4242,
                   "start_time": 987654321, "boot_id": "another-boot", "instance": "", "first_change": 1,
                   "heir": None, "layout": None,
                   "screens": [{"key": 63, "name": "DUMMY0", "mode": 448, "mode_changed": True,
                                "gamma_changed": False, "ramp": None}]}
        with open(journal_path, "w") as f:
            json.dump(journal, f)
        with open(journal_path, "rb") as f:
            journal_bytes = f.read()

        environment = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, QJV_DISPLAYS="x11")
        unanswered = f'X display "{display}" did not answer within 5 s'
        # command, what stderr must say beside the unanswered display
        fix = f"qjv: to fix it: the X server on {display} takes connections but does not answer"
        cases = [
            (["restore"], [fix]),
            (["reset-gamma"], [fix]),
            (["screens"], [fix]),
        ]
        for arguments, said in cases:
            name = "qjv " + " ".join(arguments)
            before = len(accepted)
            result = run_qjv(qjv, arguments, environment, name, display, failures)
            if result is None:
                continue
            problems = []
            if len(accepted) == before:
                problems.append("never connected to the listener")
            if result.returncode != 2:
                problems.append(f"status {result.returncode}, not 2")
            for part in [unanswered] + said:
                if part not in result.stderr:
                    problems.append(f"stderr does not say: {part}")
            if problems:
                failures.append(f"{name}: " + "; ".join(problems) +
                                f"\n--- stdout\n{result.stdout}--- stderr\n{result.stderr}")
            # Nothing was put back, so nothing may be forgotten.
            if not os.path.exists(journal_path):
                failures.append(f"{name}: the journal is gone")
                break
            with open(journal_path, "rb") as f:
                if f.read() != journal_bytes:
                    failures.append(f"{name}: the journal changed")

        # Another display, served by one that answers the setup and hangs up,
        # with a journal of its own.
        if not failures:
            hung_number, hung_listener = listen_on_free_display()
            hung_path = os.path.join(folder, f"x11-_{hung_number}-4242.journal")
            with open(hung_path, "w") as f:
                json.dump(dict(journal, server=f":{hung_number}"), f)
            with open(hung_path, "rb") as f:
                hung_bytes = f.read()
            failures += hung_up_cases(qjv, runtime, hung_number, hung_listener, hung_path, hung_bytes)
            hung_listener.close()

    listener.close()
    for connection in accepted:
        connection.close()
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"every command gave up on {display} and said so")
    return 0


if __name__ == "__main__":
    sys.exit(main())
