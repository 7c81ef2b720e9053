#!/usr/bin/env python3
"""Whole-run benchmark: velmora-cli against velmora-sim, phase by phase against the line's bound.

The line is RFC 2217 on 127.0.0.1, or with --line tty a pseudo-terminal (velmora-sim --pty): a
kernel tty, as a serial port is.

For each baud rate, a mapping of about 64 KB in 300 Eelite blocks is written into a simulated
handset whose Eelite area makes exactly one garbage collection happen, once with the handset
found in service mode and once with it switched on. velmora-cli writes a timing report
(--timing) with the phase stamps and, per phase, the bytes both ways, their line time, the
pauses of the link library, the reads whose time-out ran out and the answers it got. From that:

  (a) transfer ratio = transfer phase time / its lower bound, where the phase runs from the
      IMEI being in to the last answer of the run (the switch-off's), and the bound is
        bytes both ways x bits per character / baud rate            (the line itself)
      + answers x reply_delay_us + erase requests x erase_ms         (the handset's think time)
      + pauses of the link library in that phase                     (none, normally)
  (b) connect ratio = connect phase time / its lower bound, where the phase runs from the
      start of the connect to the IMEI being in, and the bound is
        the protocol's pauses (port settle, baud-rate and parity settles, AT answer waits,
        boot-mode pauses, ping intervals)
      + the time-outs that run out because the handset has nothing to say (AT answers that
        never come, the drain after the boot string, the pings of a switched-off handset,
        the wait after the IMEI answer)
      + the line time of the bytes both ways and answers x reply_delay_us
      The handset's fixed AT answer delay (a few ms, once, when it is switched on) is not
      credited, so this bound is a little low and the ratio a little high.
  (c) velmora-cli's peak resident memory and CPU time, from getrusage(RUSAGE_CHILDREN) in a
      small parent whose only child is velmora-cli.

Both ratios should be at most 1.02. The handset's think times are kept small (reply_delay_us
100, erase_ms 20) so that the ratios measure the host and the line pacing, not the handset.
"""

import argparse
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

BAUD_RATES = (57600, 115200)
REPLY_DELAY_US = 100
ERASE_MS = 20
# 300 blocks of 100..336 bytes: about 64 KB of block data.
MAP_OPTIONS = ["--blocks", "300", "--first-block", "1", "--min-size", "100", "--max-size", "336",
               "--seed", "7"]
# Block data plus 12 bytes a block come to about 67 KB; with 20000 dead bytes already in the
# area the writes run it full once, and after the compaction everything fits.
EELITE_CAPACITY = 80000
GARBAGE = 20000
BACKUP_RATIO_GOAL = 1.05
RATIO_GOAL = 1.02
# When the benchmark may (root), velmora-sim and velmora-cli run under the real-time FIFO policy
# at a low priority, so that builds sharing the machine do not sit between a byte's due time
# and its delivery; both sleep nearly all the time, so they take little from anyone. Without
# that right they run as they are, and the figures then include the machine's other load.
FIFO_PRIORITY = 10


SCHED = "fifo"


def raise_priority():
    try:
        if SCHED == "fifo":
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(FIFO_PRIORITY))
        elif SCHED == "nice":
            os.setpriority(os.PRIO_PROCESS, 0, -15)
    except (OSError, AttributeError):
        pass


def priority_note():
    if SCHED != "fifo":
        return "niceness -15 if root" if SCHED == "nice" else "normal"
    try:
        before = os.sched_getscheduler(0), os.sched_getparam(0)
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(FIFO_PRIORITY))
        os.sched_setscheduler(0, before[0], before[1])
        return f"real-time FIFO priority {FIFO_PRIORITY}"
    except (OSError, AttributeError):
        return "normal (no right to raise it; the machine's other load is in the figures)"


def rusage_child(argv_path, out_path):
    """Runs the command in argv_path as this process's only child and records its rusage."""
    with open(argv_path) as f:
        argv = f.read().split("\0")[:-1]
    with open(argv[0], "wb") as stdout:
        rc = subprocess.call(argv[1:], stdout=stdout, stderr=subprocess.STDOUT)
    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(out_path, "w") as f:
        f.write(f"rc={rc}\nmaxrss_kb={ru.ru_maxrss}\nutime_s={ru.ru_utime}\nstime_s={ru.ru_stime}\n")
    return 0


def read_kv(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key:
                values[key] = float(value)
    return values


def start_sim(sim, profile_path, state_file=None, once=True, extra=(), stderr=subprocess.PIPE):
    """velmora-sim on a port of its own; (process, port). once: it ends when its first client
    goes (a line of handsets, whose host lets the port go between looks, wants it False)."""
    keep = ["--state-file", state_file] if state_file else []
    proc = subprocess.Popen([sim, "--port", "0", "--profile", profile_path,
                             *(["--once"] if once else []), *keep, *extra],
                            stdout=subprocess.PIPE, stderr=stderr, text=True,
                            preexec_fn=raise_priority)
    line = proc.stdout.readline()
    m = re.search(r":(\d+)\s*$", line)
    if not m:
        proc.kill()
        proc.wait()
        raise RuntimeError(f"velmora-sim did not start: {line!r} "
                           f"{proc.stderr.read() if proc.stderr else ''!r}")
    return proc, int(m.group(1))


def stop_sim(proc):
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.terminate()
        proc.wait()


def start_pty_sim(sim, profile_path, link, state_file=None):
    """velmora-sim behind a pseudo-terminal, with a link at `link` to the terminal the host
    opens; the process. It serves until it is stopped (stop_pty_sim)."""
    keep = ["--state-file", state_file] if state_file else []
    proc = subprocess.Popen([sim, "--pty", link, "--profile", profile_path, *keep],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=raise_priority)
    line = proc.stdout.readline()
    if not line.startswith("serving on "):
        proc.kill()
        proc.wait()
        raise RuntimeError(f"velmora-sim --pty did not start: {line!r} {proc.stderr.read()!r}")
    return proc


def stop_pty_sim(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def line_us(t, phase, line):
    """The time the phase's bytes take on the line. Over a pseudo-terminal the host's bytes take
    none: the kernel hands them on as they are written, and velmora-sim --pty takes them as
    arrived then, so only the handset's count."""
    return t[f"{phase}.wire_in_us" if line == "tty" else f"{phase}.wire_us"]


def one_run(args, work, map_path, baud, state, extra=(), tag="", handset="", state_file=None,
            collections=1):
    profile = os.path.join(work, f"handset_{state}_{baud}{tag}.txt")
    with open(profile, "w") as f:
        f.write(f"state = {state}\nbaud = {baud}\neelite_capacity = {EELITE_CAPACITY}\n"
                f"garbage = {GARBAGE}\nreply_delay_us = {REPLY_DELAY_US}\nerase_ms = {ERASE_MS}\n"
                + handset)
    timing = os.path.join(work, f"timing_{state}_{baud}{tag}.txt")
    log = os.path.join(work, f"log_{state}_{baud}{tag}.txt")
    usage = os.path.join(work, f"rusage_{state}_{baud}{tag}.txt")
    if args.line == "tty":
        link = os.path.join(work, "tty")
        sim = start_pty_sim(args.sim, profile, link, state_file)
        port_name, stop = args.tty_port or link, stop_pty_sim
    else:
        sim, port = start_sim(args.sim, profile, state_file)
        port_name, stop = f"rfc2217://127.0.0.1:{port}", stop_sim
    try:
        what = ["--map", map_path] if map_path else []
        cli = [args.cli, *what, "--port", port_name, "--baud",
               str(baud), "--timing", timing, *extra, "AUTOMATIC"]
        argv_path = os.path.join(work, f"argv_{state}_{baud}{tag}")
        with open(argv_path, "w") as f:
            f.write("\0".join([log] + cli) + "\0")
        subprocess.check_call([sys.executable, os.path.abspath(__file__), "--rusage-child",
                               argv_path, usage], preexec_fn=raise_priority)
    finally:
        stop(sim)
    ru = read_kv(usage)
    t = read_kv(timing)
    with open(log, errors="replace") as f:
        text = f.read()
    problems = []
    if ru["rc"] != 0:
        problems.append(f"velmora-cli exit status {int(ru['rc'])}")
    if text.count("Garbage Collection\n") != collections or t.get("transfer.erase_requests", 0) != collections:
        problems.append(f"not exactly {collections} garbage collection(s)")
    if t.get("transfer.expired_reads", 0) != 0:
        problems.append(f"{int(t['transfer.expired_reads'])} reads timed out in the transfer phase")

    connect_s = (t["connect_end_us"] - t["connect_start_us"]) / 1e6
    connect_bound_s = (t["connect.pause_us"] + t["connect.expired_timeout_us"] + line_us(t, "connect", args.line)
                       + t["connect.turnarounds"] * REPLY_DELAY_US) / 1e6
    transfer_s = (t["transfer_end_us"] - t["connect_end_us"]) / 1e6
    think_us = t["transfer.turnarounds"] * REPLY_DELAY_US + t["transfer.erase_requests"] * ERASE_MS * 1000
    wire_us = line_us(t, "transfer", args.line)
    transfer_bound_s = (wire_us + think_us + t["transfer.pause_us"]) / 1e6
    exchanges = max(t["transfer.turnarounds"], 1)
    return {
        "baud": baud, "state": state, "problems": problems,
        "connect_s": connect_s, "connect_bound_s": connect_bound_s,
        "connect_ratio": connect_s / connect_bound_s,
        "transfer_s": transfer_s, "transfer_bound_s": transfer_bound_s,
        "transfer_ratio": transfer_s / transfer_bound_s,
        "wire_s": wire_us / 1e6, "think_s": think_us / 1e6,
        "bytes": int(t["transfer.bytes_out"] + t["transfer.bytes_in"]),
        "exchanges": int(t["transfer.turnarounds"]),
        "overhead_us": (transfer_s - transfer_bound_s) * 1e6 / exchanges,
        "maxrss_kb": int(ru["maxrss_kb"]), "cpu_s": ru["utime_s"] + ru["stime_s"],
    }


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--rusage-child":
        return rusage_child(sys.argv[2], sys.argv[3])
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cli", required=True, help="velmora-cli")
    ap.add_argument("--sim", required=True, help="velmora-sim")
    ap.add_argument("--mapgen", required=True, help="velmora-mapgen")
    ap.add_argument("--baud", type=int, action="append", help="baud rate (repeatable; default both)")
    ap.add_argument("--state", action="append", choices=["service", "normal"],
                    help="state the handset is found in (repeatable; default both)")
    ap.add_argument("--work", help="directory for maps, profiles, logs and reports (default: temporary)")
    ap.add_argument("--sched", choices=["fifo", "nice", "none"], default="fifo",
                    help="how to shield the two programs from the machine's other load "
                         "(default fifo: real-time FIFO priority when permitted)")
    ap.add_argument("--line", choices=["rfc2217", "tty"], default="rfc2217",
                    help="how velmora-cli reaches velmora-sim: RFC 2217 on 127.0.0.1 (default), or "
                         "a pseudo-terminal (velmora-sim --pty, its link WORK/tty); tty runs only "
                         "the table's cases")
    ap.add_argument("--tty-port", help="with --line tty: the port velmora-cli opens (default the "
                                       "link's path; COMn for velmora-cli.exe, the prefix's COM "
                                       "port mapped to WORK/tty)")
    args = ap.parse_args()
    global SCHED
    SCHED = args.sched
    work = args.work or tempfile.mkdtemp(prefix="velmora-whole-run-")
    os.makedirs(work, exist_ok=True)
    map_path = os.path.join(work, "whole_run.map")
    subprocess.check_call([args.mapgen] + MAP_OPTIONS + ["-o", map_path])

    results = []
    for baud in args.baud or BAUD_RATES:
        for state in args.state or ("service", "normal"):
            started = time.monotonic()
            r = one_run(args, work, map_path, baud, state)
            results.append(r)
            print(f"{state:>7} {baud:>6} baud: run {time.monotonic() - started:6.1f} s, "
                  f"connect {r['connect_s']:.3f} s / bound {r['connect_bound_s']:.3f} s = "
                  f"{r['connect_ratio']:.4f}, transfer {r['transfer_s']:.3f} s / bound "
                  f"{r['transfer_bound_s']:.3f} s = {r['transfer_ratio']:.4f}"
                  + ("".join(f"  PROBLEM: {p}" for p in r["problems"])), flush=True)

    print()
    print(f"Scheduling of velmora-sim and velmora-cli: {priority_note()}")
    print("Line: " + ("a pseudo-terminal (velmora-sim --pty), opened as "
                      f"{args.tty_port or os.path.join(work, 'tty')}" if args.line == "tty"
                      else "RFC 2217 on 127.0.0.1"))
    print(f"Mapping: 300 Eelite blocks, about 64 KB of data, one garbage collection; handset think "
          f"time {REPLY_DELAY_US} us per answer and {ERASE_MS} ms per erase (in the bounds).")
    print(f"{'state':>7} {'baud':>6} | {'(b) connect':>11} {'bound s':>8} {'ratio':>7} | "
          f"{'(a) transfer':>12} {'wire s':>7} {'think s':>7} {'ratio':>7} {'us/exch':>7} | "
          f"{'(c) maxrss':>10} {'cpu s':>6}")
    for r in results:
        print(f"{r['state']:>7} {r['baud']:>6} | {r['connect_s']:>11.3f} {r['connect_bound_s']:>8.3f} "
              f"{r['connect_ratio']:>7.4f} | {r['transfer_s']:>12.3f} {r['wire_s']:>7.3f} "
              f"{r['think_s']:>7.3f} {r['transfer_ratio']:>7.4f} {r['overhead_us']:>7.1f} | "
              f"{r['maxrss_kb']:>7} KB {r['cpu_s']:>6.2f}")
    print(f"({results[0]['bytes']} bytes and {results[0]['exchanges']} exchanges in the transfer "
          f"phase; us/exch = time above the bound per exchange; reports in {work})")
    worst = max(max(r["connect_ratio"], r["transfer_ratio"]) for r in results)
    failed = any(r["problems"] for r in results)
    if args.line == "tty":
        print(f"worst ratio {worst:.4f} (goal {RATIO_GOAL})" + ("; RUNS HAD PROBLEMS" if failed else ""))
        return 1 if failed else 0

    # What reading every block back costs: the same run with --verify, against the one without.
    plain = results[0]
    checked = one_run(args, work, map_path, plain["baud"], plain["state"], ["--verify"], "_verify")
    print(f"--verify ({plain['state']}, {plain['baud']} baud): transfer {checked['transfer_s']:.3f} s "
          f"against {plain['transfer_s']:.3f} s without, ratio "
          f"{checked['transfer_s'] / plain['transfer_s']:.3f}; {checked['bytes']} bytes and "
          f"{checked['exchanges']} exchanges" + "".join(f"  PROBLEM: {p}" for p in checked["problems"]))
    failed = failed or bool(checked["problems"])

    # What a USB adapter that holds every answer 16 ms (an FTDI chip's default latency timer)
    # costs when it cannot be set lower.
    held = one_run(args, work, map_path, plain["baud"], plain["state"], (), "_adapter16",
                   "adapter_latency_ms = 16\n")
    print(f"16 ms adapter ({plain['state']}, {plain['baud']} baud): transfer {held['transfer_s']:.3f} s "
          f"against {plain['transfer_s']:.3f} s on a plain line, ratio "
          f"{held['transfer_s'] / plain['transfer_s']:.2f}; connect {held['connect_s']:.3f} s against "
          f"{plain['connect_s']:.3f} s" + "".join(f"  PROBLEM: {p}" for p in held["problems"]))
    failed = failed or bool([p for p in held["problems"] if "timed out" not in p])
    # Taking an update back: the same run keeping its undo file first, against the one without.
    undo = one_run(args, work, map_path, plain["baud"], plain["state"],
                   ["--undo", os.path.join(work, "undo.vbk")], "_undo")
    print(f"--undo ({plain['state']}, {plain['baud']} baud): transfer {undo['transfer_s']:.3f} s "
          f"against {plain['transfer_s']:.3f} s without, ratio "
          f"{undo['transfer_s'] / plain['transfer_s']:.3f}" + "".join(f"  PROBLEM: {p}" for p in undo["problems"]))
    failed = failed or bool(undo["problems"])

    # A backup of the store the update filled (about 64 KB in 300 Eelite blocks): its transfer
    # phase against the wire-time bound of the bytes it moves.
    store = os.path.join(work, "store.txt")
    if os.path.exists(store):
        os.remove(store)
    one_run(args, work, map_path, plain["baud"], "service", (), "_fill", state_file=store)
    saved = one_run(args, work, None, plain["baud"], "service",
                    ["backup", os.path.join(work, "handset.vbk")], "_backup", state_file=store,
                    collections=0)
    print(f"backup ({plain['baud']} baud): transfer {saved['transfer_s']:.3f} s / bound "
          f"{saved['transfer_bound_s']:.3f} s = {saved['transfer_ratio']:.4f} (goal {BACKUP_RATIO_GOAL}); "
          f"{saved['bytes']} bytes, {saved['exchanges']} exchanges"
          + "".join(f"  PROBLEM: {p}" for p in saved["problems"]))
    failed = failed or bool(saved["problems"]) or saved["transfer_ratio"] > BACKUP_RATIO_GOAL
    print(f"worst ratio {worst:.4f} (goal {RATIO_GOAL})" + ("; RUNS HAD PROBLEMS" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
