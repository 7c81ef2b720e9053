#!/usr/bin/python3
"""velmora-cli's records on a real PostgreSQL server (pg_server.sh, started by the fixture):
records arrive whole; a server stopped in the middle of a line of handsets loses nothing (the
outbox, then records sync: every record once); two stations insert at the same time into a database
neither has made yet; a schema of version 1 is upgraded; a marker password in every form a URL
can give it shows in no output file, outbox, history, page or program's command line of a
station; what can never take a record is refused before the port; a server that stops answering
(SIGSTOP) over a Unix socket or TCP is given up within the bounds. Each case has a database of
its own.

Usage: pg_records_test.py STATE CLI SIM SOURCE_DIR CASE"""

import glob
import os
import secrets
import signal
import socket
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

state_file, cli, simsrv, src, case = sys.argv[1:6]
cli, simsrv = os.path.abspath(cli), os.path.abspath(simsrv)
if not os.path.exists(state_file):
    print("SKIP: no PostgreSQL server (its programs are not installed)")
    sys.exit(77)
state = dict(line.rstrip("\n").split("=", 1) for line in open(state_file))
psql = os.path.join(state["bin"], "psql")
standard_map = os.path.join(src, "examples", "Velmora_K72_1_Standard_11_0001.map")
server = os.path.join(os.path.dirname(__file__), "pg_server.sh")
work = tempfile.mkdtemp()
env = dict(os.environ, XDG_STATE_HOME=os.path.join(work, "state"))
problems = []


def socket_url(database, user="velmora"):
    return f"postgresql://{user}@/{database}?host={state['dir']}&port={state['port']}"


def sql(query, database="postgres"):
    return subprocess.run([psql, socket_url(database), "-Atc", query], capture_output=True, text=True,
                          check=True, timeout=60).stdout.strip()


database = "case_" + case
sql(f"DROP DATABASE IF EXISTS {database}")
sql(f"CREATE DATABASE {database}")
# A password the trust login ignores: it must never be printed.
url = f"postgresql://velmora:hunter2@/{database}?host={state['dir']}&port={state['port']}"


def cli_run(*args, timeout=240):
    return subprocess.run([cli, *args], capture_output=True, text=True, env=env, cwd=work,
                          timeout=timeout, stdin=subprocess.DEVNULL)


def update(extra=()):
    return cli_run("--records", url, "--map", standard_map, "--port", "sim:", "AUTOMATIC", *extra)


def expect_runs(n):
    got = int(sql("SELECT count(*) FROM runs", database))
    if got != n:
        problems.append(f"{got} runs on the server, expected {n}")


def case_arrive():
    run = update()
    if run.returncode != 0:
        problems.append(f"exit status {run.returncode}: {run.stderr}")
    expect_runs(1)
    row = sql("SELECT imei, outcome, map_sha1 IS NOT NULL, station IS NOT NULL, "
              "(SELECT count(*) FROM blocks b WHERE b.run_id = r.run_id) > 0 FROM runs r", database)
    if row != "351234567890128|succeeded|t|t|t":
        problems.append(f"the stored run reads {row!r}")
    history = cli_run("history", "--records", url, "--json", "--imei", "351234567890128")
    stored = sql("SELECT record_json FROM runs", database)
    if history.stdout != stored + "\n":
        problems.append(f"history --json gave {history.stdout!r}, the server holds {stored!r}")


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError(what)
        time.sleep(0.1)


def stored_runs():
    """Runs on the server; 0 before the first record made the tables."""
    if sql("SELECT to_regclass('runs') IS NULL", database) == "t":
        return 0
    return int(sql("SELECT count(*) FROM runs", database))


def case_outbox():
    # A line of four handsets on one program: the server restarts after the first record (the
    # connection the line keeps is gone: the second record takes a new one, no outbox), goes
    # away after the second and comes back when the line is done: the last two wait in the
    # outbox, and records sync without --records (the URL holds no password) delivers them.
    plain = socket_url(database)
    with open(os.path.join(work, "line.profile"), "w") as f:
        f.write("state = off\nhandsets = 4\nnext_after_ms = 3000\n")
    line = subprocess.Popen(
        [cli, "--records", plain, "--map", standard_map, "--port", "sim:line.profile",
         "--continuous", "--count", "4", "AUTOMATIC"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env, cwd=work,
        stdin=subprocess.DEVNULL)
    try:
        wait_until(lambda: stored_runs() == 1 or line.poll() is not None, 120, "the first record")
        if line.poll() is not None:
            raise RuntimeError("the line ended early: " + line.stderr.read())
        subprocess.run(["bash", server, "halt", state_file], check=True, timeout=60)
        subprocess.run(["bash", server, "resume", state_file], check=True, timeout=60)
        wait_until(lambda: stored_runs() == 2, 120, "the second record")
        subprocess.run(["bash", server, "halt", state_file], check=True, timeout=60)
        _, err = line.communicate(timeout=240)
    finally:
        if line.poll() is None:
            line.kill()
        subprocess.run(["bash", server, "resume", state_file], check=True, timeout=60)
    # What the server says on its way down comes as the program's own warning, if at all.
    raw = [l for l in err.splitlines() if l.startswith(("FATAL:", "WARNING:", "NOTICE:", "ERROR:"))]
    if raw:
        problems.append(f"the server's words raw on stderr: {raw}")
    if line.returncode != 0 or err.count("waits in the outbox") != 2:
        problems.append(f"the line ended with {line.returncode}; expected two records in the outbox:\n{err}")
    expect_runs(2)
    sync = cli_run("records", "sync")
    if sync.returncode != 0 or "2 record(s) delivered, 0 waiting" not in sync.stdout:
        problems.append(f"records sync: {sync.returncode} {sync.stdout}{sync.stderr}")
    expect_runs(4)

    # A URL with a password: the outbox keeps the record under the URL without it, and records
    # sync without --records takes the password where libpq looks for one (this server trusts
    # the user: it needs none).
    subprocess.run(["bash", server, "halt", state_file], check=True, timeout=60)
    try:
        run = update()
    finally:
        subprocess.run(["bash", server, "resume", state_file], check=True, timeout=60)
    if run.returncode != 0 or "waits in the outbox" not in run.stderr or "hunter2" in run.stdout + run.stderr:
        problems.append(f"a run with the server down: {run.returncode}\n{run.stderr}")
    if any(b"hunter2" in open(f, "rb").read() for f in glob.glob(os.path.join(work, "state", "velmora", "*"))):
        problems.append("the outbox holds the password")
    blind = cli_run("records", "sync")
    if (blind.returncode != 0 or "1 record(s) delivered, 0 waiting" not in blind.stdout
            or "hunter2" in blind.stdout + blind.stderr):
        problems.append(f"records sync without the password: {blind.returncode} {blind.stdout}{blind.stderr}")
    run = update()
    if run.returncode != 0 or run.stderr:
        problems.append(f"the next run: {run.returncode}\n{run.stderr}")
    expect_runs(6)
    again = cli_run("records", "sync", "--records", url)
    if again.returncode != 0 or "0 record(s) delivered, 0 waiting" not in again.stdout:
        problems.append(f"a last sync: {again.stdout}{again.stderr}")
    if sql("SELECT count(DISTINCT run_id) FROM runs", database) != "6":
        problems.append("a run arrived twice")


def case_concurrent():
    # Two stations of three runs each, at once, into a database with no tables yet.
    stations = [subprocess.Popen(
        ["bash", "-c", f'for i in 1 2 3; do "$0" --records "$1" --map "$2" --port sim: AUTOMATIC'
                       ' >/dev/null || exit 1; done', cli, url, standard_map],
        env=env, cwd=work, stderr=subprocess.PIPE, text=True) for _ in range(2)]
    for s in stations:
        _, err = s.communicate(timeout=300)
        if s.returncode != 0:
            problems.append(f"a station failed: {err}")
    expect_runs(6)
    if sql("SELECT version FROM schema_version", database) != "2":
        problems.append("schema_version is not one row of 2")


def case_upgrade():
    # Version 1 as docs/records.md gives it, with a run of its time.
    for statement in [
            "CREATE TABLE schema_version(version BIGINT NOT NULL)",
            "INSERT INTO schema_version VALUES (1)",
            "CREATE TABLE runs(run_id TEXT PRIMARY KEY, program TEXT, version TEXT, mode TEXT,"
            " map_file TEXT, map_sha1 TEXT, map_product TEXT, map_version TEXT, port TEXT, baud BIGINT,"
            " verify BIGINT, imei TEXT, hardware_product BIGINT, start_utc TEXT, end_utc TEXT,"
            " duration_ms BIGINT, garbage_collections BIGINT, outcome TEXT, error TEXT, exit_status BIGINT)",
            "CREATE TABLE blocks(run_id TEXT NOT NULL REFERENCES runs(run_id), seq BIGINT NOT NULL,"
            " number BIGINT, area TEXT, operation TEXT, outcome TEXT, status BIGINT, verify_byte BIGINT,"
            " PRIMARY KEY(run_id, seq))",
            "INSERT INTO runs(run_id, imei, start_utc, outcome, duration_ms, port) VALUES"
            " ('old', '1', '2025-05-05T05:05:05.000Z', 'failed', 1000, 'COM1')"]:
        sql(statement, database)
    run = update()
    if run.returncode != 0:
        problems.append(f"exit status {run.returncode}: {run.stderr}")
    if sql("SELECT version FROM schema_version", database) != "2":
        problems.append("not upgraded to version 2")
    expect_runs(2)
    csv = cli_run("history", "--records", url, "--csv", "--outcome", "failed").stdout.splitlines()
    if len(csv) != 2 or not csv[1].startswith("old,2025-05-05T05:05:05.000Z,COM1,1,failed"):
        problems.append(f"the version 1 run reads {csv}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A password of its own for each run of the tests, holding a '/'; the token is what no output
# may hold, in whatever encoding the password was given.
token = secrets.token_hex(8)
password = f"pw/{token}/x"
encoded = urllib.parse.quote(password, safe="")
on_socket = f"host={state['dir']}&port={state['port']}"


def with_password_role():
    """velmora_pw logs in with the password only (pg_server.sh), and owns the case's database."""
    sql("DO $$BEGIN CREATE ROLE velmora_pw LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$")
    sql(f"ALTER ROLE velmora_pw PASSWORD '{password}'")
    sql(f"ALTER DATABASE {database} OWNER TO velmora_pw")


def check_no_token(what, text):
    if isinstance(text, str):
        text = text.encode()
    if token.encode() in text:
        problems.append(f"the password shows in {what}")


def process_children(pid):
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    children.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return children


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def station_with(records_url, where):
    """A station of two simulated ports, a line of two handsets each, with its page: every
    program's command line and the page's /state are read while it runs."""
    os.makedirs(where)
    with open(os.path.join(where, "line.profile"), "w") as f:
        f.write("state = off\nhandsets = 2\nnext_after_ms = 1500\n")
    page = free_port()
    station = subprocess.Popen(
        [cli, "--records", records_url, "--map", standard_map, "--port", "sim:line.profile",
         "--port", "sim:line.profile", "--continuous", "--count", "2", "--serve", f"127.0.0.1:{page}",
         "--report-append", "report.jsonl"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=where, stdin=subprocess.DEVNULL)
    programs = {}
    pages = []
    out, err = b"", b""
    try:
        while station.poll() is None:
            for pid in [station.pid] + process_children(station.pid):
                programs.setdefault(pid, b"")
                programs[pid] = command_line(pid) or programs[pid]
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{page}/state", timeout=2) as answer:
                    pages.append(answer.read())
            except OSError:
                pass
            time.sleep(0.2)
        out, err = station.communicate(timeout=240)
    finally:
        if station.poll() is None:
            station.kill()
    if station.returncode != 0 or len(programs) < 3 or not pages:
        problems.append(f"the station with {where}: exit {station.returncode}, {len(programs)} programs seen, "
                        f"{len(pages)} pages read\n{err.decode()}")
    for pid, line in programs.items():
        check_no_token(f"the command line of {pid} ({where})", line)
    for body in pages:
        check_no_token(f"the page's /state ({where})", body)
    check_no_token(f"the station's output ({where})", out + err)


def every_file_without_token(root):
    for folder, _, files in os.walk(root):
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                check_no_token(os.path.join(folder, name), f.read())


def case_secrets():
    # The marker password in every form a URL can give it; libpq logs in with it (the server
    # refuses velmora_pw without it), and nothing the programs write or show holds it.
    with_password_role()
    forms = [
        ("user-pw", f"postgresql://velmora_pw:{encoded}@/{database}?{on_socket}"),
        ("query", f"postgresql://velmora_pw@/{database}?{on_socket}&password={encoded}"),
        ("query-slash", f"postgres://velmora_pw@/{database}?{on_socket}&password={password}"),
        ("twice", f"postgresql://velmora_pw:{urllib.parse.quote('pw/' + token + '/decoy', safe='')}@/{database}"
                  f"?{on_socket}&password={encoded}"),
        ("tcp", f"postgresql://velmora_pw:{encoded}@127.0.0.1:{state['port']}/{database}"),
    ]
    for name, form in forms:
        station_with(form, os.path.join(work, name))
        for args in (["history", "--json"], ["history", "--csv"], ["history", "--summary"], ["records", "sync"]):
            run = cli_run(*args, "--records", form)
            if run.returncode != 0:
                problems.append(f"{' '.join(args)} with {name}: {run.returncode} {run.stderr}")
            check_no_token(f"{' '.join(args)} ({name})", run.stdout + run.stderr)
    expect_runs(4 * len(forms))

    # The outbox keeps the URL without the password; records sync takes it again where libpq
    # looks for one, and without it the records wait (the server refuses the login).
    subprocess.run(["bash", server, "halt", state_file], check=True, timeout=60)
    try:
        down = cli_run("--records", forms[0][1], "--map", standard_map, "--port", "sim:", "AUTOMATIC")
    finally:
        subprocess.run(["bash", server, "resume", state_file], check=True, timeout=60)
    if down.returncode != 0 or "waits in the outbox" not in down.stderr:
        problems.append(f"a run with the server down: {down.returncode}\n{down.stderr}")
    check_no_token("a run with the server down", down.stdout + down.stderr)
    every_file_without_token(work)
    blind = cli_run("records", "sync")
    if blind.returncode == 0 or "1 waiting" not in blind.stdout or "password" not in blind.stderr:
        problems.append(f"records sync without a password: {blind.returncode} {blind.stdout}{blind.stderr}")
    check_no_token("records sync without a password", blind.stdout + blind.stderr)
    passfile = os.path.join(work, "pgpass")
    with open(passfile, "w") as f:
        f.write(f"*:*:*:velmora_pw:{password}\n")
    os.chmod(passfile, 0o600)
    with_file = subprocess.run([cli, "records", "sync"], capture_output=True, text=True, timeout=120,
                               env=dict(env, PGPASSFILE=passfile), cwd=work, stdin=subprocess.DEVNULL)
    if with_file.returncode != 0 or "1 record(s) delivered, 0 waiting" not in with_file.stdout:
        problems.append(f"records sync with a password file: {with_file.returncode} {with_file.stdout}{with_file.stderr}")
    os.remove(passfile)
    expect_runs(4 * len(forms) + 1)


def case_refusals():
    # What can never take the record is refused before the port is touched (a port that does
    # not exist would fail with exit 2 and its name), with the reason and without the password.
    with_password_role()
    nowhere = "/dev/velmora-no-such-port"
    table = [
        ("a wrong password", f"postgresql://velmora_pw:{urllib.parse.quote('wrong/' + token, safe='')}@/{database}"
         f"?{on_socket}", 1, "password authentication failed"),
        ("a password holding '/' as it is", f"postgresql://velmora_pw:wrong/{token}@/{database}?{on_socket}", 64,
         "%2F"),
        # libpq takes "wrong" for the password, and the host the query names over the rest.
        ("a password holding '@' as it is", f"postgresql://velmora_pw:wrong@{token}@/{database}?{on_socket}", 1,
         "password authentication failed"),
        ("a password holding '@' as it is, the host after it",
         f"postgresql://velmora_pw:wrong@{token}@localhost:{state['port']}/{database}", 64, "%40"),
        ("no password where one is needed", f"postgresql://velmora_pw@/{database}?{on_socket}", 1,
         "asks for a password"),
        ("a wrong password over TCP", f"postgresql://velmora_pw:wrong{token}@127.0.0.1:{state['port']}/{database}",
         1, "password authentication failed"),
        ("a database the server does not have", f"postgresql://velmora:{token}@/no_such_db?{on_socket}", 1,
         "does not exist"),
        ("an unknown parameter", f"postgresql://velmora:{token}@/{database}?{on_socket}&colour=blue", 64, '"colour"'),
        ("a port beyond 65535", f"postgresql://velmora:{token}@localhost:99999/{database}", 64, "1 to 65535"),
        ("a port that is no number", f"postgresql://velmora@/{database}?host={state['dir']}&port=54x&password={token}",
         64, "1 to 65535"),
        ("an unknown sslmode", f"postgresql://velmora:{token}@localhost/{database}?sslmode=sometimes", 64, "sslmode"),
        ("a URL libpq cannot read", f"postgresql://velmora:{token}@[::1/{database}", 64, "libpq cannot read it"),
        ("a bad escape in the password", f"postgresql://velmora:{token}%zz@localhost/{database}", 64,
         "libpq cannot read it"),
        ("an unknown scheme", f"mysql://velmora:{token}@localhost/{database}", 64, "scheme mysql://"),
    ]
    for what, records_url, status, reason in table:
        run = cli_run("--records", records_url, "--map", standard_map, "--port", nowhere, "AUTOMATIC")
        if run.returncode != status or reason not in run.stderr or nowhere in run.stderr:
            problems.append(f"{what}: exit {run.returncode} (expected {status} before the port, "
                            f"saying {reason!r}):\n{run.stderr}")
        check_no_token(what, run.stdout + run.stderr)
    # A server nobody answers at is no reason to stop: a warning, and the record waits.
    unreachable = f"postgresql://velmora_pw:{encoded}@127.0.0.1:{free_port()}/{database}"
    run = cli_run("--records", unreachable, "--map", standard_map, "--port", "sim:", "AUTOMATIC")
    if run.returncode != 0 or "warning:" not in run.stderr or "waits in the outbox" not in run.stderr:
        problems.append(f"an unreachable server: exit {run.returncode}\n{run.stderr}")
    check_no_token("an unreachable server", run.stdout + run.stderr)


def server_processes():
    """The postmaster and the backends of this case's velmora sessions."""
    with open(os.path.join(state["dir"], "data", "postmaster.pid")) as f:
        postmaster = int(f.readline())
    backends = [int(p) for p in sql(f"SELECT pid FROM pg_stat_activity WHERE application_name = 'velmora' "
                                    f"AND datname = '{database}'").split()]
    return backends + [postmaster]


def case_stopped(records_url):
    # A line of two handsets; after the first record the server stops answering (its processes
    # get SIGSTOP, as a hung machine or a silent network would leave it). The second record is
    # given up on the client's side within the bounds, and waits in the outbox.
    with open(os.path.join(work, "line.profile"), "w") as f:
        f.write("state = off\nhandsets = 2\nnext_after_ms = 1500\n")
    line = subprocess.Popen(
        [cli, "--records", records_url, "--map", standard_map, "--port", "sim:line.profile",
         "--continuous", "--count", "2", "AUTOMATIC"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=work,
        stdin=subprocess.DEVNULL)
    # The log's lines with the time each came, so that the wait is measured from the end of the
    # second handset's update, whatever the update itself took on a busy machine.
    log = []

    def follow():
        for text in line.stdout:
            log.append((time.monotonic(), text))

    follower = threading.Thread(target=follow, daemon=True)
    follower.start()
    stopped = []
    try:
        wait_until(lambda: stored_runs() == 1 or line.poll() is not None, 120, "the first record")
        if line.poll() is not None:
            raise RuntimeError("the line ended early: " + line.stderr.read())
        stopped = server_processes()
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
        try:
            line.wait(timeout=120)
            err = line.stderr.read()
        except subprocess.TimeoutExpired:
            line.kill()
            line.wait(timeout=60)
            err = "(still running after 120 s: killed)\n" + line.stderr.read()
        ended = time.monotonic()
        follower.join(timeout=10)
    finally:
        if line.poll() is None:
            line.kill()
        for pid in stopped:
            os.kill(pid, signal.SIGCONT)
    # From the second handset's last step: its switch-off, then at most 3.5 s for the statement,
    # 1 s for the cancel and 2 s for a new connection, and the record into the outbox.
    versions = [at for at, text in log if "Writing Map-Version to Mobile." in text]
    took = ended - versions[-1] if len(versions) == 2 else float("inf")
    if line.returncode != 0 or "waits in the outbox" not in err or took > 15:
        problems.append(f"the line ended with {line.returncode} {took:.1f} s after its second "
                        f"update ({len(versions)} updates logged):\n{err}")
    sync = cli_run("records", "sync", "--records", records_url)
    if sync.returncode != 0 or "1 record(s) delivered, 0 waiting" not in sync.stdout:
        problems.append(f"records sync: {sync.returncode} {sync.stdout}{sync.stderr}")
    expect_runs(2)


{"arrive": case_arrive, "outbox": case_outbox, "concurrent": case_concurrent,
 "upgrade": case_upgrade, "secrets": case_secrets, "refusals": case_refusals,
 "stopped_unix": lambda: case_stopped(socket_url(database)),
 "stopped_tcp": lambda: case_stopped(f"postgresql://velmora@127.0.0.1:{state['port']}/{database}")}[case]()
if problems:
    print("\n".join("FAIL: " + p for p in problems))
    sys.exit(1)
shutil.rmtree(work)
print(f"PASS: {case}")
