#!/usr/bin/env python3
"""The update server of the tests: HTTPS on the loopback address, a free port.

    https_server.py <folder>

<folder> holds server.pem and server.key. The port is written to <folder>/port
once the server listens. Every request is appended to <folder>/requests.log as
its request line exactly as received, then its User-Agent, Cache-Control and
Pragma headers, then an empty line. What it answers is read at each request
from <folder>/mode (default "reply"):
  reply     200 with the bytes of <folder>/reply
  status404 404 with the bytes of <folder>/reply
  slow      nothing at all until <folder>/release exists (at most 60 s)
  big       200 with 3 MB of digits
  binary    200 with a version text holding control bytes
  redirect  302 to another host
  samehost  302 to /moved on this host, which then answers as "reply"
"""
import http.server
import os
import ssl
import sys
import time

folder = sys.argv[1]


def read(name, default=b""):
    try:
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()
    except OSError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        record = self.requestline.encode("latin-1") + b"\n"
        for h in ("User-Agent", "Cache-Control", "Pragma"):
            record += (h + ": " + (self.headers.get(h) or "")).encode("latin-1") + b"\n"
        with open(os.path.join(folder, "requests.log"), "ab") as f:
            f.write(record + b"\n")
        mode = read("mode", b"reply").decode().strip()
        if self.path == "/moved":
            mode = "reply"
        if mode == "reply":
            self.answer(200, read("reply"))
        elif mode == "status404":
            self.answer(404, read("reply"))
        elif mode == "slow":
            deadline = time.time() + 60
            while time.time() < deadline and not os.path.exists(os.path.join(folder, "release")):
                time.sleep(0.05)
            self.answer(200, read("reply"))
        elif mode == "big":
            self.answer(200, b"1" * (3 * 1024 * 1024))
        elif mode == "binary":
            self.answer(200, b"4.6.\x00\x01.1")
        elif mode == "redirect":
            self.answer(302, b"", [("Location", "https://elsewhere.invalid/kord/kord.xml")])
        elif mode == "samehost":
            self.answer(302, b"", [("Location", "/moved")])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


httpd = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(httpd.server_address[1]))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
httpd.serve_forever()
