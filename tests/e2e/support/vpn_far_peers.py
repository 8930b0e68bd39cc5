#!/usr/bin/env python3
"""The destinations of the VPN engine's end-to-end tests, run on the far host (vpn_hosts.sh).

  ADDRESS:80  HTTP/1.0. GET /bytes/N answers the first N bytes of the content, POST answers
              "LENGTH SHA256" of its body (hexadecimal digest).
  ADDRESS:81  reads its request up to the client's end of stream, then answers the request's
              length and a newline, followed by the first REPLY_SIZE bytes of the content.
  ADDRESS:7   UDP echo; prints "udp PORT" with the source port of every datagram.

The content is the SHAKE-256 output of b"vexil" (the tests compute the same bytes). Prints
"ready" once everything listens, then serves until killed.

Usage: vpn_far_peers.py ADDRESS
"""
import hashlib
import http.server
import socket
import socketserver
import sys
import threading

REPLY_SIZE = 5 * 1024 * 1024

_content = b""
_content_lock = threading.Lock()


def content(size):
    global _content
    with _content_lock:
        if len(_content) < size:
            _content = hashlib.shake_256(b"vexil").digest(max(size, 2 * len(_content)))
        return _content[:size]


class Http(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        prefix = "/bytes/"
        if not self.path.startswith(prefix) or not self.path[len(prefix):].isdigit():
            self.send_error(404)
            return
        body = content(int(self.path[len(prefix):]))
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        answer = f"{len(body)} {hashlib.sha256(body).hexdigest()}".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


class AfterEnd(socketserver.BaseRequestHandler):
    def handle(self):
        length = 0
        while chunk := self.request.recv(65536):
            length += len(chunk)
        self.request.sendall(f"{length}\n".encode() + content(REPLY_SIZE))


class Threading(socketserver.ThreadingMixIn):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256


class HttpServer(Threading, http.server.HTTPServer):
    pass


class TcpServer(Threading, socketserver.TCPServer):
    pass


def echo(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 7))

    def serve():
        while True:
            data, source = s.recvfrom(65536)
            print(f"udp {source[1]}", flush=True)
            s.sendto(data, source)

    return serve


def main():
    address = sys.argv[1]
    serving = [HttpServer((address, 80), Http).serve_forever,
               TcpServer((address, 81), AfterEnd).serve_forever,
               echo(address)]
    for serve in serving:
        threading.Thread(target=serve, daemon=True).start()
    print("ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
