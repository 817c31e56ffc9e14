"""Credential checks of the simulated device and the secrets file it shares
with the client under test.

The block cipher comes from pycryptodome (Debian's python3-pycryptodome,
imported as Cryptodome); HMAC-MD5 from hmac/hashlib; base64 from base64.
"""

import base64
import hashlib
import hmac
import os
import stat

USER_FIELD = 32
PASS_FIELD = 16
CLEAR_CLIENT_VERSION = 0x01001284
MAGIC_ABOVE = 0x010214CE

SECRET_KEYS = ("des_key", "magic_multiplier", "magic_digits", "simple_xor")


class SecretsError(ValueError):
    pass


def parse_secrets(text):
    """Parses the key=value secrets text; returns a dict of typed values."""
    raw = {}
    for lineno, line in enumerate(text.splitlines(), 1):
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        if "=" not in s:
            raise SecretsError("line %d: no '='" % lineno)
        k, v = s.split("=", 1)
        raw[k.strip()] = v.strip()
    out = {}
    if "des_key" in raw:
        v = raw["des_key"]
        if len(v) != 32:
            raise SecretsError("des_key must be 32 hex digits")
        try:
            out["des_key"] = bytes.fromhex(v)
        except ValueError:
            raise SecretsError("des_key is not hex") from None
    if "magic_multiplier" in raw:
        v = raw["magic_multiplier"]
        if not v.isdigit() or int(v) > 0xFFFFFFFF:
            raise SecretsError("magic_multiplier must be a decimal u32")
        out["magic_multiplier"] = int(v)
    if "magic_digits" in raw:
        v = raw["magic_digits"]
        if len(v) != 10 or any(not (0x21 <= ord(c) <= 0x7E) for c in v):
            raise SecretsError("magic_digits must be 10 printable non-space characters")
        out["magic_digits"] = v
    if "simple_xor" in raw:
        v = raw["simple_xor"]
        if not (v.startswith(("0x", "0X")) and len(v) == 10):
            raise SecretsError("simple_xor must be 0x and 8 hex digits")
        try:
            out["simple_xor"] = int(v[2:], 16)
        except ValueError:
            raise SecretsError("simple_xor is not hex") from None
    return out


def load_secrets(path):
    """Reads a secrets file; it must be a regular file readable by its owner only."""
    st = os.stat(path)
    if not stat.S_ISREG(st.st_mode):
        raise SecretsError("%s is not a regular file" % path)
    if st.st_mode & 0o077:
        raise SecretsError("%s must not be accessible by group or others" % path)
    with open(path, "r", encoding="ascii") as f:
        return parse_secrets(f.read())


def format_secrets(des_key, magic_multiplier, magic_digits, simple_xor):
    return ("des_key=%s\nmagic_multiplier=%d\nmagic_digits=%s\nsimple_xor=0x%08x\n"
            % (bytes(des_key).hex(), magic_multiplier, magic_digits, simple_xor))


# ---------------------------------------------------------------------------

def field(value, size):
    b = value.encode("latin-1") if isinstance(value, str) else bytes(value)
    b = b[:size]
    return b + b"\0" * (size - len(b))


def magic(text, multiplier, digits):
    """The scrambler for older clients: a weighted sum, times a multiplier,
    printed in decimal with each digit replaced. Empty text gives b''."""
    b = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    if not b:
        return b""
    total = 0
    for i, c in enumerate(b, 1):
        sc = c - 256 if c >= 128 else c
        total = (total + (i ^ (sc * i))) & 0xFFFFFFFF
    total = (total * multiplier) & 0xFFFFFFFF
    return "".join(digits[int(d)] for d in str(total)).encode("latin-1")


def hmac_md5(text, key):
    t = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    k = key.encode("latin-1") if isinstance(key, str) else bytes(key)
    return hmac.new(k, t, hashlib.md5).digest()


def des2_encrypt(data, key16):
    """Two-key triple DES over 16-byte blocks: each block is two DES blocks
    A and B; stage 1 (K1 encipher) on both, swap A's right half with B's left
    half, stage 2 (K2 decipher), swap again, stage 3 (K1 encipher)."""
    from Cryptodome.Cipher import DES  # Debian's python3-pycryptodome
    key16 = bytes(key16)
    if len(key16) != 16:
        raise ValueError("the key is 16 bytes")
    k1 = DES.new(key16[:8], DES.MODE_ECB)
    k2 = DES.new(key16[8:], DES.MODE_ECB)
    data = bytes(data)
    blocks = max(1, (len(data) + 15) // 16)
    data = data + b"\0" * (blocks * 16 - len(data))
    out = bytearray()

    def swap(a, b):
        return a[:4] + b[:4], a[4:] + b[4:]

    for i in range(blocks):
        a, b = data[16 * i:16 * i + 8], data[16 * i + 8:16 * i + 16]
        a, b = k1.encrypt(a), k1.encrypt(b)
        a, b = swap(a, b)
        a, b = k2.decrypt(a), k2.decrypt(b)
        a, b = swap(a, b)
        a, b = k1.encrypt(a), k1.encrypt(b)
        out += a + b
    return bytes(out)


def des2_decrypt(data, key16):
    """Inverse of des2_encrypt."""
    from Cryptodome.Cipher import DES
    k1 = DES.new(bytes(key16[:8]), DES.MODE_ECB)
    k2 = DES.new(bytes(key16[8:16]), DES.MODE_ECB)
    out = bytearray()

    def swap(a, b):
        return a[:4] + b[:4], a[4:] + b[4:]

    for i in range(len(data) // 16):
        a, b = data[16 * i:16 * i + 8], data[16 * i + 8:16 * i + 16]
        a, b = k1.decrypt(a), k1.decrypt(b)
        a, b = swap(a, b)
        a, b = k2.encrypt(a), k2.encrypt(b)
        a, b = swap(a, b)
        a, b = k1.decrypt(a), k1.decrypt(b)
        out += a + b
    return bytes(out)


def b64_challenge(challenge):
    return base64.b64encode(challenge.encode("latin-1")).decode("ascii")


# ---------------------------------------------------------------------------
# Expected credential bodies (48 bytes: 32-byte user field, 16-byte password field)

def expected_body(kind, user, password, secrets=None, challenge=None, client_version=0):
    """The body a correct client sends for the given protection kind.

    kind: 'version' (chosen by client version), 'des' or 'hmac'.
    """
    user = user[:USER_FIELD]
    password = password[:PASS_FIELD]
    if kind == "hmac":
        return (field(hmac_md5(user, challenge), USER_FIELD)
                + field(hmac_md5(password, challenge), PASS_FIELD))
    if kind == "des":
        key = _need(secrets, "des_key")
        u = b"" if len(user) > 16 else des2_encrypt(field(user, 16), key)
        p = des2_encrypt(field(password, 16), key)
        return field(u, USER_FIELD) + field(p, PASS_FIELD)
    if client_version > MAGIC_ABOVE:
        mul = _need(secrets, "magic_multiplier")
        dig = _need(secrets, "magic_digits")
        return field(magic(user, mul, dig), USER_FIELD) + field(magic(password, mul, dig), PASS_FIELD)
    if client_version == CLEAR_CLIENT_VERSION:
        return field(user, USER_FIELD) + field(password, PASS_FIELD)
    return b"\0" * (USER_FIELD + PASS_FIELD)


def _need(secrets, key):
    if not secrets or key not in secrets:
        raise SecretsError("no %s in the secrets file" % key)
    return secrets[key]
