"""Loopback HTTP(S) servers and a recording proxy for the updater tests.

Usage: https_test_server.py CONFIG.json

CONFIG: {"servers": [{"port": 443, "cert": PEM, "key": PEM} | {"port": 8080}],
         "routes": {"/path": {"status": 200, "body": "...", "body_file": PATH,
                              "headers": {...}, "truncate": true}},
         "proxy_port": 3128 (optional), "log": PATH, "ready": PATH}

Every request is appended to the log as one JSON line; the proxy logs the
requests it carries with "proxy": true. Once every socket listens, the file
named by "ready" is created.
"""

import http.server
import json
import select
import socket
import socketserver
import ssl
import sys
import threading

CONFIG = json.load(open(sys.argv[1]))
LOG_LOCK = threading.Lock()


def log(entry):
    with LOG_LOCK, open(CONFIG["log"], "a") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        log({"port": self.server.server_address[1], "path": self.path,
             "user_agent": self.headers.get("User-Agent"),
             "accept": self.headers.get("Accept")})
        route = CONFIG["routes"].get(self.path)
        if route is None:
            route = {"status": 404, "body": "not found"}
        status = route.get("status", 200)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                f.seek(0, 2)
                size = f.tell()
                self.send_header("Content-Length", str(size))
                self.end_headers()
                f.seek(0)
                while True:
                    chunk = f.read(1 << 20)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
            return
        body = route.get("body", "").encode()
        if status in (204, 304):
            self.end_headers()
            return
        if route.get("truncate"):
            # Announce more than is sent, then hang up.
            self.send_header("Content-Length", str(len(body) + 1000))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that
        # refuses the certificate stalls nobody else.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def pipe(a, b):
    sockets = [a, b]
    try:
        while True:
            readable, _, _ = select.select(sockets, [], [], 30)
            if not readable:
                return
            for s in readable:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        return
    finally:
        a.close()
        b.close()


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        request_line, rest = head.split(b"\r\n", 1)
        method, target, version = request_line.decode().split(" ", 2)
        log({"proxy": True, "method": method, "target": target})
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            pipe(self.request, upstream)
            return
        # Absolute-form request for plain http: forward in origin form.
        without_scheme = target.split("://", 1)[1]
        authority, _, path = without_scheme.partition("/")
        host, _, port = authority.partition(":")
        upstream = socket.create_connection((host, int(port or 80)))
        upstream.sendall(f"{method} /{path} {version}\r\n".encode() + rest)
        pipe(self.request, upstream)


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    servers = []
    for server_config in CONFIG["servers"]:
        server = Server(("127.0.0.1", server_config["port"]), Handler)
        if "cert" in server_config:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(server_config["cert"], server_config["key"])
            server.tls = context
        servers.append(server)
    if "proxy_port" in CONFIG:
        servers.append(ProxyServer(("127.0.0.1", CONFIG["proxy_port"]), ProxyHandler))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    open(CONFIG["ready"], "w").close()
    threading.Event().wait()


main()
