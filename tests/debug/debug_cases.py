"""Request lines of the debug protocol that the loopback client checks and
that seed the fuzz target of the server's line dispatch."""

# A gamepad state: buttons, a trigger, a stick (18 bytes in hex).
PAD = "10" + "00" + "ff" + "00" * 7 + "0080" + "00" * 6

# One packet of pipelined requests (trimming, extra words, rings, an unknown
# command), answered in order.
PIPELINED = b"ping extra\n  status \r\nrings\nquery none 5\nbogus\n"

# Requests that are refused, each with its error message; a refusal changes nothing.
REFUSALS = [
    ("status now", "status takes no arguments"),
    ("set_input 0001" + "00" * 16 + " 100", "reserved digital button bits"),
    ("set_input " + "0g" + "00" * 17 + " 100", "invalid gamepad hex"),
    ("set_input " + "00" * 18 + " 5001", "set_input needs 36 hex digits and lease_ms in 1..5000"),
    ("set_input_port 4 " + "00" * 18 + " 10", "set_input_port needs port 0..3, gamepad hex and lease_ms"),
    ("connect_input 2", "connect_input needs port mask 1..15 including Player 1"),
    ("resize 8192 2049", "resize needs client width/height in 64..8192, at most 16M pixels"),
    ("read_memory 67108863 2", "read_memory needs a decimal guest address and 1..4096 bytes within 64 MiB"),
    ("read_memory 1048576 4097", "read_memory needs a decimal guest address and 1..4096 bytes within 64 MiB"),
]

# Requests that are served.
ACCEPTED = [
    "status",
    "resize 8192 2048",
    "set_input %s 2000" % PAD,
    "set_input_port 2 %s 50" % PAD,
    "connect_input 1",
    "clear_input",
    "read_memory 1048576 4096",
    "read_memory 1052660 32",
    "screenshot",
]
