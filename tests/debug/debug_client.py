#!/usr/bin/env python3
"""Drives the debug server from outside: python3 debug_client.py PORT TOKEN_FILE.

The test program hosts the server with a guest page committed at 0x100000
(byte i = i & 255) and none at 0x101000, a fake presenter that answers
screenshots with a 16x8 image (byte i = (7 * i) & 255) and a fake game that
takes port 0's lease every few milliseconds. Exits 0 when every check holds.
"""
import base64
import json
import socket
import sys
import time

from debug_cases import PAD, PIPELINED, REFUSALS

PORT = int(sys.argv[1])
TOKEN = open(sys.argv[2]).read().strip()
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    return s, s.makefile("rb")


def session():
    s, f = connect()
    s.sendall(("token %s\n" % TOKEN).encode())
    check(f.readline() == b'{"ok":true}\n', "token accepted")
    return s, f


def ask(s, f, line):
    s.sendall(line.encode() + b"\n")
    return f.readline().decode()


def closed(s, f):
    try:
        return f.read() == b""
    except (ConnectionResetError, socket.timeout):
        return True


# Pipelined requests in one packet, answered in order; trimming; extra words.
s, f = session()
s.sendall(PIPELINED)
check(f.readline() == b"pong\n", "ping with a word answers pong")
status = json.loads(f.readline())
check(status["ok"] and status["protocol"] == "quorvin.native-debug.v1", "trimmed status")
check(f.readline() == b"(none)\n", "no rings")
check(f.readline() == b'{"error":"no such ring"}\n', "query of an unknown ring")
check(f.readline() == b'{"error":"unknown command"}\n', "unknown command")

# Argument checks: each refusal changes nothing.
for line, message in REFUSALS:
    check(ask(s, f, line) == '{"ok":false,"error":"%s"}\n' % message, line)
check(json.loads(ask(s, f, "status"))["input_sequence"] == 0, "refusals leave the sequence")
check(ask(s, f, "resize 8192 2048") == '{"ok":true,"queued":true}\n', "16M pixel resize")

# set_input and its delivery to the game thread.
reply = json.loads(ask(s, f, "set_input %s 2000" % PAD))
check(reply == {"ok": True, "sequence": 1}, "set_input sequence")
deadline = time.time() + 3
while time.time() < deadline:
    status = json.loads(ask(s, f, "status"))
    if status["delivered_sequence"] == 1:
        break
    time.sleep(0.01)
check(status["delivered_sequence"] == 1 and status["input_active"] and status["connected_mask"] == 1,
      "lease delivered: %r" % status)
check(json.loads(ask(s, f, "set_input_port 2 %s 50" % PAD))["sequence"] == 2, "set_input_port")
check(json.loads(ask(s, f, "status"))["connected_mask"] == 5, "port 2 connected")
check(ask(s, f, "connect_input 1") == '{"ok":true}\n', "connect_input 1")
check(json.loads(ask(s, f, "status"))["connected_mask"] == 1, "connect_input rewrites the mask")
check(ask(s, f, "clear_input") == '{"ok":true}\n', "clear_input")
check(not json.loads(ask(s, f, "status"))["input_active"], "clear_input ends the leases")

# Guest memory: a committed page reads back; a range into the no-access page
# that follows is an error reply, and the server goes on serving.
reply = json.loads(ask(s, f, "read_memory 1048576 4096"))
check(base64.b64decode(reply["data"]) == bytes(i & 255 for i in range(4096)), "committed page read")
check(ask(s, f, "read_memory 1052660 32") == '{"ok":false,"error":"guest range is not readable"}\n',
      "range across a no-access page")
check(ask(s, f, "read_memory 5000000 16") == '{"ok":false,"error":"guest range is not readable"}\n',
      "uncommitted range")

# Screenshots from the fake presenter, each with its own frame.
frames = []
for _ in range(2):
    reply = json.loads(ask(s, f, "screenshot"))
    check(reply["width"] == 16 and reply["height"] == 8 and reply["format"] == "rgba8", "screenshot header")
    check(base64.b64decode(reply["data"]) == bytes((7 * i) & 255 for i in range(16 * 8 * 4)), "screenshot pixels")
    frames.append(reply["frame"])
check(frames[1] > frames[0], "each screenshot its own frame: %r" % frames)
s.close()

# A line of 5000 bytes closes the client; the next one is served.
s, f = session()
s.sendall(b"x" * 5000)
check(closed(s, f), "over-long line closes")
s, f = session()
check(ask(s, f, "ping") == "pong\n", "next client after an over-long line")
s.close()

# Wrong and missing tokens, and HTTP, are refused before any command runs.
for first in ["token " + "0" * len(TOKEN), "status"]:
    s, f = connect()
    s.sendall(first.encode() + b"\nset_input " + b"00" * 18 + b" 100\n")
    check(f.readline() == b'{"ok":false,"error":"debug session token required"}\n', "refused: " + first)
    check(closed(s, f), "closed after refusal: " + first)
for request in [b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", b"POST /x HTTP/1.1\r\n\r\n", b"HTTP/1.1 200 OK\r\n"]:
    s, f = connect()
    s.sendall(request)
    check(f.read() == b"", "HTTP refused before the token: %r" % request[:8])
    s, f = session()
    s.sendall(request)
    check(f.read() == b"", "HTTP line refused after the token: %r" % request[:8])
s, f = session()
check(json.loads(ask(s, f, "status"))["input_sequence"] == 2, "refused clients changed nothing")
s.close()

# An idle client is closed (idle time-out 500 ms) while the next one waits.
idle, idle_f = session()
start = time.time()
s, f = session()
check(ask(s, f, "ping") == "pong\n", "second client served after the idle one")
check(time.time() - start < 3, "served within the idle time-out")
check(closed(idle, idle_f), "idle client closed")

sys.exit(1 if failures else 0)
