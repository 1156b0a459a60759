#!/usr/bin/env python3
"""The QEMU stage: programmes run in a small Linux guest, through the real
kernel's USB stack and ftdi_sio driver, against QEMU's emulated FTDI chip;
the chip's serial line is a Unix socket with the simulated unit on the host
end.

Each scenario (tests/qemu/scenarios.py) boots a fresh guest. What a scenario
is: commands for the guest (shell, with the functions of guest/lib.sh), the
arguments for the host end, extra files for the guest (among them files the
stage makes for it in its log folder, and the tarball), and a check that
looks at what happened. What happened (a `Result`) is: the guest's marks,
facts and captured runs; what QEMU's emulated chip was told (its trace);
every byte that crossed the line, with the time (a tap between QEMU and the
host end); and the host end's output and exit status.

A scenario with a hot-plug script starts its guest without the adapter and
with QEMU's monitor (QMP) on a Unix socket. The script, run beside the
guest, watches the guest's live lines and plugs adapters in (chardev-add,
device_add) and pulls them out (device_del, chardev-remove), each one a
new emulated chip with its own tap and host end; it may type lines on the
guest's console.

Nothing here can hang: QEMU and the host end are started directly as child
processes (no shell in between), die with this process (parent-death signal),
and are killed by their own pid when a scenario runs out of time, when the
stage is interrupted or terminated, and on every other way out.

    stage.py --cache DIR --flash BIN --unit BIN [--tarball FILE] [--work DIR]
             [--only NAME,...] [--timeout S] [--build-dir DIR]
    stage.py --list
"""
import argparse
import base64
import ctypes
import json
import os
import re
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import guest_image  # noqa: E402

QBOOT = "/usr/share/qemu/qboot.rom"
QEMU = "qemu-system-x86_64"
ADAPTER_SERIAL = "TQ000001"
# A quiet serial console; panic=-1 with -no-reboot turns a dead init into the
# end of QEMU. The rest spares a guest without KVM work it does not need: no
# speculation mitigations, no TSC watchdog, no PS/2 probing. The clock is
# QEMU's HPET, which follows the host's clock: a TSC calibrated while the
# host is busy made the guest's time run several times too fast, and with it
# every time-out of the programme under test.
KERNEL_ARGS = ("console=ttyS0 quiet panic=-1 mitigations=off clocksource=hpet tsc=reliable no_timer_check "
               "i8042.nokbd i8042.noaux i8042.nopnp")

# ---- child processes ----------------------------------------------------------

_children = []          # every process this stage started and has not reaped
_children_lock = threading.Lock()
_temp_dirs = set()      # socket directories of the scenario that is running


def _die_with_parent():
    # PR_SET_PDEATHSIG: the child gets SIGKILL when the stage process ends,
    # however it ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)


def start_child(argv, **kwargs):
    proc = subprocess.Popen(argv, preexec_fn=_die_with_parent, **kwargs)
    with _children_lock:
        _children.append(proc)
    return proc


def stop_child(proc, grace=0.0):
    """Ends one child by its pid (politely first when grace > 0) and reaps it."""
    if proc.poll() is None and grace > 0:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=grace)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    if proc.poll() is None:
        try:
            proc.kill()
        except ProcessLookupError:
            pass
        proc.wait()
    with _children_lock:
        if proc in _children:
            _children.remove(proc)


def stop_all_children():
    with _children_lock:
        procs = list(_children)
    for proc in procs:
        stop_child(proc)


def remove_temp_dir(path):
    try:
        names = os.listdir(path)
    except OSError:
        names = []
    for name in names:
        try:
            os.remove(os.path.join(path, name))
        except OSError:
            pass
    try:
        os.rmdir(path)
    except OSError:
        pass
    _temp_dirs.discard(path)


def _on_signal(signum, _frame):
    stop_all_children()
    for path in list(_temp_dirs):
        remove_temp_dir(path)
    sys.stderr.write("stage: stopped by signal %d\n" % signum)
    os._exit(128 + signum)


# ---- the tap: QEMU <-> host end ------------------------------------------------

class Tap:
    """Listens where QEMU's chardev connects, connects on to the host end's
    socket (when there is one) and copies bytes both ways, noting the time
    (time.time()) and direction of every chunk. When either side closes, it
    closes the other: a host end that ends the line unplugs the chip."""

    def __init__(self, listen_path, unit_path):
        self.unit_path = unit_path
        self.records = []          # (time, "to_unit" | "to_guest", bytes)
        self.closed_by = None      # "unit" | "guest" | None
        self.closed_at = None
        self.connected_at = None
        self.error = None
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(listen_path)
        self._server.listen(1)
        self._stop_r, self._stop_w = os.pipe()
        self._stopped = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        sel = selectors.DefaultSelector()
        sel.register(self._server, selectors.EVENT_READ, "accept")
        sel.register(self._stop_r, selectors.EVENT_READ, "stop")
        guest = unit = None
        try:
            while True:
                for key, _ in sel.select():
                    what = key.data
                    if what == "stop":
                        return
                    if what == "accept":
                        guest, _ = self._server.accept()
                        self.connected_at = time.time()
                        sel.unregister(self._server)
                        sel.register(guest, selectors.EVENT_READ, "guest")
                        if self.unit_path:
                            unit = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                            try:
                                unit.connect(self.unit_path)
                            except OSError as e:
                                self.error = "cannot reach the host end: %s" % e
                                self.closed_by, self.closed_at = "unit", time.time()
                                return
                            sel.register(unit, selectors.EVENT_READ, "unit")
                        continue
                    src, dst, direction = (guest, unit, "to_unit") if what == "guest" else (unit, guest, "to_guest")
                    try:
                        data = src.recv(65536)
                    except OSError:
                        data = b""
                    now = time.time()
                    if not data:
                        self.closed_by = "guest" if what == "guest" else "unit"
                        self.closed_at = now
                        return
                    self.records.append((now, direction, data))
                    if dst is not None:
                        try:
                            dst.sendall(data)
                        except OSError:
                            self.closed_by = "unit" if what == "guest" else "guest"
                            self.closed_at = now
                            return
        finally:
            for s in (guest, unit):
                if s is not None:
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    s.close()
            sel.close()

    def stop(self):
        if self._stopped:
            return
        self._stopped = True
        try:
            os.write(self._stop_w, b"x")
        except OSError:
            pass
        self._thread.join(timeout=5)
        self._server.close()
        os.close(self._stop_r)
        os.close(self._stop_w)

    def bytes_to_unit(self):
        return b"".join(d for _, direction, d in self.records if direction == "to_unit")

    def first(self, direction):
        return next((t for t, d, _ in self.records if d == direction), None)


# ---- what the emulated chip was told ------------------------------------------

# FTDI vendor requests (host to device) as QEMU's usb-serial traces them:
# "got control 0x40RR, value 0xVVVV".
FTDI_REQUESTS = {0x00: "reset", 0x01: "modem_ctrl", 0x02: "flow_ctrl", 0x03: "baud",
                 0x04: "data", 0x06: "event_char", 0x07: "error_char", 0x09: "latency"}


class TraceEvent:
    def __init__(self, t, kind, value, text):
        self.t, self.kind, self.value, self.text = t, kind, value, text

    def __repr__(self):
        return "%s(%s)" % (self.kind, self.text)


def describe_modem_ctrl(value):
    parts = []
    if value & 0x100:
        parts.append("DTR=%d" % (value & 1))
    if value & 0x200:
        parts.append("RTS=%d" % ((value >> 1) & 1))
    return " ".join(parts) or "none"


def parse_trace(path):
    """Events of the trace log, each with its time (seconds, the clock of
    time.time(), as QEMU's timestamps are gettimeofday)."""
    events = []
    line_re = re.compile(r"^(?:\d+@)?(\d+)\.(\d+):(usb_serial_\w+) (.*)$")
    try:
        lines = open(path, errors="replace").read().splitlines()
    except OSError:
        return events
    for line in lines:
        m = line_re.match(line)
        if not m:
            continue
        t = int(m.group(1)) + int(m.group(2)) / 1e6
        name, rest = m.group(3), m.group(4)
        if name == "usb_serial_handle_control":
            c = re.search(r"control 0x([0-9a-f]+), value 0x([0-9a-f]+)", rest)
            if not c:
                continue
            request, value = int(c.group(1), 16), int(c.group(2), 16)
            if request >> 8 != 0x40:
                continue
            kind = FTDI_REQUESTS.get(request & 0xFF, "request_0x%02x" % (request & 0xFF))
            text = "0x%04x" % value
            if kind == "reset":
                # SIO reset, or a purge of the chip's receive (1) or transmit (2) buffer.
                kind = {0: "sio_reset", 1: "purge_rx", 2: "purge_tx"}.get(value, "reset")
            if kind == "modem_ctrl":
                text = describe_modem_ctrl(value)
            elif kind == "latency":
                text = str(value)
            events.append(TraceEvent(t, kind, value, text))
        elif name == "usb_serial_set_baud":
            b = re.search(r"baud rate (\d+)", rest)
            if b:
                events.append(TraceEvent(t, "baud_rate", int(b.group(1)), b.group(1)))
        elif name == "usb_serial_set_data":
            d = re.search(r"parity (\S), data bits (\d+), stop bits (\d+)", rest)
            if d:
                fmt = "%s%s%s" % (d.group(2), d.group(1), d.group(3))
                events.append(TraceEvent(t, "format", fmt, fmt))
        elif name == "usb_serial_reset":
            events.append(TraceEvent(t, "chip_reset", 0, ""))
        else:
            events.append(TraceEvent(t, name[len("usb_serial_"):], 0, rest))
    return events


# ---- QEMU's monitor and adapters plugged in while the guest runs -------------------

class HotplugError(Exception):
    """A step of a hot-plug script that did not happen in time, or that QEMU
    refused."""


class Monitor:
    """A QMP client on QEMU's monitor socket. Only the hot-plug script's
    thread uses it; every read is bounded by a deadline."""

    def __init__(self, path, deadline):
        self.events = []
        self._buf = b""
        self._sock = None
        while self._sock is None:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                self._sock = s
            except OSError:
                s.close()
                if time.time() >= deadline:
                    raise HotplugError("QEMU's monitor did not open at %s" % path)
                time.sleep(0.05)
        self._sock.settimeout(0.2)
        greeting = self._message(deadline)
        if "QMP" not in greeting:
            raise HotplugError("not a QMP greeting: %r" % greeting)
        self.execute("qmp_capabilities", deadline=deadline)

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def _message(self, deadline):
        while b"\n" not in self._buf:
            if time.time() >= deadline:
                raise HotplugError("QEMU's monitor did not answer in time")
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise HotplugError("QEMU's monitor closed")
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        try:
            return json.loads(line)
        except ValueError:
            raise HotplugError("not QMP: %r" % line[:200])

    def execute(self, command, arguments=None, deadline=None):
        deadline = deadline or time.time() + 10
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self._sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._message(deadline)
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise HotplugError("%s refused: %s" % (command, reply["error"].get("desc", reply["error"])))
            elif "return" in reply:
                return reply["return"]

    def wait_event(self, name, device, deadline):
        while True:
            for e in self.events:
                if e.get("event") == name and e.get("data", {}).get("device") == device:
                    self.events.remove(e)
                    return e
            reply = self._message(deadline)
            if "event" in reply:
                self.events.append(reply)


class Adapter:
    """An emulated adapter plugged in by a hot-plug script: its chip on the
    guest's xHCI bus, its line (a tap) and the host end with the unit."""

    def __init__(self, number, serial):
        self.number = number
        self.serial = serial
        self.device = "adapter%d" % number
        self.chardev = "line%d" % number
        self.tap = None
        self.unit = None
        self.plugged_at = self.pulled_at = None
        self.unit_rc = None
        self.unit_output = ""
        self.unit_summary = {}

    def bytes_to_unit(self):
        return len(self.tap.bytes_to_unit()) if self.tap is not None else 0


class Hotplug:
    """What a hot-plug script works with: the guest's live lines, the
    monitor, the host ends and the guest's console input. Every wait has a
    limit; a step that fails raises HotplugError."""

    PORT = "1"      # the xHCI root port every adapter is plugged into

    def __init__(self, stage, scenario, result, qemu, monitor, sockdir, wd, deadline):
        self.stage, self.scenario, self.result = stage, scenario, result
        self.qemu, self.monitor = qemu, monitor
        self.sockdir, self.wd, self.deadline = sockdir, wd, deadline
        self._seen = {}     # run name -> live lines already matched

    def _limit(self, timeout):
        return min(self.deadline, time.time() + timeout)

    def wait_for(self, what, test, timeout):
        limit = self._limit(timeout)
        while True:
            value = test()
            if value:
                return value
            if time.time() >= limit or self.qemu.poll() is not None:
                raise HotplugError("%s: not within %.0f s" % (what, timeout))
            time.sleep(0.05)

    def wait_line(self, run, pattern, timeout):
        """The next live line of `run` (after the one matched last) that
        matches the regular expression; returns (host time, text)."""
        rx = re.compile(pattern)

        def find():
            lines = self.result.live.get(run, [])
            for k in range(self._seen.get(run, 0), len(lines)):
                if rx.search(lines[k][1]):
                    self._seen[run] = k + 1
                    return lines[k]
            return None
        return self.wait_for("no line %r from %s" % (pattern, run), find, timeout)

    def type(self, text):
        """Types text on the guest's console."""
        try:
            self.qemu.stdin.write(text.encode())
            self.qemu.stdin.flush()
        except (OSError, ValueError):
            raise HotplugError("the guest's console takes no input")

    def plug(self, serial, timeout=10):
        """A new adapter with its own unit, plugged into the xHCI port."""
        adapter = Adapter(len(self.result.adapters) + 1, serial)
        self.result.adapters.append(adapter)
        limit = self._limit(timeout)
        line_sock = os.path.join(self.sockdir, "line%d" % adapter.number)
        unit_sock = os.path.join(self.sockdir, "unit%d" % adapter.number)
        if self.scenario.host is not None:
            adapter.unit = self.stage.start_unit(self.scenario, unit_sock, self.wd, "unit%d-" % adapter.number)
            first = self.stage.wait_listening(adapter.unit, unit_sock, limit)
            adapter.unit_output = first
            if first.split("\n", 1)[0].strip() != "listening " + unit_sock:
                raise HotplugError("host end %d did not start: %r" % (adapter.number, first[:300]))
        adapter.tap = Tap(line_sock, unit_sock if adapter.unit is not None else None)
        self.monitor.execute("chardev-add", {
            "id": adapter.chardev,
            "backend": {"type": "socket", "data": {"addr": {"type": "unix", "data": {"path": line_sock}},
                                                   "server": False}}}, limit)
        self.monitor.execute("device_add", {"driver": "usb-serial", "id": adapter.device, "bus": "xhci.0",
                                            "port": self.PORT, "chardev": adapter.chardev,
                                            "serial": serial}, limit)
        adapter.plugged_at = time.time()
        return adapter

    def pull(self, adapter, timeout=10):
        """Pulls the adapter out; its line closes, and its host end sums up."""
        limit = self._limit(timeout)
        self.monitor.execute("device_del", {"id": adapter.device}, limit)
        adapter.pulled_at = time.time()
        self.monitor.wait_event("DEVICE_DELETED", adapter.device, limit)
        self.monitor.execute("chardev-remove", {"id": adapter.chardev}, limit)
        self.stage.end_adapter(adapter)


# ---- one guest run --------------------------------------------------------------

class Run:
    """One command the guest ran through stage_run."""

    def __init__(self, name):
        self.name = name
        self.begin_ms = self.end_ms = None
        self.host_begin = self.host_end = None
        self.rc = None
        self.chunks = []

    @property
    def output(self):
        try:
            return base64.b64decode("".join(self.chunks)).decode(errors="replace")
        except ValueError:
            return "<undecodable output>"

    @property
    def seconds(self):
        if self.begin_ms is None or self.end_ms is None:
            return None
        return (self.end_ms - self.begin_ms) / 1000.0


class Result:
    def __init__(self, scenario):
        self.scenario = scenario
        self.marks = {}          # name -> (host time, guest uptime ms, text)
        self.facts = {}
        self.runs = {}
        self.files = {}          # name -> base64 chunks (guest files sent with stage_emit file)
        self.console = []        # (host time, line) of every console line
        self.live = {}           # run name -> [(host time, text)]: lines of stage_run_live as they came
        self.adapters = []       # the adapters a hot-plug script plugged in (Adapter), in order
        self.trace = []
        self.tap = None
        self.unit_rc = None
        self.unit_output = ""
        self.unit_summary = {}
        self.qemu_rc = None
        self.started = None
        self.finished = None
        self.timed_out = False
        self.errors = []

    def mark_time(self, name):
        m = self.marks.get(name)
        return None if m is None else m[0] - self.started

    def run(self, name):
        return self.runs.get(name) or Run(name)

    @property
    def total(self):
        if self.started is None:
            return 0.0
        return (self.finished or time.time()) - self.started

    def file(self, name):
        try:
            return base64.b64decode("".join(self.files.get(name, []))).decode(errors="replace")
        except ValueError:
            return ""

    def chip_events(self, run_name):
        """What the chip was told while a run ran: the trace events between the
        marks that stage_run puts before and after it (see guest/lib.sh)."""
        order = sorted((r for r in self.runs.values() if r.begin_ms is not None), key=lambda r: r.begin_ms)
        names = [r.name for r in order]
        if run_name not in names:
            return []
        marks = [i for i, e in enumerate(self.trace) if e.kind == "event_char"]
        k = names.index(run_name)
        if len(marks) <= 2 * k:
            return []
        start = marks[2 * k] + 1
        end = marks[2 * k + 1] if len(marks) > 2 * k + 1 else len(self.trace)
        return self.trace[start:end]


def _handle_console_line(result, t, line):
    result.console.append((t, line))
    if not line.startswith("@@stage "):
        return
    if line.startswith("@@stage line "):
        parts = line.split(" ", 3)
        result.live.setdefault(parts[2], []).append((t, parts[3] if len(parts) > 3 else ""))
        return
    parts = line.split(" ", 4)
    kind = parts[1] if len(parts) > 1 else ""
    try:
        if kind == "mark":
            result.marks.setdefault(parts[2], (t, int(parts[3]), parts[4] if len(parts) > 4 else ""))
        elif kind == "fact":
            key, _, value = line[len("@@stage fact "):].partition(" ")
            result.facts[key] = value
        elif kind == "begin":
            run = result.runs.setdefault(parts[2], Run(parts[2]))
            run.begin_ms, run.host_begin = int(parts[3]), t
        elif kind == "end":
            run = result.runs.setdefault(parts[2], Run(parts[2]))
            run.end_ms, run.host_end, run.rc = int(parts[3]), t, int(parts[4])
        elif kind == "data":
            result.runs.setdefault(parts[2], Run(parts[2])).chunks.append(parts[3] if len(parts) > 3 else "")
        elif kind == "file":
            result.files.setdefault(parts[2], []).append(parts[3] if len(parts) > 3 else "")
    except (IndexError, ValueError):
        result.errors.append("bad stage line: %r" % line)


class Stage:
    def __init__(self, args):
        self.args = args
        self.cache = os.path.abspath(args.cache)
        self.work = os.path.abspath(args.work)
        os.makedirs(self.work, exist_ok=True)
        self.settings = self._build_settings()
        self.adapter_serial = ADAPTER_SERIAL
        self._base = None

    def _build_settings(self):
        """Texts the programme was built with (for the golden console files)."""
        settings = {"TARVO_SDK_URL": "https://sdk.tarvo.example/",
                    "TARVO_FIRMWARE_VERSION": "Tarvo standard firmware version 609"}
        if self.args.build_dir:
            try:
                for line in open(os.path.join(self.args.build_dir, "CMakeCache.txt")):
                    key, _, rest = line.partition(":")
                    if key in settings and "=" in rest:
                        settings[key] = rest.split("=", 1)[1].rstrip("\n")
            except OSError:
                pass
        return settings

    def expected_console(self, name):
        text = open(os.path.join(SOURCE, "tests", "app", "expected", name)).read()
        return text.replace("@SDK_URL@", self.settings["TARVO_SDK_URL"]).replace(
            "@VERSION@", self.settings["TARVO_FIRMWARE_VERSION"])

    def expand(self, text, work=""):
        """{source}: the source tree; {bin}: the folder of the programme under
        test (where the stage's build puts its other programmes too); {work}:
        the scenario's log folder; {tarball}: the package given with
        --tarball."""
        return text.format(source=SOURCE, bin=os.path.dirname(os.path.abspath(self.args.flash)), work=work,
                           tarball=os.path.abspath(self.args.tarball) if self.args.tarball else "")

    # -- the guest's initramfs: one common part, one per scenario -------------

    def base_archive(self):
        if self._base is None:
            a = guest_image.Archive()
            for d in ("bin", "dev", "etc", "proc", "sys", "tmp", "root", "home", "stage/modules"):
                a.directory(d)
            a.host_file("bin/busybox", os.path.join(self.cache, "busybox"), 0o755)
            a.host_file("init", os.path.join(HERE, "guest", "init"), 0o755)
            a.host_file("stage/lib.sh", os.path.join(HERE, "guest", "lib.sh"), 0o644)
            a.char_device("dev/console", 5, 1)
            modules = os.path.join(self.cache, "modules")
            for f in sorted(os.listdir(modules)):
                a.host_file("stage/modules/" + f, os.path.join(modules, f), 0o644)
            # Users: root; tech, who may use serial ports (dialout); guest, who may not.
            a.file("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                 "tech:x:1000:1000:tech:/home:/bin/sh\n"
                                 "guest:x:1001:1001:guest:/home:/bin/sh\n")
            a.file("etc/group", "root:x:0:\ndialout:x:20:tech\ntech:x:1000:\nguest:x:1001:\n")
            a.file("etc/shadow", "root:*:1::::::\ntech:*:1::::::\nguest:*:1::::::\n", 0o600)
            a.host_file("bin/tarvo-flash", self.args.flash, 0o755)
            self._base = a.data()
        return self._base

    def scenario_archive(self, scenario, wd):
        a = guest_image.Archive()
        a.file("stage/scenario.sh", scenario.guest, 0o644)
        if scenario.hotplug is not None:
            a.file("stage/adapter-later", "", 0o644)
        for guest_path, host_path in scenario.files.items():
            a.host_file(guest_path, self.expand(host_path, wd), 0o755)
        return a.data()

    # -- one scenario ------------------------------------------------------------

    def run_scenario(self, scenario):
        result = Result(scenario)
        wd = os.path.join(self.work, scenario.name)
        os.makedirs(wd, exist_ok=True)
        for f in os.listdir(wd):
            os.remove(os.path.join(wd, f))
        # Files the scenario has the stage make, in its log folder ({work}).
        for name, data in scenario.made.items():
            with open(os.path.join(wd, name), "wb") as f:
                f.write(data)
        if not self.args.tarball and any("{tarball}" in v for v in scenario.files.values()):
            result.errors.append("this scenario needs the tarball (--tarball)")
            return result
        hotplug = scenario.hotplug is not None
        sockdir = tempfile.mkdtemp(prefix="tarvo-qemu-")
        _temp_dirs.add(sockdir)
        line_sock = os.path.join(sockdir, "line")
        unit_sock = os.path.join(sockdir, "unit")
        monitor_sock = os.path.join(sockdir, "monitor")
        initrd = os.path.join(wd, "initrd.cpio")
        with open(initrd, "wb") as f:
            f.write(self.base_archive())
            f.write(self.scenario_archive(scenario, wd))
        trace_log = os.path.join(wd, "trace.log")
        unit = qemu = tap = script = None
        deadline = time.time() + (scenario.timeout or self.args.timeout)
        try:
            # The host end first: it must be listening before the chip connects.
            # With a hot-plug script, each adapter it plugs in brings its own.
            if scenario.host is not None and not hotplug:
                unit = self.start_unit(scenario, unit_sock, wd)
                if not self._wait_listening(unit, unit_sock, deadline, result):
                    return result
            if not hotplug:
                tap = Tap(line_sock, unit_sock if unit is not None else None)
                result.tap = tap

            argv = [QEMU, "-machine", "pc,accel=tcg", "-m", "256", "-smp", "1",
                    "-bios", QBOOT, "-kernel", os.path.join(self.cache, "vmlinux"),
                    "-initrd", initrd,
                    "-append", KERNEL_ARGS + " " + scenario.kernel_args,
                    "-display", "none", "-monitor", "none", "-no-reboot", "-nic", "none",
                    "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
                    "-device", "qemu-xhci,id=xhci"]
            if hotplug:
                argv += ["-qmp", "unix:%s,server=on,wait=off" % monitor_sock]
            else:
                argv += ["-chardev", "socket,id=line,path=" + line_sock,
                         "-device", "usb-serial,bus=xhci.0,chardev=line,serial=" + ADAPTER_SERIAL]
            argv += ["-msg", "timestamp=on", "-D", trace_log, "-trace", "usb_serial_*"]
            result.started = time.time()
            with open(os.path.join(wd, "qemu-stderr.txt"), "wb") as qemu_err:
                qemu = start_child(argv, stdin=subprocess.PIPE if hotplug else subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=qemu_err)
            reader = threading.Thread(target=self._read_console,
                                      args=(qemu, result, os.path.join(wd, "console.txt")), daemon=True)
            reader.start()
            if hotplug:
                script = threading.Thread(target=self._hotplug, args=(scenario, result, qemu, monitor_sock,
                                                                      sockdir, wd, deadline), daemon=True)
                script.start()
            while qemu.poll() is None and time.time() < deadline:
                try:
                    qemu.wait(timeout=0.1)
                except subprocess.TimeoutExpired:
                    pass
            if qemu.poll() is None:
                result.timed_out = True
                stop_child(qemu)
            result.finished = time.time()
            result.qemu_rc = qemu.returncode
            reader.join(timeout=5)
            stop_child(qemu)
            if script is not None:
                # Its waits end with the guest; a step in QEMU's monitor ends
                # when the socket closes.
                script.join(timeout=15)
        finally:
            self._finish(result, unit, qemu, tap, sockdir)
        result.trace = parse_trace(trace_log)
        if result.qemu_rc not in (None, 0) and not result.timed_out:
            err = open(os.path.join(wd, "qemu-stderr.txt"), errors="replace").read().strip()
            result.errors.append("QEMU ended with %s: %s" % (result.qemu_rc, err[-300:]))
        for t in [tap] + [a.tap for a in result.adapters]:
            if t is not None and t.error:
                result.errors.append(t.error)
        write_logs(result, wd)
        return result

    def _hotplug(self, scenario, result, qemu, monitor_sock, sockdir, wd, deadline):
        """The scenario's hot-plug script, beside the guest. When a step
        fails, the failure is noted and "q" typed, so that a station in the
        guest ends its session and the guest its scenario."""
        monitor = None
        try:
            monitor = Monitor(monitor_sock, min(deadline, time.time() + 10))
            scenario.hotplug(Hotplug(self, scenario, result, qemu, monitor, sockdir, wd, deadline))
        except HotplugError as e:
            result.errors.append("hot-plug: %s" % e)
            try:
                qemu.stdin.write(b"q\n")
                qemu.stdin.flush()
            except (OSError, ValueError):
                pass
        except Exception as e:  # a fault of the script itself: reported, never a hang
            result.errors.append("hot-plug script failed: %r" % e)
        finally:
            if monitor is not None:
                monitor.close()

    def start_unit(self, scenario, sock, wd, prefix=""):
        """A host end listening at sock, its transcript and flash in wd (their
        names after prefix)."""
        argv = [self.args.unit, "--listen", sock,
                "--transcript", os.path.join(wd, prefix + "unit-transcript.txt"),
                "--flash-out", os.path.join(wd, prefix + "unit-flash.bin")]
        argv += [self.expand(a, wd) for a in scenario.host]
        # The unit's scenario is the one given here, never one left in the
        # environment.
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARVO_SIM_")}
        return start_child(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, env=env)

    def wait_listening(self, unit, path, limit):
        """The host end's output up to its first line end ("listening PATH"),
        read until then or the limit, whichever comes first."""
        out = b""
        sel = selectors.DefaultSelector()
        sel.register(unit.stdout, selectors.EVENT_READ)
        while b"\n" not in out and time.time() < limit:
            exited = unit.poll() is not None
            if sel.select(timeout=0 if exited else 0.1):
                chunk = os.read(unit.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
            elif exited:
                break
        sel.close()
        return out.decode(errors="replace")

    def _wait_listening(self, unit, path, deadline, result):
        """Reads the host end's first line, bounded in time."""
        out = self.wait_listening(unit, path, min(deadline, time.time() + 10))
        result.unit_output = out
        if out.split("\n", 1)[0].strip() != "listening " + path:
            result.errors.append("host end did not start: %r" % out[:300])
            return False
        return True

    def _read_console(self, qemu, result, path):
        with open(path, "wb") as log:
            buf = b""
            while True:
                chunk = os.read(qemu.stdout.fileno(), 65536)
                if not chunk:
                    break
                log.write(chunk)
                now = time.time()
                buf += chunk
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    _handle_console_line(result, now, line.decode(errors="replace").rstrip("\r"))
            if buf:
                _handle_console_line(result, time.time(), buf.decode(errors="replace").rstrip("\r"))

    @staticmethod
    def collect_unit(unit):
        """The exit status, the rest of the output and the summary of a host
        end whose line has closed (it sums up and ends by itself), and an
        error when it did not end."""
        error = None
        try:
            rest, _ = unit.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            stop_child(unit)
            rest = unit.stdout.read() if unit.stdout else b""
            error = "host end did not end after the line closed"
        stop_child(unit)
        return unit.returncode, (rest or b"").decode(errors="replace"), error

    @staticmethod
    def unit_summary(output):
        for line in output.splitlines():
            if line.startswith("summary "):
                return dict(item.split("=", 1) for item in line.split()[1:] if "=" in item)
        return {}

    def end_adapter(self, adapter):
        """After its line closed: the tap stopped, the host end's summary."""
        if adapter.tap is not None:
            adapter.tap.stop()
        if adapter.unit is not None and adapter.unit_rc is None:
            rc, rest, error = self.collect_unit(adapter.unit)
            adapter.unit_rc = rc
            adapter.unit_output += rest
            adapter.unit_summary = self.unit_summary(adapter.unit_output)
            if error:
                adapter.unit_output += "(%s)\n" % error

    def _finish(self, result, unit, qemu, tap, sockdir):
        if qemu is not None:
            stop_child(qemu)
        if tap is not None:
            tap.stop()
        if unit is not None and result.unit_rc is None:
            rc, rest, error = self.collect_unit(unit)
            if error:
                result.errors.append(error)
            result.unit_rc = rc
            result.unit_output += rest
            result.unit_summary = self.unit_summary(result.unit_output)
        for adapter in result.adapters:
            self.end_adapter(adapter)
        remove_temp_dir(sockdir)
        if result.finished is None and result.started is not None:
            result.finished = time.time()
        return result


# ---- logs and report -----------------------------------------------------------------

def _since(t, t0):
    return "-" if t is None else "%.4f s" % (t - t0)


def write_line_log(path, tap, t0):
    with open(path, "w") as f:
        if tap is not None:
            for t, direction, data in tap.records:
                head = " ".join("%02X" % b for b in data[:24])
                f.write("%9.4f %-8s %5d  %s%s\n" % (t - t0, direction, len(data), head,
                                                     " .." if len(data) > 24 else ""))
            if tap.closed_by:
                f.write("%9.4f closed by the %s\n" % (tap.closed_at - t0, tap.closed_by))


def write_logs(result, wd):
    """chip.txt: what the emulated chip was told; line.txt: every chunk that
    crossed the line; unit.txt: the host end's output; dmesg.txt: the guest
    kernel's USB and serial messages. Times are seconds since QEMU started.
    With adapters plugged in by a hot-plug script: lineN.txt and unitN.txt
    for the N-th (and unitN-unit-transcript.txt, unitN-unit-flash.bin)."""
    t0 = result.started or 0.0
    with open(os.path.join(wd, "chip.txt"), "w") as f:
        for e in result.trace:
            f.write("%9.4f %-16s %s\n" % (e.t - t0, e.kind, e.text))
    if result.adapters:
        for adapter in result.adapters:
            write_line_log(os.path.join(wd, "line%d.txt" % adapter.number), adapter.tap, t0)
            with open(os.path.join(wd, "unit%d.txt" % adapter.number), "w") as f:
                f.write("adapter %s %s: plugged in at %s, pulled out at %s\n" % (
                    adapter.device, adapter.serial, _since(adapter.plugged_at, t0), _since(adapter.pulled_at, t0)))
                f.write(adapter.unit_output)
                f.write("exit %s\n" % adapter.unit_rc)
    else:
        write_line_log(os.path.join(wd, "line.txt"), result.tap, t0)
        with open(os.path.join(wd, "unit.txt"), "w") as f:
            f.write(result.unit_output)
            f.write("exit %s\n" % result.unit_rc)
    with open(os.path.join(wd, "dmesg.txt"), "w") as f:
        f.write(result.file("dmesg"))
    for name, run in result.runs.items():
        with open(os.path.join(wd, "run-%s.txt" % name), "w") as f:
            f.write(run.output)
            f.write("\n--- exit %s, %s s\n" % (run.rc, run.seconds))


def timing_row(result, main_run):
    run = result.run(main_run) if main_run else None
    shell = result.marks.get("shell")
    return {
        "boot": result.mark_time("shell"),
        "kernel": shell[1] / 1000.0 if shell else None,
        "node": result.mark_time("node"),
        "run": run.seconds if run else None,
        "total": result.total,
    }



def fmt_s(value):
    return "-" if value is None else "%.2f" % value


def main(argv):
    p = argparse.ArgumentParser(description="QEMU stage: programmes against the emulated FTDI chip")
    p.add_argument("--cache", help="guest cache made by fetch-guest.sh")
    p.add_argument("--flash", help="the statically linked tarvo-flash")
    p.add_argument("--unit", help="the host end, tarvo-unit")
    p.add_argument("--tarball", help="the Linux tarball, tarvo-flash-VERSION-linux-x86_64.tar.gz")
    p.add_argument("--build-dir", help="build directory of --flash (for its build settings)")
    p.add_argument("--work", default=None, help="where each scenario leaves its logs")
    p.add_argument("--only", default="", help="comma-separated scenario names")
    p.add_argument("--timeout", type=float, default=60.0, help="seconds per scenario (default 60)")
    p.add_argument("--list", action="store_true", help="list the scenarios and exit")
    args = p.parse_args(argv)

    import scenarios
    chosen = scenarios.SCENARIOS
    if args.only:
        names = set(args.only.split(","))
        unknown = names - {s.name for s in chosen}
        if unknown:
            p.error("unknown scenario(s): " + ", ".join(sorted(unknown)))
        chosen = [s for s in chosen if s.name in names]
    if args.list:
        for s in chosen:
            print("%-16s %s" % (s.name, s.about))
        return 0
    for needed in ("cache", "flash", "unit"):
        if getattr(args, needed) is None:
            p.error("--%s is required" % needed)
    if args.work is None:
        args.work = os.path.join(os.path.dirname(os.path.abspath(args.cache)), "stage-work")

    signal.signal(signal.SIGTERM, _on_signal)
    signal.signal(signal.SIGINT, _on_signal)
    signal.signal(signal.SIGHUP, _on_signal)
    stage = Stage(args)
    passed = failed = 0
    rows = []
    try:
        for scenario in chosen:
            result = stage.run_scenario(scenario)
            failures, facts = scenario.evaluate(result, stage)
            ok = not failures
            passed += ok
            failed += not ok
            t = timing_row(result, scenario.main_run)
            timing = "shell %ss node %ss run %ss" % (fmt_s(t["boot"]), fmt_s(t["node"]), fmt_s(t["run"]))
            print("%-16s %s %5.1fs  %s; %s%s" % (
                scenario.name, "PASS" if ok else "FAIL", result.total, timing, "; ".join(facts),
                "" if ok else " | FAILED: " + "; ".join(failures)), flush=True)
            rows.append((scenario.name, ok, t))
    finally:
        stop_all_children()
    with open(os.path.join(args.work, "timings.txt"), "w") as f:
        f.write("| scenario | result | boot to shell (s) | kernel uptime at shell (s) | node appears (s) "
                "| run (s) | total (s) |\n|---|---|---|---|---|---|---|\n")
        for name, ok, t in rows:
            f.write("| %s | %s | %s | %s | %s | %s | %s |\n" % (
                name, "PASS" if ok else "FAIL", fmt_s(t["boot"]), fmt_s(t["kernel"]), fmt_s(t["node"]),
                fmt_s(t["run"]), fmt_s(t["total"])))
    print("%d passed, %d failed" % (passed, failed))
    print("logs and timings: %s" % args.work)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
