#!/usr/bin/python3
"""velmora-cli --continuous end to end: real programs on velmora-sim handset sequences (the
operator takes each handset away when it is switched off and brings the next a second later).

Cases:
  station              two ports, --count 3, --serve: the page's /state follows each port
                       through its handsets; summary, records, undo files, handset stores, and
                       the station's files gone from the state folder at the end
  interrupt_finish     one SIGINT in the first handset's blocks: that handset is finished, no
                       other begun, the port's summary, exit 0
  interrupt_twice      a second SIGINT stops the handset before its next block: its record says
                       "interrupted" with the blocks written so far, the summary counts it,
                       exit 130
  interrupt_station_twice
                       two SIGINTs to a station in its ports' second (or later) handsets: a
                       record for every handset touched (--report-append and the records
                       database), the summary counting the interrupted ones per port and in total
  interrupt_station    SIGTERM to a station in its handsets' blocks: every port finishes its
                       handset, then the station's summary
  interrupt_group      SIGINT to the station's whole process group (Ctrl-C at a terminal): the
                       same, although each program hears it from the terminal and the station
  again_stays          a handset left on the line after its update: one "taken away" wait, no
                       second update, until SIGINT
  again_turned_away    a station whose second port is brought the handset its first port did:
                       switched off untouched, "skipped" record, "turned away" counted
  again_again          the same with --again: that handset updated again
  station_killed       the station killed (SIGKILL) in its handsets' blocks: each port's program
                       finishes its handset, begins no other, keeps its record and ends
  station_killed_restart
                       the same, then a station started again: it takes over what the killed
                       one left in the state folder (its handset done is turned away) and
                       leaves nothing there at its end
  station_restarted    the station and its programs killed (SIGKILL to the group) in the
                       handsets' blocks, then started again on the half-written handsets: each
                       undo file of the first start is kept and named in the log, the new one
                       written beside it, and the kept one gives the original store back (the
                       update again may fail on blocks the killed run deleted already)
  quick_swap           the operator swaps each handset for the next at once (and 200 ms
                       later on a second port): the port never looks empty, yet every handset
                       is updated, each once

Usage: continuous_test.py CLI SIM SOURCE_DIR CASE [--windows STATE_FOLDER]

--windows: CLI runs velmora-cli.exe under Wine, whose private state folder is STATE_FOLDER
(%LOCALAPPDATA%\\Velmora of the prefix). Wine turns a SIGINT into a Ctrl-C to the one program it
is sent to, and ends a program at once on SIGTERM; a program that a request ends exits with 128
plus its number (there is no death by signal)."""

import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.request

from handset_line import Bench, Failure, check, luhn, read, records, run, sequence_imei, wait_for

cli, simsrv, source, case = sys.argv[1:5]
windows_state = sys.argv[6] if len(sys.argv) > 6 and sys.argv[5] == "--windows" else None

BLOCK_LINE = re.compile(r"^Block \d+ written", re.M)
STOP_NOTE = "Stopping after the handset on the line; interrupt again to stop at once."
CUT_NOTE = ("Stopping the handset on the line before its next block, keeping its record; "
            "interrupt again to end at once.")


def imei(body):
    return body + luhn(body)


FIRST_A, FIRST_B = imei("35123456789012"), imei("35987654321000")


def summary_row(out, url, handsets, succeeded, failed, skipped):
    """The station summary's row of a port, with those counts."""
    pattern = (rf"^{re.escape(url)} +{handsets} +{succeeded} +{failed} +{skipped} +[\d.]+s +"
               rf"[\d.]+s +velmora-station-\d-\S+\.log$")
    check(re.search(pattern, out, re.M), f"summary row {url}: {handsets} {succeeded} {failed} "
          f"{skipped} expected:\n{out}")


def line_summary(url, succeeded, failed=0, skipped=0, interrupted=0):
    n = succeeded + failed + interrupted
    cut = f"{interrupted} interrupted, " if interrupted else ""
    return (f"{url}: {n} handsets, {succeeded} succeeded, {failed} failed, {cut}"
            f"{skipped} turned away, ")


def stored_records(bench):
    """The runs of the records database the programs wrote by default (the state folder's), but
    the reference update's."""
    run = subprocess.run([bench.cli, "history", "--json"], cwd=bench.work, env=bench.env,
                         capture_output=True, text=True, timeout=60)
    check(run.returncode == 0, f"history exited {run.returncode}: {run.stderr}")
    return [r for r in map(json.loads, filter(str.strip, run.stdout.splitlines()))
            if r["port"] != "sim:"]


def check_cut_short(record, log, what):
    """An interrupted handset's record: the blocks its log says were written, then the one that
    was not begun."""
    blocks = record["blocks"]
    written = [int(n) for n in re.findall(r"^Block (\d+) written", log, re.M)]
    check(record["outcome"] == "interrupted", f"{what}: outcome {record['outcome']}")
    check(blocks and blocks[-1]["outcome"] == "interrupted" and
          [b["number"] for b in blocks if b["outcome"] == "done"] == written and written,
          f"{what}: blocks {blocks}, written {written}")


def station_files(bench):
    folder = windows_state or os.path.join(bench.state, "velmora")
    return sorted(n for n in os.listdir(folder) if n.startswith("velmora-station-")) \
        if os.path.isdir(folder) else []


def case_station(bench):
    reference = bench.reference_store()
    sims = [bench.sim("a", FIRST_A, 3), bench.sim("b", FIRST_B, 3)]
    station = bench.start(["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map,
                           "--continuous", "--count", "3", "--serve", "127.0.0.1:0",
                           "--report-append", "records.jsonl", "--undo", "undo.vbk", "AUTOMATIC"])
    url = wait_for(lambda: re.search(r"^Station page: (http://127\.0\.0\.1:\d+/)$",
                                     read(bench.path("cli.out")), re.M), 10, "the page's address")[1]
    # What /state said of each port, reading after reading, until the station ends.
    seen = {s.url: {"states": set(), "progress": set(), "succeeded": [], "imeis": set()} for s in sims}
    files_while_running = set()
    deadline = time.monotonic() + 90
    while station.poll() is None and time.monotonic() < deadline:
        try:
            state = json.load(urllib.request.urlopen(url + "state", timeout=5))
        except OSError:
            break  # the station has just stopped serving
        for row in state["ports"]:
            port = seen[row["port"]]
            port["states"].add(row["state"])
            if row["state"] == "writing" and row["progress"] >= 0:
                port["progress"].add(row["progress"])
            port["succeeded"].append(row["succeeded"])
            if row["imei"]:
                port["imeis"].add(row["imei"])
        files_while_running.update(station_files(bench))
        time.sleep(0.1)
    status = bench.finish(station)
    out = read(bench.path("cli.out"))
    check(status == 0, f"exit status {status}:\n{out}\n{read(bench.path('cli.err'))}")

    for sim in sims:
        port = seen[sim.url]
        check({"connecting", "writing", "done"} <= port["states"],
              f"{sim.name}: states seen {sorted(port['states'])}")
        check(any(0 < p < 100 for p in port["progress"]),
              f"{sim.name}: no progress while writing: {sorted(port['progress'])}")
        # The third count comes as the station ends: the summary shows it, /state may not.
        counts = sorted(set(port["succeeded"]))
        check(port["succeeded"] == sorted(port["succeeded"]) and {1, 2} <= set(counts) <= {0, 1, 2, 3},
              f"{sim.name}: succeeded counts seen out of order or missing: {counts}")
        check(port["imeis"] == set(sim.imeis), f"{sim.name}: IMEIs seen {port['imeis']}, "
              f"brought {sim.imeis}")
        summary_row(out, sim.url, 3, 3, 0, 0)
    check("6 handsets: 6 succeeded, 0 failed, 0 turned away" in out, f"total line:\n{out}")

    trail = records(bench.path("records.jsonl"))
    by_imei = {r["imei"]: r for r in trail}
    check(len(trail) == 6 and len(by_imei) == 6, f"{len(trail)} records, {len(by_imei)} IMEIs")
    for sim in sims:
        for i in sim.imeis:
            r = by_imei.get(i)
            check(r is not None and r["outcome"] == "succeeded" and r["port"] == sim.url,
                  f"record of {i}: {r}")
    undo = sorted(n for n in os.listdir(bench.work) if n.startswith("undo"))
    check(undo == sorted(f"undo-{i}.vbk" for i in by_imei), f"undo files {undo}")
    for i in by_imei:
        check(f"\nimei {i}\n" in read(bench.path(f"undo-{i}.vbk")), f"undo-{i}.vbk names another handset")
    for sim in sims:
        stores = sim.stores()
        check(sorted(stores) == sorted(sim.imeis), f"{sim.name}: handsets {sorted(stores)}")
        for i, store in stores.items():
            check(store == reference, f"{sim.name}: handset {i} does not hold the map's blocks")

    # The events files and the list of handsets done lived in the private state folder.
    check(sum(n.endswith(".events") for n in files_while_running) == 2 and
          sum(n.endswith(".done") for n in files_while_running) == 1,
          f"station files seen while running: {sorted(files_while_running)}")
    check(station_files(bench) == [], f"left in the state folder: {station_files(bench)}")


def ended_by(status, signum):
    """Whether an exit status says the program was ended by that request at once."""
    return status == (128 + signum if windows_state else -signum)


def station_logs(sims):
    return [f"velmora-station-{n + 1}-{s.url.replace(':', '_').replace('/', '_')}.log"
            for n, s in enumerate(sims)]


def signal_in_blocks(bench, process, logs, signum):
    """Sends signum once every log shows a block written (the handsets are being written)."""
    wait_for(lambda: all(BLOCK_LINE.search(read(bench.path(log))) for log in logs), 60,
             "a block written in " + ", ".join(logs))
    if signum == "group":
        os.killpg(process.pid, signal.SIGINT)
    else:
        process.send_signal(signum)


def case_interrupt_one(bench, twice):
    reference = bench.reference_store()
    sim = bench.sim("a", FIRST_A, 3)
    line = bench.start(["--port", sim.url, "--map", bench.map, "--continuous",
                        "--report-append", "records.jsonl", "AUTOMATIC"])
    signal_in_blocks(bench, line, ["cli.out"], signal.SIGINT)
    if twice:
        wait_for(lambda: STOP_NOTE in read(bench.path("cli.err")), 10, "the stop announced")
        line.send_signal(signal.SIGINT)
    status = bench.finish(line)
    out, err = read(bench.path("cli.out")), read(bench.path("cli.err"))
    check(err.count(STOP_NOTE) == 1, f"the stop announced {err.count(STOP_NOTE)} times:\n{err}")
    check(out.count("IMEI: ") == 1, "a second handset was begun:\n" + out)
    trail = records(bench.path("records.jsonl"))
    stores = sim.stores()
    if twice:
        # Stopped before its next block, switched off, and recorded with what it got.
        check(status == 130, f"exit status {status}:\n{out}\n{err}")
        check(err.count(CUT_NOTE) == 1, f"the cut announced {err.count(CUT_NOTE)} times:\n{err}")
        check("Writing Map-Version" not in out,
              "the handset was finished after the second interrupt:\n" + out)
        check([r["imei"] for r in trail] == [sim.imeis[0]], f"records {trail}")
        check_cut_short(trail[0], out, "record")
        check(line_summary(sim.url, 0, interrupted=1) in out, "summary line:\n" + out)
        check(stores[sim.imeis[0]] != reference, "the handset holds the whole map")
        if not windows_state:
            stored = stored_records(bench)
            check([(r["imei"], r["outcome"]) for r in stored] == [(sim.imeis[0], "interrupted")],
                  f"stored records {stored}")
        return
    check(status == 0, f"exit status {status}:\n{out}\n{err}")
    check(line_summary(sim.url, 1) in out, "summary line:\n" + out)
    check([(r["imei"], r["outcome"]) for r in trail] == [(sim.imeis[0], "succeeded")],
          f"records {trail}")
    check(stores[sim.imeis[0]] == reference, "the first handset does not hold the map's blocks")
    check(all(stores[i] != reference for i in sim.imeis[1:] if i in stores),
          "a second handset was updated")


def case_interrupt_station(bench, signum):
    reference = bench.reference_store()
    sims = [bench.sim("a", FIRST_A, 3), bench.sim("b", FIRST_B, 3)]
    logs = station_logs(sims)
    # Its own process group, as a command started from a shell has: the group signal reaches
    # the station and its programs, and nothing else.
    station = bench.start(["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map,
                           "--continuous", "--report-append", "records.jsonl"], new_group=True)
    signal_in_blocks(bench, station, logs, signum)
    status = bench.finish(station)
    out = read(bench.path("cli.out"))
    check(status == 0, f"exit status {status}:\n{out}")
    for sim, log in zip(sims, logs):
        summary_row(out, sim.url, 1, 1, 0, 0)
        text = read(bench.path(log))
        check(text.count(STOP_NOTE) == 1, f"{log}: the stop announced {text.count(STOP_NOTE)} times")
        check(line_summary(sim.url, 1) in text, f"{log}: no summary line")
        check(sim.stores()[sim.imeis[0]] == reference, f"{sim.name}: handset not updated")
    check("2 handsets: 2 succeeded, 0 failed, 0 turned away" in out, "total line:\n" + out)
    check(sorted(r["imei"] for r in records(bench.path("records.jsonl"))) ==
          sorted(s.imeis[0] for s in sims), "a record per port's handset")


def case_interrupt_station_twice(bench):
    """Ctrl-C twice at a station whose ports are each in the blocks of a handset after their
    first (the ports drift apart on a loaded machine: not necessarily the same one)."""
    sims = [bench.sim("a", FIRST_A, 4), bench.sim("b", FIRST_B, 4)]
    logs = station_logs(sims)
    station = bench.start(["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map,
                           "--continuous", "--report-append", "records.jsonl"], new_group=True)

    def in_later_blocks(log):
        text = read(bench.path(log))
        current = text.rsplit("IMEI: ", 1)[-1]
        return (text.count("IMEI: ") >= 2 and BLOCK_LINE.search(current) and
                " after " not in current)
    wait_for(lambda: all(in_later_blocks(log) for log in logs), 120, "later handsets' blocks")
    station.send_signal(signal.SIGINT)
    wait_for(lambda: all(STOP_NOTE in read(bench.path(log)) for log in logs), 10, "the stop noted")
    station.send_signal(signal.SIGINT)
    status = bench.finish(station)
    out = read(bench.path("cli.out"))
    check(status == 1, f"exit status {status}:\n{out}")
    # Every handset touched has its record: those done before, and the one each port was
    # writing, cut short (unless it was done before the second request reached it).
    trail = records(bench.path("records.jsonl"))
    outcomes = sorted((r["imei"], r["outcome"]) for r in trail)
    total = {"succeeded": 0, "interrupted": 0}
    for sim, log in zip(sims, logs):
        text = read(bench.path(log))
        touched = re.findall(r"^IMEI: (\d+)", text, re.M)
        mine = {r["imei"]: r for r in trail if r["port"] == sim.url}
        check(sorted(mine) == sorted(touched) and len(touched) >= 2,
              f"{log}: handsets {touched}, records {sorted(mine)}")
        last = mine[touched[-1]]
        check(all(mine[i]["outcome"] == "succeeded" for i in touched[:-1]) and
              last["outcome"] in ("succeeded", "interrupted"), f"{log}: records {outcomes}")
        n = 1 if last["outcome"] == "interrupted" else 0
        s = len(touched) - n
        total["succeeded"] += s
        total["interrupted"] += n
        check(line_summary(sim.url, s, interrupted=n) in text, f"{log}: summary line:\n{text}")
        pattern = (rf"^{re.escape(sim.url)} +{len(touched)} +{s} +0 +{n} +0 +[\d.]+s +[\d.]+s +"
                   rf"velmora-station-\d-\S+\.log( \(interrupted\))?$")
        check(re.search(pattern, out, re.M), f"summary row {sim.url}:\n{out}")
        if n:
            check(text.count(CUT_NOTE) == 1, f"{log}: the cut announced {text.count(CUT_NOTE)} times")
            check_cut_short(last, text.rsplit("IMEI: ", 1)[1], touched[-1])
    check(total["interrupted"] > 0, "no handset was cut short: " + str(outcomes))
    check("Handsets  Succeeded  Failed  Interrupted  Turned away" in out, "summary head:\n" + out)
    check(f"{len(trail)} handsets: {total['succeeded']} succeeded, 0 failed, "
          f"{total['interrupted']} interrupted, 0 turned away" in out, "total line:\n" + out)
    if not windows_state:
        stored = stored_records(bench)
        check(sorted((r["imei"], r["outcome"]) for r in stored) == outcomes,
              f"stored records {stored}")
    check(station_files(bench) == [], f"left in the state folder: {station_files(bench)}")


def case_again_stays(bench):
    reference = bench.reference_store()
    sim = bench.sim("a", FIRST_A, 1)
    line = bench.start(["--port", sim.url, "--map", bench.map, "--continuous",
                        "--report-append", "records.jsonl", "AUTOMATIC"])
    waiting = f"Waiting for the handset to be taken away from {sim.url}"
    wait_for(lambda: waiting in read(bench.path("cli.out")), 60, "the wait for the handset to go")
    # The switched-off handset keeps answering the port's looks: nothing more happens.
    time.sleep(3)
    out = read(bench.path("cli.out"))
    check(line.poll() is None, "the line ended by itself")
    check(out.count(waiting) == 1 and out.count("IMEI: ") == 1, "more than one wait or handset:\n" + out)
    check(f"Waiting for a handset on {sim.url}" not in out, "the handset was taken for gone:\n" + out)
    check(len(records(bench.path("records.jsonl"))) == 1, "more than one record")
    line.send_signal(signal.SIGINT)
    status = bench.finish(line)
    out = read(bench.path("cli.out"))
    check(status == 0, f"exit status {status}")
    check(line_summary(sim.url, 1) in out, "summary line:\n" + out)
    check(sim.stores()[sim.imeis[0]] == reference, "the handset does not hold the map's blocks")


def case_again(bench, again):
    reference = bench.reference_store()
    # Port b's second handset is the one port a is brought (and updates first, b's own first
    # update and the next handset's arrival taking far longer than a's update).
    b = bench.sim("b", FIRST_B, 2)
    a = bench.sim("a", b.imeis[1], 1)
    untouched = a.stores()[a.imeis[0]]
    station = bench.start(["--port", a.url, "--port", b.url, "--map", bench.map, "--continuous",
                           "--report-append", "records.jsonl"] + (["--again"] if again else []))
    wait_for(lambda: len(records(bench.path("records.jsonl"))) == 3, 90, "three records")
    station.send_signal(signal.SIGTERM)
    status = bench.finish(station)
    out = read(bench.path("cli.out"))
    check(status == 0, f"exit status {status}:\n{out}")
    twice = b.imeis[1]
    outcomes = sorted((r["port"], r["imei"], r["outcome"]) for r in records(bench.path("records.jsonl")))
    expected = sorted([(a.url, twice, "succeeded"), (b.url, b.imeis[0], "succeeded"),
                       (b.url, twice, "succeeded" if again else "skipped")])
    check(outcomes == expected, f"records {outcomes}")
    summary_row(out, a.url, 1, 1, 0, 0)
    summary_row(out, b.url, *((2, 2, 0, 0) if again else (1, 1, 0, 1)))
    total = "3 handsets: 3 succeeded, 0 failed, 0 turned away" if again else \
        "2 handsets: 2 succeeded, 0 failed, 1 turned away"
    check(total in out, "total line:\n" + out)
    log_b = read(bench.path(f"velmora-station-2-{b.url.replace(':', '_').replace('/', '_')}.log"))
    note = (f"IMEI {twice} was updated at this station before: switched off, not updated again "
            "(--again updates it)")
    check((note in log_b) != again, "port b's log on the handset done before:\n" + log_b)
    stores = b.stores()
    check(stores[b.imeis[0]] == reference, "b's first handset not updated")
    check(stores[twice] == (reference if again else untouched),
          "the handset done before was " + ("not updated again" if again else "touched"))


def case_station_killed(bench):
    reference = bench.reference_store()
    sims = [bench.sim("a", FIRST_A, 3), bench.sim("b", FIRST_B, 3)]
    logs = station_logs(sims)
    station = bench.start(["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map,
                           "--continuous", "--report-append", "records.jsonl"], new_group=True)
    signal_in_blocks(bench, station, logs, signal.SIGKILL)
    bench.finish(station)
    # Nobody waits for the programs now: each says by its summary line that it has ended.
    for sim, log in zip(sims, logs):
        wait_for(lambda: line_summary(sim.url, 1) in read(bench.path(log)), 60,
                 f"{log}: the port's summary")
    trail = records(bench.path("records.jsonl"))
    check(sorted((r["imei"], r["outcome"]) for r in trail) ==
          sorted((s.imeis[0], "succeeded") for s in sims), f"records {trail}")
    for sim, log in zip(sims, logs):
        check(read(bench.path(log)).count("IMEI: ") == 1, f"{log}: a second handset was begun")
        stores = sim.stores()
        check(stores[sim.imeis[0]] == reference, f"{sim.name}: the handset was not finished")
        check(all(stores[i] != reference for i in sim.imeis[1:] if i in stores),
              f"{sim.name}: a second handset was updated")


def case_station_restarted(bench):
    reference = bench.reference_store()
    sims = [bench.sim("a", FIRST_A, 1), bench.sim("b", FIRST_B, 1)]
    originals = {s.imeis[0]: s.stores()[s.imeis[0]] for s in sims}
    logs = station_logs(sims)
    args = ["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map, "--continuous",
            "--undo", "undo.vbk", "--report-append", "records.jsonl"]
    station = bench.start(args, new_group=True)
    wait_for(lambda: all("Undo file written to" in read(bench.path(log)) and
                         BLOCK_LINE.search(read(bench.path(log))) for log in logs), 60,
             "an undo file and a block written in " + ", ".join(logs))
    # The station and every program of it at once, as a power cut would.
    os.killpg(station.pid, signal.SIGKILL)
    bench.finish(station)
    kept = {}
    for sim in sims:
        imei = sim.imeis[0]
        half = sim.stores()[imei]
        check(half != originals[imei] and half != reference,
              f"{sim.name}: the kill did not land in the blocks; the test proves nothing")
        kept[imei] = open(bench.path(f"undo-{imei}.vbk"), "rb").read()
    for log in logs:
        os.rename(bench.path(log), bench.path(log + ".first"))

    station = bench.start(args + ["--count", "1"], name="again", new_group=True)
    # The map's deletions were partly done by the killed run: the update again may fail on them
    # (and the station exit 1). What counts is that the first undo file is still the original.
    bench.finish(station, timeout=120)
    for sim, log in zip(sims, logs):
        imei = sim.imeis[0]
        text = read(bench.path(log))
        note = (f"An earlier run of handset {imei} left the undo file undo-{imei}.vbk: kept (it "
                "holds the blocks from before that run)")
        check(note in text, f"{log}: the earlier undo file not named:\n{text}")
        check(f"Undo file written to undo-{imei}-2.vbk" in text, f"{log}: no undo file beside it")
        check(open(bench.path(f"undo-{imei}.vbk"), "rb").read() == kept[imei],
              f"undo-{imei}.vbk was replaced")
        undo = bench.start(["restore", f"undo-{imei}.vbk", "--port", sim.url, "AUTOMATIC"],
                           name="restore-" + sim.name)
        check(bench.finish(undo) == 0, "restore: " + read(bench.path(f"restore-{sim.name}.out")))
        check(sim.stores()[imei] == originals[imei],
              f"{sim.name}: the kept undo file did not give the original store back")


def case_quick_swap(bench):
    reference = bench.reference_store()
    sims = [bench.sim("a", FIRST_A, 3, next_after_ms=0), bench.sim("b", FIRST_B, 3, next_after_ms=200)]
    station = bench.start(["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map,
                           "--continuous", "--count", "3", "--report-append", "records.jsonl"])
    status = bench.finish(station, timeout=180)
    out = read(bench.path("cli.out"))
    check(status == 0, f"exit status {status}:\n{out}")
    for sim in sims:
        summary_row(out, sim.url, 3, 3, 0, 0)
        stores = sim.stores()
        check(all(stores.get(i) == reference for i in sim.imeis),
              f"{sim.name}: not every handset holds the map")
    trail = sorted((r["imei"], r["outcome"]) for r in records(bench.path("records.jsonl")))
    check(trail == sorted((i, "succeeded") for s in sims for i in s.imeis),
          f"a handset skipped or updated twice: {trail}")


def case_station_killed_restart(bench):
    """A killed station's files are taken over by the next one started in the same state folder."""
    sims = [bench.sim("a", FIRST_A, 3), bench.sim("b", FIRST_B, 3)]
    logs = station_logs(sims)
    station = bench.start(["--port", sims[0].url, "--port", sims[1].url, "--map", bench.map,
                           "--continuous", "--report-append", "records.jsonl"], new_group=True)
    signal_in_blocks(bench, station, logs, signal.SIGKILL)
    bench.finish(station)
    for sim, log in zip(sims, logs):
        wait_for(lambda: line_summary(sim.url, 1) in read(bench.path(log)), 60,
                 f"{log}: the port's summary")
    left = station_files(bench)
    check(sum(n.endswith(".events") for n in left) == 2 and sum(n.endswith(".done") for n in left) == 1
          and sum(n.endswith(".owner") for n in left) == 1, f"the killed station left {left}")
    # Its programs end after their handsets; until then the files are still theirs. The owner
    # file names them (after the station's own line).
    owner = next(n for n in left if n.endswith(".owner"))
    folder = windows_state or os.path.join(bench.state, "velmora")
    programs = [int(line.split()[0]) for line in read(os.path.join(folder, owner)).splitlines()[1:]]
    check(len(programs) == 2, f"the owner file names {programs}")
    if windows_state:
        time.sleep(5)  # Wine's process ids are not the system's: a bounded wait instead
    else:
        wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in programs), 60,
                 "the killed station's programs ending")

    # Started again, with the handset the killed station's first port updated brought back.
    again = bench.sim("c", sims[0].imeis[0], 1)
    restarted = bench.start(["--port", again.url, "--map", bench.map, "--continuous",
                             "--report-append", "records.jsonl", "--serve", "127.0.0.1:0"],
                            name="again", new_group=True)
    wait_for(lambda: len(records(bench.path("records.jsonl"))) == 3, 60, "the third record")
    # Wine ends a program at once on SIGTERM; a SIGINT is its console's Ctrl-C.
    restarted.send_signal(signal.SIGINT if windows_state else signal.SIGTERM)
    status = bench.finish(restarted)
    out = read(bench.path("again.out"))
    check(status == 0, f"exit status {status}:\n{out}")
    check("An earlier station (process " in out and "2 events file(s) removed" in out and
          "2 handset(s) done taken over" in out, "the take-over not said:\n" + out)
    third = records(bench.path("records.jsonl"))[2]
    check((third["imei"], third["outcome"]) == (sims[0].imeis[0], "skipped"),
          f"the handset done at the killed station: {third['outcome']}")
    check(station_files(bench) == [], f"left in the state folder: {station_files(bench)}")


CASES = {
    "station": case_station,
    "interrupt_finish": lambda b: case_interrupt_one(b, twice=False),
    "interrupt_twice": lambda b: case_interrupt_one(b, twice=True),
    # A station under Wine hears a Ctrl-C (its console's, not its programs'): SIGINT.
    "interrupt_station": lambda b: case_interrupt_station(
        b, signal.SIGINT if windows_state else signal.SIGTERM),
    "interrupt_group": lambda b: case_interrupt_station(b, "group"),
    "again_stays": case_again_stays,
    "again_turned_away": lambda b: case_again(b, again=False),
    "again_again": lambda b: case_again(b, again=True),
    "station_killed": case_station_killed,
    "station_restarted": case_station_restarted,
    "quick_swap": case_quick_swap,


    "interrupt_station_twice": case_interrupt_station_twice,
    "station_killed_restart": case_station_killed_restart,
}


def main():
    with Bench(cli, simsrv, source) as bench:
        CASES[case](bench)
    print("PASS", case)


if __name__ == "__main__":
    sys.exit(run(main))
