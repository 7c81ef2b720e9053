#!/usr/bin/python3
"""A session on a port becomes a test case: velmora-cli --record-wire against velmora-sim, then
velmora-sim --replay of that recording against velmora-cli again.

Usage: wire_replay_test.py CLI SIM SOURCE_DIR CASE [--windows]

CASE:
  replay     record a run, replay it to the same run recorded again: the host's bytes and line
             changes of the second recording are those of the first, and so are the answers
  departure  a run with another map against the replay: velmora-sim says at which event the
             host left the recording, with the bytes expected and received, and exits 3
  refused    recordings velmora-sim cannot replay (missing, cut inside a line, damaged) and
             outputs velmora-cli does not record into, each named at once

--windows: CLI runs velmora-cli.exe under Wine (a wrapper); its recordings must have the same
bytes as the Linux program's: the format's lines, "\n" alone, nothing else.
"""
import os
import re
import subprocess
import sys
import tempfile

cli, sim, source, case = sys.argv[1:5]
windows = "--windows" in sys.argv[5:]
examples = os.path.join(source, "examples")
standard = os.path.join(examples, "Velmora_K72_1_Standard_11_0001.map")
large = os.path.join(examples, "Velmora_K72_1_Large_11_0002.map")
# Bounds on every wait: a whole update over RFC 2217 takes about five seconds.
RUN_SECONDS = 120

EVENT = re.compile(
    r"(0|[1-9][0-9]*) ("
    r"open \S.*|close|purge(-failed)?|rx-failed"
    r"|config(-failed)? [1-9][0-9]* [5-8] [NOEMS] (1|1\.5|2) dtr=(off|on|handshake)"
    r" rts=(off|on|handshake|toggle) flow=(none|rtscts|xonxoff)"
    r"|timeouts(-failed)?( (0|[1-9][0-9]*)){5}"
    r"|(dtr|rts)(-failed)? (on|off)"
    r"|(tx|tx-failed|rx)( [0-9a-f]{2})+)")


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def events(path):
    """The recording's events as [time, kind, rest], every line held to the format."""
    data = open(path, "rb").read()
    if not data.startswith(b"velmora-wire 1\n") or not data.endswith(b"\n") or b"\r" in data:
        fail(f"{path} is not a whole recording in the format: {data[:40]!r} ... {data[-40:]!r}")
    found = []
    for number, line in enumerate(data.decode("ascii").split("\n")[1:-1], start=2):
        if not EVENT.fullmatch(line):
            fail(f"{path}: line {number} is not in the format: {line!r}")
        time, kind, *rest = line.split(" ")
        found.append((int(time), kind, rest))
    return found


def wire(path):
    """What the far end saw and sent, without times: the answers as one stream of bytes, since
    the host's reads cut them where its waits happened to fall."""
    host, answers = [], []
    for _, kind, rest in events(path):
        if kind == "rx":
            answers += rest
        elif kind != "timeouts":
            host.append(" ".join([kind] + rest))
    return host, answers


class Simulator:
    def __init__(self, folder, *options):
        self.out = open(os.path.join(folder, "sim.out"), "w+")
        self.process = subprocess.Popen([sim, "--port", "0", *options], stdout=subprocess.PIPE,
                                        stderr=self.out, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.process.kill()
            fail(f"velmora-sim did not start: {line!r} {self.messages()}")
        self.port = f"rfc2217://127.0.0.1:{match.group(1)}"

    def finish(self):
        try:
            status = self.process.wait(timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("velmora-sim did not end: " + self.messages())
        return status, self.messages()

    def messages(self):
        self.out.flush()
        self.out.seek(0)
        return self.out.read()


def run(*arguments, seconds=RUN_SECONDS):
    result = subprocess.run([cli, *arguments, "--records", "none", "AUTOMATIC"], capture_output=True,
                            text=True, timeout=seconds)
    return result.returncode, result.stdout + result.stderr


def record_first(folder):
    """A run against velmora-sim, recorded; the recording's path."""
    first = os.path.join(folder, "first.wire")
    simulator = Simulator(folder, "--once")
    status, output = run("--map", standard, "--port", simulator.port, "--record-wire", first)
    if status != 0:
        fail(f"the recorded run: exit {status}\n{output}")
    simulator.finish()
    return first


def case_replay(folder):
    first = record_first(folder)
    second = os.path.join(folder, "second.wire")
    replay = Simulator(folder, "--replay", first)
    status, output = run("--map", standard, "--port", replay.port, "--record-wire", second)
    sim_status, messages = replay.finish()
    if status != 0 or sim_status != 0:
        fail(f"the replayed run: exit {status}, velmora-sim {sim_status}\n{output}\n{messages}")
    if "the host did all it did in the recording" not in messages:
        fail("velmora-sim does not say the replay ended well: " + messages)
    (host1, answers1), (host2, answers2) = wire(first), wire(second)
    if host1 != host2:
        at = next(i for i, (a, b) in enumerate(zip(host1 + [None], host2 + [None])) if a != b)
        fail(f"the host's wire differs at its step {at + 1}: {host1[at:at + 2]} against {host2[at:at + 2]}")
    if answers1 != answers2:
        fail(f"the answers differ: {len(answers1)} bytes recorded, {len(answers2)} replayed")
    if len(host1) < 100 or len(answers1) < 500:
        fail(f"a whole update is more than {len(host1)} steps and {len(answers1)} bytes of answers")


def case_departure(folder):
    first = record_first(folder)
    replay = Simulator(folder, "--replay", first)
    status, output = run("--map", large, "--port", replay.port)
    sim_status, messages = replay.finish()
    if status == 0 or sim_status != 3:
        fail(f"another map against the replay: exit {status}, velmora-sim {sim_status}\n{messages}")
    match = re.search(r"departs from the recording at event (\d+) \(line (\d+), [0-9.]+ s into the recording, "
                      r"[0-9.]+ s into the replay\): expected tx ([0-9a-f ]+), received tx ([0-9a-f ]+)",
                      messages)
    if not match:
        fail("velmora-sim does not say where the host departed: " + messages)
    event, line, expected, received = int(match[1]), int(match[2]), match[3], match[4]
    recorded = events(first)
    if line != event + 1 or recorded[event - 1][1] != "tx" or " ".join(recorded[event - 1][2]) != expected:
        fail(f"event {event} of the recording is {recorded[event - 1]}, not tx {expected}")
    if not received.startswith(expected[:len(received) - 2]) or expected.startswith(received):
        fail(f"the bytes received ({received}) should follow the expected ones ({expected}) up to the last")


def case_refused(folder):
    first = record_first(folder)
    text = open(first, "rb").read()
    cut = os.path.join(folder, "cut.wire")
    open(cut, "wb").write(text[:len(text) // 2].rstrip(b"\n") + b" 0")
    damaged = os.path.join(folder, "damaged.wire")
    lines = text.split(b"\n")
    lines[5] = lines[5].replace(b" ", b"  x", 1)
    open(damaged, "wb").write(b"\n".join(lines))
    cut_line = text[:len(text) // 2].count(b"\n") + 1
    for path, message in ((os.path.join(folder, "missing.wire"), "missing.wire: "),
                          (cut, f"cut.wire: line {cut_line}: cut short (no line end): the file is not whole"),
                          (damaged, "damaged.wire: line 6: ")):
        result = subprocess.run([sim, "--port", "0", "--replay", path], capture_output=True, text=True,
                                timeout=30)
        if result.returncode != 2 or message not in result.stderr or "listening" in result.stdout:
            fail(f"--replay {path}: exit {result.returncode}: {result.stderr}")
    # Nothing but a regular file of its own is recorded into: refused before any port is opened.
    fifo = os.path.join(folder, "fifo")
    outputs = [(folder, "is a directory" if not windows else folder)]
    if not windows:
        os.mkfifo(fifo)
        outputs.append((fifo, "a FIFO"))
    for path, message in outputs:
        status, output = run("--map", standard, "--port", "sim:", "--record-wire", path, seconds=60)
        if status != 1 or message not in output or "Connect" in output:
            fail(f"--record-wire {path}: exit {status}\n{output}")
    # A station's ports would each need a file of their own.
    status, output = run("--map", standard, "--port", "sim:", "--port", "sim:x", "--record-wire",
                         os.path.join(folder, "station.wire"), seconds=60)
    if status != 64 or "--record-wire" not in output:
        fail(f"a station with --record-wire: exit {status}\n{output}")


with tempfile.TemporaryDirectory(prefix="velmora-wire-") as work:
    {"replay": case_replay, "departure": case_departure, "refused": case_refused}[case](work)
print("ok:", case)
