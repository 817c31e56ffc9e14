import json
import os
import socket
import struct
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)

import devsim_creds  # noqa: E402


class SimProcess:
    """devsim.py as a child process with one control connection."""

    def __init__(self, secrets=None):
        args = ["/usr/bin/python3", "-B", os.path.join(ROOT, "devsim.py"), "--control", "0",
                "--exit-on-stdin-eof"]
        if secrets:
            args += ["--secrets", secrets]
        env = dict(os.environ)
        env.pop("ORVO_SDK_SECRETS", None)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env)
        line = self.proc.stdout.readline().decode()
        assert line.startswith("DEVSIM READY "), line
        host, port = line.split()[2].rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)))
        self.f = self.sock.makefile("rwb", buffering=0)

    def call(self, cmd, **kw):
        kw["cmd"] = cmd
        self.f.write((json.dumps(kw) + "\n").encode())
        reply = json.loads(self.f.readline())
        if not reply.pop("ok"):
            raise RuntimeError(reply["error"])
        return reply

    def call_raw(self, cmd, **kw):
        kw["cmd"] = cmd
        self.f.write((json.dumps(kw) + "\n").encode())
        return json.loads(self.f.readline())

    def add(self, **opts):
        return self.call("add_device", **opts)

    def close(self):
        try:
            self.call("shutdown")
        except (OSError, ValueError, RuntimeError):
            pass
        self.sock.close()
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


@pytest.fixture(scope="session")
def secrets_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("secrets") / "secrets.conf"
    text = devsim_creds.format_secrets(bytes(range(0x10, 0x20)), 2654435761, "qwertyuiop",
                                       0x5A5AA5A5)
    fd = os.open(str(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    return str(path)


@pytest.fixture(scope="session")
def secrets(secrets_file):
    return devsim_creds.load_secrets(secrets_file)


@pytest.fixture(scope="module")
def sim(secrets_file):
    s = SimProcess(secrets_file)
    yield s
    s.close()


def connect(port, host="127.0.0.1", timeout=3.0):
    fam = socket.AF_INET6 if ":" in host else socket.AF_INET
    s = socket.socket(fam, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect((host, port))
    return s


def recv_exact(s, n):
    buf = b""
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            break
        buf += chunk
    return buf


def read_reply(s):
    """(status, value, body) of one reply."""
    head = recv_exact(s, 16)
    assert len(head) == 16, head.hex()
    total, _, status, value = struct.unpack(">IIII", head)
    return status, value, recv_exact(s, total - 16)


def wait_until(pred, timeout=3.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.01)
    return pred()
