"""Where the simulator's command families are registered.

Each family of private-protocol commands, and each server of a kind of its
own (IP server, DDNS, ...), lives in a module of its own that defines
register(reg) and is listed in FAMILIES below; nothing else needs to change
to add one. A module's register(reg) may:

- reg.commands(codes, handler, session=True): answer these command codes;
  handler(device, conn, fields, body) returns a reply plan (see README.md),
  None for no reply, or devsim_core.PASS to leave the request to the
  session check and the device's default answer. session=False handlers run
  before the session check (the login itself, keep-alives on a long link).
- reg.gate(fn): a check every request passes before the session handlers;
  fn(device, conn, fields) returns a reply plan to answer instead, or None.
- reg.kind(name, serve): a device kind (add_device's "kind") whose
  connections serve(device, conn) reads and answers itself.
- reg.device(init=None, configure=None, state=None, close=None): per-device
  state: init(device) when a device is made, configure(device, opts) with the
  options of add_device and set_device, state(device) -> dict merged into
  get_state (called under the simulator's lock), close(device) when the
  device is closed (services of its own end there).
- reg.control(name, fn): a control command; fn(sim, req) returns the
  reply's fields.
"""

import collections

import devsim_addrsrv
import devsim_alarm
import devsim_config
import devsim_playback
import devsim_preview
import devsim_rtsp
import devsim_search
import devsim_session
import devsim_voice

# The families, in the order their device options and state are applied.
FAMILIES = [
    devsim_session,     # login, logout, keep-alive and the session check
    devsim_preview,     # live preview links, PTZ, presets, picture effect, RTSP port
    devsim_config,      # configuration get and set
    devsim_alarm,       # alarm upload links
    devsim_voice,       # two-way audio links
    devsim_playback,    # playback links
    devsim_search,      # record-file and log search
    devsim_addrsrv,     # the IP server and DDNS kinds
    devsim_rtsp,        # the device's RTSP service (after preview: it names the RTSP port)
]

Handler = collections.namedtuple("Handler", "handler session family")


class Registry:
    def __init__(self):
        self.handlers = {}          # command code -> Handler
        self.gates = []
        self.kinds = {}             # device kind -> serve(device, conn)
        self.device_inits = []
        self.configurers = []
        self.states = []
        self.closers = []
        self.controls = {}          # control command -> fn(sim, req)
        self._family = None

    def commands(self, codes, handler, session=True):
        for code in codes:
            if code in self.handlers:
                raise ValueError("command %#x is registered by %s and %s"
                                 % (code, self.handlers[code].family, self._family))
            self.handlers[code] = Handler(handler, session, self._family)

    def gate(self, fn):
        self.gates.append(fn)

    def kind(self, name, serve):
        if name in self.kinds:
            raise ValueError("device kind %r is registered twice" % name)
        self.kinds[name] = serve

    def device(self, init=None, configure=None, state=None, close=None):
        if init is not None:
            self.device_inits.append(init)
        if configure is not None:
            self.configurers.append(configure)
        if state is not None:
            self.states.append(state)
        if close is not None:
            self.closers.append(close)

    def control(self, name, fn):
        if name in self.controls:
            raise ValueError("control command %r is registered twice" % name)
        self.controls[name] = fn


def build_registry():
    """The registry of every family: the private-protocol device kind
    first, then the families in FAMILIES order."""
    import devsim_core
    reg = Registry()
    reg.kind("device", devsim_core.Device.serve_device)
    for module in FAMILIES:
        reg._family = module.__name__
        module.register(reg)
    reg._family = None
    return reg
