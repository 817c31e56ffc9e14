#!/usr/bin/python3
"""Simulated devices for the SDK's tests.

One process serves any number of simulated devices, each on its own loopback
port, and a JSON-lines control socket through which a test adds devices,
scripts their replies and faults, pushes long-link data and reads the log of
every request received. See README.md for the control commands.

The device's behaviour is split by command family, one module each,
registered in devsim_families.py; the shared parts are in devsim_core.py.

Run with Debian's interpreter: /usr/bin/python3 devsim.py --control 0
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import devsim_creds as creds  # noqa: E402
import devsim_families  # noqa: E402
import devsim_wire as wire  # noqa: E402
from devsim_core import ControlError, Device, num, unhex  # noqa: E402


class Sim:
    def __init__(self):
        self.registry = devsim_families.build_registry()
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.devices = {}
        self._next_dev = 1
        self._seq = 0
        self._conn = 0
        self.secrets = None
        self.stopping = threading.Event()

    def next_seq(self):
        self._seq += 1
        return self._seq

    def next_conn_id(self):
        with self.lock:
            self._conn += 1
            return self._conn

    def load_secrets(self, path):
        self.secrets = creds.load_secrets(path)

    def device(self, req):
        did = num(req.get("id"), "id")
        with self.lock:
            d = self.devices.get(did)
        if d is None:
            raise ControlError("no device %d" % did)
        return d

    # -- control commands -------------------------------------------------

    def c_ping(self, req):
        return {"pid": os.getpid()}

    def c_add_device(self, req):
        with self.lock:
            did = self._next_dev
            self._next_dev += 1
        d = Device(self, did, req)
        with self.lock:
            self.devices[did] = d
        return {"id": did, "port": d.port, "host": d.host}

    def c_remove_device(self, req):
        d = self.device(req)
        with self.lock:
            del self.devices[d.id]
        d.close()
        return {}

    def c_set_device(self, req):
        d = self.device(req)
        with self.lock:
            d.configure(req)
        return {}

    def _key(self, req):
        c = req.get("command")
        if c == "*" or (isinstance(c, str) and c.startswith("/")):
            return c
        return num(c, "command")

    def c_set_reply(self, req):
        d = self.device(req)
        key = self._key(req)
        plan = req.get("reply")
        with self.lock:
            if plan is None:
                d.replies.pop(key, None)
            else:
                d.replies[key] = self._check_plan(plan)
        return {}

    def c_script(self, req):
        d = self.device(req)
        key = self._key(req)
        steps = req.get("replies")
        if not isinstance(steps, list):
            raise ControlError("replies must be a list")
        steps = [self._check_plan(s) for s in steps]
        with self.lock:
            d.scripts[key].extend(steps)
        return {"queued": len(d.scripts[key])}

    @staticmethod
    def _check_plan(plan):
        if not isinstance(plan, dict):
            raise ControlError("a reply must be an object")
        allowed = {"status", "value", "body", "body_size", "length", "delay_ms", "fault",
                   "cut", "then", "long", "data", "hex", "text", "content_length"}
        bad = set(plan) - allowed
        if bad:
            raise ControlError("unknown reply fields: %s" % ", ".join(sorted(bad)))
        if plan.get("fault") not in (None, "silence", "close", "reset", "short", "oversized"):
            raise ControlError("unknown fault %r" % plan.get("fault"))
        out = dict(plan)
        if "body" in out:
            out["body"] = unhex(out["body"], "body")
        if "status" in out and out["status"] is not None:
            out["status"] = num(out["status"], "status")
        return out

    def c_clear_replies(self, req):
        d = self.device(req)
        with self.lock:
            d.replies.clear()
            d.scripts.clear()
        return {}

    def c_set_fault(self, req):
        d = self.device(req)
        f = dict(req)
        f.pop("cmd", None)
        f.pop("id", None)
        fault = f.get("fault")
        if fault == "refuse":
            d.refuse(True)
            return {}
        if fault == "none":
            f.pop("fault")
            fault = None
        if fault is None:
            d.refuse(False)
        if fault is None and not any(k in f for k in ("delay_ms", "cut", "then", "length")):
            with self.lock:
                d.fault = {}
            return {}
        if "commands" in f:
            f["commands"] = [num(c, "command") for c in f["commands"]]
        self._check_plan({k: v for k, v in f.items() if k != "commands"})
        with self.lock:
            d.fault = f
        return {}

    def _entries(self, d, req):
        since = num(req.get("since", 0), "since")
        kind = req.get("kind")
        command = req.get("command")
        command = None if command is None else num(command, "command")
        out = []
        for e in d.log:
            if e["seq"] <= since:
                continue
            if kind is not None and e["kind"] != kind:
                continue
            if command is not None and e.get("command") != command:
                continue
            out.append(e)
        return out

    def c_get_log(self, req):
        d = self.device(req)
        with self.lock:
            out = [dict(e) for e in self._entries(d, req)]
            if req.get("clear"):
                d.log.clear()
        return {"entries": out}

    def c_clear_log(self, req):
        d = self.device(req)
        with self.lock:
            d.log.clear()
        return {}

    def c_wait_log(self, req):
        """Waits until `count` matching entries exist and have been answered
        (or been let go unanswered)."""
        d = self.device(req)
        count = num(req.get("count", 1), "count")
        deadline = time.monotonic() + num(req.get("timeout_ms", 5000), "timeout_ms") / 1000.0
        with self.lock:
            while True:
                out = self._entries(d, req)
                if len(out) >= count and not any(e.get("pending") for e in out[:count]):
                    return {"entries": [dict(e) for e in out]}
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ControlError("timed out with %d of %d entries" % (len(out), count))
                self.cond.wait(min(left, 0.1))

    def c_links(self, req):
        d = self.device(req)
        with self.lock:
            conns = list(d.links.values())
        lst = [c.describe() for c in conns if c.long_mode or req.get("all")]
        return {"links": lst}

    def _link(self, d, req):
        with self.lock:
            if req.get("link") is not None:
                c = d.links.get(num(req["link"], "link"))
                if c is None:
                    raise ControlError("no link %s" % req["link"])
                return c
            longs = [c for c in d.links.values() if c.long_mode and not c.closed]
        if not longs:
            raise ControlError("device %d has no open long link" % d.id)
        return longs[-1]

    def c_wait_link(self, req):
        """Waits until the device holds an open long link (optionally for a command)."""
        d = self.device(req)
        command = req.get("command")
        command = None if command is None else num(command, "command")
        deadline = time.monotonic() + num(req.get("timeout_ms", 5000), "timeout_ms") / 1000.0
        with self.lock:
            while True:
                for c in reversed(list(d.links.values())):
                    if c.long_mode and not c.closed and (command is None or c.long_command == command):
                        return c.describe()
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ControlError("no long link within the time-out")
                self.cond.wait(min(left, 0.1))

    def c_push(self, req):
        d = self.device(req)
        c = self._link(d, req)
        framed = req.get("framed", c.long_mode == "frames")
        sent = 0
        items = req.get("frames")
        if items is None:
            items = [req.get("hex", "")]
        for h in items:
            payload = unhex(h)
            data = wire.pack_frame(payload) if framed else payload
            if not c.send(data):
                raise ControlError("link %d is closed" % c.id)
            sent += len(data)
        return {"link": c.id, "sent": sent}

    def c_close_link(self, req):
        d = self.device(req)
        c = self._link(d, req)
        how = req.get("how", "close")
        if how not in ("close", "reset"):
            raise ControlError("how must be close or reset")
        c.close(how)
        return {"link": c.id}

    def c_stream(self, req):
        """Holds back (pause) or lets go (resume) the stream data of a link."""
        d = self.device(req)
        c = self._link(d, req)
        action = req.get("action")
        if action == "pause":
            c.paused.set()
        elif action == "resume":
            c.paused.clear()
        else:
            raise ControlError("action must be pause or resume")
        return {"link": c.id}

    def c_get_state(self, req):
        return self.device(req).state()

    def c_set_secrets(self, req):
        path = req.get("path")
        if not isinstance(path, str):
            raise ControlError("path must be a string")
        try:
            self.load_secrets(path)
        except (OSError, creds.SecretsError) as e:
            raise ControlError(str(e)) from None
        return {}

    def c_shutdown(self, req):
        self.stopping.set()
        return {}

    def dispatch(self, line):
        try:
            req = json.loads(line)
            if not isinstance(req, dict):
                raise ControlError("a request must be a JSON object")
            name = req.get("cmd")
            family_fn = self.registry.controls.get(name)
            if family_fn is not None:
                out = family_fn(self, req)
            else:
                fn = getattr(self, "c_" + str(name), None)
                if fn is None:
                    raise ControlError("unknown command %r" % name)
                out = fn(req)
            out["ok"] = True
            return out
        except ControlError as e:
            return {"ok": False, "error": str(e)}
        except (ValueError, KeyError, TypeError, OSError) as e:
            return {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}

    def close_all(self):
        with self.lock:
            devs = list(self.devices.values())
        for d in devs:
            d.close()


def serve_control(sim, listener):
    def client(sock):
        f = sock.makefile("rwb", buffering=0)
        try:
            for line in f:
                if not line.strip():
                    continue
                reply = sim.dispatch(line.decode("utf-8", "replace"))
                f.write((json.dumps(reply) + "\n").encode())
                if sim.stopping.is_set():
                    break
        except OSError:
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    while True:
        try:
            s, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=client, args=(s,), daemon=True).start()


def main(argv=None):
    ap = argparse.ArgumentParser(description="simulated devices for tests")
    ap.add_argument("--control", default="0",
                    help="TCP port on 127.0.0.1 (0 = any free one) or unix:PATH")
    ap.add_argument("--secrets", help="secrets file shared with the client under test "
                    "(default: $ORVO_SDK_SECRETS when set)")
    ap.add_argument("--exit-on-stdin-eof", action="store_true",
                    help="stop when standard input closes (the parent died)")
    args = ap.parse_args(argv)

    sim = Sim()
    path = args.secrets or os.environ.get("ORVO_SDK_SECRETS")
    if path:
        try:
            sim.load_secrets(path)
        except (OSError, creds.SecretsError) as e:
            print("devsim: %s" % e, file=sys.stderr)
            return 2

    if args.control.startswith("unix:"):
        upath = args.control[5:]
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(upath):
            os.unlink(upath)
        listener.bind(upath)
        where = "unix:" + upath
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(args.control)))
        where = "127.0.0.1:%d" % listener.getsockname()[1]
    listener.listen(16)
    threading.Thread(target=serve_control, args=(sim, listener), daemon=True).start()

    if args.exit_on_stdin_eof:
        def watch():
            try:
                while os.read(0, 4096):
                    pass
            except OSError:
                pass
            sim.stopping.set()
        threading.Thread(target=watch, daemon=True).start()

    print("DEVSIM READY %s" % where, flush=True)
    try:
        while not sim.stopping.wait(0.5):
            pass
    except KeyboardInterrupt:
        pass
    time.sleep(0.05)  # let the shutdown reply leave
    sim.close_all()
    try:
        listener.close()
    except OSError:
        pass
    if where.startswith("unix:"):
        try:
            os.unlink(where[5:])
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    rc = main()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(rc)  # daemon threads may still sit in blocking calls
