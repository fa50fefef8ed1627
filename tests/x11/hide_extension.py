#!/usr/bin/env python3
"""An X display that is another X server with one extension taken away.

  hide_extension.py --server N --from M [--hide NAME] [--refuse-gamma] [--ready FILE]

Listens on the first free display number from M on (the socket
/tmp/.X11-unix/XK, its abstract twin and the lock file /tmp/.XK-lock, as an X
server does) and hands every client's connection on to display :N, with two
changes on the way: a QueryExtension request for NAME asks for a name no
server has (so the server itself answers "not present"), and NAME is left out
of the ListExtensions replies. To every client it is a server without that
extension: a client finds no major opcode for it and so never sends it a
request. Used to test clients against a server without Present, which Xorg
cannot turn off. With --refuse-gamma every RandR SetCrtcGamma request is
sent on naming CRTC 0, which the server refuses with an error: a server that
refuses every ramp.

Writes the display number taken (":K") to FILE, or to standard output, once
it listens; ends on SIGTERM, SIGINT or SIGHUP, removing its socket and lock
file. File descriptors passed over the socket are not handed on (neither the
clients tested nor the server need them).
"""
import argparse
import os
import signal
import socket
import struct
import sys
import threading

SOCKET_DIR = "/tmp/.X11-unix"

QUERY_EXTENSION = 98
LIST_EXTENSIONS = 99
RANDR_SET_CRTC_GAMMA = 24  # the minor opcode
REPLY = 1
GENERIC_EVENT = 35


def read_exactly(stream, count):
    data = stream.read(count)
    if len(data) != count:
        raise EOFError
    return data


def pad(n):
    return (4 - n % 4) % 4


class Connection:
    """One client: two threads, each taking whole packets from one side."""

    def __init__(self, client, server_path, hidden, refuse_gamma=False):
        self.client = client
        self.hidden = hidden
        self.refuse_gamma = refuse_gamma
        self.randr_queries = set()  # sequence numbers of QueryExtension("RANDR") requests
        self.randr = None  # RandR's major opcode, once the server has said it
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.connect(server_path)
        self.order = "<"
        self.lock = threading.Lock()
        self.listings = set()  # sequence numbers of ListExtensions requests
        self.ready = threading.Event()  # the byte order is known
        self.ended = 0  # pumps that have ended; the last one closes the sockets
        # Buffered reads: one system call brings in many small requests.
        self.from_client = client.makefile("rb")
        self.from_server = self.server.makefile("rb")

    def start(self):
        threading.Thread(target=self.guard, args=(self.requests,), daemon=True).start()
        threading.Thread(target=self.guard, args=(self.replies,), daemon=True).start()

    def guard(self, pump):
        try:
            pump()
        except (EOFError, OSError, ValueError):
            pass
        finally:
            self.ready.set()
            for sock in (self.client, self.server):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            with self.lock:
                self.ended += 1
                last = self.ended == 2
            if last:
                for thing in (self.from_client, self.from_server, self.client, self.server):
                    thing.close()

    def requests(self):
        head = read_exactly(self.from_client, 12)
        self.order = "<" if head[0:1] == b"l" else ">"
        self.ready.set()
        name_length, data_length = struct.unpack(self.order + "HH", head[6:10])
        rest = read_exactly(self.from_client, name_length + pad(name_length) + data_length + pad(data_length))
        self.server.sendall(head + rest)
        sequence = 0
        while True:
            head = read_exactly(self.from_client, 4)
            length = struct.unpack(self.order + "H", head[2:4])[0]
            if length == 0:  # BIG-REQUESTS: the length follows, in units of 4 bytes as well
                extra = read_exactly(self.from_client, 4)
                head += extra
                length = struct.unpack(self.order + "I", extra)[0]
            body = bytearray(read_exactly(self.from_client, 4 * length - len(head)))
            sequence = (sequence + 1) & 0xFFFF
            opcode = head[0]
            if opcode == QUERY_EXTENSION and len(head) == 4 and len(body) >= 4:
                n = struct.unpack(self.order + "H", body[0:2])[0]
                if bytes(body[4:4 + n]) == self.hidden:
                    body[4:4 + n] = b"#" * n
                elif bytes(body[4:4 + n]) == b"RANDR":
                    with self.lock:
                        self.randr_queries.add(sequence)
            elif (self.refuse_gamma and opcode == self.randr and head[1] == RANDR_SET_CRTC_GAMMA and len(head) == 4
                  and len(body) >= 4):
                body[0:4] = b"\0\0\0\0"  # CRTC 0: refused with an error, in sequence
            elif opcode == LIST_EXTENSIONS:
                with self.lock:
                    self.listings.add(sequence)
            self.server.sendall(head + bytes(body))

    def replies(self):
        self.ready.wait()
        head = read_exactly(self.from_server, 8)
        extra = struct.unpack(self.order + "H", head[6:8])[0]
        self.client.sendall(head + read_exactly(self.from_server, 4 * extra))
        while True:
            packet = read_exactly(self.from_server, 32)
            kind = packet[0] & 0x7F
            if kind in (REPLY, GENERIC_EVENT):
                extra = struct.unpack(self.order + "I", packet[4:8])[0]
                packet += read_exactly(self.from_server, 4 * extra)
            if packet[0] == REPLY:
                sequence = struct.unpack(self.order + "H", packet[2:4])[0]
                with self.lock:
                    listing = sequence in self.listings
                    self.listings.discard(sequence)
                    if sequence in self.randr_queries:
                        self.randr_queries.discard(sequence)
                        if packet[8]:  # present: its major opcode
                            self.randr = packet[9]
                if listing:
                    packet = self.without_hidden(packet)
            self.client.sendall(packet)

    def without_hidden(self, packet):
        names = []
        at = 32
        for _ in range(packet[1]):
            n = packet[at]
            names.append(packet[at + 1:at + 1 + n])
            at += 1 + n
        names = [name for name in names if name != self.hidden]
        listed = b"".join(bytes([len(name)]) + name for name in names)
        listed += b"\0" * pad(len(listed))
        return (packet[0:1] + bytes([len(names)]) + packet[2:4] + struct.pack(self.order + "I", len(listed) // 4) +
                packet[8:32] + listed)


def listen(first):
    """The first display number from `first` on that nobody uses."""
    os.makedirs(SOCKET_DIR, mode=0o1777, exist_ok=True)
    for number in range(first, 200):
        lock_path = f"/tmp/.X{number}-lock"
        path = f"{SOCKET_DIR}/X{number}"
        if os.path.exists(path):
            continue
        try:
            fd = os.open(lock_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except FileExistsError:
            continue
        os.write(fd, b"%10d\n" % os.getpid())
        os.close(fd)
        abstract = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            abstract.bind("\0" + path)
        except OSError:
            abstract.close()
            os.unlink(lock_path)
            continue
        named = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            named.bind(path)
        except OSError:
            named.close()
            abstract.close()
            os.unlink(lock_path)
            continue
        return number, [abstract, named], [path, lock_path]
    sys.exit("hide_extension.py: no free display number")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", type=int, required=True, help="the display number of the real server")
    parser.add_argument("--from", dest="first", type=int, default=20, help="the first display number to try")
    parser.add_argument("--hide", help="the extension to take away")
    parser.add_argument("--refuse-gamma", action="store_true", help="refuse every RandR SetCrtcGamma request")
    parser.add_argument("--ready", help="the file to write the display name to")
    options = parser.parse_args()
    server_path = f"{SOCKET_DIR}/X{options.server}"
    hidden = options.hide.encode() if options.hide else None

    number, sockets, files = listen(options.first)

    def end(*_):
        for path in files:
            try:
                os.unlink(path)
            except OSError:
                pass
        os._exit(0)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, end)

    for sock in sockets:
        sock.listen(16)

        def accept(sock=sock):
            while True:
                client, _ = sock.accept()
                try:
                    Connection(client, server_path, hidden, options.refuse_gamma).start()
                except OSError:
                    client.close()

        threading.Thread(target=accept, daemon=True).start()

    if options.ready:
        with open(options.ready + ".tmp", "w") as out:
            out.write(f":{number}\n")
        os.rename(options.ready + ".tmp", options.ready)
    else:
        print(f":{number}", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
