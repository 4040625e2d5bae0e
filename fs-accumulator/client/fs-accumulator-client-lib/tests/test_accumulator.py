#!/usr/bin/python3
"""A test accumulator service: a small, strict, scriptable peer for the scanner's accumulator client.

Command line:

    /usr/bin/python3 test_accumulator.py --record FILE [--scenario FILE] [--permit UUID] [--bind ADDRESS]
        [--tls-cert PEM --tls-key PEM [--client-ca PEM]] [--lifetime SECONDS]

It listens on ADDRESS (default 127.0.0.1; an IPv6 address such as ::1 works too) on a free port and prints
one line "PORT <n>" on standard output once it accepts connections. It speaks the accumulator protocol over HTTP/1.1 with keep-alive, or over HTTPS when
--tls-cert and --tls-key are given; with --client-ca every client must present a certificate that this CA
verifies (a failed handshake is recorded as an event and the connection dropped).

Every request is checked (method POST, one of the three paths; exactly the four headers "host" (this
server's address, or localhost, with its port), "content-length", "content-type: application/json" and
"user-agent: fs-accumulator-client-lib", each once and with its name in lower case as received; a compact
JSON body of the path's shape whose keys come in protocol order, lower-case hyphenated UUIDs, and the
permit handed out by the last registration) and appended to the record file as one JSON line, before the
answer is sent:

    {"seq": n, "connection": c, "method": "POST", "path": "/v1/...", "headers": [[name, value], ...],
     "body": "<text>", "client_cert_subject": "CN=..." or null, "violations": ["..."]}

Events are lines too: {"event": "connection", "connection": c} when a connection is accepted and
{"event": "tls_handshake_failed", "error": "..."} when a TLS handshake fails. A request with violations
is answered 400 with the violations in the body, unless the scenario says otherwise. A body that ends before
its content-length (the client gave the request up on the way) is the violation "body cut short: ...": a
request no accumulator takes.

Answers: by default a registration gets 200 {"scan_permit":"<permit>"} and the other calls 200 null. The
scenario file (JSON) maps a path to a list of answers used in order, one per request; past the end of
a list the defaults apply. An answer is an object with any of:

    "status": int (200), "body": text, "body_hex": hex bytes (instead of "body"),
    "headers": [[name, value], ...] (default a content-type of application/json),
    "delay": seconds to wait before answering,
    "action": "respond" (default) | "drop" (close without answering) |
              "truncate" (send the head and part of the body, then close)

The process ends by itself after --lifetime seconds (default 120) or when its parent process goes away.
"""

import argparse
import binascii
import http.server
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import uuid

PATHS = ("/v1/register_new_scan", "/v1/accumulate_metadata", "/v1/report_scan_completed")
UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
UUID_V4_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class State:
    def __init__(self, record_path, scenario, permit):
        self.lock = threading.Lock()
        self.record = open(record_path, "a", encoding="utf-8")
        self.scenario = {path: list(answers) for path, answers in scenario.items()}
        self.permit = permit
        self.issued_permit = None
        self.seq = 0
        self.connections = 0

    def write(self, entry):
        with self.lock:
            self.record.write(json.dumps(entry, ensure_ascii=True) + "\n")
            self.record.flush()

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def next_answer(self, path):
        with self.lock:
            self.seq += 1
            queue = self.scenario.get(path)
            answer = queue.pop(0) if queue else None
            return self.seq, answer


def check_keys(obj, keys, where, violations):
    if not isinstance(obj, dict):
        violations.append(f"{where} is not an object")
        return False
    if list(obj.keys()) != list(keys):
        violations.append(f"{where} keys {list(obj.keys())} != {list(keys)}")
        return False
    return True


def check_body(path, raw, state, violations):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        violations.append("body is not UTF-8")
        return
    pairs_seen = []

    def hook(pairs):
        keys = [k for k, _ in pairs]
        if len(set(keys)) != len(keys):
            pairs_seen.append(keys)
        return dict(pairs)

    try:
        value = json.loads(text, object_pairs_hook=hook)
    except ValueError as e:
        violations.append(f"body is not JSON: {e}")
        return
    if pairs_seen:
        violations.append(f"duplicate keys {pairs_seen}")
    if json.dumps(value, ensure_ascii=False, separators=(",", ":")) != text:
        violations.append("body is not compact JSON")
    if path == PATHS[0]:
        if check_keys(value, ["agent_group_id", "agent_host_info"], "body", violations):
            if not isinstance(value["agent_group_id"], str) or not UUID_V4_RE.match(value["agent_group_id"]):
                violations.append("agent_group_id is not a lower-case version-4 UUID")
            host = value["agent_host_info"]
            if check_keys(host, ["id", "hostname", "ips", "os_string"], "agent_host_info", violations):
                if not all(isinstance(host[k], str) for k in ("id", "hostname", "os_string")):
                    violations.append("agent_host_info texts are not strings")
                if not isinstance(host["ips"], list) or not all(isinstance(ip, str) for ip in host["ips"]):
                    violations.append("agent_host_info.ips is not a list of strings")
        return
    keys = ["scan_permit", "scanned_object"] if path == PATHS[1] else ["scan_permit"]
    if not check_keys(value, keys, "body", violations):
        return
    permit = value["scan_permit"]
    if not isinstance(permit, str) or not UUID_RE.match(permit):
        violations.append("scan_permit is not a lower-case hyphenated UUID")
    elif state.issued_permit is not None and permit != state.issued_permit:
        violations.append(f"scan_permit {permit} is not the issued permit {state.issued_permit}")
    if path == PATHS[1]:
        obj = value["scanned_object"]
        if not isinstance(obj, dict) or len(obj) != 1 or next(iter(obj)) not in ("Filesystem", "Network"):
            violations.append("scanned_object is not {\"Filesystem\":...} or {\"Network\":...}")
            return
        payload = next(iter(obj.values()))
        if check_keys(payload, ["file_info", "metadata"], "scanned_object payload", violations):
            check_keys(payload["file_info"],
                       ["file_path", "file_size", "file_permissions", "modification_unix_millis"],
                       "file_info", violations)


def peer_subject(sock):
    if not isinstance(sock, ssl.SSLSocket):
        return None
    cert = sock.getpeercert()
    if not cert:
        return None
    parts = []
    for rdn in cert.get("subject", ()):
        for name, value in rdn:
            parts.append(("CN" if name == "commonName" else name) + "=" + value)
    return ",".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30
    server_version = "test-accumulator"
    sys_version = ""

    def setup(self):
        super().setup()
        # An answer's head and body go out as two writes: without this the body would wait for the client's
        # delayed acknowledgement of the head (some 40 ms a request).
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connection_id = self.server.state.next_connection()
        self.server.state.write({"event": "connection", "connection": self.connection_id})

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.handle_request()

    do_PUT = do_GET
    do_DELETE = do_GET
    do_PATCH = do_GET

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        state = self.server.state
        violations = []
        # The names as they came over the wire: the message object keeps their case.
        headers = [[name, value] for name, value in self.headers.items()]
        if self.command != "POST":
            violations.append(f"method {self.command} is not POST")
        if self.path not in PATHS:
            violations.append(f"unknown path {self.path}")
        port = self.server.server_address[1]
        hosts = [f"{self.server.host_text}:{port}", f"localhost:{port}"]
        expected = (("host", lambda v: v in hosts, " or ".join(hosts)),
                    ("content-length", lambda v: v.isdigit(), "a decimal length"),
                    ("content-type", lambda v: v == "application/json", "application/json"),
                    ("user-agent", lambda v: v == "fs-accumulator-client-lib", "fs-accumulator-client-lib"))
        for name, good, want in expected:
            found = [(n, v) for n, v in headers if n.lower() == name]
            if len(found) != 1:
                violations.append(f"header {name} appears {len(found)} times")
            elif found[0][0] != name or not good(found[0][1]):
                violations.append(f"header {found[0][0]}: {found[0][1]} is not {name}: {want}")
        for name, _ in headers:
            if name.lower() not in [e[0] for e in expected]:
                violations.append(f"unexpected header {name}")
        length = self.headers.get("content-length")
        raw = b""
        if length is None or not length.isdigit():
            violations.append("no content-length")
        else:
            raw = self.rfile.read(int(length))
            if len(raw) < int(length):
                violations.append(f"body cut short: {len(raw)} of {length} bytes")
        if self.path in PATHS and self.command == "POST":
            check_body(self.path, raw, state, violations)
        seq, answer = state.next_answer(self.path)
        state.write({
            "seq": seq,
            "connection": self.connection_id,
            "method": self.command,
            "path": self.path,
            "headers": headers,
            "body": raw.decode("utf-8", errors="replace"),
            "client_cert_subject": peer_subject(self.connection),
            "violations": violations,
        })
        if answer is None:
            if violations:
                answer = {"status": 400, "body": "; ".join(violations), "headers": [["content-type", "text/plain"]]}
            elif self.path == PATHS[0]:
                answer = {"body": json.dumps({"scan_permit": state.permit})}
            else:
                answer = {"body": "null"}
        self.answer(answer, state)

    def hang_up(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def answer(self, answer, state):
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        action = answer.get("action", "respond")
        if action == "drop":
            self.hang_up()
            return
        if "body_hex" in answer:
            body = binascii.unhexlify(answer["body_hex"])
        else:
            body = answer.get("body", "").encode("utf-8")
        status = int(answer.get("status", 200))
        if self.path == PATHS[0] and 200 <= status < 300:
            try:
                value = json.loads(body)
                permit = value["scan_permit"] if isinstance(value, dict) else value[0]
                state.issued_permit = str(uuid.UUID(permit))
            except (ValueError, KeyError, IndexError, TypeError, AttributeError):
                pass
        self.send_response_only(status)
        headers = answer.get("headers", [["content-type", "application/json"]])
        for name, value in headers:
            self.send_header(name, value)
        if action == "truncate":
            self.send_header("content-length", str(len(body) + 100))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.hang_up()
            return
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, state, tls_context, bind):
        self.state = state
        self.tls_context = tls_context
        if ":" in bind:
            self.address_family = socket.AF_INET6
            self.host_text = f"[{bind}]"
        else:
            self.host_text = bind
        super().__init__((bind, 0), Handler)

    def finish_request(self, request, client_address):
        request.settimeout(30)
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.state.write({"event": "tls_handshake_failed", "error": str(e)})
                try:
                    request.close()
                except OSError:
                    pass
                return
        try:
            super().finish_request(request, client_address)
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description="test accumulator service")
    parser.add_argument("--record", required=True)
    parser.add_argument("--scenario")
    parser.add_argument("--permit", default="6fa459ea-ee8a-3ca4-894e-db77e160355e")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--client-ca")
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--bind", default="127.0.0.1")
    args = parser.parse_args()

    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    state = State(args.record, scenario, args.permit)

    tls_context = None
    if args.tls_cert:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args.tls_cert, args.tls_key)
        if args.client_ca:
            tls_context.load_verify_locations(args.client_ca)
            tls_context.verify_mode = ssl.CERT_REQUIRED

    server = Server(state, tls_context, args.bind)
    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime

    def guard():
        while time.monotonic() < deadline and os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=guard, daemon=True).start()
    sys.stdout.write(f"PORT {server.server_address[1]}\n")
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
