"""Byte layouts of the device protocol, packed and parsed field by field.

Everything here is pure: bytes in, values out (or the reverse), so the
simulator's own tests can pin each layout with golden hex.
"""

import ipaddress
import struct

# Header generations and command codes the device side knows about.
VERSION_OLD = 90
VERSION_NEW = 99
PROTO_NEW_FROM = 0x0300209C

CMD_LOGIN = 0x10000
CMD_LOGIN_DES = 0x10010
CMD_LOGOUT = 0x10100
CMD_KEEPALIVE = 0x10200
CMD_RTSP_PORT = 0x20C04
CMD_PREVIEW_TCP = 0x30000
CMD_PREVIEW_UDP = 0x30001
CMD_PREVIEW_MCAST = 0x30002
CMD_PREVIEW_RTP = 0x30003
CMD_PREVIEW_AUDIO = 0x30004
CMD_PREVIEW_KEEPALIVE = 0x30006
CMD_EFFECT_GET = 0x30007
CMD_EFFECT_SET = 0x30008
CMD_PRESET = 0x30200
CMD_PTZ_SPEED = 0x30203
CMD_ZERO_TCP = 0x130000
CMD_ZERO_UDP = 0x130001
CMD_ZERO_MCAST = 0x130002

LOGIN_COMMANDS = (CMD_LOGIN, CMD_LOGIN_DES)

# Commands whose link stays open after the reply, and how data follows.
RAW_LONG = set(range(0x30000, 0x30006)) | {0x40538} | set(range(0x130000, 0x130004))
FRAMED_LONG = {0x30100, 0x111040, 0x30101, 0x30102, 0x30110, 0x30111, 0x30123,
               0x30124, 0x11610A, 0x30400, 0x111020, 0x30500, 0x111030}

COMMON_HEADER_V4 = 32
COMMON_HEADER_V6 = 48
LOGIN_HEADER_V4 = 36
LOGIN_HEADER_V6 = 52
REPLY_HEAD = 16

# The SDK refuses reply bodies above these sizes.
BODY_LIMIT = 0x300000
BODY_LIMIT_BIG = 0x1E00000


def long_mode(command):
    """'raw', 'frames' or None (a short command)."""
    if command in RAW_LONG:
        return "raw"
    if command in FRAMED_LONG:
        return "frames"
    return None


def version_byte(protocol_version):
    return VERSION_NEW if protocol_version >= PROTO_NEW_FROM else VERSION_OLD


def pack_client_ipv4(dotted):
    """The 4 wire bytes of a client IPv4 address: last octet first."""
    octets = bytes(int(x) for x in dotted.split("."))
    if len(octets) != 4:
        raise ValueError("not an IPv4 address: %r" % dotted)
    return octets[::-1]


def unpack_client_ipv4(four):
    return ".".join(str(b) for b in reversed(four))


def header_size(command, family):
    if command in LOGIN_COMMANDS:
        return LOGIN_HEADER_V6 if family == 1 else LOGIN_HEADER_V4
    return COMMON_HEADER_V6 if family == 1 else COMMON_HEADER_V4


def pack_request(command, body=b"", version=VERSION_OLD, user_id=0,
                 client_ip="127.0.0.1", mac=b"\0" * 6, client_version=0x04012E05,
                 ipv6=None):
    """Builds a request as a client would; the simulator's tests use it."""
    mac = bytes(mac)
    if len(mac) != 6:
        raise ValueError("MAC must be 6 bytes")
    family = 1 if ipv6 else 0
    size = header_size(command, family)
    head = bytearray(size)
    struct.pack_into(">I", head, 0, size + len(body))
    head[4] = version
    head[5] = family
    struct.pack_into(">I", head, 12, command)
    if command in LOGIN_COMMANDS:
        struct.pack_into(">I", head, 16, client_version)
        head[28:34] = mac
        if family == 0:
            head[24:28] = pack_client_ipv4(client_ip)
            head[34] = 1
        else:
            head[36:52] = ipaddress.IPv6Address(ipv6).packed
    else:
        if family == 0:
            head[16:20] = pack_client_ipv4(client_ip)
        struct.pack_into(">I", head, 20, user_id)
        head[24:30] = mac
        if family == 1:
            head[32:48] = ipaddress.IPv6Address(ipv6).packed
    return bytes(head) + bytes(body)


class HeaderError(ValueError):
    pass


def parse_request(data):
    """Splits one whole request (length word included) into its fields.

    Returns (fields, body). Raises HeaderError when the bytes cannot be a
    request header.
    """
    if len(data) < COMMON_HEADER_V4:
        raise HeaderError("request of %d bytes is shorter than a header" % len(data))
    total, = struct.unpack_from(">I", data, 0)
    if total != len(data):
        raise HeaderError("length word %d but %d bytes" % (total, len(data)))
    version = data[4]
    family = data[5]
    command, = struct.unpack_from(">I", data, 12)
    if family not in (0, 1):
        raise HeaderError("address family flag %d" % family)
    size = header_size(command, family)
    if len(data) < size:
        raise HeaderError("request of %d bytes is shorter than its %d-byte header"
                          % (len(data), size))
    f = {
        "length": total,
        "version": version,
        "family": family,
        "command": command,
        "header_size": size,
        "reserved_ok": data[6:12] == b"\0" * 6,
    }
    if command in LOGIN_COMMANDS:
        f["client_version"], = struct.unpack_from(">I", data, 16)
        f["mac"] = data[28:34].hex()
        if family == 0:
            f["client_ip"] = unpack_client_ipv4(data[24:28])
            f["login_flag"] = data[34]
            f["reserved_ok"] = f["reserved_ok"] and data[20:24] == b"\0" * 4 and data[35] == 0
        else:
            f["client_ipv6"] = str(ipaddress.IPv6Address(data[36:52]))
            f["reserved_ok"] = (f["reserved_ok"] and data[20:28] == b"\0" * 8
                                and data[34:36] == b"\0\0")
        f["user_id"] = 0
    else:
        f["user_id"], = struct.unpack_from(">I", data, 20)
        f["mac"] = data[24:30].hex()
        ok = f["reserved_ok"] and data[30:32] == b"\0\0"
        if family == 0:
            f["client_ip"] = unpack_client_ipv4(data[16:20])
        else:
            f["client_ipv6"] = str(ipaddress.IPv6Address(data[32:48]))
            ok = ok and data[16:20] == b"\0" * 4
        f["reserved_ok"] = ok
    return f, bytes(data[size:])


def pack_reply(status, value=0, body=b"", length=None):
    """16-byte reply head plus body; `length` overrides the length word."""
    total = REPLY_HEAD + len(body) if length is None else length
    return struct.pack(">IIII", total & 0xFFFFFFFF, 0, status & 0xFFFFFFFF,
                       value & 0xFFFFFFFF) + bytes(body)


def pack_frame(payload):
    """A long-link frame: big-endian length counting itself, then the bytes."""
    return struct.pack(">I", len(payload) + 4) + bytes(payload)


# ---------------------------------------------------------------------------
# Login reply body

DEFAULT_INFO = {
    "serial": "DS0000000000000000000000",
    "device_type": 0x30,
    "channels": 4,
    "first_channel": 1,
    "alarm_in": 4,
    "alarm_out": 1,
    "disks": 1,
    "main_proto": 15,
    "sub_proto": 15,
    "byte_a": 0,
    "byte_b": 0,
    "byte_c": 0,
    "support1": 0,
    "support2": 0,
    "ext_type": 0,
    "body_len": 92,
    "protocol_version": 0x0300209C,
}


def pack_login_body(user_id, info):
    """Login reply body of info['body_len'] bytes in the layout its length picks."""
    n = int(info["body_len"])
    b = bytearray(max(n, 92))
    struct.pack_into(">I", b, 0, user_id)
    serial = info["serial"].encode("latin-1")[:48]
    b[4:4 + len(serial)] = serial
    b[52] = info["device_type"] & 0xFF
    b[53] = info["channels"] & 0xFF
    b[54] = info["first_channel"] & 0xFF
    b[55] = info["alarm_in"] & 0xFF
    b[56] = info["alarm_out"] & 0xFF
    b[57] = info["disks"] & 0xFF
    if n > 58:
        b[58] = info["main_proto"] & 0xFF
        if n == 59:
            pass
        elif n == 60:
            b[59] = info["sub_proto"] & 0xFF
        elif n == 80:
            b[59] = info["sub_proto"] & 0xFF
            b[62] = info["support2"] & 0xFF
            b[63] = info["support1"] & 0xFF
            struct.pack_into(">H", b, 64, info["ext_type"] & 0xFFFF)
            b[66] = info["byte_a"] & 0xFF
        else:
            b[59] = info["byte_a"] & 0xFF
            b[60] = info["byte_b"] & 0xFF
            b[61] = info["sub_proto"] & 0xFF
            b[62] = info["byte_c"] & 0xFF
            b[63] = info["support1"] & 0xFF
            b[64] = info["support2"] & 0xFF
            struct.pack_into(">H", b, 66, info["ext_type"] & 0xFFFF)
    return bytes(b[:n])


# ---------------------------------------------------------------------------
# Preview link

def pack_preview_reply_body(header, port_offset=0, header_len=None):
    """u32 header length, the media header, u32 port offset (big-endian)."""
    hl = len(header) if header_len is None else header_len
    return struct.pack(">I", hl) + bytes(header) + struct.pack(">I", port_offset)


def pack_media_info_header(system_format=1, video=1, audio=0, channels=1, bits=16,
                           rate=8000, bitrate=64000):
    """40-byte media-info header (form 1), little-endian fields."""
    h = bytearray(40)
    h[0:4] = b"IMZX"
    struct.pack_into("<HHHBBII", h, 8, system_format, video, audio, channels, bits,
                     rate, bitrate)
    return bytes(h)


def second_port(command_port, mode, channel, port_offset=0, sub=False, zero=False):
    """Port of the UDP or multicast data link, as the client computes it."""
    if mode == "udp":
        base = 1736 if zero else 200
        p = command_port + base + 6 * channel + port_offset
    else:
        if zero:
            base = 920 if sub else 856
        else:
            base = 664 if sub else 600
        p = command_port + base + channel
    return p % 65536


def parse_preview_body(body):
    """(channel, stream type) of a preview request body, or (None, None)."""
    if len(body) < 8:
        return None, None
    return struct.unpack_from(">II", body, 0)


# ---------------------------------------------------------------------------
# Address server

def parse_ipserver_request(data):
    """Fields of an address-server request (little-endian integers)."""
    if len(data) < 17:
        raise HeaderError("address-server request of %d bytes" % len(data))
    total, = struct.unpack_from("<I", data, 0)
    kind = data[12]
    f = {"length": total, "type": kind, "zero_ok": data[4:12] == b"\0" * 8}
    n, = struct.unpack_from("<I", data, 13)
    if kind == 1:
        name = data[17:17 + n]
        p = 17 + n
        if len(data) < p + 4:
            raise HeaderError("address-server request cut in the serial length")
        sn, = struct.unpack_from("<I", data, p)
        serial = data[p + 4:p + 4 + sn]
        q = p + 4 + sn
        f["name"] = name.decode("latin-1")
        f["serial"] = serial.decode("latin-1")
        f["trailer_ok"] = data[q:q + 4] == b"\0" * 4
        f["length_ok"] = total == 25 + n + sn
    elif kind == 2:
        f["address"] = ".".join(str(x) for x in data[17:21])
        f["length_ok"] = total == 21 and n == 4
    return f


def pack_ipserver_request(kind, name="", serial="", address="0.0.0.0"):
    """Request as the client builds it (for tests)."""
    if kind == 1:
        nb, sb = name.encode(), serial.encode()
        return (struct.pack("<I", 25 + len(nb) + len(sb)) + b"\0" * 8 + b"\x01"
                + struct.pack("<I", len(nb)) + nb + struct.pack("<I", len(sb)) + sb
                + b"\0" * 4)
    return (struct.pack("<I", 21) + b"\0" * 8 + b"\x02" + struct.pack("<I", 4)
            + bytes(int(x) for x in address.split(".")))


def pack_ipserver_reply(kind, result, word1=0, word2=0, ip="0.0.0.0", port=0,
                        block=b""):
    """Reply packet: u32 little-endian length counting itself, then the fields."""
    b = bytearray(17)
    struct.pack_into("<I", b, 8, word1)
    b[12] = result & 0xFF
    struct.pack_into("<I", b, 13, word2)
    if kind == 1:
        b += bytes(int(x) for x in ip.split("."))
        b += struct.pack("<H", port & 0xFFFF)
    else:
        blk = bytes(block)[:32]
        b += blk + b"\0" * (32 - len(blk))
    struct.pack_into("<I", b, 0, len(b))
    return bytes(b)


# ---------------------------------------------------------------------------
# DDNS

DDNS_PATH_SERIAL = "/deviceService/queryDeviceInfoBySerial.do"
DDNS_PATH_NICK = "/deviceService/queryDeviceInfoByNickName.do"


def ddns_reply_body(ret, ip="", port=0):
    if ret != 0:
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><ret>%d</ret></response>" % ret
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><ret>0</ret>"
            "<ip>%s</ip><commport>%d</commport></response>" % (ip, port))


def pack_http_reply(body, content_length=None, status="200 OK"):
    b = body.encode() if isinstance(body, str) else bytes(body)
    n = len(b) if content_length is None else content_length
    head = ("HTTP/1.1 %s\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "Content-Length: %d\r\nConnection: close\r\n\r\n" % (status, n))
    return head.encode() + b
