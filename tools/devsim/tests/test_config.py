"""The configuration store: records packed from their layouts, served by
protocol version, writes checked and kept, faults, the ability reply."""

import struct

import devsim_config as cfg
from test_sim import Client

CH = struct.pack(">I", 1)


def test_layouts_pack_and_parse_field_by_field():
    data = cfg.pack("comp_v30", {"main.stream_type": 3, "event.stream_type": 0x83,
                                 "main.bitrate": 0x80000800, "net.interval": 50})
    assert len(data) == 116
    assert data[:4] == bytes.fromhex("00000074")
    assert data[4] == 3 and data[60] == 0x83
    assert data[8:12] == bytes.fromhex("80000800")
    assert data[88 + 12:88 + 14] == bytes.fromhex("0032")
    assert cfg.parse("comp_v30", data)["event.stream_type"] == 0x83
    v31 = cfg.pack("ip_v31", {"analog_enable": [1, 0, 0, 1], "dev0.ip": "10.0.0.2",
                              "dev0.port": 8000})
    assert len(v31) == 6792
    assert v31[5636:5640] == bytes([0x09, 0, 0, 0])
    assert v31[4 + 116:4 + 120] == bytes([2, 0, 0, 10])
    assert cfg.parse("ip_v31", v31)["dev0.ip"] == "10.0.0.2"
    assert len(cfg.pack("ip_v40", {})) == 27696 and len(cfg.pack("ip_old", {})) == 4744
    assert len(cfg.pack("record_v30", {})) == 508 and len(cfg.pack("record", {})) == 268


def test_commands_by_protocol_version(sim):
    old = sim.add(check_user=False, info={"protocol_version": 0x0300209B})
    new = sim.add(check_user=False, info={"protocol_version": 0x0300209C})
    a, b = Client(old["port"]), Client(new["port"])
    assert a.cmd(0x110040, CH)[0] == cfg.NOT_SUPPORTED_STATUS
    st, _, body = b.cmd(0x110040, CH)
    assert st == 1 and len(body) == 116
    assert body == bytes.fromhex(sim.call("config_get", id=new["id"], record="comp_v30",
                                          channel=1)["hex"])
    assert a.cmd(0x20218, CH)[0] == 1
    assert b.cmd(0x110152)[0] == cfg.NOT_SUPPORTED_STATUS
    assert Client(sim.add(check_user=False, info={"protocol_version": 0x030125DE})["port"]) \
        .cmd(0x110152)[0] == 1
    assert b.cmd(0x110154, CH)[0] == cfg.NOT_SUPPORTED_STATUS
    assert b.cmd(0x110042)[2] == bytes([2]) + bytes(7)


def test_writes_are_checked_and_kept(sim):
    d = sim.add(check_user=False, info={"channels": 4})
    c = Client(d["port"])
    rec = bytearray(cfg.pack("comp_v30", {"main.resolution": 27}))
    assert c.cmd(0x110041, struct.pack(">I", 9) + rec)[0] == cfg.BAD_CHANNEL_STATUS
    assert c.cmd(0x110041, CH + rec[:-1])[0] == 4
    bad = bytearray(rec)
    bad[3] = 115
    assert c.cmd(0x110041, CH + bad)[0] == cfg.BAD_LENGTH_STATUS
    assert c.cmd(0x110041, CH + rec)[0] == 1
    got = sim.call("config_get", id=d["id"], record="comp_v30", channel=1)
    assert got["fields"]["main.resolution"] == 27
    assert c.cmd(0x110040, struct.pack(">I", 2))[2] != bytes(rec)


def test_faults_pad_and_mislabel_replies(sim):
    d = sim.add(check_user=False)
    c = Client(d["port"])
    sim.call("config_fault", id=d["id"], command=0x110040, pad=3, length_delta=-1)
    body = c.cmd(0x110040, CH)[2]
    assert len(body) == 119 and body[:4] == bytes.fromhex("00000073")
    sim.call("config_fault", id=d["id"], command=0x110040)
    assert len(c.cmd(0x110040, CH)[2]) == 116


def test_ability_reply(sim):
    d = sim.add(check_user=False, ability=[{"type": 4, "nodes": [[7, "4", 9], [-1, "x"]]}])
    st, _, body = Client(d["port"]).cmd(cfg.CMD_ABILITY, CH)
    assert st == 1
    assert body[:4] == struct.pack(">I", 1)
    assert body[4:8] == struct.pack(">I", 4) and body[40:44] == struct.pack(">I", 2)
    node = body[44:96]
    assert node[:4] == struct.pack(">i", 7) and node[4:5] == b"4" and node[36:40] == \
        struct.pack(">I", 9)
    assert len(body) == 44 + 2 * 52


# ---------------------------------------------------------------- the other families

import devsim_cfgrecords as rec  # noqa: E402


def _form(name, seed, direction, xor=0):
    return rec.encode(name, seed, direction, xor)


def test_both_forms_by_field_kind():
    # Old network record: IPv4 first octet last on the wire, text for the caller.
    vals = rec.gen_values(rec.NETCFG, __import__("random").Random(1), "get")
    vals["ip72"] = (10, 0, 0, 72)
    w = rec.pack(rec.NETCFG, vals, "wire", "get")
    c = rec.pack(rec.NETCFG, vals, "caller", "get")
    assert w[:4] == struct.pack(">I", 264) and c[:4] == struct.pack("<I", 376)
    assert w[72:76] == bytes([72, 0, 0, 10])
    assert c[158:174] == b"10.0.0.72".ljust(16, b"\0")
    # A port of 0 from the device reads as 123; the caller's 0 is sent as 0.
    ntp = {"server": bytes(64), "u16": 0, "b66": bytes(3), "port": 0}
    assert rec.pack(rec.NTP, ntp, "caller", "get")[70:72] == struct.pack("<H", 123)
    assert rec.pack(rec.NTP, ntp, "wire", "set")[70:72] == bytes(2)
    # Thousandths: 0.5 is 500, the client's rounding of 0.0006 is 1.
    assert rec._to_thousandths(rec._f32(0.5)) == 500
    assert rec._to_thousandths(rec._f32(0.0006)) == 1
    assert rec._to_thousandths(rec._f32(0.0004)) == 0


def test_picture_limits_only_when_sent():
    vals = rec.gen_values(rec.PICCFG_V30, __import__("random").Random(2), "set")
    vals["rect7308"] = (700, 10, 100, 600)
    vals["point108"] = (800, 600)
    w = rec.pack(rec.PICCFG_V30, vals, "wire", "set")
    assert struct.unpack_from(">4H", w, 1644) == (700, 10, 4, 566)
    assert struct.unpack_from(">2H", w, 108) == (704, 576)
    got = rec.pack(rec.PICCFG_V30, vals, "caller", "get")
    assert struct.unpack_from("<4H", got, 7308) == (700, 10, 100, 600)


def test_exception_entries_nine_and_ten():
    entries = [{"handling": i, "flags": [0, 0, 0, 0]} for i in range(16)]
    entries[5]["flags"] = [1, 0, 0, 0]
    entries[9]["flags"] = [0, 1, 0, 0]
    vals = {"entry": entries}
    c = rec.pack(rec.EXCEPTION, vals, "caller", "get")
    assert struct.unpack_from("<I", c, 4 + 8 * 5)[0] == 9
    assert c[8 + 8 * 5:12 + 8 * 5] == bytes([0, 1, 0, 0])
    w = rec.pack(rec.EXCEPTION, vals, "wire", "set")
    assert struct.unpack_from(">II", w, 4 + 8 * 9) == (5, 3)
    assert struct.unpack_from(">II", w, 4 + 8 * 5) == (5, 1)


def test_user_names_scrambled_with_the_shared_constant():
    w, c = _form("g_fConV30UserStru", 3, "set", 0x11223344)
    for i in range(32):
        name_c = c[4 + 792 * i:4 + 792 * i + 32]
        name_w = w[4 + 244 * i:4 + 244 * i + 32]
        assert rec._scramble(name_w, 0x11223344) == name_c
    names = [c[4 + 792 * i:4 + 792 * i + 32].split(b"\0")[0] for i in range(32)]
    filled = [n for n in names if n]
    assert len(filled) == len(set(filled)), "no name twice"


def test_every_record_packs_to_its_sizes():
    for name, r in rec.RECORDS.items():
        for direction in ("get", "set"):
            if r.oneway is not None and r.oneway != direction:
                continue
            w, c = _form(name, 0, direction, 0x0BADF00D)
            assert (len(w), len(c)) == (r.wire, r.caller), name


def test_family_commands_by_version_and_support(sim):
    old = sim.add(check_user=False, info={"protocol_version": 0x0300209B})
    new = sim.add(check_user=False, info={"protocol_version": 0x0300209C, "support1": 0x08,
                                          "support2": 0x10})
    oldest = sim.add(check_user=False, info={"protocol_version": 0x010214CE})
    a, b, z = Client(old["port"]), Client(new["port"]), Client(oldest["port"])
    assert a.cmd(0x110000)[0] == cfg.NOT_SUPPORTED_STATUS
    assert len(b.cmd(0x110000)[2]) == 492
    assert len(a.cmd(0x20200, CH)[2]) == 532
    assert len(z.cmd(0x20200, CH)[2]) == 196, "the short picture form"
    assert z.cmd(0x20202, CH)[0] == cfg.NOT_SUPPORTED_STATUS
    assert a.cmd(0x111082)[0] == cfg.NOT_SUPPORTED_STATUS
    assert len(b.cmd(0x111082)[2]) == 852
    assert a.cmd(0x116119, CH)[0] == cfg.NOT_SUPPORTED_STATUS
    assert len(b.cmd(0x116119, CH)[2]) == 4760 and len(b.cmd(0x111050)[2]) == 4760
    assert len(a.cmd(0x20110)[2]) == 680
    # Writes are kept; a wrong length word is refused.
    body = bytearray(cfg.pack("ntp", {"port": 0x3412}))
    assert a.cmd(0x20621, bytes(body))[0] == 1
    assert sim.call("config_get", id=old["id"], record="ntp")["fields"]["port"] == 0x3412
    net = bytearray(cfg.pack("net", {}))
    net[3] = 7
    assert a.cmd(0x20101, bytes(net))[0] == cfg.BAD_LENGTH_STATUS


def test_store_keeps_user_names_scrambled(sim, secrets):
    d = sim.add(check_user=False)
    sim.call("config_set", id=d["id"], record="users_v30", fields={"user2.name": "ops"})
    got = sim.call("config_get", id=d["id"], record="users_v30")
    raw = bytes.fromhex(got["hex"])
    xor = secrets["simple_xor"]
    assert raw[4 + 244 * 2:4 + 244 * 2 + 32] == rec._scramble(b"ops".ljust(32, b"\0"), xor)
    assert raw[4 + 244 * 7:4 + 244 * 7 + 32] == rec._scramble(bytes(32), xor), \
        "empty names are scrambled too"
    assert bytes.fromhex(got["fields"]["user2.name"]).rstrip(b"\0") == b"ops"


def test_encode_control(sim):
    out = sim.call("config_encode", record="g_fConNetStru", seed=5, direction="set")
    assert len(bytes.fromhex(out["wire"])) == 264 and len(bytes.fromhex(out["caller"])) == 376
    assert sim.call("config_encode", record="IPCNetConvert", seed=0, direction="get") == \
        {"refused": True}
    assert "g_fConV30UserStru" in sim.call("config_records")["records"]
