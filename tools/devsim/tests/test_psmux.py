"""Recordings of their own content: access units cut from an Annex B
stream, the program stream's pack headers, maps with the date descriptor
and PES packets, and a by-time playback of such a recording that starts at
the key frame before the asked time."""

import calendar
import struct

import devsim_playback as pb
import devsim_psmux as ps
from test_playback import _open, read_packet, t6


def nal(kind, body=b"\x80"):
    return b"\x00\x00\x00\x01" + bytes([kind]) + body


# Two seconds' worth of a fake stream at 2 frames a second: IDR, P, IDR, P.
IDR = nal(9, b"\x10") + nal(7, b"\x42\x00") + nal(8, b"\xce") + nal(0x65, b"\x88\x84")
P = nal(9, b"\x30") + nal(0x41, b"\x9a\x02")
STREAM = IDR + P + IDR + P


def date_of(d):
    """The date fields of a 0x40 descriptor, read by the bit table."""
    assert d[0] == 0x40 and d[1] == 14 and d[2:4] == b"XZ"
    return (2000 + d[6], d[7] >> 4, ((d[7] & 0x0F) << 1) | (d[8] >> 7), (d[8] >> 2) & 0x1F,
            ((d[8] & 0x03) << 4) | (d[9] >> 4), ((d[9] & 0x0F) << 2) | (d[10] >> 6),
            ((d[10] & 0x1F) << 5) | (d[11] >> 3), d[11] & 0x07)


def test_descriptors_and_crc():
    assert date_of(ps.date_descriptor(2012, 9, 2, 23, 59, 58, 300)) == \
        (2012, 9, 2, 23, 59, 58, 300, 0)
    assert date_of(ps.date_descriptor(2031, 12, 31, 0, 1, 1, 999)) == \
        (2031, 12, 31, 0, 1, 1, 999, 0)
    v = ps.video_descriptor(320, 240, 25)
    assert struct.unpack_from(">HH", v, 6) == (320, 240)
    assert (v[13] << 15) | (v[14] << 7) | (v[15] >> 1) == 3600
    assert ps.crc32_mpeg(b"123456789") == 0x0376E6E7
    m = ps.stream_map((2012, 9, 2, 8, 0, 0, 0), 320, 240, 25)
    assert m[:4] == b"\x00\x00\x01\xbc" and struct.unpack_from(">H", m, 4)[0] == len(m) - 6
    assert ps.crc32_mpeg(m) == 0           # the CRC closes the section


def test_units_and_the_stream_layout():
    units = ps.split_access_units(STREAM)
    assert [k for _, k in units] == [True, False, True, False]
    assert b"".join(u for u, _ in units) == STREAM
    start = calendar.timegm((2012, 9, 2, 8, 0, 0, 0, 0, 0))
    data, index = ps.recording_stream(units, start, 3, fps=2)
    assert [(t, k) for t, _, k in index] == [(0, True), (0.5, False), (1, True), (1.5, False),
                                             (2, True), (2.5, False)]
    # Each frame starts with a pack header whose stuffing carries the counter.
    for j, (_, at, key) in enumerate(index):
        assert data[at:at + 4] == b"\x00\x00\x01\xba"
        assert data[at + 13] & 0x07 == 6
        assert struct.unpack_from(">I", data, at + 16)[0] == j
        following = data[at + 20:at + 24]
        assert following == (b"\x00\x00\x01\xbc" if key else b"\x00\x00\x01\xe0")
        if key:
            assert date_of(data[at + 30:at + 46])[:7] == (2012, 9, 2, 8, 0, int(j / 2), 0)
    assert data.endswith(b"\x00\x00\x01\xb9")
    assert ps.key_offset_at(index, 1.7, len(data)) == index[2][1]
    assert ps.frame_offset_at(index, 1.7, len(data)) == index[4][1]
    assert ps.frame_offset_at(index, 9, len(data)) == len(data)


def test_a_by_time_playback_starts_at_the_key_frame_before(sim, secrets, tmp_path):
    es = tmp_path / "clip.264"
    es.write_bytes(STREAM)
    r0 = calendar.timegm((2024, 3, 1, 12, 0, 0, 0, 0, 0))
    recs = {"1": [{"name": "a", "start": r0, "stop": r0 + 4,
                   "media": {"h264": str(es), "fps": 2}}]}
    body = struct.pack(">i", 1) + t6(2024, 3, 1, 12, 0, 1) + t6(2024, 3, 1, 12, 0, 4) + b"\0\0"
    d, uid, c, st, reply = _open(sim, secrets, body=body, recordings=recs,
                                 playback={"pace": 0, "chunk_min": 100000, "chunk_max": 100000})
    data, index = ps.recording_stream(ps.split_access_units(STREAM), r0, 4, fps=2)
    assert st == 1 and reply == pb.pack_time_reply(len(data) - index[2][1], 40)
    c.s.settimeout(5)
    c.send(0x30103, struct.pack(">I", 0), user_id=uid, version=99)
    assert read_packet(c.s)[0] == 19
    kind, content = read_packet(c.s)
    assert kind == 20 and content == data[index[2][1]:]
    assert date_of(content[30:46])[:6] == (2024, 3, 1, 12, 0, 1)


def test_a_recording_is_made_a_piece_at_a_time_as_the_whole_stream_is(tmp_path):
    """The pieces give the whole stream's bytes, and the offsets of times
    are the index's, for recordings of several loops of the units; an hour
    of them is only measured, never made, until it is read."""
    import random
    units = ps.split_access_units(STREAM + IDR + P + P)  # keys at 0, 2 and 4 of 7
    start = calendar.timegm((2012, 9, 2, 8, 0, 0, 0, 0, 0))
    rng = random.Random(5)
    for seconds, fps in ((3, 2), (11, 2), (7.5, 4)):
        data, index = ps.recording_stream(units, start, seconds, fps=fps, width=704, height=576)
        rec = ps.RecordingStream(units, start, seconds, fps=fps, width=704, height=576)
        assert rec.size == len(data)
        assert rec.piece(0, len(data) + 10) == data
        for _ in range(200):
            at = rng.randrange(len(data))
            n = rng.randrange(1, 300)
            assert rec.piece(at, n) == data[at:at + n], (seconds, at, n)
        for t in [x / 8 for x in range(-4, int(seconds * 8) + 12)]:
            assert rec.key_offset_at(t) == ps.key_offset_at(index, t, len(data)), t
            assert rec.frame_offset_at(t) == ps.frame_offset_at(index, t, len(data)), t
    # An hour at 25 frames a second: ninety thousand frames, measured.
    es = tmp_path / "clip.264"
    es.write_bytes(STREAM)
    hour = ps.recording_media({"h264": str(es), "fps": 25}, start, 3600)
    assert hour.frames == 90000
    last = hour.key_offset_at(3599.99)
    assert hour.piece(last, 4) == b"\x00\x00\x01\xba"
    assert hour.piece(hour.size - 4, 10) == b"\x00\x00\x01\xb9"
    assert date_of(hour.piece(last + 30, 16))[:6] == (2012, 9, 2, 8, 59, 59)


def test_bad_media_is_refused(sim):
    for media, text in (("x", "must be an object"), ({"h264": "a", "rate": 1}, "unknown"),
                        ({"h264": "a", "fps": 0}, "positive")):
        r = sim.call_raw("add_device", recordings={
            "1": [{"name": "a", "start": 1, "stop": 2, "media": media}]})
        assert not r["ok"] and text in r["error"], r
