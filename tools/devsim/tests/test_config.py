"""The configuration store: records packed from their layouts, served by
protocol version, writes checked and kept, faults, the ability reply."""

import struct

import devsim_config as cfg
import devsim_wire as w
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
