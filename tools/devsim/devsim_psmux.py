"""Recordings as a device stores them: H.264 in an MPEG-2 program stream
that carries the device's private descriptors, so a player sees the
recording's wall-clock date on every key frame.

Written from ISO/IEC 13818-1 (pack header, program stream map with CRC,
PES packets with PTS) and the device's descriptor table:

- 0x40 (14 body bytes, "XZ" first): the date of the key frame that follows
  (year - 2000, month, day, hour, minute, second, millisecond, mode 0);
- 0x41 (18 body bytes, "XZ" first, 16 bytes kept);
- 0x42 (14 body bytes), in the video stream's entry: width, height, no
  interlacing, no B frames, the frame period in 90 kHz ticks.

Every access unit gets a pack header whose 6 stuffing bytes carry the frame
counter (bytes 2 to 5, big-endian); every key frame gets a map with its date
before it. The elementary stream is played in a loop to fill the recording,
which stays decodable because each pass starts with the stream's IDR and
parameter sets. A playback reads a recording through RecordingStream, which
makes the bytes of the part asked for only."""

import bisect
import datetime
import math
import struct

STREAM_TYPE_H264 = 0x1B
VIDEO_ID = 0xE0
PES_PAYLOAD_MAX = 32000


def split_access_units(es):
    """The access units of an Annex B stream: (bytes, key) pairs. A unit
    begins at an access unit delimiter, a parameter set or SEI that follows
    a slice, or a slice with first_mb_in_slice 0."""
    starts = []
    i, n = 0, len(es)
    while i + 3 <= n:
        if es[i] == 0 and es[i + 1] == 0 and es[i + 2] == 1:
            at = i - 1 if i > 0 and es[i - 1] == 0 else i
            starts.append((at, i + 3))
            i += 3
        else:
            i += 1
    units, cur, key, have_slice = [], None, False, False
    for k, (at, body) in enumerate(starts):
        end = starts[k + 1][0] if k + 1 < len(starts) else n
        if body >= n:
            continue
        t = es[body] & 0x1F
        first_slice = t in (1, 5) and body + 1 < n and es[body + 1] & 0x80
        begins = (t in (6, 7, 8, 9) and have_slice) or (first_slice and have_slice)
        if cur is not None and begins:
            units.append((bytes(es[cur[0]:cur[1]]), key))
            cur, key, have_slice = None, False, False
        cur = (at if cur is None else cur[0], end)
        if t in (1, 5):
            have_slice = True
            key = key or t == 5
    if cur is not None and have_slice:
        units.append((bytes(es[cur[0]:cur[1]]), key))
    return units


def _scr_bytes(scr):
    """The 6 SCR bytes of an MPEG-2 pack header (extension 0)."""
    return bytes([0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03),
                  (scr >> 20) & 0xFF,
                  0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03),
                  (scr >> 5) & 0xFF,
                  0x04 | ((scr << 3) & 0xF8),
                  0x01])


def pack_header(scr, counter, mux_rate=0x3FFF):
    stuffing = b"\xff\xff" + struct.pack(">I", counter & 0xFFFFFFFF)
    rate = bytes([(mux_rate >> 14) & 0xFF, (mux_rate >> 6) & 0xFF,
                  ((mux_rate << 2) & 0xFC) | 0x03])
    return b"\x00\x00\x01\xba" + _scr_bytes(scr) + rate + bytes([0xF8 | len(stuffing)]) + \
        stuffing


def date_descriptor(y, mo, d, h, mi, s, ms, mode=0):
    """Descriptor 0x40: the date bits as the device packs them."""
    b = bytearray(16)
    b[0], b[1], b[2:4] = 0x40, 14, b"XZ"
    b[6] = (y - 2000) & 0xFF
    b[7] = ((mo & 0x0F) << 4) | ((d >> 1) & 0x0F)
    b[8] = ((d & 1) << 7) | ((h & 0x1F) << 2) | ((mi >> 4) & 0x03)
    b[9] = ((mi & 0x0F) << 4) | ((s >> 2) & 0x0F)
    b[10] = ((s & 0x03) << 6) | ((ms >> 5) & 0x1F)
    b[11] = ((ms & 0x1F) << 3) | (mode & 0x07)
    return bytes(b)


def info_descriptor():
    return bytes([0x41, 18]) + b"XZ" + bytes(16)


def video_descriptor(width, height, fps):
    period = int(round(90000 / fps))
    b = bytearray(16)
    b[0], b[1], b[2:4] = 0x42, 14, b"XZ"
    struct.pack_into(">HH", b, 6, width, height)
    b[13], b[14], b[15] = (period >> 15) & 0xFF, (period >> 7) & 0xFF, (period << 1) & 0xFF
    return bytes(b)


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def stream_map(date, width, height, fps, version=0):
    program_info = date_descriptor(*date) + info_descriptor()
    es_info = video_descriptor(width, height, fps)
    es_map = bytes([STREAM_TYPE_H264, VIDEO_ID]) + struct.pack(">H", len(es_info)) + es_info
    # current_next_indicator, reserved, version; reserved bits, marker bit.
    body = bytes([0xA0 | (version & 0x1F), 0xFF]) + struct.pack(">H", len(program_info)) + \
        program_info + struct.pack(">H", len(es_map)) + es_map
    length = len(body) + 4
    head = b"\x00\x00\x01\xbc" + struct.pack(">H", length)
    return head + body + struct.pack(">I", crc32_mpeg(head + body))


def _pts_bytes(pts):
    return bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE),
                  (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])


def pes_packets(unit, pts):
    """The unit in PES packets of the video stream; the first carries the
    PTS. The header's last (stuffing) byte holds the frame flags inverted:
    0xFE on the last packet of the unit (frame complete), 0xFF before."""
    out = []
    pieces = [unit[i:i + PES_PAYLOAD_MAX] for i in range(0, len(unit), PES_PAYLOAD_MAX)] or [b""]
    for k, piece in enumerate(pieces):
        flag = 0xFE if k == len(pieces) - 1 else 0xFF
        if k == 0:
            header = bytes([0x80, 0x80, 6]) + _pts_bytes(pts) + bytes([flag])
        else:
            header = bytes([0x80, 0x00, 1, flag])
        out.append(b"\x00\x00\x01" + bytes([VIDEO_ID]) +
                   struct.pack(">H", len(header) + len(piece)) + header + piece)
    return b"".join(out)


def _fields(seconds_ms):
    """Year .. millisecond of UTC milliseconds since 1970."""
    t = datetime.datetime.fromtimestamp(seconds_ms // 1000, datetime.timezone.utc)
    return (t.year, t.month, t.day, t.hour, t.minute, t.second, seconds_ms % 1000)


def recording_stream(units, start_utc, seconds, fps=25.0, width=0, height=0):
    """The program stream of a recording of that many seconds from start_utc
    (UTC seconds), and its index: (seconds from the start, byte offset, key)
    per frame."""
    if not units:
        return b"", []
    frames = max(1, int(round(seconds * fps)))
    out = bytearray()
    index = []
    tick = 90000.0 / fps
    for j in range(frames):
        unit, key = units[j % len(units)]
        pts = int(round(90000 + j * tick))
        at = len(out)
        out += pack_header(pts - 3600, j)
        if key:
            ms = start_utc * 1000 + int(j * 1000 / fps)
            out += stream_map(_fields(ms), width, height, fps, version=j)
        out += pes_packets(unit, pts)
        index.append((j / fps, at, key))
    out += b"\x00\x00\x01\xb9"
    return bytes(out), index


def _pes_length(n):
    """The bytes pes_packets makes of a unit of n bytes."""
    pieces = max(1, -(-n // PES_PAYLOAD_MAX))
    return n + 6 + 9 + (pieces - 1) * (6 + 4)


class RecordingStream:
    """The program stream that recording_stream makes, made a piece at a
    time as it is read: an hour of pictures is far too much to hold. Every
    frame's length follows from its unit alone (the pack header, the map of
    a key frame and the PES headers have fixed lengths), so any offset maps
    to its frame without making the frames before it."""

    END = b"\x00\x00\x01\xb9"

    def __init__(self, units, start_utc, seconds, fps=25.0, width=0, height=0):
        self.units = units
        self.start = start_utc
        self.fps = float(fps)
        self.width, self.height = width, height
        self.frames = max(1, int(round(seconds * fps))) if units else 0
        map_len = len(stream_map((2000, 1, 1, 0, 0, 0, 0), width, height, fps))
        self.prefix = [0]
        for unit, key in units:
            self.prefix.append(self.prefix[-1] + 20 + (map_len if key else 0) +
                               _pes_length(len(unit)))
        self.keys = [k for k, (_, key) in enumerate(units) if key]
        self.size = self.offset(self.frames) + len(self.END) if units else 0

    def offset(self, j):
        loops, k = divmod(j, len(self.units))
        return loops * self.prefix[-1] + self.prefix[k]

    def frame(self, j):
        """Frame j's bytes, as recording_stream writes them."""
        unit, key = self.units[j % len(self.units)]
        pts = int(round(90000 + j * (90000.0 / self.fps)))
        out = bytearray(pack_header(pts - 3600, j))
        if key:
            ms = self.start * 1000 + int(j * 1000 / self.fps)
            out += stream_map(_fields(ms), self.width, self.height, self.fps, version=j)
        out += pes_packets(unit, pts)
        return bytes(out)

    def frame_at_offset(self, at):
        loops, rest = divmod(at, self.prefix[-1])
        k = bisect.bisect_right(self.prefix, rest) - 1
        return loops * len(self.units) + k

    def piece(self, at, n):
        """n bytes (fewer at the end) from offset at."""
        out = bytearray()
        if not self.units:
            return b""
        j = self.frame_at_offset(at) if at < self.offset(self.frames) else self.frames
        while len(out) < n and at < self.size:
            if j >= self.frames:
                base = self.offset(self.frames)
                out += self.END[at - base:at - base + n - len(out)]
                break
            data = self.frame(j)
            base = self.offset(j)
            take = data[at - base:at - base + n - len(out)]
            out += take
            at += len(take)
            j += 1
        return bytes(out)

    def key_offset_at(self, t):
        """The offset of the last key frame at or before t seconds (the
        first key frame when none is), as key_offset_at finds it in the
        index."""
        if not self.keys:
            return self.size
        last = -1
        j = min(self.frames - 1, int(math.floor((t + 1e-9) * self.fps)))
        while j >= 0 and j / self.fps > t + 1e-9:
            j -= 1
        if j >= 0:
            loops, k = divmod(j, len(self.units))
            before = [key for key in self.keys if key <= k]
            if before:
                last = loops * len(self.units) + before[-1]
            elif loops > 0:
                last = (loops - 1) * len(self.units) + self.keys[-1]
        return self.offset(last if last >= 0 else self.keys[0])

    def frame_offset_at(self, t):
        """The offset of the first frame at or after t seconds (the end when
        none is)."""
        j = max(0, int(math.ceil((t - 1e-9) * self.fps)) - 1)
        while j < self.frames and j / self.fps < t - 1e-9:
            j += 1
        return self.offset(j) if j < self.frames else self.size


_CACHE = {}
_UNITS = {}


def recording_media(media, start_utc, seconds):
    """The RecordingStream of a recording's `media` option (cached)."""
    key = (media["h264"], float(media.get("fps", 25)), int(media.get("width", 0)),
           int(media.get("height", 0)), start_utc, seconds)
    if key not in _CACHE:
        if media["h264"] not in _UNITS:
            with open(media["h264"], "rb") as fh:
                _UNITS[media["h264"]] = split_access_units(fh.read())
        _CACHE[key] = RecordingStream(_UNITS[media["h264"]], start_utc, seconds, key[1], key[2],
                                      key[3])
    return _CACHE[key]


def check_media(media):
    """A recording's `media` option: an object with `h264` (path of an
    Annex B file), optional `fps`, `width`, `height`; an error text or None."""
    if not isinstance(media, dict) or not isinstance(media.get("h264"), str):
        return "a recording's media must be an object with an h264 path"
    bad = set(media) - {"h264", "fps", "width", "height"}
    if bad:
        return "unknown media fields: %s" % ", ".join(sorted(bad))
    try:
        if float(media.get("fps", 25)) <= 0:
            return "media fps must be positive"
        int(media.get("width", 0))
        int(media.get("height", 0))
    except (TypeError, ValueError):
        return "media fps, width and height must be numbers"
    return None


def key_offset_at(index, t, total):
    """The byte offset of the last key frame at or before t seconds (the
    first key frame when none is)."""
    best = None
    for secs, at, key in index:
        if secs > t + 1e-9:
            break
        if key:
            best = at
    if best is None:
        best = next((at for _, at, key in index if key), total)
    return best


def frame_offset_at(index, t, total):
    """The byte offset of the first frame at or after t seconds (the end when
    none is)."""
    for secs, at, _ in index:
        if secs >= t - 1e-9:
            return at
    return total
