#!/usr/bin/env python3
"""The real player's sync window against hostile peers in another network namespace.

    KorvoPlayer/Bench/lan_sync_hostile.py [--dir /tmp/korvo-lan-sync-hostile] [--player build/bin/KorvoPlayer]

Needs root. A runs the player (private home, generated library, 50 ms timer traced); B runs
lan_sync_fakepeer.py: probe replies of garbage, 64 KB, "httpPort" 0, -1, "x" and 70000 beside one
good reply, and in A's own namespace a responder answering from A's own address; HTTP peers with
unsafe relative paths in their tree, an endless tree, 100,000-deep JSON, a wrong envelope, a
download cut half-way and one longer than announced, one that never answers and one whose tree
never comes. Driven with synthetic input as a user would: Scan, the device list, addresses typed,
Pull, Analyze, Start, Overwrite, Cancel. Prints per peer what the window showed (screenshots in
--dir), the lateness of A's timer, how long Cancel took to close the request's socket (the peer
logs the close), A's memory, the temp tree before and after (nothing written outside the
destination, no part file) and the SHA-256 of A's library files before and after.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lan_sync import (ANALYZE, FOLDER_ROW0, LOADED, PORT, PULL, PUSH, ROW, START, SUFFIX, digest, finish, make_network,  # noqa: E402
                      open_window, ticks, tree, two_sides, wait_for, write)
from scan_vs_mpd import generate  # noqa: E402
from startup_bench import Home  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MANUAL_FIELD, ADD = (350, 47), (668, 47)
CANCEL_BUSY = (922, 647)
OVERWRITE = (305, 412)
COMBO = (350, 21)
SCAN = (668, 21)


def memory(pid):
    with open("/proc/%d/status" % pid) as f:
        fields = dict(l.split(":", 1) for l in f if ":" in l)
    return "VmRSS %s, VmHWM %s" % (fields["VmRSS"].strip(), fields["VmHWM"].strip())


def listing(root, skip):
    out = set()
    for d, dirs, files in os.walk(root):
        rel = os.path.relpath(d, root)
        if any(rel == s or rel.startswith(s + os.sep) for s in skip):
            continue
        for n in files:
            out.add(os.path.normpath(os.path.join(rel, n)))
    return out


def peer_log(path):
    with open(path) as f:
        return [l.split() for l in f]


def main():
    args, base, a, b = two_sides("/tmp/korvo-lan-sync-hostile")
    report = []
    try:
        make_network(a, b)
        music, _ = generate(os.path.join(a.base, "lib"), 6)
        a.music = music
        write(os.path.join(music, "victim.bin"), b"A's own victim.bin\n", mtime=1600000000)
        a.home = Home(os.path.join(a.base, "home"), music)
        a.home.fresh_database()
        a.start_display()
        plog = os.path.join(base, "peer-log.txt")
        b.spawn(["python3", os.path.join(HERE, "lan_sync_fakepeer.py"), plog])
        a.spawn(["python3", os.path.join(HERE, "lan_sync_fakepeer.py"), plog, "--own-address-responder", "18081", "0.0.0.0"])
        trace = os.path.join(base, "a-timer.txt")
        a.start_player({"httpPort": PORT}, {"KORVO_SYNC_TIMER_TRACE": trace})
        a.wait_log(LOADED)
        time.sleep(2)
        skip = ["A/home", "B"]
        before = listing(base, skip)
        before_sha = {r: digest(p) for r, p in tree(music).items()}
        win = open_window(a, base)
        now = lambda: time.clock_gettime(time.CLOCK_MONOTONIC) * 1000
        pid = a.player.pid

        def phase(label, t0):
            report.append("  %-28s timer: %s" % (label, ticks(trace, t0, now())))

        # Scan: only the good reply is listed, once; A's own address is left out.
        t0 = now()
        win.click(SCAN)
        time.sleep(4.0)
        win.click(COMBO)
        time.sleep(0.8)
        win.snap("scan-list")
        win.key("Escape")
        probes = [l for l in peer_log(plog) if l[1:3] == ["udp", "probe-from"]]
        report.append("Scan: probes seen by the fakes: %d (from %s)" % (len(probes), sorted({l[3] for l in probes})))
        phase("scan", t0)

        def type_address(port):
            win.click(MANUAL_FIELD)
            win.key("ctrl+a")
            win.type("10.77.0.2:%d" % port)

        def add(port):
            type_address(port)
            win.click(ADD)

        def pull_view():
            win.click(PUSH)
            time.sleep(0.8)
            win.click(PULL)

        # Unsafe names in the tree: only ok.txt and sub/fine.txt reach the list and the plan.
        t0 = now()
        add(18081)
        time.sleep(2.0)
        pull_view()
        time.sleep(2.0)
        win.snap("hostile-tree")
        win.click(ANALYZE)
        time.sleep(2.0)
        win.snap("hostile-tree-analysed")
        win.click(START)
        time.sleep(3.0)
        win.snap("hostile-tree-pulled")
        report.append("Hostile tree: in A's folder now ok.txt %s, sub/fine.txt %s" % (
            os.path.isfile(os.path.join(music, "ok.txt")), os.path.isfile(os.path.join(music, "sub", "fine.txt"))))
        phase("hostile tree", t0)

        # Endless tree.
        t0 = now()
        report.append("Endless tree: A before %s" % memory(pid))
        add(18083)
        time.sleep(2.0)
        pull_view()
        wait_for("the endless tree's end", lambda: any(l[2:3] == ["endless-stopped-after"] for l in peer_log(plog)), 60)
        time.sleep(1.0)
        win.snap("endless-tree")
        sent = [l for l in peer_log(plog) if l[2:3] == ["endless-stopped-after"]][-1][3]
        report.append("  the peer had sent %.1f MiB when A hung up; A after %s" % (int(sent) / 1048576, memory(pid)))
        phase("endless tree", t0)

        for port, label in ((18084, "100,000-deep JSON info"), (18085, "wrong envelope")):
            t0 = now()
            add(port)
            time.sleep(2.5)
            win.snap("port-%d" % port)
            report.append("%s: player alive %s" % (label, a.player.poll() is None))
            phase(label, t0)

        for port, label, step in ((18088, "never answers (connect)", None), (18089, "tree never comes", pull_view)):
            t0 = now()
            add(port)
            time.sleep(2.0)
            if step:
                step()
                time.sleep(2.0)
            win.snap("port-%d-waiting" % port)
            clicked = now()
            win.click(CANCEL_BUSY)
            wait_for("the close", lambda: any(l[1] == str(port) and l[2] == "closed-by-client" and float(l[0]) > clicked - 200
                                              for l in peer_log(plog)), 30)
            closed = [float(l[0]) for l in peer_log(plog) if l[1] == str(port) and l[2] == "closed-by-client"][-1]
            time.sleep(1.0)
            win.snap("port-%d-cancelled" % port)
            report.append("%s: Cancel clicked, the peer saw its socket closed %.0f ms later" % (label, closed - clicked))
            phase(label, t0)

        for port, label in ((18086, "download cut half-way"), (18087, "download longer than announced")):
            t0 = now()
            if port == 18086:
                add(port)
            else:
                win.click(ADD)  # typed before the first prompt: a closed prompt leaves the keys nowhere
            time.sleep(2.0)
            pull_view()
            time.sleep(2.0)
            win.click(ANALYZE)
            time.sleep(2.0)
            if port == 18086:
                type_address(18087)
            win.click(START)
            time.sleep(1.5)
            win.snap("port-%d-prompt" % port)
            win.click(OVERWRITE)
            time.sleep(3.0)
            win.snap("port-%d-after" % port)
            victim = open(os.path.join(music, "victim.bin"), "rb").read()
            report.append("%s: A's victim.bin unchanged %s, part files %s" % (
                label, victim == b"A's own victim.bin\n", [p for p in tree(music) if p.endswith(SUFFIX)] or "none"))
            phase(label, t0)

        after = listing(base, skip)
        report.append("temp tree: files added %s, removed %s" % (sorted(after - before - {"peer-log.txt", "a-timer.txt"}
                                                                       - {p for p in after if p.endswith(".png")}),
                                                                sorted(before - after)))
        after_sha = {r: digest(p) for r, p in tree(music).items() if r in before_sha}
        report.append("A's library files unchanged (SHA-256): %s; part files: %s" % (
            after_sha == before_sha, [p for p in tree(base) if p.endswith(SUFFIX)] or "none"))
        report.append("A's timer over the whole run: %s" % ticks(trace, 0, 1e18))
        report.append("player alive at the end: %s; %s" % (a.player.poll() is None, memory(pid)))
    finally:
        finish(report, (a, b))


if __name__ == "__main__":
    main()
