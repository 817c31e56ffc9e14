"""Login and session: the login exchange of every protection kind, logout,
the keep-alive of a login, and the session check that answers status 30 to
a device-side user ID the device does not know."""

import random
import sys

import devsim_creds as creds
import devsim_wire as wire
from devsim_core import ControlError, num


def init(device):
    device.users = {"admin": "12345"}
    device.login = {
        "require": "version",   # version | hmac | des | clear
        "refuse_status": 3,
        "refuse_value": 0,
        "challenge": None,      # None: a fresh random text per login
        "challenge_rounds": 1,
        "max_sessions": 0,      # 0: no limit
    }
    device.check_user = True
    device.sessions = {}        # device-side user id -> user name
    device.next_uid = 1
    device.forget_once = False


def configure(device, opts):
    if "users" in opts:
        users = opts["users"]
        if isinstance(users, list):
            device.users = {u["name"]: u["password"] for u in users}
        elif isinstance(users, dict):
            device.users = dict(users)
        else:
            raise ControlError("users must be a list or an object")
    for k, v in opts.get("login", {}).items():
        if k not in device.login:
            raise ControlError("unknown login field %r" % k)
        if k == "require":
            if v not in ("version", "hmac", "des", "clear"):
                raise ControlError("login.require must be version, hmac, des or clear")
            device.login[k] = v
        elif k == "challenge":
            device.login[k] = v
        else:
            device.login[k] = num(v, k)
    if "check_user" in opts:
        device.check_user = bool(opts["check_user"])
    if "first_user_id" in opts:
        device.next_uid = num(opts["first_user_id"], "first_user_id")


def state(device):
    return {"sessions": {str(k): v for k, v in device.sessions.items()},
            "forget_once": device.forget_once}


def session_gate(device, conn, f):
    """A user the device has forgotten once (forget_user) or does not know
    gets status 30; a logout is answered by its own handler."""
    uid = f["user_id"]
    with device.sim.lock:
        known = uid in device.sessions
        if known and device.forget_once and conn.long_mode is None:
            device.forget_once = False
            del device.sessions[uid]
            return {"status": 30}
    if f["command"] == wire.CMD_LOGOUT:
        return None
    if device.check_user and not known:
        return {"status": 30}
    return None


def logout(device, conn, f, body):
    with device.sim.lock:
        if device.sessions.pop(f["user_id"], None) is None:
            return {"status": 30}
    return {"status": 1}


def keepalive(device, conn, f, body):
    return {"status": 1}


def do_login(device, conn, f, body):
    """The login exchange; see README.md for the policies."""
    pol = device.login
    cmd = f["command"]
    cv = f.get("client_version", 0)
    creds_body = body[:48]
    refuse = {"status": pol["refuse_status"], "value": pol["refuse_value"]}
    require = pol["require"]
    secrets = device.sim.secrets
    if cmd == wire.CMD_LOGIN_DES:
        kind = "des"
    elif conn.challenge is not None:
        kind = "hmac"
    else:
        kind = "version"
    if require == "des" and kind != "des":
        return {"status": 39}
    if require == "hmac" and kind == "version":
        return _challenge(device, conn)
    if require == "clear" and kind == "version" and cv != creds.CLEAR_CLIENT_VERSION:
        return refuse
    if kind == "hmac" and f["version"] != wire.VERSION_NEW:
        return refuse       # the answer to a challenge speaks the new generation
    try:
        name = _match(device, kind, creds_body, secrets, conn.challenge, cv)
    except creds.SecretsError as e:
        print("devsim: login check needs a secret: %s" % e, file=sys.stderr)
        return refuse
    if name is None:
        return refuse
    if kind == "hmac" and conn.challenge_rounds < pol["challenge_rounds"]:
        return _challenge(device, conn)
    with device.sim.lock:
        limit = pol["max_sessions"]
        if limit and len(device.sessions) >= limit:
            return {"status": 22}
        uid = device.next_uid
        device.next_uid += 1
        device.sessions[uid] = name
    conn.challenge = None
    info = device.info
    return {"status": 1, "value": info["protocol_version"],
            "body": wire.pack_login_body(uid, info)}


def _challenge(device, conn):
    text = device.login["challenge"]
    if text is None:
        text = "".join(random.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                       for _ in range(32))
    conn.challenge = text
    conn.challenge_rounds += 1
    return {"status": 100, "body": creds.b64_challenge(text).encode()}


def _match(device, kind, body, secrets, challenge, cv):
    for name, password in device.users.items():
        want = creds.expected_body(kind, name, password, secrets, challenge, cv)
        if want == body and want != b"\0" * 48:
            return name
    return None


def c_forget_user(sim, req):
    d = sim.device(req)
    with sim.lock:
        d.forget_once = True
    return {}


def register(reg):
    reg.device(init=init, configure=configure, state=state)
    reg.commands(wire.LOGIN_COMMANDS, do_login, session=False)
    reg.gate(session_gate)
    reg.commands([wire.CMD_LOGOUT], logout)
    reg.commands([wire.CMD_KEEPALIVE], keepalive)
    reg.control("forget_user", c_forget_user)
