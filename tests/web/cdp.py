"""Headless Chromium driven through its DevTools protocol (python3-websocket),
and the web build served on 127.0.0.1 by web/serve.py, for the web tests."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websocket


class ProtocolError(Exception):
    pass


class Page:
    """One tab: commands and their answers, events kept as they come."""

    def __init__(self, url):
        self.socket = websocket.create_connection(url, timeout=60, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def send(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise ProtocolError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression, timeout=30):
        """The value of a JavaScript expression (promises awaited), as JSON."""
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True,
                           timeout=timeout * 1000)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise ProtocolError("%s: %s" % (expression[:80], text))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=30, step=0.05):
        """Polls until the expression is true; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %g s waiting for: %s" % (timeout, expression))
            time.sleep(step)

    def open(self, url, ready=True):
        # The old document answers until the new one replaces it: it is
        # marked, and the new one is the first without the mark.
        self.evaluate("window.zarnikOldPage = true")
        self.send("Page.navigate", url=url)
        self.wait_for("!window.zarnikOldPage && document.readyState === 'complete' && "
                      "window.zarnik !== undefined && window.zarnik.ready !== null")
        if ready:
            # Either the program started, or it ended before it could.
            self.evaluate("Promise.race([window.zarnik.ready, window.zarnik.ended])")

    def downloads(self, document_url, timeout=30):
        """What the document at document_url fetched, once every request of
        it has ended: {url: (status, bytes received)}, the bytes headers
        included (0 for what came from the browser's memory cache). Needs
        Network.enable before the document is opened."""
        deadline = time.monotonic() + timeout
        while True:
            self.evaluate("0")  # takes the events sent so far
            requests, statuses, received, ended = {}, {}, {}, set()
            for event in self.events:
                method, params = event["method"], event.get("params", {})
                if method == "Network.requestWillBeSent" and params.get("documentURL") == document_url:
                    requests[params["requestId"]] = params["request"]["url"]
                elif method == "Network.responseReceived":
                    statuses[params["requestId"]] = params["response"]["status"]
                elif method == "Network.loadingFinished":
                    received[params["requestId"]] = params["encodedDataLength"]
                    ended.add(params["requestId"])
                elif method in ("Network.loadingFailed", "Network.requestServedFromCache"):
                    ended.add(params["requestId"])
            if requests and all(ident in ended for ident in requests):
                return {url: (statuses.get(ident), received.get(ident, 0)) for ident, url in requests.items()}
            if time.monotonic() > deadline:
                raise AssertionError("requests of %s still open: %s" % (document_url, sorted(
                    url for ident, url in requests.items() if ident not in ended)))
            time.sleep(0.05)

    def key(self, code, key, press, windows_code):
        self.send("Input.dispatchKeyEvent", type="keyDown" if press else "keyUp", code=code, key=key,
                  windowsVirtualKeyCode=windows_code)

    def tap(self, code, key, windows_code, hold=0.05):
        self.key(code, key, True, windows_code)
        time.sleep(hold)
        self.key(code, key, False, windows_code)

    def mouse(self, kind, x, y, button="none", buttons=0):
        self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button, buttons=buttons,
                  clickCount=1 if kind != "mouseMoved" else 0)

    def close(self):
        self.socket.close()


class Browser:
    """A headless Chromium with its own profile, gone at close()."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="zarnik-chromium-")
        command = [chromium(), "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--no-default-browser-check", "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
                   "--user-data-dir=" + self.profile, "--window-size=1024,768", "about:blank"]
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 30
        while not (os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("chromium did not start its DevTools endpoint")
            time.sleep(0.05)
        self.port = int(open(port_file).read().split("\n")[0])

    def page(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % self.port) as answer:
            targets = json.load(answer)
        for target in targets:
            if target["type"] == "page":
                return Page(target["webSocketDebuggerUrl"])
        raise RuntimeError("chromium has no page")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Server:
    """web/serve.py on a free port of 127.0.0.1."""

    def __init__(self, root, line=None, errors=None):
        serve = os.path.join(os.path.dirname(__file__), "..", "..", "web", "serve.py")
        command = ["/usr/bin/python3", serve, root, "--port", "0"] + (["--line", line] if line else [])
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, text=True)
        first = self.process.stdout.readline()
        if not first.startswith("zarnik pages: "):
            self.close()
            raise RuntimeError("serve.py did not start: %r" % first)
        self.address = first.split(": ", 1)[1].strip()
        self.port = int(self.address.rstrip("/").rsplit(":", 1)[1])
        if line:
            self.process.stdout.readline()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None
