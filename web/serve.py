#!/usr/bin/python3
"""Serves the web build on 127.0.0.1 and, when asked, bridges a WebSocket to
a serial-like line on this machine: the page's COM1 (?com1=ws://...) then
reaches a pty or a TCP line.

    serve.py ROOT [--port N] [--line pty:LINK | tcp:HOST:PORT]

Prints the address of the pages (and the COM1 address) on standard output.
The WebSocket is at /com1 on the same port. Only this server's own pages
may open it (their Origin), only under the server's own names (the Host);
one page at a time has the line, its bytes passing raw both ways, each side
held back while the other does not read.
"""

import argparse
import asyncio
import errno
import logging
import mimetypes
import os
import pathlib
import pty
import re
import signal
import socket
import sys
import termios
import tty

from aiohttp import WSCloseCode, WSMsgType, web
from aiohttp.http_exceptions import HttpProcessingError

# The largest message a page may send; the page's own are a few bytes.
MAX_MESSAGE = 64 * 1024
# What is read from the line at a time and sent to the page as one message.
READ_SIZE = 16 * 1024
# How often a page whose socket we are not reading is looked at: a ping to a
# page that went away is answered by a reset, which ends its session.
WATCH_SECONDS = 1.0
# How long a closing page has to answer our close.
CLOSE_SECONDS = 2.0
NAMES = ("127.0.0.1", "localhost", "[::1]")


def refuse(message, status=2):
    print("serve.py: " + message, file=sys.stderr, flush=True)
    raise SystemExit(status)


# ---- the line's local end ----


class Descriptor:
    """A non-blocking descriptor, read and written when the event loop finds
    it ready: a write waits until the other end takes the bytes."""

    def __init__(self, fd):
        self.fd = fd
        os.set_blocking(fd, False)

    async def ready(self, add, remove):
        ready = asyncio.get_running_loop().create_future()
        add(self.fd, lambda: ready.done() or ready.set_result(None))
        try:
            await ready
        finally:
            remove(self.fd)

    async def read(self):
        loop = asyncio.get_running_loop()
        while True:
            try:
                return os.read(self.fd, READ_SIZE)
            except BlockingIOError:
                await self.ready(loop.add_reader, loop.remove_reader)

    async def write(self, data):
        loop = asyncio.get_running_loop()
        rest = memoryview(data)
        while rest:
            try:
                rest = rest[os.write(self.fd, rest):]
            except BlockingIOError:
                await self.ready(loop.add_writer, loop.remove_writer)

    def close(self):
        pass  # the pty stays for the server's life


class Connection:
    """A TCP connection made for one page."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    async def read(self):
        try:
            return await self.reader.read(READ_SIZE)
        except OSError:
            return b""

    async def write(self, data):
        self.writer.write(data)
        await self.writer.drain()

    def close(self):
        self.writer.close()


def links_to_pty(path):
    """Whether path is a symlink whose target, resolved, is a pty's name
    (there or gone): such a link was left by an earlier run."""
    return os.path.islink(path) and re.fullmatch(r"/dev/pts/[0-9]+", os.path.realpath(path)) is not None


def make_link(link, target):
    """Makes link point at target as the programs make their pty links: a
    name that is there is taken over only when it links to a pty; anything
    else is left as it is and the setting refused."""
    fresh = link + ".zarnik-new"
    if links_to_pty(fresh):
        os.unlink(fresh)  # left by a run killed between its two steps below
    try:
        os.symlink(target, link)
        return
    except FileExistsError:
        pass
    except OSError as error:
        refuse("cannot make the link %s: %s" % (link, error.strerror))
    if not links_to_pty(link):
        refuse("%s exists and is not a link to a pty; it is left as it is" % link)
    # A stale link of ours: the new one replaces it in one step.
    try:
        os.symlink(target, fresh)
        os.rename(fresh, link)
    except OSError as error:
        if links_to_pty(fresh):
            os.unlink(fresh)
        refuse("cannot replace the link %s: %s" % (link, error.strerror))


class PtyLine:
    """A pty kept for the server's life: its other end is there while no
    page is, and LINK (if given) links to it."""

    def __init__(self, link):
        self.master, self.slave = pty.openpty()  # the slave held open: the line stays up
        tty.setraw(self.slave, termios.TCSANOW)
        self.path = os.ttyname(self.slave)
        self.link = link
        if link:
            make_link(link, self.path)
        self.end = Descriptor(self.master)

    def describe(self):
        return "pty %s%s" % (self.path, " (%s)" % self.link if self.link else "")

    async def open(self):
        return self.end

    def remove(self):
        """The link goes, unless someone has pointed it elsewhere since."""
        try:
            if self.link and os.readlink(self.link) == self.path:
                os.unlink(self.link)
        except OSError:
            pass


class TcpLine:
    """A TCP server, connected to for each page."""

    def __init__(self, setting):
        host, _, port = setting.rpartition(":")
        if not host or not port.isdigit():
            refuse("--line tcp:HOST:PORT, not 'tcp:%s'" % setting)
        self.host, self.port = host.strip("[]"), int(port)

    def describe(self):
        return "TCP %s:%d" % (self.host, self.port)

    async def open(self):
        """The connection, or None when the server cannot be reached."""
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection(self.host, self.port, limit=READ_SIZE), 5)
        except (OSError, asyncio.TimeoutError):
            return None
        return Connection(reader, writer)

    def remove(self):
        pass


def make_line(setting):
    kind, _, rest = setting.partition(":")
    if kind == "pty":
        return PtyLine(rest)
    if kind == "tcp":
        return TcpLine(rest)
    refuse("--line pty:LINK or tcp:HOST:PORT, not '%s'" % setting)


# ---- the server ----


class Server:
    def __init__(self, root, port, line):
        self.root = pathlib.Path(root).resolve()
        self.line = line
        self.busy = False
        self.hosts = {"%s:%d" % (name, port) for name in NAMES}
        if port == 80:
            self.hosts |= set(NAMES)
        self.origins = {"http://" + host for host in self.hosts}

    @web.middleware
    async def check_host(self, request, handler):
        # A name of this machine only: a page whose own name was rebound to
        # 127.0.0.1 reaches nothing here.
        host = request.headers.get("Host")
        if host is None:
            raise web.HTTPBadRequest(text="no Host header\n")
        if host.lower() not in self.hosts:
            raise web.HTTPForbidden(text="this server answers to %s only\n" % ", ".join(sorted(self.hosts)))
        return await handler(request)

    async def page(self, request):
        try:
            path = (self.root / request.match_info["path"]).resolve()
        except (OSError, ValueError):
            raise web.HTTPNotFound()
        if path != self.root and self.root not in path.parents:
            raise web.HTTPNotFound()
        if path.is_dir():
            if not request.path.endswith("/"):
                folder = request.rel_url.with_path(request.path + "/").with_query(request.query_string)
                raise web.HTTPMovedPermanently(folder)
            path = path / "index.html"
        if not path.is_file():
            raise web.HTTPNotFound()
        # The sample pictures are shared by the pages: the browser keeps them
        # and only asks whether they changed (304, by ETag or date). The rest
        # is fetched afresh, so a rebuilt page is seen at once.
        shared = self.root / "assets" in path.parents
        return web.FileResponse(path, headers={"Cache-Control": "no-cache" if shared else "no-store"})

    async def com1(self, request):
        origin = request.headers.get("Origin")
        if origin is None or origin.lower() not in self.origins:
            raise web.HTTPForbidden(text="COM1 is for this server's own pages, not for Origin %s\n" % origin)
        # aiohttp refuses a message of its limit and above, hence the + 1.
        websocket = web.WebSocketResponse(max_msg_size=MAX_MESSAGE + 1, compress=False, timeout=CLOSE_SECONDS)
        if not websocket.can_prepare(request).ok:
            raise web.HTTPBadRequest(text="COM1 takes a WebSocket handshake (Upgrade: websocket, "
                                          "Connection: Upgrade, a Sec-WebSocket-Key, version 13)\n")
        if self.line is None:
            raise web.HTTPNotFound(text="no line: start serve.py with --line\n")
        if self.busy:
            raise web.HTTPConflict(text="COM1 is in use by another page\n")
        self.busy = True
        try:
            end = await self.line.open()
            if end is None:
                raise web.HTTPBadGateway(text="cannot reach %s\n" % self.line.describe())
            try:
                await websocket.prepare(request)
                code = await bridge(request, websocket, end)
            finally:
                end.close()
        finally:
            self.busy = False
        # The line is free already while the page takes its time to answer.
        await websocket.close(code=code)
        return websocket


async def page_to_line(websocket, end):
    """Returns the code to close the page's socket with."""
    async for message in websocket:
        if message.type not in (WSMsgType.BINARY, WSMsgType.TEXT):
            continue
        data = message.data if message.type == WSMsgType.BINARY else message.data.encode()
        # The library checks each frame as it comes; frames that came in one
        # read are joined unchecked, so the whole message is checked here.
        if len(data) > MAX_MESSAGE:
            return WSCloseCode.MESSAGE_TOO_BIG
        await end.write(data)
    return WSCloseCode.OK


async def line_to_page(end, websocket):
    while True:
        data = await end.read()
        if not data:
            return  # the TCP peer went
        await websocket.send_bytes(data)


async def watch(request, websocket):
    """Returns when the page's connection is gone. While the line holds the
    page back its socket is not read, so only a write finds out."""
    while True:
        await asyncio.sleep(WATCH_SECONDS)
        transport = request.transport
        if transport is None or transport.is_closing():
            return
        if transport.get_write_buffer_size() == 0:
            await websocket.ping()


async def bridge(request, websocket, end):
    """Passes bytes both ways until the page or the line goes; returns the
    code to close the page's socket with."""
    tasks = [asyncio.ensure_future(work) for work in
             (page_to_line(websocket, end), line_to_page(end, websocket), watch(request, websocket))]
    try:
        done, _ = await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    finally:
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
    for task in done:
        failure = task.exception()
        if failure is not None and not isinstance(failure, OSError):
            raise failure
    to_line = tasks[0]
    if to_line in done and to_line.exception() is None:
        return to_line.result()
    return WSCloseCode.OK


def listen(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", port))
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            refuse("port %d of 127.0.0.1 is in use; choose another with --port N, "
                   "or --port 0 for a free one" % port, 1)
        refuse("cannot serve on 127.0.0.1:%d: %s" % (port, error.strerror), 1)
    listener.listen(64)
    return listener


class MalformedRequests(logging.Filter):
    """Requests the HTTP parser refuses are answered with 400 and need no
    traceback here; any other failure is still shown."""

    def filter(self, record):
        return not (record.exc_info and isinstance(record.exc_info[1], HttpProcessingError))


async def serve(listener, server):
    # SIGTERM, SIGHUP and Ctrl+C end it alike: the pty link goes away.
    stopped = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        loop.add_signal_handler(number, stopped.set)
    logging.getLogger("aiohttp.server").addFilter(MalformedRequests())
    app = web.Application(middlewares=[server.check_host])
    app.router.add_get("/com1", server.com1)
    app.router.add_get("/{path:.*}", server.page)
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    # At the end a page's session is cut short, not waited for.
    await web.SockSite(runner, listener, shutdown_timeout=0.5).start()
    port = listener.getsockname()[1]
    address = "http://127.0.0.1:%d/" % port
    print("zarnik pages: " + address, flush=True)
    if server.line:
        print("COM1 (%s): %sminiterm/?com1=ws://127.0.0.1:%d/com1" % (server.line.describe(), address, port),
              flush=True)
    try:
        await stopped.wait()
    finally:
        await runner.cleanup()


def main():
    parser = argparse.ArgumentParser(description="Serves the web build on 127.0.0.1.")
    parser.add_argument("root")
    parser.add_argument("--port", type=int, default=8000, help="0 takes a free port")
    parser.add_argument("--line", help="COM1's local end: pty:LINK or tcp:HOST:PORT")
    options = parser.parse_args()
    if not os.path.isfile(os.path.join(options.root, "index.html")):
        refuse("no web build in %s (scripts/build-web makes one)" % options.root, 1)
    if not 0 <= options.port <= 65535:
        refuse("--port takes 0 to 65535, not %d" % options.port)
    mimetypes.add_type("application/wasm", ".wasm")
    listener = listen(options.port)
    line = make_line(options.line) if options.line else None
    try:
        asyncio.run(serve(listener, Server(options.root, listener.getsockname()[1], line)))
    finally:
        if line:
            line.remove()


if __name__ == "__main__":
    sys.exit(main())
