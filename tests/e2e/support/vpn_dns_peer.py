#!/usr/bin/env python3
"""A DNS server of the end-to-end tests: answers UDP queries on ADDRESS:53 from a
fixed table and prints "query NAME TYPE" (NAME as asked, with its final dot) for every query it
sees, so that a test can count which questions reached it.

  a.test.      A 192.0.2.1 and AAAA 2001:db8::1, time-to-live 300 s
  far.test.    A 198.51.100.10 (the far peers), time-to-live 300 s
  nx.test.     name error (NXDOMAIN)
  empty.test.  no error and no answer records
  big.test.    TXT records "record-NN-..." filling a 4000-byte answer
  local.test.  A 127.0.0.1 (a destination on the test's own machine), time-to-live 300 s
  *.silent.test.  never answered (a lookup that waits until it times out)
Any other name is a name error; a known name asked with another type gets no answer records.
A test peer: the messages are packed by hand.

Usage: vpn_dns_peer.py ADDRESS
"""
import socket
import struct
import sys

A, AAAA, TXT = 1, 28, 16
TYPE_NAMES = {A: "A", AAAA: "AAAA", TXT: "TXT"}
NOERROR, NXDOMAIN = 0, 3
TTL = 300
BIG_ANSWER_SIZE = 4000
BIG_RECORDS = 16


def big_records(question_size):
    # Each TXT record: name pointer, type, class, TTL, length (12 bytes), the string's length
    # byte and the string.
    room = BIG_ANSWER_SIZE - 12 - question_size - BIG_RECORDS * 13
    sizes = [room // BIG_RECORDS] * BIG_RECORDS
    sizes[-1] += room - sum(sizes)
    records = []
    for i, size in enumerate(sizes):
        text = f"record-{i:02d}-".encode()
        text += b"x" * (size - len(text))
        records.append(bytes([len(text)]) + text)
    return records


def answers(name, qtype, question_size):
    """(response code, list of (type, record data))."""
    lower = name.lower()
    if lower == "a.test.":
        table = {A: [socket.inet_pton(socket.AF_INET, "192.0.2.1")],
                 AAAA: [socket.inet_pton(socket.AF_INET6, "2001:db8::1")]}
        return NOERROR, [(qtype, data) for data in table.get(qtype, [])]
    if lower == "far.test.":
        table = {A: [socket.inet_pton(socket.AF_INET, "198.51.100.10")]}
        return NOERROR, [(qtype, data) for data in table.get(qtype, [])]
    if lower == "local.test.":
        table = {A: [socket.inet_pton(socket.AF_INET, "127.0.0.1")]}
        return NOERROR, [(qtype, data) for data in table.get(qtype, [])]
    if lower == "empty.test.":
        return NOERROR, []
    if lower == "big.test.":
        if qtype != TXT:
            return NOERROR, []
        return NOERROR, [(TXT, data) for data in big_records(question_size)]
    return NXDOMAIN, []


def read_name(message, at):
    labels = []
    while True:
        length = message[at]
        at += 1
        if length == 0:
            return ".".join(labels) + ".", at
        if length >= 64:
            raise ValueError("compressed or bad label in a question")
        labels.append(message[at:at + length].decode("ascii", "replace"))
        at += length


def respond(query):
    ident, flags, qdcount = struct.unpack("!HHH", query[:6])
    if qdcount < 1:
        return None, None
    name, end = read_name(query, 12)
    qtype, _ = struct.unpack("!HH", query[end:end + 4])
    question = query[12:end + 4]
    if name.lower().endswith(".silent.test."):
        return f"query {name} {TYPE_NAMES.get(qtype, qtype)}", None
    rcode, records = answers(name, qtype, len(question))
    out_flags = 0x8000 | (flags & 0x7900) | 0x0400 | 0x0080 | rcode  # QR, opcode, RD; AA, RA
    header = struct.pack("!HHHHHH", ident, out_flags, 1, len(records), 0, 0)
    body = b"".join(struct.pack("!HHHIH", 0xC00C, rtype, 1, TTL, len(data)) + data
                    for rtype, data in records)
    return f"query {name} {TYPE_NAMES.get(qtype, qtype)}", header + question + body


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((sys.argv[1], 53))
    print("ready", flush=True)
    while True:
        query, source = s.recvfrom(65536)
        try:
            seen, response = respond(query)
        except (ValueError, IndexError, struct.error):
            continue
        if seen is None:
            continue
        print(seen, flush=True)
        if response is None:
            continue
        s.sendto(response, source)


if __name__ == "__main__":
    main()
