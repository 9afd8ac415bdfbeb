#!/usr/bin/env python3
"""A local HTTPS server for the updater's tests.

Serves the files of --root over TLS with the given certificate on 127.0.0.1 (or,
with --plain, over plain HTTP) and prints "PORT <n>" once it listens. Besides
plain files it knows a few ways to misbehave, chosen by the path's first segment:

  /files/<name>      the file with its Content-Length
  /nolength/<name>   the file without a Content-Length (closes the connection)
  /long/<name>       the file followed by 4096 more bytes
  /stall/<name>      half of the file, then nothing until the client goes away
  /slow/<name>       the file in 8-byte pieces, one every 250 ms
  /paced/<name>?bytes=<n>&every=<s>[&first=<m>]
                     the file in pieces of n bytes, one every s seconds (after
                     its first m bytes at once)
  /redirect?to=<u>   302 to <u>
  /status/<code>     an empty answer with that status
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.lstrip("/").split("/", 1)
        kind, name = parts[0], (parts[1] if len(parts) > 1 else "")
        if kind == "redirect":
            to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(302)
            self.send_header("Location", to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "status":
            self.send_response(int(name))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        path = os.path.join(self.server.root, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if kind == "nolength":
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif kind == "long":
            extra = b"\0" * 4096
            self.send_header("Content-Length", str(len(data) + len(extra)))
            self.end_headers()
            self.wfile.write(data + extra)
        elif kind == "stall":
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            # Hold the connection open without a byte until the client leaves.
            self.connection.settimeout(600)
            try:
                self.connection.recv(1)
            except OSError:
                pass
            self.close_connection = True
        elif kind in ("slow", "paced"):
            query = urllib.parse.parse_qs(url.query)
            piece = int(query.get("bytes", ["8"])[0])
            every = float(query.get("every", ["0.25"])[0])
            first = int(query.get("first", ["0"])[0])
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                if first:
                    self.wfile.write(data[:first])
                    self.wfile.flush()
                for i in range(first, len(data), piece):
                    self.wfile.write(data[i : i + piece])
                    self.wfile.flush()
                    time.sleep(every)
            except OSError:
                self.close_connection = True  # the client gave up
        else:
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--plain", action="store_true", help="plain HTTP, no TLS")
    a = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = a.root
    if not a.plain:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    # Ends with its parent: a closed standard input stops the server.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
