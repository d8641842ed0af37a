#!/usr/bin/env python3
"""Fifty clients at once are all answered: python3 debug_burst.py PORT TOKEN_FILE.

In each of thirty rounds, fifty clients open their connections together (all
fifty handshakes started within a moment, without waiting for any), then log
in and ping, each with five seconds for the whole exchange; every one must be
served (the token accepted, then "pong") without having sent anything twice.
A handshake the server's queue dropped shows here as a client that had to
send it again, or that got no reply.
Exits 0 when every check holds.
"""
import errno
import selectors
import socket
import struct
import sys
import time

PORT = int(sys.argv[1])
TOKEN = open(sys.argv[2]).read().strip()
CLIENTS = 50
ROUNDS = 30
LIMIT = 5.0
WANT = b'{"ok":true}\npong\n'


def resent(s):
    """Segments this client had to send again (struct tcp_info's total_retrans,
    at byte 100): a dropped handshake is sent again."""
    info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
    return struct.unpack_from("<I", info, 100)[0] if len(info) >= 104 else 0


def burst():
    """One round; the list of clients that were not served in time."""
    selector = selectors.DefaultSelector()
    start = time.monotonic()
    clients = []
    for i in range(CLIENTS):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        code = s.connect_ex(("127.0.0.1", PORT))
        if code not in (0, errno.EINPROGRESS):
            clients.append({"index": i, "error": errno.errorcode.get(code, code), "done": True})
            s.close()
            continue
        client = {"index": i, "socket": s, "sent": False, "reply": b"", "done": False, "error": None}
        clients.append(client)
        selector.register(s, selectors.EVENT_WRITE, client)
    open_count = sum(1 for c in clients if not c["done"])
    while open_count and time.monotonic() - start < LIMIT:
        for key, _ in selector.select(timeout=max(0.01, LIMIT - (time.monotonic() - start))):
            c = key.data
            s = c["socket"]
            try:
                if not c["sent"]:
                    code = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if code:
                        raise OSError(code, errno.errorcode.get(code, str(code)))
                    s.sendall(("token %s\nping\n" % TOKEN).encode())
                    c["sent"] = True
                    selector.modify(s, selectors.EVENT_READ, c)
                    continue
                data = s.recv(4096)
                c["reply"] += data
                if not data or len(c["reply"]) >= len(WANT):
                    c["done"] = True
                    if resent(s):
                        c["error"] = "handshake or request sent again after a drop"
            except OSError as error:
                c["error"] = str(error)
                c["done"] = True
            if c["done"]:
                c["seconds"] = time.monotonic() - start
                selector.unregister(s)
                s.close()
                open_count -= 1
    for c in clients:
        if not c["done"]:
            selector.unregister(c["socket"])
            c["socket"].close()
    selector.close()
    return ["client %d: %s" % (c["index"], c["error"] or ("no reply within %s s" % LIMIT if not c["done"] else
                                                         "reply %r" % c["reply"]))
            for c in clients if c.get("error") or not c["done"] or c.get("reply") != WANT]


failures = []
for round_number in range(ROUNDS):
    failures += ["round %d %s" % (round_number, f) for f in burst()]
for f in failures:
    print("FAIL:", f, file=sys.stderr)
sys.exit(1 if failures else 0)
