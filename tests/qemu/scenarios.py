"""The scenarios of the QEMU stage.

A scenario is what the guest runs (shell lines; the functions of guest/lib.sh
are there: stage_run, stage_fact, stage_port_facts, ...), what the host end
is given (tarvo-unit's arguments after --listen/--transcript, which the stage
adds; None: nothing behind the line), extra files for the guest (guest path ->
host path, e.g. another static test programme), files the stage makes in the
scenario's log directory first (name -> bytes), and a check: a function of
the `Result` (see stage.py) that returns the failures found and the facts
worth a line in the report. A new scenario is one more `Scenario(...)` in
SCENARIOS; `{source}` and `{work}` in host arguments and file paths stand for
the source tree and the scenario's log directory, `{bin}` for the folder of
the programme under test (where run-stage.sh also builds the guest's probes),
`{tarball}` for the Linux tarball (stage.py --tarball).
"""
import json
import os
import random
import re
import zlib

BLOCKS = 981
PACKET = 68
RAW_COMMAND = 7
HAMMING_FRAME = 22
SUCCESS_LINE = "Device is flashed successfully."


class Scenario:
    def __init__(self, name, about, guest, host=None, check=None, files=None, made=None, timeout=None,
                 main_run="flash", kernel_args="", hotplug=None):
        self.name = name
        self.about = about
        self.guest = guest
        self.host = host
        self.check = check
        self.files = files or {}
        self.made = made or {}
        self.timeout = timeout
        self.main_run = main_run
        self.kernel_args = kernel_args
        # A hot-plug script (a function of stage.Hotplug): the guest starts
        # without the adapter, and the script plugs adapters in and pulls
        # them out through QEMU's monitor; each has a host end of its own,
        # given `host`.
        self.hotplug = hotplug

    def evaluate(self, result, stage):
        failures, facts = [], []
        if result.timed_out:
            failures.append("timed out")
        failures += result.errors
        if result.started is None:  # the guest never started
            return failures or ["the guest never started"], facts
        if "node" not in result.marks and self.hotplug is None:
            failures.append("the adapter's port never appeared: %s" % (result.marks.get("error") or ("", "", "?"))[2])
        if self.main_run and self.main_run not in result.runs:
            failures.append("the guest never ran '%s'" % self.main_run)
        elif self.check is not None:
            f, x = self.check(result, stage)
            failures += f
            facts += x
        return failures, facts


# ---- what the checks look at ---------------------------------------------------------

def console_is(result, stage, golden, run="flash"):
    """The run's console text equals a golden file of the console tests. The
    guest's console shows standard error too: the operator's advice there is
    set aside (split_port_advice), as the golden files hold standard output."""
    got, _ = split_port_advice(result.run(run).output)
    want = stage.expected_console(golden)
    if got == want:
        return []
    got_lines, want_lines = got.splitlines(), want.splitlines()
    for i in range(max(len(got_lines), len(want_lines))):
        g = got_lines[i] if i < len(got_lines) else "<end>"
        w = want_lines[i] if i < len(want_lines) else "<end>"
        if g != w:
            return ["console differs from %s at line %d: %r, expected %r" % (golden, i + 1, g, w)]
    return ["console differs from %s (line ends or trailing text)" % golden]


def outcome_line(result, run="flash"):
    """The line that tells the outcome: the success line or the status message."""
    lines = result.run(run).output.splitlines()
    for i, line in enumerate(lines):
        if line == SUCCESS_LINE:
            return line
        if line.startswith("ProgramStart : ") or line.startswith("open() : ") or line.startswith("LoadData() : "):
            # The line before holds the engine's text behind the progress bar.
            before = re.sub(r"^\[#*", "", lines[i - 1]) if i > 0 and line.startswith("ProgramStart") else ""
            return (before + " / " if before else "") + line
    return "<no outcome line>"


def progress_marks(result, run="flash"):
    """Number of '#' in the progress bar: the line under the ruler."""
    lines = result.run(run).output.splitlines()
    for i, line in enumerate(lines[:-1]):
        if line.startswith("[0---"):
            return lines[i + 1].count("#")
    return 0


def chip_config_at_first_byte(result, run="flash"):
    """The chip's settings when the first byte of the run reached the line:
    the last baud, data format, flow control and latency written before it,
    and every modem-control write of the run with its time after the open."""
    events = result.chip_events(run)
    first = result.tap.first("to_unit") if result.tap else None
    config = {}
    for e in events:
        if first is not None and e.t > first:
            break
        if e.kind in ("baud", "baud_rate", "format", "flow_ctrl", "latency"):
            config[e.kind] = e
    open_t = next((e.t for e in events if e.kind == "sio_reset"), events[0].t if events else None)
    modem = ["%s@%+.0fms" % (e.text, (e.t - open_t) * 1000) for e in events if e.kind == "modem_ctrl"]
    latencies = [e.text for e in events if e.kind == "latency"]
    return config, modem, latencies, events


def healthy_config_checks(result, expect_latency):
    failures, facts = [], []
    config, modem, latencies, events = chip_config_at_first_byte(result)
    if result.tap is None or result.tap.first("to_unit") is None:
        return ["no byte reached the unit"], facts
    baud = config.get("baud_rate")
    divisor = config.get("baud")
    fmt = config.get("format")
    latency = config.get("latency")
    if baud is None or baud.value != 250000:
        failures.append("baud at the first byte: %s, expected 250000" % (baud.text if baud else "never set"))
    # 250000 on an FT232B: 3 MHz / 12, divisor value 0x000c (no fractional part).
    if divisor is None or divisor.value != 0x000C:
        failures.append("baud divisor at the first byte: %s, expected 0x000c" % (divisor.text if divisor else "never set"))
    if fmt is None or fmt.value != "8N1":
        failures.append("data format at the first byte: %s, expected 8N1" % (fmt.text if fmt else "never set"))
    if latency is None or latency.value != expect_latency:
        failures.append("latency at the first byte: %s, expected %d" % (latency.text if latency else "never set",
                                                                         expect_latency))
    facts.append("chip at first byte: %s baud (divisor %s) %s latency %s" % (
        baud.text if baud else "?", divisor.text if divisor else "?", fmt.text if fmt else "?",
        latency.text if latency else "never written"))
    facts.append("latency writes: %s" % (", ".join(latencies) or "none"))
    facts.append("modem-control writes: %s" % (", ".join(modem) or "none"))
    counts = {}
    for e in events:
        if e.kind in ("sio_reset", "purge_rx", "purge_tx", "baud", "data", "flow_ctrl", "modem_ctrl", "latency"):
            counts[e.kind] = counts.get(e.kind, 0) + 1
    facts.append("chip requests in the run: %s" % " ".join("%s=%d" % kv for kv in sorted(counts.items())))
    return failures, facts


def unit_summary_checks(result, packets=None, resent=None, flash=None, rc=None):
    failures = []
    s = result.unit_summary
    if not s:
        return ["host end gave no summary (exit %s): %r" % (result.unit_rc, result.unit_output[-300:])]
    if packets is not None and s.get("packets") != str(packets):
        failures.append("unit received %s packets, expected %d" % (s.get("packets"), packets))
    if resent is not None and s.get("resent") != str(resent):
        failures.append("unit asked for %s resends, expected %d" % (s.get("resent"), resent))
    if flash is not None and s.get("flash") != flash:
        failures.append("unit flash %s, expected %s" % (s.get("flash"), flash))
    if rc is not None and result.unit_rc != rc:
        failures.append("host end exit %s, expected %d" % (result.unit_rc, rc))
    return failures


def summary_fact(result):
    s = result.unit_summary
    return "unit: packets=%s resent=%s flash=%s exit=%s" % (s.get("packets", "?"), s.get("resent", "?"),
                                                           s.get("flash", "?"), result.unit_rc)


def healthy_check(expect_latency):
    def check(result, stage):
        failures = console_is(result, stage, "success.txt")
        marks = progress_marks(result)
        if marks != 20:
            failures.append("%d '#' in the progress bar, expected 20" % marks)
        failures += unit_summary_checks(result, packets=BLOCKS, resent=0, flash="match", rc=0)
        f, facts = healthy_config_checks(result, expect_latency)
        failures += f
        facts = [outcome_line(result), "#=%d" % marks, summary_fact(result)] + facts
        facts.append("sysfs latency_timer after: %s" % result.facts.get("after.latency_timer", "?"))
        return failures, facts
    return check


def split_port_advice(text):
    """The console text without the operator's advice on standard error (a
    "tarvo-flash: " line and the indented lines after it), and that advice."""
    console, advice = [], []
    in_advice = False
    for line in text.splitlines(keepends=True):
        in_advice = line.startswith("tarvo-flash: ") or (in_advice and line.startswith("  "))
        (advice if in_advice else console).append(line)
    return "".join(console), "".join(advice)


def check_not_in_group(result, stage):
    run = result.run("flash")
    console, advice = split_port_advice(run.output)
    failures = []
    want = stage.expected_console("open_refused.txt")
    if console != want:
        failures.append("console (without the advice) differs from open_refused.txt: %r" % console)
    user = result.facts.get("user", "")
    name = re.sub(r"^uid=\d+\(([^)]*)\).*", r"\1", user)
    for needed in ("no permission to open /dev/ttyUSB0", "group dialout", "sudo usermod -aG dialout %s" % name):
        if needed not in advice:
            failures.append("the advice does not say %r: %r" % (needed, advice))
    if run.seconds is None or run.seconds > 3.0:
        failures.append("took %s s; a refused open should end at once" % run.seconds)
    sent = len(result.tap.bytes_to_unit()) if result.tap else 0
    if sent:
        failures.append("%d bytes reached the unit" % sent)
    events = result.chip_events("flash")
    if events:
        failures.append("the chip was told %d things: %s" % (len(events), events[:5]))
    return failures, [outcome_line(result), "user: %s" % result.facts.get("user", "?"),
                      "node: %s" % result.facts.get("before.node", "?")]


def check_unplug(result, stage):
    failures = []
    out = result.run("flash").output
    if SUCCESS_LINE in out:
        failures.append("a run that lost its adapter reported success")
    line = outcome_line(result)
    if not line.startswith("[") and "ProgramStart : " not in line:
        failures.append("no failure line: %r" % out[-200:])
    tap = result.tap
    run = result.run("flash")
    facts = [line]
    if tap is None or tap.closed_by != "unit":
        failures.append("the host end did not close the line")
    elif run.host_end is None:
        failures.append("the run never ended")
    else:
        after = run.host_end - tap.closed_at
        facts.append("run ended %.2fs after the line closed" % after)
        if after > 5.0:
            failures.append("the run ended %.1f s after the adapter was pulled" % after)
    facts.append(summary_fact(result))
    facts.append("node after: %s" % result.facts.get("after.node", "?"))
    return failures, facts


def check_silent(result, stage):
    failures = console_is(result, stage, "silent_unit.txt")
    _, advice = split_port_advice(result.run("flash").output)
    if "did not come into its bootloader" not in advice:
        failures.append("no advice for a unit that never answers: %r" % advice)
    sent = result.tap.bytes_to_unit() if result.tap else b""
    chunks = [(t, d) for t, direction, d in (result.tap.records if result.tap else []) if direction == "to_unit"]
    facts = [outcome_line(result)]
    if len(sent) != RAW_COMMAND + HAMMING_FRAME:
        failures.append("%d bytes reached the unit, expected the raw command and one frame (%d)" %
                        (len(sent), RAW_COMMAND + HAMMING_FRAME))
    # The frame's first byte is the frame start 0x81, after the raw command.
    t_raw = chunks[0][0] if chunks else None
    t_frame = None
    seen = 0
    for t, d in chunks:
        if seen >= RAW_COMMAND:
            t_frame = t
            break
        seen += len(d)
        if seen > RAW_COMMAND:
            t_frame = t
            break
    if t_raw is not None and t_frame is not None:
        gap = t_frame - t_raw
        facts.append("frame %.2fs after the raw command" % gap)
        if not 0.9 <= gap <= 1.6:
            failures.append("the Hamming frame came %.2f s after the raw command, expected about 1 s" % gap)
    else:
        failures.append("no Hamming frame after the raw command")
    if len(sent) > RAW_COMMAND and sent[RAW_COMMAND] != 0x81:
        failures.append("the frame does not start with 0x81: %02x" % sent[RAW_COMMAND])
    return failures, facts


def check_resend(result, stage):
    failures = console_is(result, stage, "success.txt")
    failures += unit_summary_checks(result, packets=BLOCKS + 1, resent=1, flash="match", rc=0)
    sent = len(result.tap.bytes_to_unit()) if result.tap else 0
    expected = RAW_COMMAND + (BLOCKS + 1) * PACKET
    if sent != expected:
        failures.append("%d bytes reached the unit, expected %d (one packet twice)" % (sent, expected))
    return failures, [outcome_line(result), summary_fact(result), "bytes to unit %d" % sent]


def check_baud_readback(result, stage):
    """Pairs each rate the probe asked for with what the kernel reported back
    (termios2) and the rate the chip was actually set to (QEMU's trace). The
    probe writes a trace mark before each rate."""
    lines = [l for l in result.run("probe").output.splitlines() if l.startswith("rate ")]
    marks = [i for i, e in enumerate(result.trace) if e.kind == "event_char"]
    failures, facts = [], []
    if len(lines) != len(BAUD_PROBE_RATES):
        return ["the probe reported %d of %d rates: %r" % (len(lines), len(BAUD_PROBE_RATES),
                                                          result.run("probe").output[-300:])], facts
    # marks: the stage's own before the run, one before each rate, one after
    # the last rate, the stage's own after the run.
    if len(marks) < len(lines) + 3:
        return ["only %d trace marks for %d rates" % (len(marks), len(lines))], facts
    chip_rate = None
    for k, line in enumerate(lines):
        segment = result.trace[marks[k + 1] + 1:marks[k + 2]]
        for e in segment:
            if e.kind == "baud_rate":
                chip_rate = e.value
        parts = line.split()
        requested, reported = int(parts[1]), int(parts[3])
        note = ""
        if chip_rate is not None and reported != chip_rate:
            note = " (kernel reports %d, chip runs at %d)" % (reported, chip_rate)
        facts.append("%d->%d chip %s%s" % (requested, reported, chip_rate, note if note else ""))
        if requested == 250000 and (reported != 250000 or chip_rate != 250000):
            failures.append("250000 baud: kernel reports %d, chip runs at %s" % (reported, chip_rate))
    return failures, facts


def check_driver_contract(result, stage):
    """The driver contract suite's table (tests/contract/): every clause held,
    differed by design or could not be shown here (with its reason); none
    failed, and the clauses that need only the adapter and the unit were
    shown, not skipped."""
    out = result.run("contract").output
    rows = [line.strip() for line in out.splitlines()
            if re.match(r"^  [A-Z][\w./]*\s{2,}(held|differs by design|cannot be shown here|FAILED)", line)]
    failures = []
    failed = [r.split()[0] for r in rows if r.split()[1:2] == ["FAILED"]]
    if failed:
        failures.append("clauses failed: %s" % ", ".join(failed))
    if not rows:
        failures.append("no table of clauses: %r" % out[-400:])
    for clause in CONTRACT_CLAUSES_SHOWN:
        row = next((r for r in rows if r.split()[0] == clause), "")
        if not row or "cannot be shown" in row:
            failures.append("%s was not shown: %s" % (clause, row or "missing"))
    if str(result.run("contract").rc) != "0" and not failures:
        failures.append("the suite ended with status %s" % result.run("contract").rc)
    facts = ["%d clauses: %d held, %d differ by design, %d cannot be shown here" % (
        len(rows), sum(1 for r in rows if re.search(r"\sheld$", r)),
        sum(1 for r in rows if "differs by design" in r), sum(1 for r in rows if "cannot be shown" in r))]
    facts += [" ".join(r.split()) for r in rows if not re.search(r"\sheld$", r)]
    return failures, facts


# Clauses the guest can always show: the listing, a read that times out, RTS
# after open and an unplug (the suite runs as root and unbinds the adapter).
CONTRACT_CLAUSES_SHOWN = ["ListCountsTheAttachedAdapters", "AReadThatTimesOutReturnsSuccessWithWhatItHas",
                          "RtsIsReleasedAfterEveryOpen", "EveryCallAfterAnUnplugFailsAtOnceAndCloseFreesTheHandle"]

# ---- the tarball's programme ----------------------------------------------------------
# The Linux tarball as a technician installs it (README: unpacked into
# /usr/local), in a guest whose root holds no C library: its programme is
# statically linked and must need nothing of the system. It carries the
# stand-in image, which it refuses, so the run flashes a release file named
# with --image: bytes made for the test (a fixed seed, so every run sends the
# same), which the unit takes as the image it expects.

TEST_IMAGE_BLOCKS = 384
TEST_IMAGE = random.Random(0x7A12).randbytes(TEST_IMAGE_BLOCKS * 64)
TARBALL_PROGRAMME = "/usr/local/bin/tarvo-flash"
# The README's removal of the tarball's files, without sudo and without the
# udev reload that follows it (the guest has neither).
TARBALL_REMOVAL = ("cd /usr/local && rm -f bin/tarvo-flash lib/udev/rules.d/60-tarvo-flash.rules "
                   "share/man/man1/tarvo-flash.1.gz share/bash-completion/completions/tarvo-flash "
                   "share/zsh/vendor-completions/_tarvo-flash share/fish/vendor_completions.d/tarvo-flash.fish "
                   "&& rm -rf share/doc/tarvo-flash")

TARBALL_GUEST = r"""stage_fact libraries "$(find / -xdev \( -name 'ld-linux*' -o -name 'libc.so*' -o -name 'libc-*' \
  -o -name 'libstdc++*' -o -name 'libgcc_s*' \) | tr '\n' ' ')"
mkdir -p /usr/local
tar -xzf /stage/tarvo-flash.tar.gz -C /usr/local --strip-components=1
stage_fact unpacked $?
(cd /usr/local && find . -type f | sed 's|^\./||' | sort) > /tmp/installed.txt
stage_emit file installed /tmp/installed.txt
stage_run version root %(programme)s --version
stage_run list root %(programme)s --list
stage_run builtin root %(programme)s --batch 5
stage_port_facts before
stage_run flash root %(programme)s --batch --image /stage/release.bin 5
stage_port_facts after
(%(removal)s)
stage_fact removed $?
find /usr/local -type f > /tmp/left.txt
stage_emit file left /tmp/left.txt
""" % {"programme": TARBALL_PROGRAMME, "removal": TARBALL_REMOVAL}


def check_tarball(result, stage):
    failures, facts = [], []
    libraries = result.facts.get("libraries", "?").strip()
    if libraries:
        failures.append("the guest's root holds C or C++ libraries: %s" % libraries)
    if result.facts.get("unpacked") != "0":
        failures.append("tar -xzf of the tarball into /usr/local failed (%s)" % result.facts.get("unpacked"))
    expected = sorted(open(stage.expand("{source}/packaging/expected/install.txt")).read().split())
    installed = result.file("installed").split()
    if installed != expected:
        failures.append("the tarball installed %s, expected packaging/expected/install.txt: %s" % (installed, expected))

    version = result.run("version")
    if version.rc != 0 or not re.search(r"^tarvo-flash \d+\.\d+\.\d+$", version.output, re.M):
        failures.append("--version: exit %s, %r" % (version.rc, version.output[:200]))
    listing = result.run("list")
    adapters = [line.split("\t") for line in listing.output.splitlines() if "\t" in line]
    if (listing.rc != 0 or len(adapters) != 1 or stage.adapter_serial not in adapters[0]
            or "/dev/ttyUSB0" not in adapters[0]):
        failures.append("--list: exit %s, %r" % (listing.rc, listing.output[:300]))
    builtin = result.run("builtin")
    if builtin.rc != 4 or "Refused: the image to flash is the stand-in image" not in builtin.output:
        failures.append("the built-in stand-in was not refused: exit %s, %r" % (builtin.rc, builtin.output[-300:]))

    flash = result.run("flash")
    out = flash.output
    banner = "*** Update firmware to : /stage/release.bin (%d bytes, CRC-32 %08X) ***" % (
        len(TEST_IMAGE), zlib.crc32(TEST_IMAGE))
    if banner not in out.splitlines():
        failures.append("no banner line %r" % banner)
    if flash.rc != 0 or SUCCESS_LINE not in out.splitlines():
        failures.append("the run did not flash the unit: exit %s, %r" % (flash.rc, out[-300:]))
    failures += unit_summary_checks(result, packets=TEST_IMAGE_BLOCKS, resent=0, flash="match", rc=0)
    # The refused run sent nothing: every byte on the line is the flashing run's.
    sent = len(result.tap.bytes_to_unit()) if result.tap else 0
    if sent != RAW_COMMAND + TEST_IMAGE_BLOCKS * PACKET:
        failures.append("%d bytes reached the unit, expected %d" % (sent, RAW_COMMAND + TEST_IMAGE_BLOCKS * PACKET))
    if result.facts.get("removed") != "0" or result.file("left").strip():
        failures.append("the removal line failed (%s) or left files: %r" % (result.facts.get("removed"),
                                                                           result.file("left")))
    facts.append("installed %d files, no C library in the guest" % len(installed))
    facts.append("--list: %s" % " ".join(adapters[0]) if adapters else "--list: nothing")
    facts.append("built-in stand-in: exit %s" % builtin.rc)
    facts.append(outcome_line(result))
    facts.append(summary_fact(result))
    return failures, facts


# ---- a station session with adapters plugged in and pulled out -------------------------
# The guest runs a station in plug mode whose one slot is the xHCI root port
# 1 ("1-1" as the guest names the place). The harness plugs a unit in (an
# adapter with its own serial number and its own unit behind it), lets it be
# flashed, pulls it out; plugs the next in and pulls it out amid its run;
# then types "q" on the console. The session's lines are watched live, its
# records read from its log.

STATION_SLOT = "bay 1"
STATION_PLACE = "1-1"
STATION_SERIALS = ["TQ000011", "TQ000012"]
PULLED_AT_BLOCK = 300   # the second adapter is pulled once this many blocks reached its unit

STATION_GUEST = """printf '%%s  %%s\\n' '%(slot)s' '%(place)s' > /tmp/line.slots
stage_run_live station /bin/tarvo-flash --station=plug --slots=/tmp/line.slots --log=/tmp/runs.jsonl
[ -f /tmp/runs.jsonl ] && stage_emit file records /tmp/runs.jsonl
""" % {"slot": STATION_SLOT, "place": STATION_PLACE}

STATION_READY = r"^Ready: plug a unit into a slot; q ends the session\.$"
STATION_REARMED = r"^%s: ready for the next unit\.$" % re.escape(STATION_SLOT)


def station_hotplug(h):
    h.wait_line("station", STATION_READY, timeout=30)
    first = h.plug(STATION_SERIALS[0])
    h.wait_line("station", r"^PASS  %s$" % re.escape(STATION_SLOT), timeout=40)
    h.pull(first)
    h.wait_line("station", STATION_REARMED, timeout=10)
    second = h.plug(STATION_SERIALS[1])
    h.wait_for("block %d of the second unit" % PULLED_AT_BLOCK,
               lambda: second.bytes_to_unit() >= RAW_COMMAND + PULLED_AT_BLOCK * PACKET, timeout=40)
    h.pull(second)
    h.wait_line("station", r"^FAIL  %s$" % re.escape(STATION_SLOT), timeout=15)
    h.wait_line("station", STATION_REARMED, timeout=10)
    h.type("q\n")


def station_records(result):
    records = []
    for line in result.file("records").splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            records.append({"unreadable": line})
    return records


def check_station_hotplug(result, stage):
    failures, facts = [], []
    run = result.run("station")
    lines = [text for _, text in result.live.get("station", [])]
    said = [
        "Ready: plug a unit into a slot; q ends the session.",
        "%s: flashing the unit plugged in." % STATION_SLOT,
        "PASS  %s" % STATION_SLOT,
        "Session: 1 unit, 1 flashed, 0 failed, yield 100.0 %.",
        "%s: ready for the next unit." % STATION_SLOT,
        "%s: flashing the unit plugged in." % STATION_SLOT,
        "FAIL  %s" % STATION_SLOT,
        "Session: 2 units, 1 flashed, 1 failed, yield 50.0 %.",
        "%s: ready for the next unit." % STATION_SLOT,
        "Station session ended after 2 cycles.",
        "Session: 2 units, 1 flashed, 1 failed, yield 50.0 %.",
    ]
    at = 0
    for line in said:
        try:
            at = lines.index(line, at) + 1
        except ValueError:
            failures.append("the session did not say, or not in order: %r" % line)
            break
    if run.rc != 1:
        failures.append("the session ended with status %s, expected 1 (a unit failed)" % run.rc)

    adapters = result.adapters
    if len(adapters) != 2:
        return failures + ["%d adapters were plugged in, expected 2" % len(adapters)], facts
    first, second = adapters
    s1, s2 = first.unit_summary, second.unit_summary
    if s1.get("packets") != str(BLOCKS) or s1.get("flash") != "match":
        failures.append("the first unit: packets=%s flash=%s, expected %d and match" % (
            s1.get("packets"), s1.get("flash"), BLOCKS))
    try:
        packets2 = int(s2.get("packets", "-1"))
    except ValueError:
        packets2 = -1
    if not PULLED_AT_BLOCK <= packets2 < BLOCKS or s2.get("flash") == "match":
        failures.append("the second unit: packets=%s flash=%s, expected a run cut off after block %d" % (
            s2.get("packets"), s2.get("flash"), PULLED_AT_BLOCK))
    # The cut-off run's end on the console, and how long after the pull.
    fail_at = next((t for t, text in result.live.get("station", []) if text == "FAIL  %s" % STATION_SLOT), None)
    if fail_at is not None and second.pulled_at is not None:
        facts.append("FAIL shown %.2fs after the pull" % (fail_at - second.pulled_at))
        if fail_at - second.pulled_at > 5.0:
            failures.append("the run ended %.1f s after its adapter was pulled" % (fail_at - second.pulled_at))
    status_lines = [text for text in lines if STATION_SLOT in text and "ERR_" in text]
    if not status_lines:
        failures.append("no line gives the failed run's stage and status")
    else:
        facts.append(" ".join(status_lines[-1].split()))

    records = station_records(result)
    if len(records) != 2:
        failures.append("%d records in the log, expected 2: %r" % (len(records), result.file("records")[:300]))
    else:
        r1, r2 = records
        want = [(r1, "flashed", STATION_SERIALS[0]), (r2, "unit_failed", STATION_SERIALS[1])]
        for k, (r, verdict, serial) in enumerate(want, 1):
            got = (r.get("result"), r.get("serial"), r.get("slot"), r.get("location"))
            if got != (verdict, serial, STATION_SLOT, STATION_PLACE):
                failures.append("record %d: result, serial, slot, place %r, expected %r" % (
                    k, got, (verdict, serial, STATION_SLOT, STATION_PLACE)))
        if r1.get("status_name") != "VX_OK":
            failures.append("record 1: status %s, expected VX_OK" % r1.get("status_name"))
        if not str(r2.get("status_name", "")).startswith("ERR_FTDI_") or not r2.get("stage"):
            failures.append("record 2: stage %r status %r, expected the stage and a driver's status" % (
                r2.get("stage"), r2.get("status_name")))
        if not r1.get("session_id") or r1.get("session_id") != r2.get("session_id"):
            failures.append("records' session ids %r, %r: expected one, the same" % (
                r1.get("session_id"), r2.get("session_id")))
        facts.append("records: %s %s; %s %s at %s, %s/%s blocks; session %s" % (
            r1.get("result"), r1.get("status_name"), r2.get("result"), r2.get("status_name"), r2.get("stage"),
            r2.get("blocks_sent"), r2.get("blocks"), r1.get("session_id")))
    facts.append("units: packets=%s flash=%s; packets=%s flash=%s" % (
        s1.get("packets"), s1.get("flash"), s2.get("packets"), s2.get("flash")))
    return failures, facts


BAUD_PROBE_RATES = [250000, 115200, 1000000, 2000000, 2500000, 3000000, 3500000, 250001, 183, 300]

EXPECT_IMAGE = ["--expect", "{source}/firmware/standin_image.bin"]

FLASH_AS_ROOT = """stage_port_facts before
stage_run flash root /bin/tarvo-flash 5
stage_port_facts after
"""

SCENARIOS = [
    Scenario("healthy-root", "a healthy unit, tarvo-flash run by root",
             FLASH_AS_ROOT, host=EXPECT_IMAGE, check=healthy_check(expect_latency=2)),
    Scenario("healthy-dialout", "a healthy unit, run by a user in the port's group (dialout)",
             """stage_fact user "$(su -s /bin/sh tech -c id)"
stage_port_facts before
stage_run flash tech /bin/tarvo-flash 5
stage_port_facts after
""", host=EXPECT_IMAGE, check=healthy_check(expect_latency=1)),
    Scenario("not-in-group", "run by a user outside the port's group: refused at once",
             """stage_fact user "$(su -s /bin/sh guest -c id)"
stage_port_facts before
stage_run flash guest /bin/tarvo-flash 5
""", host=[], check=check_not_in_group),
    Scenario("unplug-200", "the line closes at block 200: a failure line within seconds",
             FLASH_AS_ROOT, host=["--scenario", "unplug_block=200"], check=check_unplug),
    Scenario("silent-unit", "a unit that never answers: Hamming frame after 1 s, then 0xF004",
             FLASH_AS_ROOT, host=["--scenario", "silent=1"], check=check_silent),
    Scenario("resend-7", "the unit asks once for block 7 again: success, one packet repeated",
             FLASH_AS_ROOT, host=["--scenario", "resend_block=7:1"] + EXPECT_IMAGE, check=check_resend),
    Scenario("baud-readback", "rates asked through termios2: what the kernel reports, what the chip runs at",
             "stage_run probe root /bin/baud_probe /dev/ttyUSB0 "
             "/sys/bus/usb-serial/devices/ttyUSB0/event_char %s\n" % " ".join(map(str, BAUD_PROBE_RATES)),
             host=None, files={"bin/baud_probe": "{bin}/baud_probe"}, main_run="probe",
             check=check_baud_readback),
    Scenario("tarball", "the tarball unpacked into /usr/local: its programme lists, refuses the stand-in, "
             "flashes --image; removed again",
             TARBALL_GUEST, host=["--expect", "{work}/release.bin"], check=check_tarball,
             files={"stage/tarvo-flash.tar.gz": "{tarball}", "stage/release.bin": "{work}/release.bin"},
             made={"release.bin": TEST_IMAGE}, timeout=90),
    Scenario("driver-contract", "the driver contract suite as root: the unit's known answers, RTS, an unplug",
             "stage_run contract root env TARVO_CONTRACT_FAR_SIDE=tarvo-unit /bin/tarvo-driver-contract-linux\n",
             host=[], files={"bin/tarvo-driver-contract-linux": "{bin}/tarvo-driver-contract-linux"},
             main_run="contract", check=check_driver_contract, timeout=120),
    Scenario("station-hotplug", "a station session (--station=plug): a unit plugged in and flashed, pulled out; "
             "the next pulled out amid its run; the session's counts and records",
             STATION_GUEST, host=EXPECT_IMAGE, hotplug=station_hotplug, main_run="station",
             check=check_station_hotplug, timeout=120),
]

assert len({s.name for s in SCENARIOS}) == len(SCENARIOS)
assert all(os.sep not in s.name for s in SCENARIOS)
