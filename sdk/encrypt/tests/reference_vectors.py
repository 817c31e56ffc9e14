#!/usr/bin/python3
"""Prints random test vectors computed with independent references.

Run with Debian's /usr/bin/python3 (pycryptodome is packaged as Cryptodome).
Usage: reference_vectors.py SEED COUNT

Output lines, all fields hex:
  des KEY8 PLAIN8 CIPHER8          single DES, pycryptodome
  des3x16 KEY16 INPUT OUTPUT       two-key triple DES over 16-byte blocks
  md5 DATA DIGEST                  hashlib
  hmac KEY DATA DIGEST             hmac with MD5
An empty field is written as "-".
"""
import hashlib
import hmac
import random
import sys

from Cryptodome.Cipher import DES


def hx(b):
    return b.hex() if b else "-"


def double_block(k1, k2, block):
    """One 16-byte block: A and B under K1 enciphering, exchange of A's right
    half with B's left half, K2 deciphering, the same exchange, K1 enciphering.
    The halves are the 4-byte groups of the 8-byte cipher blocks."""
    e1 = DES.new(k1, DES.MODE_ECB)
    d2 = DES.new(k2, DES.MODE_ECB)
    a, b = e1.encrypt(block[:8]), e1.encrypt(block[8:])
    a, b = a[:4] + b[:4], a[4:] + b[4:]
    a, b = d2.decrypt(a), d2.decrypt(b)
    a, b = a[:4] + b[:4], a[4:] + b[4:]
    return e1.encrypt(a) + e1.encrypt(b)


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rnd = random.Random(seed)

    def data(n):
        return bytes(rnd.getrandbits(8) for _ in range(n))

    out = []
    for _ in range(count):
        key, plain = data(8), data(8)
        out.append(f"des {hx(key)} {hx(plain)} {hx(DES.new(key, DES.MODE_ECB).encrypt(plain))}")

        key = data(16)
        n = rnd.choice([0, 1, 15, 16, 17, 31, 32, 33, rnd.randrange(0, 100)])
        msg = data(n)
        blocks = max(1, (n + 15) // 16)
        padded = msg + bytes(blocks * 16 - n)
        cipher = b"".join(double_block(key[:8], key[8:], padded[i:i + 16])
                          for i in range(0, len(padded), 16))
        out.append(f"des3x16 {hx(key)} {hx(msg)} {hx(cipher)}")

        msg = data(rnd.choice([0, 55, 56, 63, 64, 65, rnd.randrange(0, 300)]))
        out.append(f"md5 {hx(msg)} {hashlib.md5(msg).hexdigest()}")

        key = data(rnd.choice([0, 1, 63, 64, 65, 80, rnd.randrange(0, 150)]))
        msg = data(rnd.randrange(0, 300))
        out.append(f"hmac {hx(key)} {hx(msg)} {hmac.new(key, msg, 'md5').hexdigest()}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
