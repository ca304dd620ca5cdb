#!/usr/bin/python3
"""A hostile answerer of NetBIOS name queries, for tests: it answers every name query it sees
on UDP port 137 with a datagram of 2,048 bytes full of addresses (332 of them), as any
computer on a LAN can.

    hostile_nbns.py ANSWERS    each query gets ANSWERS such datagrams, each with addresses of
                               its own

Prints "ready" once it listens.
"""

import socket
import struct
import sys

answers = int(sys.argv[1])
DATAGRAM = 2048

listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
listener.bind(("0.0.0.0", 137))
print("ready", flush=True)

block = 0
while True:
    query, sender = listener.recvfrom(2048)
    if len(query) < 12 + 34 + 4 or query[2] & 0x80:
        continue  # not a query
    (ident,) = struct.unpack("!H", query[0:2])
    question = query[12:12 + 34]
    (kind,) = struct.unpack("!H", query[12 + 34:12 + 36])
    if kind != 0x0020:
        continue  # only name queries, not node status
    head = struct.pack("!HHHHHH", ident, 0x8500, 0, 1, 0, 0)
    room = (DATAGRAM - len(head) - len(question) - 10) // 6
    for _ in range(answers):
        entries = b""
        for i in range(room):
            number = block * room + i
            # Addresses of nobody: the first 180 on the segment (198.18.8.70 onwards), where
            # a question to them goes unanswered, the others on networks nobody routes.
            address = (198 << 24) | ((18 + (8 + number // 180) // 256) << 16) | \
                (((8 + number // 180) % 256) << 8) | (70 + number % 180)
            entries += struct.pack("!HI", 0x8000, address)
        block += 1
        record = question + struct.pack("!HHIH", 0x0020, 0x0001, 300000, len(entries)) + entries
        listener.sendto(head + record, sender)
