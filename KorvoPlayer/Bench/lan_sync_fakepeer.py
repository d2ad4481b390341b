#!/usr/bin/env python3
"""Hostile sync peers for lan_sync_hostile.py: one behaviour per TCP port, a discovery responder
with bad replies, and a log of when each connection was closed by the other side.

    lan_sync_fakepeer.py LOG [--own-address-responder PORT]
"""

import json
import socket
import sys
import threading
import time

ROOT = "/srv/peer/Music"
PROBE = b"KORVOPLAYER_SYNC_PROBE_V1"
LOG = open(sys.argv[1], "a", buffering=1)


def log(*words):
    LOG.write("%.3f %s\n" % (time.clock_gettime(time.CLOCK_MONOTONIC) * 1000, " ".join(str(w) for w in words)))


def envelope(data):
    return json.dumps({"status": "ok", "version": "1.0.0", "data": data,
                       "pagination": {"limit": 50, "offset": 0, "total": 0}}).encode()


INFO = envelope({"deviceName": "fake", "platform": "linux", "version": "1.0.0", "stats": {"totalTracks": 1},
                 "libraries": [{"path": ROOT, "name": "Music"}]})
HOSTILE_TREE = [{"rel": r, "size": 6, "mtime": 1700000000000} for r in
                ("../x", "/abs", "a/../../b", "C:x", "a\\..\\..\\b", "..", "ok.txt", "sub/fine.txt")]


def reply(conn, body, status=200, length=None):
    head = "HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, len(body) if length is None else length)
    conn.sendall(head.encode() + body)


def wait_closed(conn, port, what):
    conn.settimeout(None)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    log(port, "closed-by-client", what)


def serve(conn, port):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    line = data.split(b"\r\n", 1)[0].decode("latin-1")
    route = line.split(" ")[1] if " " in line else ""
    log(port, "request", route)
    if port == 18088:  # never answers anything
        return wait_closed(conn, port, route)
    if "/sync/info" in route:
        if port == 18084:
            return reply(conn, b"[" * 100000 + b"]" * 100000)
        if port == 18085:
            return reply(conn, json.dumps({"status": "ok", "data": "not an object"}).encode())
        return reply(conn, INFO)
    if "/sync/list" in route:
        return reply(conn, envelope([]))
    if "/sync/tree" in route:
        if port == 18081:
            return reply(conn, envelope(HOSTILE_TREE))
        if port == 18083:  # endless body: no length, streamed until the client hangs up
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                         b'{"status":"ok","version":"1.0.0","data":[')
            sent, row = 0, b'{"rel":"f.txt","size":1,"mtime":1},' * 1000
            try:
                while True:
                    conn.sendall(row)
                    sent += len(row)
            except OSError:
                log(port, "endless-stopped-after", sent)
            return
        if port == 18089:  # the tree never comes
            return wait_closed(conn, port, route)
        if port in (18086, 18087):
            return reply(conn, envelope([{"rel": "victim.bin", "size": 1048576 if port == 18086 else 1000,
                                          "mtime": 1700000000000}]))
    if "/sync/download" in route:
        if port == 18086:  # cut half-way
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\n")
            conn.sendall(b"c" * 524288)
            log(port, "cut-after", 524288)
            return
        if port == 18087:  # longer than the tree said
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 2000\r\n\r\n" + b"L" * 2000)
            return
        return reply(conn, b"fine!\n")
    reply(conn, json.dumps({"status": "error", "code": 404, "message": "nope"}).encode(), 404)


def tcp(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(16)
    while True:
        conn, _ = s.accept()

        def run(c=conn):
            try:
                serve(c, port)
            except OSError:
                pass
            finally:
                c.close()
        threading.Thread(target=run, daemon=True).start()


def udp(replies, bind_address="0.0.0.0"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((bind_address, 41730))
    while True:
        data, source = s.recvfrom(2048)
        if data == PROBE:
            log("udp", "probe-from", source[0])
            for r in replies:
                try:
                    s.sendto(r, source)
                except OSError as e:
                    log("udp", "send-failed", len(r), e)


def reply_json(port, name="fake"):
    return json.dumps({"magic": "KORVOPLAYER_SYNC_V1", "deviceName": name, "httpPort": port, "platform": "linux",
                       "version": "1.0.0"}).encode()


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[2] == "--own-address-responder":
        udp([reply_json(int(sys.argv[3]), "own address")], sys.argv[4])
    for p in (18081, 18083, 18084, 18085, 18086, 18087, 18088, 18089):
        threading.Thread(target=tcp, args=(p,), daemon=True).start()
    big = b'{"magic":"KORVOPLAYER_SYNC_V1","deviceName":"' + b"x" * 64000 + b'","httpPort":18081,"platform":"linux"}'
    udp([b"\x00\xffgarbage{", big, reply_json(0, "port zero"), reply_json(-1, "port minus one"),
         json.dumps({"magic": "KORVOPLAYER_SYNC_V1", "deviceName": "port x", "httpPort": "x"}).encode(),
         reply_json(70000, "port too big"), reply_json(18081, "hostile tree")])
