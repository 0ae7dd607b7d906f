"""A web server and a proxy for the tests: web_server.py FOLDER [CERTIFICATE KEY].

It listens on 127.0.0.1, and on the same port of each further address that WEB_SERVER_ADDRESSES lists, such as
"127.0.0.2 ::1". It prints its port, then one line for each request, and "CONNECTION" for each connection. It serves
FOLDER's files, also when asked as a proxy for any host. A path may begin with a way to misbehave: /gzip/, /cut/,
/endless/, /held/ (until FOLDER holds "released"),
/drip/ (a byte a second), /spread/SECONDS/ (a byte at a time, over so many seconds), /chunks/ (in chunks of a byte, as
fast as it can), /flood/ (endless chunks of a byte), /paced/BYTES/ (BYTES a second at most, as it reads the file),
/stalled/ (all but the last byte, which waits until FOLDER holds "released"), /encoded/ENCODING/ (the file as it is,
said to be encoded so),
/long-header/ (a header line without end), /headers/ (header lines without end), /bare/ (the file alone, without
status line or header), /tls/ (what a TLS server says to a request that is not its own), /kept/ (over a connection
kept for the next request, which it closes after 0.2 s without one), /late/SECONDS/ or /redirect/ and an address
(which a POST is sent on to as well).
"""

import gzip
import http.server
import itertools
import os
import pathlib
import socket
import ssl
import sys
import threading
import time
import urllib.parse

folder = pathlib.Path(sys.argv[1])
compressed = {}  # What gzip makes of each file, by its real path, size and time: a file may be served under many names.
compressed_lock = threading.Lock()


def gzipped(file):
    status = file.stat()
    key = (str(file.resolve()), status.st_size, status.st_mtime_ns)
    with compressed_lock:
        if key not in compressed:
            compressed[key] = gzip.compress(file.read_bytes())
        return compressed[key]


class Handler(http.server.BaseHTTPRequestHandler):
    def setup(self):
        super().setup()
        print("CONNECTION", flush=True)

    def answer(self, status, body=b"", **headers):
        self.send_response(status)
        for name, value in {"Content_Length": len(body), **headers}.items():
            self.send_header(name.replace("_", "-"), value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        print("GET", self.path, self.headers["Proxy-Authorization"], self.headers["Authorization"], flush=True)
        way, _, rest = urllib.parse.urlsplit(self.path).path[1:].partition("/")
        if way in ("late", "spread", "paced", "encoded"):
            argument, _, rest = rest.partition("/")
        if way == "late":
            time.sleep(float(argument))
        file = folder / (rest or way)
        while way == "held" and not (folder / "released").exists():
            time.sleep(0.01)
        if way in WAYS_WITHOUT_FILE:
            try:
                WAYS_WITHOUT_FILE[way](self)
            except ConnectionError:
                pass
        elif way == "redirect":
            self.answer(302, Location=rest)
        elif way == "endless":
            self.answer(200, gzip.compress(b" " * (17 << 20), 1), Content_Encoding="gzip")
        elif not file.is_file():
            self.answer(404, b"no such file")
        elif way == "gzip":
            self.answer(200, gzipped(file), Content_Encoding="gzip")
        elif way == "encoded":
            self.answer(200, file.read_bytes(), Content_Encoding=urllib.parse.unquote(argument))
        elif way == "paced":
            self.send_paced(file, int(argument))
        elif way == "stalled":
            body = file.read_bytes()
            self.send_response(200)
            self.send_header("Content-Length", len(body))
            self.end_headers()
            try:
                self.wfile.write(body[:-1])
                self.wfile.flush()
                while not (folder / "released").exists():
                    time.sleep(0.01)
                self.wfile.write(body[-1:])
            except ConnectionError:
                pass
        elif way == "drip":
            body = file.read_bytes()
            self.send_response(200)
            self.send_header("Content-Length", len(body))
            self.end_headers()
            try:
                for byte in body:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(1)
            except ConnectionError:
                pass
        elif way == "spread":
            body = file.read_bytes()
            self.send_response(200)
            self.send_header("Content-Length", len(body))
            self.end_headers()
            try:
                for byte in body:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(float(argument) / len(body))
            except ConnectionError:
                pass
        elif way == "chunks":
            body = file.read_bytes()
            self.send_chunked(body[start : start + 4096] for start in range(0, len(body), 4096))
        elif way == "bare":
            self.wfile.write(file.read_bytes())
        elif way == "kept":
            self.protocol_version = "HTTP/1.1"
            self.close_connection = False
            self.answer(200, file.read_bytes())
            self.connection.settimeout(0.2)
        elif way == "cut":
            self.answer(200, file.read_bytes(), Content_Length=file.stat().st_size + 1)
        else:
            self.answer(200, file.read_bytes())

    def send_paced(self, file, rate):
        """Sends the file at so many bytes a second at most, in pieces of a twentieth of that, read as they go: a piece
        and a pause, never faster to catch up. What waits for the client to read it is a piece at most, as on a
        network, not what this machine's buffers would hold."""
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, max(4096, rate // 20))
        self.send_response(200)
        self.send_header("Content-Length", file.stat().st_size)
        self.end_headers()
        piece = max(1, rate // 20)
        try:
            with file.open("rb") as source:
                while block := source.read(piece):
                    self.wfile.write(block)
                    self.wfile.flush()
                    time.sleep(len(block) / rate)
        except ConnectionError:
            pass

    def send_chunked(self, blocks):
        """Sends each block of bytes in chunks of a byte, which go in one write, as fast as the client takes them."""
        self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for block in blocks:
            self.wfile.write(b"".join(b"1\r\n%c\r\n" % byte for byte in block))
        self.wfile.write(b"0\r\n\r\n")

    def flood(self):
        self.send_chunked(itertools.repeat(b" " * 4096))

    def long_header(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Long: ")
        while True:
            self.wfile.write(b"x" * 4096)

    def endless_headers(self):
        self.wfile.write(b"HTTP/1.1 200 OK\r\n")
        while True:
            self.wfile.write(b"X-Again: x\r\n" * 256)

    def tls_alert(self):
        # A fatal alert, "unexpected message", in a record of TLS 1.2.
        self.wfile.write(bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x0A]))

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        print("POST", self.path, self.headers["Content-Type"], body, flush=True)
        way, _, rest = self.path[1:].partition("/")
        if way == "redirect":
            self.answer(307, Location=rest)
        else:
            self.answer(204 if (folder / self.path[1:]).is_file() else 500)

    def log_message(self, *_):
        pass


WAYS_WITHOUT_FILE = {"flood": Handler.flood, "long-header": Handler.long_header, "headers": Handler.endless_headers, "tls": Handler.tls_alert}
http.server.ThreadingHTTPServer.request_queue_size = 1024  # Clients that come at once are all held, not refused.
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
for address in os.environ.get("WEB_SERVER_ADDRESSES", "").split():
    more = http.server.ThreadingHTTPServer
    if ":" in address:
        more = type("Server6", (more,), {"address_family": socket.AF_INET6})
    threading.Thread(target=more((address, server.server_port), Handler).serve_forever, daemon=True).start()
print(server.server_port, flush=True)
server.serve_forever()
