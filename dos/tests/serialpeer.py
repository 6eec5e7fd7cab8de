#!/usr/bin/env python3
"""The far end of DOSBox's COM1 (a null modem over TCP) for the MINITERM
run: waits for the typed "abc", answers with a greeting, and writes what
it received to a file when the line closes.

    serialpeer.py PORTFILE RECEIVED"""
import os
import socket
import sys
import time

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(60)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])

received = b""
try:
    line, _ = listener.accept()
    line.settimeout(0.2)
    answered = False
    deadline = time.time() + 90
    while time.time() < deadline:
        try:
            data = line.recv(256)
            if not data:
                break
            received += data
        except socket.timeout:
            pass
        if not answered and b"abc" in received:
            line.sendall(b"Hello, DOS\r\n")
            answered = True
finally:
    with open(sys.argv[2], "wb") as f:
        f.write(received)
