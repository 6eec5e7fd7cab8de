#!/usr/bin/python3
"""Serves the web build on 127.0.0.1 and, when asked, bridges a WebSocket to
a serial-like line on this machine: the page's COM1 (?com1=ws://...) then
reaches a pty or a TCP line.

    serve.py ROOT [--port N] [--line pty:LINK | tcp:HOST:PORT]

Prints the address of the pages (and the COM1 address) on standard output.
The WebSocket is at /com1 on the same port; one page at a time has the
line, its bytes passing raw both ways.
"""

import argparse
import base64
import functools
import hashlib
import http.server
import os
import pty
import select
import signal
import socket
import struct
import sys
import termios
import threading
import tty

WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_key(key):
    return base64.b64encode(hashlib.sha1(key.encode() + WEBSOCKET_GUID).digest()).decode()


def frame(opcode, payload):
    """A server frame (never masked)."""
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) < 65536:
        head += bytes([126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([127]) + struct.pack(">Q", len(payload))
    return head + payload


class FrameReader:
    """Takes a client's frames apart as their bytes arrive."""

    def __init__(self):
        self.buffer = b""
        self.message = b""

    def feed(self, data):
        """Yields (opcode, payload) of each whole frame."""
        self.buffer += data
        while True:
            if len(self.buffer) < 2:
                return
            first, second = self.buffer[0], self.buffer[1]
            length = second & 0x7F
            at = 2
            if length == 126:
                if len(self.buffer) < 4:
                    return
                length = struct.unpack(">H", self.buffer[2:4])[0]
                at = 4
            elif length == 127:
                if len(self.buffer) < 10:
                    return
                length = struct.unpack(">Q", self.buffer[2:10])[0]
                at = 10
            masked = second & 0x80
            mask = b""
            if masked:
                if len(self.buffer) < at + 4:
                    return
                mask = self.buffer[at:at + 4]
                at += 4
            if len(self.buffer) < at + length:
                return
            payload = self.buffer[at:at + length]
            self.buffer = self.buffer[at + length:]
            if masked:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            yield first & 0x0F, payload


class Line:
    """The local end of COM1: a pty (kept for the server's life) or a TCP
    connection made for each page."""

    def __init__(self, setting):
        self.kind, _, rest = setting.partition(":")
        self.lock = threading.Lock()
        if self.kind == "pty":
            self.master, slave = pty.openpty()
            tty.setraw(slave, termios.TCSANOW)
            self.path = os.ttyname(slave)
            self.slave = slave  # held open: the line stays up while no peer is there
            self.link = rest
            if rest:
                if os.path.islink(rest):
                    os.unlink(rest)
                os.symlink(self.path, rest)
        elif self.kind == "tcp":
            host, _, port = rest.rpartition(":")
            if not host or not port.isdigit():
                raise SystemExit("serve.py: --line tcp:HOST:PORT, not '%s'" % setting)
            self.address = (host, int(port))
        else:
            raise SystemExit("serve.py: --line pty:LINK or tcp:HOST:PORT, not '%s'" % setting)

    def describe(self):
        if self.kind == "pty":
            return "pty %s%s" % (self.path, " (%s)" % self.link if self.link else "")
        return "TCP %s:%d" % self.address

    def open(self):
        """A file descriptor for one page's session, or None."""
        if self.kind == "pty":
            return self.master
        try:
            connection = socket.create_connection(self.address, timeout=5)
        except OSError:
            return None
        connection.setblocking(False)
        self.connection = connection
        return connection.fileno()

    def close(self, fd):
        if self.kind == "tcp":
            self.connection.close()

    def remove(self):
        if self.kind == "pty" and self.link and os.path.islink(self.link):
            os.unlink(self.link)


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map, **{".wasm": "application/wasm"})
    line = None

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        if self.path.split("?")[0] == "/com1" and self.headers.get("Upgrade", "").lower() == "websocket":
            self.bridge()
            return
        super().do_GET()

    def bridge(self):
        if self.line is None:
            self.send_error(404, "no line: start serve.py with --line")
            return
        if not self.line.lock.acquire(blocking=False):
            self.send_error(409, "COM1 is in use by another page")
            return
        try:
            fd = self.line.open()
            if fd is None:
                self.send_error(502, "cannot reach %s" % self.line.describe())
                return
            self.send_response(101, "Switching Protocols")
            self.send_header("Upgrade", "websocket")
            self.send_header("Connection", "Upgrade")
            self.send_header("Sec-WebSocket-Accept", accept_key(self.headers["Sec-WebSocket-Key"]))
            self.end_headers()
            self.wfile.flush()
            try:
                self.pump(fd)
            finally:
                self.line.close(fd)
                self.close_connection = True
        finally:
            self.line.lock.release()

    def pump(self, fd):
        client = self.connection
        reader = FrameReader()
        while True:
            ready, _, _ = select.select([client, fd], [], [])
            if client in ready:
                data = client.recv(65536)
                if not data:
                    return
                for opcode, payload in reader.feed(data):
                    if opcode in (0, 1, 2):
                        os.write(fd, payload)
                    elif opcode == 8:
                        client.sendall(frame(8, payload[:2]))
                        return
                    elif opcode == 9:
                        client.sendall(frame(10, payload))
            if fd in ready:
                try:
                    data = os.read(fd, 65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:
                    client.sendall(frame(8, struct.pack(">H", 1000)))
                    return
                client.sendall(frame(2, data))


def stop(*_):
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser(description="Serves the web build on 127.0.0.1.")
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=8000, help="0 takes a free port")
    parser.add_argument("--line", help="COM1's local end: pty:LINK or tcp:HOST:PORT")
    options = parser.parse_args()
    if not os.path.isfile(os.path.join(options.root, "index.html")):
        raise SystemExit("serve.py: no web build in %s (scripts/build-web makes one)" % options.root)
    Handler.line = Line(options.line) if options.line else None
    handler = functools.partial(Handler, directory=options.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), handler)
    server.daemon_threads = True
    address = "http://127.0.0.1:%d/" % server.server_port
    print("zarnik pages: " + address, flush=True)
    if Handler.line:
        print("COM1 (%s): %sminiterm/?com1=ws://127.0.0.1:%d/com1" % (Handler.line.describe(), address,
                                                                      server.server_port), flush=True)
    # SIGTERM and SIGHUP end it as Ctrl+C does: the pty link goes away.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        if Handler.line:
            Handler.line.remove()


if __name__ == "__main__":
    sys.exit(main())
