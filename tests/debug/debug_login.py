#!/usr/bin/env python3
"""Clients that never log in cannot hold the debug port:
python3 debug_login.py PORT TOKEN_FILE.

A client that drips one byte of a token line now and then is closed two
seconds after it connected, the bytes it sent notwithstanding; 300 connections
that send nothing keep no real client waiting: it logs in and gets its answer
at once. Exits 0 when every check holds.
"""
import socket
import sys
import time

PORT = int(sys.argv[1])
TOKEN = open(sys.argv[2]).read().strip()
LOGIN_LIMIT = 2.0
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def connect():
    return socket.create_connection(("127.0.0.1", PORT), timeout=5)


def real_client():
    """Logs in and pings; the seconds it took, or None when it failed."""
    start = time.monotonic()
    s = connect()
    f = s.makefile("rb")
    s.sendall(("token %s\nping\n" % TOKEN).encode())
    ok = f.readline() == b'{"ok":true}\n' and f.readline() == b"pong\n"
    s.close()
    return time.monotonic() - start if ok else None


def closed_at(s, start, give_up):
    """Seconds from `start` until the server closed `s` (None: still open at `give_up`)."""
    while time.monotonic() < give_up:
        s.settimeout(max(0.01, give_up - time.monotonic()))
        try:
            if s.recv(1) == b"":
                return time.monotonic() - start
        except socket.timeout:
            return None
        except ConnectionResetError:
            return time.monotonic() - start
    return None


# A slow drip: one byte of "token ..." every 300 ms, never a line.
drip = connect()
drip_start = time.monotonic()
drip.setblocking(False)
line = ("token %s" % TOKEN).encode()
sent = 0
served = None
while time.monotonic() - drip_start < LOGIN_LIMIT + 1.5:
    try:
        drip.send(line[sent % len(line):sent % len(line) + 1])
        sent += 1
    except (BlockingIOError, BrokenPipeError, ConnectionResetError):
        break
    if served is None and time.monotonic() - drip_start > 0.5:
        # A real client while the drip goes on is served at once.
        served = real_client()
    time.sleep(0.3)
drip.setblocking(True)
closed = closed_at(drip, drip_start, drip_start + LOGIN_LIMIT + 3)
check(served is not None and served < 1.5, "real client beside a slow drip served in %r s" % served)
# Closed at the limit, seen by this side within a drip step or two after it.
check(closed is not None and LOGIN_LIMIT - 0.1 <= closed <= LOGIN_LIMIT + 1.5,
      "slow drip closed %r s after connecting (limit %s s)" % (closed, LOGIN_LIMIT))
drip.close()

# 300 connections that send nothing, then the real client.
idle = [connect() for _ in range(300)]
idle_start = time.monotonic()
took = real_client()
check(took is not None and took < 1.5, "real client behind 300 idle connections served in %r s" % took)
# None of them is kept past the login limit.
still_open = 0
for s in idle:
    if closed_at(s, idle_start, idle_start + LOGIN_LIMIT + 1.0) is None:
        still_open += 1
    s.close()
check(still_open == 0, "%d of 300 idle connections outlived the login limit" % still_open)
check(real_client() is not None, "served after the idle connections")

sys.exit(1 if failures else 0)
