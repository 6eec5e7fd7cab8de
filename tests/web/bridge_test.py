#!/usr/bin/python3
"""web/serve.py's COM1 bridge, tried as a hostile page, a broken client and
peers that stop reading would.

    bridge_test.py WEB_BUILD

- a page of another origin, in headless Chromium, does not get COM1;
- handshakes: a bad Origin or Host, a missing key, a request that is not
  a WebSocket get an HTTP error, and the line is not opened for them;
- one page at a time, and the line back however the page goes;
- a peer (pty or TCP) or a page that stops reading holds the other side
  back: nothing is lost, and the server's memory stays bounded;
- an oversized message is refused at once;
- --line pty:LINK takes over only a link to a pty, as the programs do;
- a port that is taken gives one line, not a traceback.
"""

import base64
import http.server
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import cdp  # noqa: E402

import websocket  # noqa: E402

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVE = os.path.join(TOP, "web", "serve.py")
WEB = None
MB = 1024 * 1024
# What the flood tests push through a line that is not read; the server may
# grow by far less while it holds it back.
FLOOD = 8 * MB
RSS_GROWTH_LIMIT = 4 * MB
# The test's own sockets keep small buffers, so that what the server holds
# back shows in a flood of this size.
SMALL_BUFFERS = ((socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024), (socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024))


def rss(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for %d" % pid)


def request(port, lines):
    """Sends a raw request; the answer's status code and its socket."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = connection.recv(4096)
        if not chunk:
            break
        answer += chunk
    match = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return (int(match.group(1)) if match else None), connection


def handshake_lines(port, host=None, origin=None, path="/com1"):
    host = host or "127.0.0.1:%d" % port
    return ["GET %s HTTP/1.1" % path, "Host: " + host, "Origin: " + (origin or "http://" + host),
            "Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
            "Sec-WebSocket-Key: " + base64.b64encode(os.urandom(16)).decode()]


def page_socket(port, timeout=20):
    """A WebSocket client on COM1 as the server's own page would be."""
    return websocket.create_connection("ws://127.0.0.1:%d/com1" % port, origin="http://127.0.0.1:%d" % port,
                                       timeout=timeout, sockopt=SMALL_BUFFERS)


def vanish(client):
    """The page's end goes at once, with no close frame (a reset)."""
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    client.sock.close()


class Listener:
    """A TCP server on 127.0.0.1 for a tcp: line."""

    def __init__(self):
        self.socket = socket.socket()
        for option in SMALL_BUFFERS:
            self.socket.setsockopt(*option)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.line = "tcp:127.0.0.1:%d" % self.socket.getsockname()[1]

    def accept(self, timeout=10):
        self.socket.settimeout(timeout)
        peer, _ = self.socket.accept()
        peer.settimeout(30)
        return peer

    def pending(self):
        """Whether a connection is waiting (the line was opened)."""
        self.socket.setblocking(False)
        try:
            peer, _ = self.socket.accept()
        except BlockingIOError:
            return False
        peer.close()
        return True

    def close(self):
        self.socket.close()


class Sender(threading.Thread):
    """Sends data in pieces through a blocking send, counting what went."""

    def __init__(self, send, data, piece=16 * 1024):
        super().__init__(daemon=True)
        self.send, self.data, self.piece = send, data, piece
        self.sent = 0
        self.failure = None

    def run(self):
        try:
            for at in range(0, len(self.data), self.piece):
                self.send(self.data[at:at + self.piece])
                self.sent = at + len(self.data[at:at + self.piece])
        except Exception as failure:  # noqa: BLE001 (reported by the test)
            self.failure = failure


def end(process):
    """A server a failed test left running goes."""
    if process.poll() is None:
        process.kill()
        process.wait()


def receive_exactly(receive, size):
    got = bytearray()
    while len(got) < size:
        chunk = receive()
        if not chunk:
            break
        got += chunk
    return bytes(got)


def exactly(connection, size):
    got = b""
    while len(got) < size:
        chunk = connection.recv(size - len(got))
        if not chunk:
            break
        got += chunk
    return got


def close_code(connection):
    """The code of the server's close frame, the frames before it skipped."""
    while True:
        head = exactly(connection, 2)
        if len(head) < 2:
            raise AssertionError("no close frame")
        payload = exactly(connection, head[1] & 0x7F)
        if head[0] & 0x0F == 8:
            return struct.unpack(">H", payload[:2])[0]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zarnik-bridge-")
        self.errors = open(os.path.join(self.folder, "stderr"), "w+")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.close()
        self.errors.seek(0)
        errors = self.errors.read()
        self.errors.close()
        self.assertNotIn("Traceback", errors)

    def serve(self, line):
        server = cdp.Server(WEB, line=line, errors=self.errors)
        self.servers.append(server)
        return server

    def wait_until_stalled(self, sender, what):
        """Waits until the sender has been held back for a second."""
        deadline = time.monotonic() + 30
        last, since = -1, time.monotonic()
        while time.monotonic() - since < 1.0:
            self.assertIsNone(sender.failure, what)
            if sender.sent != last:
                last, since = sender.sent, time.monotonic()
            self.assertLess(time.monotonic(), deadline, "%s: never held back" % what)
            time.sleep(0.05)
        self.assertLess(sender.sent, FLOOD, "%s: nothing held the sender back" % what)

    def assertMemoryHeld(self, pid, before, what):
        samples = []
        for _ in range(10):
            samples.append(rss(pid))
            time.sleep(0.1)
        growth = max(samples) - before
        print("  %s: server RSS %.1f MB before, at most %.1f MB while held back (+%.2f MB)"
              % (what, before / MB, max(samples) / MB, growth / MB), file=sys.stderr)
        self.assertLess(growth, RSS_GROWTH_LIMIT, what)

    # ---- who may open COM1 ----

    def test_a_page_of_another_origin_is_refused(self):
        listener = Listener()
        server = self.serve(listener.line)
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: QuietHandler(*a, directory=self.folder))
        threading.Thread(target=other.serve_forever, daemon=True).start()
        with open(os.path.join(self.folder, "evil.html"), "w") as page:
            page.write("<!doctype html><title>elsewhere</title>")
        browser = cdp.Browser()
        tab = browser.page()
        try:
            attempt = ("new Promise(done => { const s = new WebSocket('ws://127.0.0.1:%d/com1'); "
                       "s.onopen = () => { done('open'); s.close(); }; s.onclose = () => done('refused'); })"
                       % server.port)
            cases = [("http://127.0.0.1:%d/evil.html" % other.server_port, "refused"),
                     ("http://localhost:%d/evil.html" % other.server_port, "refused"),
                     # The server's own pages, under each of its names, do get it.
                     (server.address, "open"),
                     ("http://localhost:%d/" % server.port, "open")]
            for url, outcome in cases:
                with self.subTest(page=url):
                    tab.send("Page.navigate", url=url)
                    tab.wait_for("location.href === %r && document.readyState === 'complete'" % url)
                    self.assertEqual(tab.evaluate(attempt), outcome)
                    if outcome == "open":
                        peer = listener.accept()
                        self.assertEqual(peer.recv(10), b"", "the line closes with its page")
                        peer.close()
                    self.assertFalse(listener.pending(), "no line opened for a refused page")
        finally:
            tab.close()
            browser.close()
            other.shutdown()
            listener.close()

    def test_handshakes(self):
        listener = Listener()
        server = self.serve(listener.line)
        port = server.port
        good = handshake_lines(port)
        without = lambda name: [line for line in good if not line.startswith(name + ":")]  # noqa: E731
        replaced = lambda name, value: without(name) + ["%s: %s" % (name, value)]  # noqa: E731
        cases = [
            ("good", good, 101),
            ("good, as localhost", handshake_lines(port, host="localhost:%d" % port), 101),
            ("good, as [::1]", handshake_lines(port, host="[::1]:%d" % port), 101),
            ("another site's page", replaced("Origin", "http://evil.example"), 403),
            ("no Origin", without("Origin"), 403),
            ("Origin null", replaced("Origin", "null"), 403),
            ("Origin of another port", replaced("Origin", "http://127.0.0.1:%d" % (port ^ 1)), 403),
            ("Origin https", replaced("Origin", "https://127.0.0.1:%d" % port), 403),
            ("a rebound name", handshake_lines(port, host="attacker.example:%d" % port), 403),
            ("Host of another port", replaced("Host", "127.0.0.1:%d" % (port ^ 1)), 403),
            ("no Host", without("Host"), 400),
            ("no Sec-WebSocket-Key", without("Sec-WebSocket-Key"), 400),
            ("a short key", replaced("Sec-WebSocket-Key", "c2hvcnQ="), 400),
            ("version 99", replaced("Sec-WebSocket-Version", "99"), 400),
            ("not a WebSocket", [good[0], good[1], good[2]], 400),
            ("upgrade to something else", replaced("Upgrade", "h2c"), 400),
            ("no Connection: Upgrade", without("Connection"), 400),
            ("POST", ["POST /com1 HTTP/1.1"] + good[1:], 405),
            ("not HTTP", ["GARBAGE"], 400),
            ("a header line of 10000 bytes", good + ["X-Long: " + "a" * 10000], 400),
            ("a page under a rebound name", ["GET / HTTP/1.1", "Host: attacker.example:%d" % port], 403),
            ("a page", ["GET / HTTP/1.1", "Host: 127.0.0.1:%d" % port], 200),
        ]
        try:
            for what, lines, status in cases:
                with self.subTest(what):
                    got, connection = request(port, lines)
                    self.assertEqual(got, status)
                    if status == 101:
                        peer = listener.accept()
                        connection.close()
                        self.assertEqual(peer.recv(10), b"", "the line closes with its page")
                        peer.close()
                    else:
                        connection.close()
                        self.assertFalse(listener.pending(), "the line was opened")
            self.assertIsNone(server.process.poll(), "the server is still up")
        finally:
            listener.close()

    def test_one_page_at_a_time_and_the_line_back_however_it_goes(self):
        listener = Listener()
        server = self.serve(listener.line)
        ways = [("close frame", lambda client: client.close()),
                ("socket closed", lambda client: client.sock.close()),
                ("reset", vanish)]
        try:
            for what, go in ways:
                with self.subTest(what):
                    first = page_socket(server.port)
                    peer = listener.accept()
                    status, second = request(server.port, handshake_lines(server.port))
                    second.close()
                    self.assertEqual(status, 409, "a second page while the first has the line")
                    go(first)
                    self.assertEqual(peer.recv(10), b"", "the line closes with its page")
                    peer.close()
                    third = page_socket(server.port)
                    third.close()
                    listener.accept().close()
        finally:
            listener.close()

    # ---- flow: nothing lost, nothing grows ----

    def flood_to_a_peer(self, kind):
        """The page sends while the peer does not read, then the peer reads."""
        data = random.Random(kind).randbytes(FLOOD)
        listener = Listener() if kind == "tcp" else None
        link = os.path.join(self.folder, "com1")
        server = self.serve(listener.line if listener else "pty:" + link)
        before = rss(server.process.pid)
        page = page_socket(server.port)
        sender = Sender(page.send_binary, data)
        sender.start()
        if listener:
            peer = listener.accept()
            receive = lambda: peer.recv(65536)  # noqa: E731
        self.wait_until_stalled(sender, "the page's sending")
        self.assertMemoryHeld(server.process.pid, before, "%s peer not reading" % kind)
        if not listener:
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd, termios.TCSANOW)
            receive = lambda: os.read(fd, 65536)  # noqa: E731
        got = receive_exactly(receive, FLOOD)
        sender.join(10)
        self.assertIsNone(sender.failure)
        self.assertEqual(len(got), FLOOD, "bytes lost on the way to the peer")
        self.assertTrue(got == data, "bytes changed on the way to the peer")
        page.close()
        if listener:
            peer.close()
            listener.close()
        else:
            os.close(fd)

    def flood_to_the_page(self, kind):
        """The peer sends while the page does not read, then the page reads."""
        data = random.Random(kind + "back").randbytes(FLOOD)
        listener = Listener() if kind == "tcp" else None
        link = os.path.join(self.folder, "com1")
        server = self.serve(listener.line if listener else "pty:" + link)
        before = rss(server.process.pid)
        page = page_socket(server.port, timeout=30)
        if listener:
            peer = listener.accept()
            send = peer.sendall
        else:
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd, termios.TCSANOW)
            send = lambda piece: os.write(fd, piece) == len(piece) or self.fail("short write")  # noqa: E731
        sender = Sender(send, data, piece=4096)
        sender.start()
        self.wait_until_stalled(sender, "the %s peer's sending" % kind)
        self.assertMemoryHeld(server.process.pid, before, "page not reading from a %s peer" % kind)
        got = receive_exactly(page.recv, FLOOD)
        sender.join(10)
        self.assertIsNone(sender.failure)
        self.assertEqual(len(got), FLOOD, "bytes lost on the way to the page")
        self.assertTrue(got == data, "bytes changed on the way to the page")
        page.close()
        if listener:
            peer.close()
            listener.close()
        else:
            os.close(fd)

    def test_a_peer_that_does_not_read_holds_the_page_back(self):
        for kind in ("pty", "tcp"):
            with self.subTest(line=kind):
                self.flood_to_a_peer(kind)

    def test_a_page_that_does_not_read_holds_the_peer_back(self):
        for kind in ("pty", "tcp"):
            with self.subTest(line=kind):
                self.flood_to_the_page(kind)

    def test_a_page_held_back_by_a_pty_nobody_reads_still_lets_the_line_go(self):
        server = self.serve("pty:" + os.path.join(self.folder, "com1"))
        page = page_socket(server.port)
        sender = Sender(page.send_binary, bytes(FLOOD))
        sender.start()
        self.wait_until_stalled(sender, "the page's sending")
        page.sock.shutdown(socket.SHUT_RDWR)  # the sender's blocked send returns
        sender.join(10)
        vanish(page)
        deadline = time.monotonic() + 5
        while True:
            status, connection = request(server.port, handshake_lines(server.port))
            connection.close()
            if status == 101:
                break
            self.assertEqual(status, 409)
            self.assertLess(time.monotonic(), deadline, "the line is still held for a page that went")
            time.sleep(0.2)

    def test_an_oversized_message_is_refused_at_once(self):
        listener = Listener()
        server = self.serve(listener.line)
        limit = 64 * 1024

        def frame(fin, opcode, length, payload=b""):
            head = bytes([(0x80 if fin else 0) | opcode])
            head += bytes([0x80 | 127]) + struct.pack(">Q", length) if length > 65535 else \
                bytes([0x80 | 126]) + struct.pack(">H", length)
            return head + b"\0\0\0\0" + payload

        cases = [
            # What the page sends, and whether the bridge takes it.
            ("a frame announced at 2^40 bytes", frame(True, 2, 1 << 40, bytes(MB)), False),
            ("one frame of 64 KiB + 1", frame(True, 2, limit + 1, bytes(limit + 1)), False),
            ("two frames of 40 KiB as one message",
             frame(False, 2, 40 * 1024, bytes(40 * 1024)) + frame(True, 0, 40 * 1024, bytes(40 * 1024)), False),
            ("a message of 64 KiB", frame(True, 2, limit, bytes(range(256)) * 256), True),
        ]
        try:
            for what, message, taken in cases:
                with self.subTest(what):
                    before = rss(server.process.pid)
                    status, connection = request(server.port, handshake_lines(server.port))
                    self.assertEqual(status, 101)
                    peer = listener.accept()
                    try:
                        connection.sendall(message)
                    except ConnectionError:
                        self.assertFalse(taken)
                    connection.settimeout(5)
                    if taken:
                        self.assertEqual(receive_exactly(lambda: peer.recv(65536), limit), bytes(range(256)) * 256)
                        connection.close()
                    else:
                        # A close frame with 1009 (too big) comes back, and the line closes.
                        self.assertEqual(close_code(connection), 1009)
                        connection.close()
                    self.assertEqual(peer.recv(10), b"", "the line closes with its page")
                    peer.close()
                    self.assertLess(rss(server.process.pid) - before, RSS_GROWTH_LIMIT)
        finally:
            listener.close()

    # ---- the server's own setting-up ----

    def test_pty_links(self):
        def make(kind, link):
            if kind == "link to a gone pty":
                os.symlink("/dev/pts/999999", link)
            elif kind == "link to a live pty":
                master, slave = os.openpty()
                self.addCleanup(os.close, master)
                self.addCleanup(os.close, slave)
                os.symlink(os.ttyname(slave), link)
            elif kind == "a leftover temporary link":
                os.symlink("/dev/pts/999999", link + ".zarnik-new")
            elif kind == "link to a file":
                with open(link + ".file", "w") as out:
                    out.write("keep")
                os.symlink(link + ".file", link)
            elif kind == "link through /dev/pts/.. to a file":
                with open(link + ".file", "w") as out:
                    out.write("keep")
                os.symlink("/dev/pts/../.." + link + ".file", link)
            elif kind == "dangling link elsewhere":
                os.symlink(link + ".nothing", link)
            elif kind == "a file":
                with open(link, "w") as out:
                    out.write("keep")
            elif kind == "a folder":
                os.mkdir(link)

        def state(link):
            if os.path.islink(link):
                return "link to " + os.readlink(link)
            if os.path.isdir(link):
                return "folder"
            if os.path.exists(link):
                return "file: " + open(link).read()
            return "nothing"

        cases = [
            # What is at LINK, and whether the server takes it over.
            ("nothing", True),
            ("link to a gone pty", True),
            ("link to a live pty", True),
            ("a leftover temporary link", True),
            ("link to a file", False),
            ("link through /dev/pts/.. to a file", False),
            ("dangling link elsewhere", False),
            ("a file", False),
            ("a folder", False),
            ("in a folder that is not there", False),
        ]
        for kind, taken in cases:
            with self.subTest(kind):
                folder = tempfile.mkdtemp(dir=self.folder)
                link = os.path.join(folder, "missing", "com1") if kind.startswith("in a folder") else \
                    os.path.join(folder, "com1")
                make(kind, link)
                was = state(link)
                run = subprocess.Popen(["/usr/bin/python3", SERVE, WEB, "--port", "0", "--line", "pty:" + link],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.addCleanup(end, run)
                if taken:
                    run.stdout.readline()
                    pty_path = re.search(r"pty (/dev/pts/\d+)", run.stdout.readline()).group(1)
                    self.assertEqual(state(link), "link to " + pty_path)
                    self.assertFalse(os.path.lexists(link + ".zarnik-new"))
                    run.send_signal(signal.SIGTERM)
                    _, errors = run.communicate(timeout=10)
                    self.assertEqual(state(link), "nothing", "the link goes at the end")
                else:
                    out, errors = run.communicate(timeout=10)
                    self.assertEqual(run.returncode, 2)
                    self.assertEqual(len(errors.splitlines()), 1, errors)
                    self.assertIn(link, errors)
                    self.assertEqual(state(link), was, "what was there is left as it was")
                self.assertNotIn("Traceback", errors)
        # A link pointed elsewhere during the run is left at the end.
        link = os.path.join(self.folder, "repointed")
        run = subprocess.Popen(["/usr/bin/python3", SERVE, WEB, "--port", "0", "--line", "pty:" + link],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(end, run)
        run.stdout.readline()
        run.stdout.readline()
        os.unlink(link)
        os.symlink("/dev/pts/999999", link)
        run.send_signal(signal.SIGTERM)
        run.communicate(timeout=10)
        self.assertEqual(os.readlink(link), "/dev/pts/999999")

    def test_a_port_that_is_taken(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        link = os.path.join(self.folder, "com1")
        try:
            run = subprocess.run(["/usr/bin/python3", SERVE, WEB, "--port", str(port), "--line", "pty:" + link],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
        finally:
            taken.close()
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr.splitlines(),
                         ["serve.py: port %d of 127.0.0.1 is in use; choose another with --port N, "
                          "or --port 0 for a free one" % port])
        self.assertFalse(os.path.lexists(link), "no pty link left")


def main():
    global WEB
    WEB = os.path.abspath(sys.argv[1])
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(BridgeTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
