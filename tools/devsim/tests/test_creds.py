"""Credential references of the simulated device and the secrets file."""

import os

import pytest

import devsim_creds as c


# RFC 2202, HMAC-MD5 test cases 1, 2 and 6 (key longer than a block).
@pytest.mark.parametrize("key,text,digest", [
    (b"\x0b" * 16, b"Hi There", "9294727a3638bb1c13f48ef8158bfc9d"),
    (b"Jefe", b"what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"),
])
def test_hmac_md5_published_vectors(key, text, digest):
    assert c.hmac_md5(text, key).hex() == digest


def test_des_primitive_matches_the_classic_vector():
    from Cryptodome.Cipher import DES
    k = DES.new(bytes.fromhex("133457799bbcdff1"), DES.MODE_ECB)
    assert k.encrypt(bytes.fromhex("0123456789abcdef")).hex() == "85e813540f0ab405"


KEY = bytes.fromhex("0123456789abcdeffedcba9876543210")


def test_double_block_des_mixes_both_halves_and_inverts():
    block = b"admin".ljust(16, b"\0")
    out = c.des2_encrypt(block, KEY)
    assert len(out) == 16
    assert c.des2_decrypt(out, KEY) == block
    # The half exchange between the two DES blocks makes a change in the
    # first 8 bytes reach the last 8 as well (two independent 3DES blocks
    # would leave them alone).
    other = c.des2_encrypt(b"bdmin".ljust(16, b"\0"), KEY)
    assert other[8:] != out[8:]
    assert other[:8] != out[:8]
    # Not plain EDE triple DES per 8-byte block.
    from Cryptodome.Cipher import DES
    k1 = DES.new(KEY[:8], DES.MODE_ECB)
    k2 = DES.new(KEY[8:], DES.MODE_ECB)
    ede = k1.encrypt(k2.decrypt(k1.encrypt(block[:8])))
    assert out[:8] != ede
    # Inputs are zero-padded to whole 16-byte blocks, at least one.
    assert c.des2_encrypt(b"", KEY) == c.des2_encrypt(b"\0" * 16, KEY)
    assert len(c.des2_encrypt(b"x" * 17, KEY)) == 32


@pytest.mark.parametrize("text,mul,out", [
    ("a", 3, "cii"),              # 1 ^ 97 = 96; 96 * 3 = 288
    ("ab", 1, "cje"),             # 96 + (2 ^ 196) = 294
    (b"\xe9", 1, "ecjejghchc"),   # signed: 1 ^ -23 = -24 -> 4294967272
    ("", 7, ""),
])
def test_magic_scrambler(text, mul, out):
    assert c.magic(text, mul, "abcdefghij") == out.encode()


def test_expected_bodies_by_client_version():
    s = {"magic_multiplier": 1, "magic_digits": "abcdefghij", "des_key": KEY}
    clear = c.expected_body("version", "admin", "12345", s, client_version=0x01001284)
    assert clear == b"admin".ljust(32, b"\0") + b"12345".ljust(16, b"\0")
    assert c.expected_body("version", "admin", "12345", s, client_version=0x010214CE) == b"\0" * 48
    magic = c.expected_body("version", "a", "ab", s, client_version=0x010214CF)
    assert magic == b"jg".ljust(32, b"\0") + b"cje".ljust(16, b"\0")  # "a": 96
    h = c.expected_body("hmac", "admin", "12345", s, challenge="chal")
    assert h[:16] == c.hmac_md5("admin", "chal") and h[16:32] == b"\0" * 16
    assert h[32:] == c.hmac_md5("12345", "chal")
    d = c.expected_body("des", "admin", "12345", s)
    assert c.des2_decrypt(d[:16], KEY) == b"admin".ljust(16, b"\0")
    assert d[16:32] == b"\0" * 16
    long_user = c.expected_body("des", "u" * 17, "p", s)
    assert long_user[:32] == b"\0" * 32, "a name over 16 characters leaves its field zero"
    with pytest.raises(c.SecretsError):
        c.expected_body("des", "admin", "x", {})


def test_secrets_text_parsing(tmp_path):
    text = ("# comment\n\ndes_key=00112233445566778899aabbccddeeff\nmagic_multiplier=4294967295\n"
            "magic_digits=!#$%&()*+,\nsimple_xor=0xDEADBEEF\n")
    s = c.parse_secrets(text)
    assert s == {"des_key": bytes.fromhex("00112233445566778899aabbccddeeff"),
                 "magic_multiplier": 4294967295, "magic_digits": "!#$%&()*+,",
                 "simple_xor": 0xDEADBEEF}
    for bad in ["des_key=0011", "magic_multiplier=4294967296", "magic_multiplier=-1",
                "magic_digits=abc", "magic_digits=abcde fghi", "simple_xor=DEADBEEF",
                "simple_xor=0x1234", "no equals sign"]:
        with pytest.raises(c.SecretsError):
            c.parse_secrets(bad)
    p = tmp_path / "s.conf"
    p.write_text(text)
    os.chmod(p, 0o640)
    with pytest.raises(c.SecretsError):
        c.load_secrets(str(p))
    os.chmod(p, 0o600)
    assert c.load_secrets(str(p)) == s


def test_challenge_is_base64_text():
    assert c.b64_challenge("abc") == "YWJj"
