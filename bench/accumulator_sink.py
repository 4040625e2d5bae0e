#!/usr/bin/env python3
"""A minimal accumulator service for bench/run_peak_memory.sh: plain HTTP/1.1 with keep-alive on 127.0.0.1.

    python3 bench/accumulator_sink.py LOG

It listens on a free port and prints "PORT <n>" once it accepts connections. It answers a registration with a
permit, always the same one, and every other request with null, as the service does, and appends one line per
request to LOG: the path, the body's length and the SHA-256 of its bytes (with the same permit, two builds that
sent the same objects sent the same bodies). It checks nothing else and keeps no body.
"""

import hashlib
import http.server
import json
import sys

PERMIT = "6f1c3a52-0d4e-4b7a-9c21-5e8f0a7b3d19"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        left = int(self.headers.get("content-length", "0"))
        digest = hashlib.sha256()
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            digest.update(chunk)
            left -= len(chunk)
        length = int(self.headers.get("content-length", "0")) - left
        with open(self.server.log, "a", encoding="ascii") as log:
            log.write(f"{self.path} {length} {digest.hexdigest()}\n")
        if self.path == "/v1/register_new_scan":
            body = json.dumps({"scan_permit": PERMIT}).encode()
        else:
            body = b"null"
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.log = sys.argv[1]
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
