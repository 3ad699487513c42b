#!/usr/bin/env python3
"""Writes sha256_random.txt: SHA-256 digests by Python's hashlib of the
pseudo-random messages that tests/common's pseudo_random(n, seed) makes, and
of the long message of sha256_long_test.cpp.

One case a line: "<length> <seed> <digest>", or "long <chunk length> <seed>
<total length> <digest>" for a message made of the chunk repeated and cut to
the total length. Run from this directory: python3 make_sha256_vectors.py
"""
import hashlib

MASK = (1 << 64) - 1


def pseudo_random(n, seed):
    x = (seed * 0x9E3779B97F4A7C15 + 1) & MASK
    out = bytearray(n)
    for i in range(n):
        x ^= (x << 13) & MASK
        x ^= x >> 7
        x ^= (x << 17) & MASK
        out[i] = (x >> 24) & 0xFF
    return bytes(out)


LENGTHS = list(range(0, 131)) + [191, 192, 193, 255, 256, 257, 1000, 1023, 1024,
                                 1025, 4095, 4096, 4097, 10007, 65539, 1048577]

# 2^29 + 77 bytes: the bit count is 2^32 + 616, past what the low word holds.
LONG_CHUNK, LONG_SEED, LONG_TOTAL = 1000003, 7, (1 << 29) + 77


def main():
    lines = ["# SHA-256 by Python's hashlib of pseudo_random(length, seed); written by",
             "# make_sha256_vectors.py."]
    for n in LENGTHS:
        seed = 1000 + n
        lines.append("%d %d %s" % (n, seed, hashlib.sha256(pseudo_random(n, seed)).hexdigest()))
    chunk = pseudo_random(LONG_CHUNK, LONG_SEED)
    h = hashlib.sha256()
    left = LONG_TOTAL
    while left > 0:
        piece = chunk[:min(left, len(chunk))]
        h.update(piece)
        left -= len(piece)
    lines.append("long %d %d %d %s" % (LONG_CHUNK, LONG_SEED, LONG_TOTAL, h.hexdigest()))
    with open("sha256_random.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
