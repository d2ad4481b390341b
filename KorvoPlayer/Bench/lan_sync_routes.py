#!/usr/bin/env python3
"""A real player's sync routes and discovery responder, asked from another network namespace.

    KorvoPlayer/Bench/lan_sync_routes.py [--dir /tmp/korvo-lan-sync-routes] [--player build/bin/KorvoPlayer]

Needs root. The same two namespaces as lan_sync.py; only B runs the player (LAN mode, known
token). From A: curl against every sync route with "..", "%2e%2e", backslashes, symbolic links
from the library folder to a folder and a file outside it, a path that is not UTF-8, no or a
wrong token, offset and size mismatches, a chunk past the announced size and 100 open uploads;
then discovery datagrams (the probe, 24 and 26 bytes, lower case, one letter changed, two probes).
Prints status and message per row, whether anything outside the library folder or any library
file changed, part files left, and the responder's UDP port per ss in LAN mode, after the player
ended and with LAN mode off.
"""

import json
import os
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lan_sync import (ADDR, LOADED, PORT, SUFFIX, TOKEN, digest, finish, make_network, sh, tree, two_sides,  # noqa: E402
                      write)
from scan_vs_mpd import generate  # noqa: E402
from startup_bench import Home  # noqa: E402

PROBE = b"KORVOPLAYER_SYNC_PROBE_V1"


def q(value):
    return urllib.parse.quote(value, safe="")


class Curl:
    def __init__(self, side):
        self.side = side

    def __call__(self, method, route, query="", body=None, token=TOKEN, json_body=None):
        url = "http://%s:%d/api/v1/sync/%s%s" % (ADDR["B"], PORT, route, ("?" + query) if query else "")
        command = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-X", method, "--max-time", "10", "--path-as-is"]
        if token is not None:
            command += ["-H", "Authorization: Bearer " + token]
        if json_body is not None:
            command += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(json_body)]
        elif body is not None:
            command += ["-H", "Content-Type: application/octet-stream", "--data-binary", "@-"]
        r = subprocess.run(self.side.netns(command + [url]), input=body or b"", stdout=subprocess.PIPE)
        out, _, status = r.stdout.rpartition(b"\n")
        text = out.decode("utf-8", "replace")
        try:
            j = json.loads(text)
            message = j.get("message") if j.get("status") == "error" else json.dumps(j.get("data"))[:70]
        except ValueError:
            message = "(%d bytes, not JSON)" % len(out)
        return int(status or 0), message


def probe(side, payloads, wait=1.0):
    """Sends each payload from A's namespace to B's responder; the replies seen for each."""
    script = (
        "import socket,sys,json,time\n"
        "out=[]\n"
        "for p in json.loads(sys.argv[1]):\n"
        "  s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.settimeout(%r)\n"
        "  for x in p: s.sendto(bytes.fromhex(x),(%r,41730))\n"
        "  got=[]\n"
        "  end=time.time()+%r\n"
        "  while time.time()<end:\n"
        "    try: got.append(s.recv(2048).decode('utf-8','replace'))\n"
        "    except OSError: pass\n"
        "  out.append(got)\n"
        "print(json.dumps(out))\n") % (wait, ADDR["B"], wait)
    arg = json.dumps([[x.hex() for x in p] for p in payloads])
    return json.loads(sh(*side.netns(["python3", "-c", script, arg])))


def main():
    args, base, a, b = two_sides("/tmp/korvo-lan-sync-routes")
    report = []
    try:
        make_network(a, b)
        music, _ = generate(os.path.join(b.base, "lib"), 6)
        b.home = Home(os.path.join(b.base, "home"), music)
        b.home.fresh_database()
        b.start_display()
        outside = os.path.join(b.base, "outside")
        write(os.path.join(outside, "secret.txt"), b"not for peers\n")
        os.symlink(outside, os.path.join(music, "outlink"))
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(music, "outfile.txt"))
        before_lib = {r: digest(p) for r, p in tree(music).items() if not r.startswith("out")}
        before_out = {r: digest(p) for r, p in tree(os.path.dirname(outside)).items() if r.startswith("outside")}
        b.start_player({"httpPort": PORT, "httpLanAccess": 1, "httpLanToken": TOKEN})
        b.wait_log(LOADED)
        time.sleep(1.5)
        c = Curl(a)
        m = music
        upload = m + "/Uploads/new file.bin"
        rows = [
            ("info, no token", c("GET", "info", token=None)),
            ("info, wrong token", c("GET", "info", token="f" * 32)),
            ("chunk, no token (body not read)", c("POST", "upload/chunk", "path=%s&offset=0" % q(upload), b"x" * 1000, token=None)),
            ("info", c("GET", "info")),
            ("list root", c("GET", "list", "path=" + q(m))),
            ("list root/..", c("GET", "list", "path=" + q(m + "/.."))),
            ("list root/%2e%2e (query %252e%252e)", c("GET", "list", "path=" + q(m + "/%2e%2e"))),
            ("list root/%2e%2e (decoded to ..)", c("GET", "list", "path=" + q(m) + "%2F%2e%2e")),
            ("list root\\..", c("GET", "list", "path=" + q(m + "\\.."))),
            ("list root/Artist 0\\..\\..", c("GET", "list", "path=" + q(m + "/Artist 0\\..\\.."))),
            ("list relative Music", c("GET", "list", "path=Music")),
            ("list root/outlink (link to outside)", c("GET", "list", "path=" + q(m + "/outlink"))),
            ("tree root/outlink", c("GET", "tree", "path=" + q(m + "/outlink"))),
            ("download root/outfile.txt (link)", c("GET", "download", "path=" + q(m + "/outfile.txt"))),
            ("download root/outlink/secret.txt", c("GET", "download", "path=" + q(m + "/outlink/secret.txt"))),
            ("download root/../outside/secret.txt", c("GET", "download", "path=" + q(m + "/../outside/secret.txt"))),
            ("download non-UTF-8 path", c("GET", "download", "path=" + q(m) + "%2F%FF%FE.flac")),
            ("mkdir root/outlink/new", c("POST", "mkdir", json_body={"path": m + "/outlink/new"})),
            ("mkdir root/a/../../escape", c("POST", "mkdir", json_body={"path": m + "/a/../../escape"})),
            ("mkdir C:x", c("POST", "mkdir", json_body={"path": "C:x"})),
            ("begin root/outlink/x.bin", c("POST", "upload/begin", "path=%s&size=4" % q(m + "/outlink/x.bin"))),
            ("begin root/outfile.txt", c("POST", "upload/begin", "path=%s&size=4" % q(m + "/outfile.txt"))),
            ("commit root/outlink/x.bin", c("POST", "upload/commit", "path=" + q(m + "/outlink/x.bin"))),
            ("abort root/outlink/x.bin", c("POST", "upload/abort", "path=" + q(m + "/outlink/x.bin"))),
            ("chunk, no session", c("POST", "upload/chunk", "path=%s&offset=0" % q(upload), b"abcd")),
            ("begin new file, size 8", c("POST", "upload/begin", "path=%s&size=8" % q(upload))),
            ("chunk at offset 3 (at 0)", c("POST", "upload/chunk", "path=%s&offset=3" % q(upload), b"abcd")),
            ("chunk at 0, 4 bytes", c("POST", "upload/chunk", "path=%s&offset=0" % q(upload), b"abcd")),
            ("chunk at 0 again", c("POST", "upload/chunk", "path=%s&offset=0" % q(upload), b"abcd")),
            ("chunk at 4, 6 bytes (past 8)", c("POST", "upload/chunk", "path=%s&offset=4" % q(upload), b"efghij")),
            ("commit at 4 of 8", c("POST", "upload/commit", "path=%s&mtime=1700000000000" % q(upload))),
            ("chunk after failed commit", c("POST", "upload/chunk", "path=%s&offset=4" % q(upload), b"efgh")),
            ("begin again, size 8", c("POST", "upload/begin", "path=%s&size=8" % q(upload))),
            ("chunk at 0, 8 bytes", c("POST", "upload/chunk", "path=%s&offset=0" % q(upload), b"abcdefgh")),
            ("commit, mtime 1700000000000", c("POST", "upload/commit", "path=%s&mtime=1700000000000" % q(upload))),
        ]
        sessions = [c("POST", "upload/begin", "path=%s&size=10" % q(m + "/Uploads/s%03d.bin" % i))[0] for i in range(100)]
        rows.append(("100 begins: statuses", (0, "%d x 200, %d x 503 (first 503 at #%d)" % (
            sessions.count(200), sessions.count(503), 1 + sessions.index(503) if 503 in sessions else 0))))
        rows.append(("begin #101 after the 100", c("POST", "upload/begin", "path=%s&size=10" % q(m + "/Uploads/s100.bin"))))
        for i in range(100):
            c("POST", "upload/abort", "path=" + q(m + "/Uploads/s%03d.bin" % i))
        rows.append(("begin after aborting them", c("POST", "upload/begin", "path=%s&size=10" % q(m + "/Uploads/s100.bin"))))
        rows.append(("abort it", c("POST", "upload/abort", "path=" + q(m + "/Uploads/s100.bin"))))
        report.append("Routes of B from A (curl):")
        report += ["  %-40s %3d  %s" % (label, status, message) for label, (status, message) in rows]
        new = os.path.join(music, "Uploads", "new file.bin")
        report.append("uploaded file: %r, mtime %d ms" % (open(new, "rb").read(), os.stat(new).st_mtime_ns // 10**6))
        after_lib = {r: digest(p) for r, p in tree(music).items() if r in before_lib}
        after_out = {r: digest(p) for r, p in tree(os.path.dirname(outside)).items() if r.startswith("outside")}
        report.append("outside folder before %s, after %s" % (sorted(before_out), sorted(after_out)))
        report.append("outside unchanged: %s; nothing made beside the library: %s; library files unchanged: %s" % (
            before_out == after_out, not os.path.exists(os.path.join(b.base, "lib", "escape")), before_lib == after_lib))
        report.append("part files left: %s" % ([p for p in tree(music) if p.endswith(SUFFIX)] or "none"))

        # Discovery.
        replies = probe(a, [[PROBE], [PROBE[:24]], [PROBE + b"X"], [PROBE.lower()], [PROBE.replace(b"PROBE", b"PROBF")],
                            [PROBE, PROBE], [b"\xff" * 25]])
        labels = ["exact probe", "24 bytes", "26 bytes", "lower case", "one letter changed", "two probes", "25 bytes of 0xff"]
        report.append("Discovery from A to B:41730:")
        report += ["  %-20s %d replies %s" % (l, len(r), r[0] if r else "") for l, r in zip(labels, replies)]
        report.append("ss -uln in B, LAN mode: %s" % [l.split()[3] for l in sh(*b.netns(["ss", "-uln"])).splitlines()[1:]])
        b.player.send_signal(15)
        b.player.wait(60)
        report.append("ss -uln in B, player ended: %s" % [l.split()[3] for l in sh(*b.netns(["ss", "-uln"])).splitlines()[1:]])
        b.procs.remove(b.player)
        b.log.close()
        b.start_player({"httpPort": PORT, "httpLanAccess": 0, "httpLanToken": TOKEN})
        b.wait_log(LOADED)
        time.sleep(1.5)
        report.append("ss -uln in B, LAN mode off: %s; probe replies: %d" % (
            [l.split()[3] for l in sh(*b.netns(["ss", "-uln"])).splitlines()[1:]], len(probe(a, [[PROBE]])[0])))
        report.append("info from A with LAN mode off: %s" % (c("GET", "info"),))
    finally:
        finish(report, (a, b))


if __name__ == "__main__":
    main()
