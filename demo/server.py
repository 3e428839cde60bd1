#!/usr/bin/python3
"""Stand-in for the remote dashboard host.

Serves the pages of this folder over HTTPS (and plain HTTP for origin
checks), plus routes that a caller adds at run time, and records every
request.  Pages can send JSON back with POST /__report; /__harness.js
gives them a `tavrinReport(obj)` helper for that.

Used by `make run` (scripts/run-demo.sh) and by the end-to-end harness,
which adds its test routes through `StandInServer.route`.  Run on its own:

    python3 demo/server.py --cert cert.pem --key key.pem --https 8443
"""

import argparse
import email.message
import http.server
import json
import mimetypes
import os
import re
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))

# Paths of the demo site; anything else in this folder is served by name.
PAGES = {
    "/": "index.html",
    "/dashboard": "dashboard.html",
    "/dashboard/": "dashboard.html",
    "/dashboard/orders": "orders.html",
}

HARNESS_JS = b"""// Sends one JSON object back to whoever runs the stand-in server.
window.tavrinReport = function (obj) {
  var url = (window.TAVRIN_REPORT_URL || "/__report");
  return fetch(url, { method: "POST", body: JSON.stringify(obj), keepalive: true,
                      headers: { "Content-Type": "text/plain" }, mode: "cors" })
    .catch(function () {});
};
"""


class Request:
    """One request as the server saw it."""

    def __init__(self, scheme, port, method, target, headers, body, client):
        self.scheme = scheme
        self.port = port
        self.method = method
        self.target = target  # path plus query, as sent
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path
        self.query = urllib.parse.parse_qs(parsed.query)
        self.headers = headers  # email.message.Message: case-insensitive get()
        self.body = body
        self.client = client
        self.time = time.monotonic()
        self.status = None  # the status it was answered with, once answered
        host = headers.get("Host", "")
        self.host = host.rsplit(":", 1)[0] if host and not host.endswith("]") else host

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def cookie(self, name):
        for part in (self.headers.get("Cookie") or "").split(";"):
            key, _, value = part.strip().partition("=")
            if key == name:
                return value
        return None

    def __repr__(self):
        return f"<{self.method} {self.scheme}://{self.headers.get('Host')}{self.target}>"


class Response:
    def __init__(self, status=200, body=b"", headers=None, content_type=None, delay=0.0):
        if isinstance(body, str):
            body = body.encode("utf-8")
            if content_type is None:
                content_type = "text/html; charset=utf-8"
        elif isinstance(body, (dict, list)):
            body = json.dumps(body).encode("utf-8")
            if content_type is None:
                content_type = "application/json"
        # Any other iterable of bytes is streamed as it comes: without a
        # Content-Length header it ends with the connection; with one that it
        # falls short of, the connection is cut there (a dropped link).
        self.status = status
        self.body = body
        self.headers = list((headers or {}).items()) if isinstance(headers, dict) else list(headers or [])
        if content_type and not any(k.lower() == "content-type" for k, _ in self.headers):
            self.headers.append(("Content-Type", content_type))
        self.delay = delay


def ranged(body, etag=None, last_modified=None, cut_once_at=None,
           content_type="application/octet-stream", chunk=64 * 1024):
    """A route handler serving `body` as a download server does: with its
    `etag` and `last_modified`, answering `Range: bytes=N-` with 206 and the
    rest of the body, unless an `If-Range` names another validator (then the
    whole body, 200). With `cut_once_at` (a fraction of the body), the first
    answer stops there and the connection is closed, as a dropped link."""
    lock = threading.Lock()
    cut = [cut_once_at]

    def handler(request):
        headers = [("Accept-Ranges", "bytes")]
        if etag:
            headers.append(("ETag", etag))
        if last_modified:
            headers.append(("Last-Modified", last_modified))
        start, status = 0, 200
        wanted = (request.headers.get("Range") or "").strip()
        match = re.fullmatch(r"bytes=(\d+)-", wanted)
        if_range = request.headers.get("If-Range")
        # If-Range compares strongly with the ETag, or equals the date.
        current = if_range is None or if_range == (etag or last_modified)
        if match and current:
            start = int(match.group(1))
            if start >= len(body):
                return Response(416, b"", headers + [("Content-Range", f"bytes */{len(body)}")],
                                "text/plain")
            status = 206
            headers.append(("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}"))
        headers.append(("Content-Length", str(len(body) - start)))
        with lock:
            stop, cut[0] = (len(body) if cut[0] is None else int(len(body) * cut[0])), None

        def chunks():
            for at in range(start, max(start, stop), chunk):
                yield body[at:min(at + chunk, stop)]
        return Response(status, chunks(), headers, content_type)
    return handler


class StandInServer:
    """Routes, request log and reports, shared by all listening ports."""

    def __init__(self, root=DEMO_DIR):
        self.root = root
        self._lock = threading.Condition()
        self._routes = {}  # (host or None, path) -> (prefix, Response or callable)
        self._prefix_routes = []
        self._requests = []
        self._reports = []
        self._servers = []
        self._connections = set()  # open client sockets, for pause()
        self._paused = []  # (port, address, tls) of the listeners pause() closed

    # --- routes ---------------------------------------------------------
    def route(self, path, body=b"", status=200, headers=None, content_type=None,
              handler=None, host=None, prefix=False, delay=0.0):
        """Answers `path` (exact, or every path below it with prefix=True)
        with a fixed response, or with handler(request) -> Response/tuple/str."""
        answer = handler if handler is not None else Response(status, body, headers, content_type, delay)
        with self._lock:
            if prefix:
                self._prefix_routes = [r for r in self._prefix_routes if (r[0], r[1]) != (host, path)]
                self._prefix_routes.append((host, path, answer))
                self._prefix_routes.sort(key=lambda r: -len(r[1]))
            else:
                self._routes[(host, path)] = answer

    def remove_route(self, path, host=None):
        with self._lock:
            self._routes.pop((host, path), None)
            self._prefix_routes = [r for r in self._prefix_routes if (r[0], r[1]) != (host, path)]

    def _find_route(self, request):
        with self._lock:
            for key in ((request.host, request.path), (None, request.path)):
                if key in self._routes:
                    return self._routes[key]
            for host, path, answer in self._prefix_routes:
                if host in (None, request.host) and request.path.startswith(path):
                    return answer
        return None

    # --- log --------------------------------------------------------------
    def requests(self, path=None, host=None):
        with self._lock:
            return [r for r in self._requests
                    if (path is None or r.path == path) and (host is None or r.host == host)]

    def reports(self):
        with self._lock:
            return list(self._reports)

    def wait(self, predicate, timeout):
        """Blocks until predicate() (called under the lock) is truthy; returns it or None."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(min(left, 0.5))

    def _record(self, request):
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    def _add_report(self, report):
        with self._lock:
            self._reports.append(report)
            self._lock.notify_all()

    # --- answering --------------------------------------------------------
    def answer(self, request):
        if request.path == "/__report":
            return self._answer_report(request)
        if request.path == "/__harness.js":
            return Response(200, HARNESS_JS, content_type="text/javascript")
        answer = self._find_route(request)
        if answer is not None:
            if callable(answer):
                answer = answer(request)
                if isinstance(answer, tuple):
                    answer = Response(*answer)
                elif not isinstance(answer, Response):
                    answer = Response(200, answer)
            return answer
        return self._answer_file(request)

    def _answer_report(self, request):
        cors = [("Access-Control-Allow-Origin", "*"),
                ("Access-Control-Allow-Methods", "POST"),
                ("Access-Control-Allow-Headers", "Content-Type")]
        if request.method == "OPTIONS":
            return Response(204, b"", cors)
        try:
            report = request.json()
        except ValueError:
            return Response(400, b"bad json", cors, "text/plain")
        if isinstance(report, dict):
            report.setdefault("_origin", request.headers.get("Origin"))
            report.setdefault("_scheme", request.scheme)
            report.setdefault("_port", request.port)
        self._add_report(report)
        return Response(204, b"", cors)

    def _answer_file(self, request):
        name = PAGES.get(request.path)
        if name is None:
            name = request.path.lstrip("/")
        full = os.path.realpath(os.path.join(self.root, name))
        if (not full.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(full)
                or full.endswith(".py")):
            return Response(404, "<!doctype html><title>404</title><h1>404</h1>")
        with open(full, "rb") as f:
            body = f.read()
        kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
        if kind.startswith("text/") or kind == "application/javascript":
            kind += "; charset=utf-8"
        return Response(200, body, [("Cache-Control", "no-store")], kind)

    # --- listening --------------------------------------------------------
    def listen(self, port, address="127.0.0.1", tls=None):
        """Starts serving on address:port; tls is (certfile, keyfile) or None."""
        context = None
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            context.set_alpn_protocols(["http/1.1"])
        server = _Listener((address, port), _Handler, self, context)
        server.listen_args = (port, address, tls)
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                                  name=f"stand-in:{port}", daemon=True)
        thread.start()
        self._servers.append(server)
        return server

    def close(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers.clear()

    def pause(self):
        """As if the host went away: stops listening and resets every open
        connection, so clients must connect afresh (and fail)."""
        self._paused = [server.listen_args for server in self._servers]
        self.close()
        with self._lock:
            connections = list(self._connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def resume(self):
        """Listens again where pause() stopped."""
        paused, self._paused = self._paused, []
        for port, address, tls in paused:
            self.listen(port, address, tls)

    def _track(self, connection, open_):
        with self._lock:
            (self._connections.add if open_ else self._connections.discard)(connection)


class _Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, handler, owner, context):
        self.owner = owner
        self.context = context
        self.scheme = "https" if context else "http"
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that stalls in it cannot block accept().
        if self.context is not None:
            try:
                request.settimeout(30)
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        self.owner._track(request, True)
        try:
            super().finish_request(request, client_address)
        finally:
            self.owner._track(request, False)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TavrinStandIn/1"

    def log_message(self, fmt, *args):
        if os.environ.get("TAVRIN_STANDIN_VERBOSE"):
            sys.stderr.write("stand-in: " + (fmt % args) + "\n")

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = email.message.Message()
        for key, value in self.headers.items():
            headers[key] = value
        owner = self.server.owner
        request = Request(self.server.scheme, self.server.server_address[1], self.command,
                          self.path, headers, body, self.client_address)
        owner._record(request)
        try:
            response = owner.answer(request)
        except Exception as error:  # a broken test route answers 500, the server lives on
            response = Response(500, f"route failed: {error!r}", content_type="text/plain")
        request.status = response.status
        if response.delay:
            time.sleep(response.delay)
        self.send_response(response.status)
        has_length = False
        for key, value in response.headers:
            self.send_header(key, value)
            has_length = has_length or key.lower() == "content-length"
        streamed = not isinstance(response.body, (bytes, bytearray))
        if streamed and not has_length:
            self.send_header("Connection", "close")
        elif not has_length:
            self.send_header("Content-Length", str(len(response.body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not streamed:
            self.wfile.write(response.body)
            return
        self.close_connection = True
        try:
            for chunk in response.body:
                self.wfile.write(chunk)
                self.wfile.flush()
        except (ConnectionError, OSError):
            pass  # the client hung up: that is what some cases test

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = _handle


def main():
    parser = argparse.ArgumentParser(description="Serve the stand-in dashboard.")
    parser.add_argument("--cert", help="PEM certificate chain for HTTPS")
    parser.add_argument("--key", help="PEM private key for HTTPS")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--https", type=int, action="append", default=[])
    parser.add_argument("--http", type=int, action="append", default=[])
    args = parser.parse_args()
    server = StandInServer()
    for port in args.https:
        server.listen(port, args.address, (args.cert, args.key))
    for port in args.http:
        server.listen(port, args.address)
    if not server._servers:
        parser.error("give at least one --https or --http port")
    print("serving", ", ".join(f"{s.scheme}://{args.address}:{s.server_address[1]}" for s in server._servers),
          flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        server.close()


if __name__ == "__main__":
    main()
