#!/usr/bin/python3
"""velmora-cli over a real kernel tty: velmora-sim --pty puts the simulated handset behind a
pseudo-terminal and velmora-cli opens it with --port PATH, as it opens /dev/ttyUSB0. The rates,
the parity changes in and out of boot mode and the flushing are the kernel's; the handset reads
the settings the program made on the tty as each byte arrives.

Cases: states (the three starting states), gc_verify (a garbage collection with --verify),
backup_undo, station (a station file of four ptys), continuous (a line of an operator's
handsets), pulled_cable (velmora-sim killed in a write-back: nothing lost, put back over a new
pty on the same path), line (the handset's side of the tty: wrong rate or parity is noise, the
answer is paced at the rate in force, the link's rules).

Usage: pty_test.py CLI SIM SOURCE_DIR CASE"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

import serial

import simhandset
from handset_line import Failure, check
from simhandset import dump_blocks, handset_backup_blocks

cli, simsrv, source = (os.path.abspath(p) for p in sys.argv[1:4])
case = sys.argv[4]
examples = os.path.join(source, "examples")
standard = os.path.join(examples, "Velmora_K72_1_Standard_11_0001.map")
large = os.path.join(examples, "Velmora_K72_1_Large_11_0002.map")
NO_MODEM_LINES = "the port has no modem lines (DTR, RTS); a boot adapter that needs them will not work on it"
# The version record of the standard map, as the handset holds it after an update.
VERSION_RECORD = "00000000000000000000000000000b010001"


class Sim:
    """A velmora-sim behind a pseudo-terminal linked at work/NAME, with its dump beside it."""

    def __init__(self, work, name, args):
        self.path = os.path.join(work.dir, name)
        self.dump = self.path + ".dump"
        self.log = self.path + ".sim"
        self.process = simhandset.start_pty_sim(simsrv, self.path, ["--dump", self.dump, *args], self.log)
        check(self.process is not None, f"velmora-sim {name} did not start:\n{open(self.log).read()}")
        work.sims.append(self)

    def blocks(self):
        return dump_blocks(self.process, self.dump)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)


class Work:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="velmora-pty-")
        self.env = dict(os.environ, XDG_STATE_HOME=os.path.join(self.dir, "state"))
        self.sims = []

    def sim(self, name, *args):
        return Sim(self, name, args)

    def start(self, *args):
        return subprocess.Popen([cli, *args], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def cli(self, *args, status=0, timeout=120):
        run = subprocess.run([cli, *args], cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=timeout)
        check(run.returncode == status, f"velmora-cli {' '.join(args)} exited {run.returncode}, not "
              f"{status}:\n{run.stdout}\n{run.stderr}")
        return run

    def close(self):
        for s in self.sims:
            if s.process.poll() is None:
                s.process.kill()
                s.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def updated(run, blocks, what):
    check("Block 5002 written" in run.stdout, f"{what}: no block written:\n{run.stdout}")
    record = blocks.get(("eefull", 5005))
    check(record and record[1].hex().startswith(VERSION_RECORD), f"{what}: version record {record}")


def case_states(work):
    for state in ("off", "normal", "service"):
        sim = work.sim("tty-" + state, "--state", state)
        run = work.cli("--map", standard, "--port", sim.path, "AUTOMATIC")
        updated(run, sim.blocks(), state)
        # The tty has no modem lines: said once, and the boot ROM was reached all the same.
        check(run.stdout.count(NO_MODEM_LINES) == 1, f"{state}: the note on the modem lines:\n{run.stdout}")
        sim.stop()
        check(not os.path.lexists(sim.path), f"{state}: the link outlived velmora-sim")


def case_gc_verify(work):
    sim = work.sim("tty")
    run = work.cli("--map", large, "--port", sim.path, "--verify", "AUTOMATIC")
    check("Garbage Collection" in run.stdout, f"no garbage collection:\n{run.stdout}")
    check(("eefull", 5005) in sim.blocks(), "no version record")


def case_backup_undo(work):
    sim = work.sim("tty")
    before = sim.blocks()
    work.cli("backup", "full.vbk", "--port", sim.path, "AUTOMATIC")
    check("kind full" in open(os.path.join(work.dir, "full.vbk")).read(), "full.vbk is no full backup")
    updated(work.cli("--map", standard, "--port", sim.path, "--undo", "undo.vbk", "AUTOMATIC"),
            sim.blocks(), "update")
    check(sim.blocks() != before, "the update changed nothing")
    work.cli("--restore", "undo.vbk", "--port", sim.path, "AUTOMATIC")
    check(sim.blocks() == before, "the undo file did not give the store back")


def case_station(work):
    sims = [work.sim(f"tty{i}", "--imei", imei) for i, imei in
            enumerate(["351234567890111", "351234567890129", "351234567890137", "351234567890145"])]
    with open(os.path.join(work.dir, "bench.txt"), "w") as f:
        f.write("# four handsets on four ttys\n" + "".join(s.path + "\n" for s in sims))
    run = work.cli("--map", standard, "--station", "bench.txt", timeout=180)
    check("4 handsets: 4 succeeded" in run.stdout, f"summary:\n{run.stdout}")
    for s in sims:
        record = s.blocks().get(("eefull", 5005))
        check(record and record[1].hex().startswith(VERSION_RECORD), f"{s.path}: version record {record}")


def case_continuous(work):
    sim = work.sim("tty", "--imei", "351234567890111", "--handsets", "3", "--next-after", "500",
                   "--state", "off")
    run = work.cli("--map", standard, "--port", sim.path, "--continuous", "--count", "3", "AUTOMATIC",
                   timeout=180)
    summary = f"{sim.path}: 3 handsets, 3 succeeded, 0 failed, 0 turned away, "
    check(summary in run.stdout + run.stderr, f"line summary:\n{run.stdout}\n{run.stderr}")
    sim.blocks()  # writes the dump
    dump = open(sim.dump).read()
    check(dump.count(": taken away") == 3, f"handsets taken away:\n{dump}")


def case_pulled_cable(work):
    state = os.path.join(work.dir, "handset.state")
    sim = work.sim("tty", "--state-file", state)
    run = work.start("--map", large, "--port", sim.path, "AUTOMATIC")
    read_out = None
    for line in run.stdout:
        if line.startswith("Garbage Collection"):
            read_out = {k: v for k, v in sim.blocks().items() if k[0] == "eelite"}
        if line.startswith("Writing back Blocks"):
            # Within the write-back: over a tty the host's writes are not held back for their
            # time on the line, and the write-back takes well under a second.
            time.sleep(0.2)
            sim.process.kill()  # the cable is pulled: the tty hangs up under velmora-cli
            sim.process.wait()
            break
    started = time.monotonic()
    out, err = run.communicate(timeout=120)
    check(read_out, "no garbage collection seen")
    check(run.returncode != 0, f"a run without its handset succeeded:\n{out}\n{err}")
    check(time.monotonic() - started < 90, "velmora-cli took too long to give up the hung-up tty")
    check(os.path.islink(sim.path), "a killed velmora-sim cannot have removed its link")

    # A new velmora-sim on the same path: the stale link is its own kind and is replaced.
    again = work.sim("tty", "--state-file", state)
    restarted = again.blocks()
    check({k for k in read_out if restarted.get(k) == read_out[k]} != set(read_out),
          "the kill did not fall into the write-back (every block already back)")
    copies = [os.path.join(d, n) for d in (work.dir, os.path.join(work.dir, "state", "velmora"))
              if os.path.isdir(d) for n in os.listdir(d) if n.endswith(".vbk")]
    saved = {}
    for path in copies:
        saved.update(handset_backup_blocks(path))
    lost = [k for k, v in read_out.items() if restarted.get(k) != v and saved.get(k) != v]
    check(not lost, f"blocks lost: {lost}; copies {copies}")
    work.cli("--restore", max(copies, key=os.path.getmtime), "--port", again.path, "AUTOMATIC")
    back = again.blocks()
    missing = [k for k, v in read_out.items() if back.get(k) != v]
    check(not missing, f"blocks not put back: {missing}")


PING = bytes([0x02, 0x01, 0x03, 0x14])


def ping(port, baudrate, even):
    """A ping at this rate, with even parity or none; what came back within half a second, and
    when its last byte came (seconds after the ping was written). A pseudo-terminal's kernel
    drops PARENB, so the parity is set as velmora-cli sets it there: with the input check."""
    port.baudrate = baudrate
    attrs = termios.tcgetattr(port.fd)
    attrs[0] = attrs[0] | termios.INPCK if even else attrs[0] & ~termios.INPCK
    attrs[2] = attrs[2] | termios.PARENB if even else attrs[2] & ~termios.PARENB
    termios.tcsetattr(port.fd, termios.TCSANOW, attrs)
    port.reset_input_buffer()
    start = time.monotonic()
    port.write(PING)
    got, last = b"", None
    while time.monotonic() - start < 0.5:
        chunk = port.read(64)
        if chunk:
            got, last = got + chunk, time.monotonic() - start
    return got, last


def case_line(work):
    # The handset in its service program at 2400 baud: a ping is answered only at that rate
    # and without parity, and the answer takes its bytes' time at 2400 baud.
    sim = work.sim("tty", "--state", "service", "--baud", "2400")
    with serial.Serial(sim.path, timeout=0.05, exclusive=True) as port:
        for baudrate, even in ((9600, False), (2400, True)):
            got, _ = ping(port, baudrate, even)
            check(got == b"", f"{baudrate} even parity {even}: answered {got.hex()}")
        got, last = ping(port, 2400, False)
        check(len(got) >= 4 and got[0] == 0x02, f"no answer at the handset's rate: {got.hex()}")
        # The answer's bytes take ten bits each at 2400 baud.
        least = len(got) * 10 / 2400
        check(last >= least, f"the answer came after {last:.4f} s, faster than the line ({least:.4f} s)")
    sim.stop()

    # A port another program holds: velmora-cli would wait for it; pyserial's exclusive open
    # is refused at once.
    busy = work.sim("busy", "--fault", "port_busy")
    try:
        serial.Serial(busy.path, exclusive=True).close()
        check(False, "the busy port opened")
    except serial.SerialException as e:
        check("lock" in str(e), f"the busy port: {e}")
    busy.stop()

    # Nothing but a stale link of its kind is replaced, and a link it made goes at exit.
    taken = os.path.join(work.dir, "taken")
    open(taken, "w").write("a file of someone else's\n")
    log = os.path.join(work.dir, "refused.sim")
    check(simhandset.start_pty_sim(simsrv, taken, [], log) is None, "velmora-sim served over a file")
    check("not replaced" in open(log).read() and taken in open(log).read(), open(log).read())
    check(open(taken).read() == "a file of someone else's\n", "the file was touched")
    stale = os.path.join(work.dir, "stale")
    os.symlink("/dev/pts/987654", stale)
    again = work.sim("stale")
    check(os.readlink(stale).startswith("/dev/pts/") and os.path.exists(stale), "the stale link stays")
    # A path another velmora-sim serves is its, link and all.
    served = os.readlink(stale)
    log = os.path.join(work.dir, "second.sim")
    check(simhandset.start_pty_sim(simsrv, stale, [], log) is None, "two velmora-sims on one path")
    check("another velmora-sim serves" in open(log).read(), open(log).read())
    check(os.readlink(stale) == served, "the second velmora-sim touched the first one's link")
    again.stop()
    check(not os.path.lexists(stale), "the link outlived velmora-sim")


CASES = {"states": case_states, "gc_verify": case_gc_verify, "backup_undo": case_backup_undo,
         "station": case_station, "continuous": case_continuous, "pulled_cable": case_pulled_cable,
         "line": case_line}

work = Work()
try:
    CASES[case](work)
    print(f"PASS: {case}")
except Failure as e:
    print(f"FAIL: {case}: {e}")
    sys.exit(1)
finally:
    work.close()
