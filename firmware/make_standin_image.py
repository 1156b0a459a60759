#!/usr/bin/env python3
"""Writes the stand-in firmware image used while the real release image is
not available. It is NOT firmware: a unit must never be given it.

Formula (62,784 bytes = 981 blocks of 64 bytes):
  block b, byte 0 = b & 0xFF, byte 1 = b >> 8   (every block differs)
  bytes 2..63 of every block, in order, are the top byte of a 32-bit
  linear congruential sequence x = (x * 1103515245 + 12345) mod 2**32,
  seeded with x = 0x54415256 and running on across blocks.
A transfer that drops, repeats or swaps a block therefore never matches.
"""
import sys

BLOCKS = 981
BLOCK_SIZE = 64


def standin_image() -> bytes:
    out = bytearray()
    x = 0x54415256
    for b in range(BLOCKS):
        out += bytes((b & 0xFF, b >> 8))
        for _ in range(BLOCK_SIZE - 2):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            out.append(x >> 24)
    return bytes(out)


if __name__ == "__main__":
    path = sys.argv[1] if len(sys.argv) > 1 else "standin_image.bin"
    with open(path, "wb") as f:
        f.write(standin_image())
