"""Address servers: the IP server's binary query (kind "ipserver") and the
DDNS service's XML query over HTTP (kind "ddns"), both answered from the
server's registrations."""

import re
import struct

import devsim_wire as wire
from devsim_core import num, recv_exact, unhex, xml_unescape


def init(device):
    device.registrations = []   # address-server entries


def configure(device, opts):
    for r in opts.get("registrations", []):
        device.registrations.append(dict(r))


def serve_ipserver(device, conn):
    sock = conn.sock
    while True:
        head = recv_exact(sock, 4)
        if head is None:
            return
        total, = struct.unpack("<I", head)
        if total < 17 or total > 4096:
            device.add_log(conn, "malformed", head + device.drain(sock),
                           error="length word %d" % total)
            return
        rest = recv_exact(sock, total - 4)
        if rest is None:
            device.add_log(conn, "malformed", head, error="closed inside a request")
            return
        data = head + rest
        try:
            fields = wire.parse_ipserver_request(data)
        except wire.HeaderError as e:
            device.add_log(conn, "malformed", data, error=str(e))
            return
        entry = device.add_log(conn, "ipserver", data, pending=True, header=fields)
        plan = device.take_plan(fields["type"])
        if plan is None or "hex" not in plan:
            extra = plan or {}
            plan = dict(_ipserver_answer(device, fields))
            plan.update(extra)
        if not device.answer_content(conn, plan, entry):
            return


def _ipserver_answer(device, f):
    with device.sim.lock:
        regs = list(device.registrations)
    for r in regs:
        if f["type"] == 1 and (r.get("serial") == f["serial"] or
                               (r.get("name") and r.get("name") == f["name"])):
            data = wire.pack_ipserver_reply(1, r.get("result", 1), num(r.get("word1", 0)),
                                            num(r.get("word2", 0)), r["ip"], num(r["port"]))
            return {"hex": data.hex()}
        if f["type"] == 2 and r.get("address") == f.get("address"):
            data = wire.pack_ipserver_reply(2, r.get("result", 3), num(r.get("word1", 0)),
                                            num(r.get("word2", 0)),
                                            block=unhex(r.get("block", "")))
            return {"hex": data.hex()}
    return {"hex": wire.pack_ipserver_reply(f["type"], 0).hex()}


def serve_ddns(device, conn):
    sock = conn.sock
    buf = bytearray()
    while b"\r\n\r\n" not in buf:
        b = sock.recv(4096)
        if not b:
            if buf:
                device.add_log(conn, "malformed", bytes(buf), error="closed in the headers")
            return
        buf += b
        if len(buf) > 65536:
            device.add_log(conn, "malformed", bytes(buf), error="headers too long")
            return
    head, _, rest = bytes(buf).partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    method, _, path = lines[0].partition(" ")
    path = path.rsplit(" ", 1)[0]
    headers = {}
    for ln in lines[1:]:
        k, _, v = ln.partition(":")
        headers[k.strip().lower()] = v.strip()
    try:
        n = int(headers.get("content-length", "0"))
    except ValueError:
        n = 0
    n = max(0, min(n, 65536))
    body = rest
    if len(body) < n:
        more = recv_exact(sock, n - len(body))
        body += more or b""
    text = body.decode("latin-1")
    fields = {"method": method, "path": path, "headers": headers, "body_text": text}
    key = None
    # Attribute values arrive XML-escaped; devices are registered by their plain names.
    m = re.search(r'serial\s*="([^"]*)"', text)
    if m:
        fields["serial"] = xml_unescape(m.group(1))
        key = ("serial", fields["serial"])
    m = re.search(r'nickname\s*="([^"]*)"', text)
    if m:
        fields["nickname"] = xml_unescape(m.group(1))
        key = key or ("nickname", fields["nickname"])
    entry = device.add_log(conn, "http", head + b"\r\n\r\n" + body, pending=True,
                           header=fields)
    plan = device.take_plan(path)
    if plan is None or "hex" not in plan:
        extra = plan or {}
        plan = {"hex": _ddns_answer(device, key, extra).hex()}
        plan.update({k: v for k, v in extra.items() if k != "hex"})
    hold = plan.get("fault") in ("silence", "short")
    if not hold:
        plan.setdefault("then", "close")
    if device.answer_content(conn, plan, entry) and hold:
        try:
            while sock.recv(4096):   # hold the link until the client gives up
                pass
        except OSError:
            pass


def _ddns_answer(device, key, extra):
    if "text" in extra:
        return wire.pack_http_reply(extra["text"], extra.get("content_length"))
    with device.sim.lock:
        regs = list(device.registrations)
    for r in regs:
        if key and r.get(key[0]) == key[1]:
            return wire.pack_http_reply(wire.ddns_reply_body(0, r["ip"], num(r["port"])))
    return wire.pack_http_reply(wire.ddns_reply_body(1))


def register(reg):
    reg.device(init=init, configure=configure)
    reg.kind("ipserver", serve_ipserver)
    reg.kind("ddns", serve_ddns)
