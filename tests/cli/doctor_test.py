"""velmora-cli doctor as a technician runs it, against velmora-sim over RFC 2217: every step of
the connect answered, the verdict and exit status 0, and the handset's block store the same
block for block afterwards (the doctor writes nothing); a mode that excludes it is a usage
error (64).

Usage: doctor_test.py CLI SIM"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simhandset import dump_blocks, start_sim  # noqa: E402


def run(cli, *args):
    done = subprocess.run([cli, *args], capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


def main():
    cli, simsrv = sys.argv[1:3]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        dump = os.path.join(work, "store.txt")
        sim, url = start_sim(simsrv, ["--dump", dump], os.path.join(work, "sim.txt"))
        try:
            if url is None:
                print("FAIL: velmora-sim did not start")
                return 1
            before = dump_blocks(sim, dump)
            status, out, err = run(cli, "doctor", "--port", url)
            after = dump_blocks(sim, dump)
        finally:
            sim.kill()
            sim.wait()
        expected = [
            "AT switch   \"OK\" at 57600 baud",
            "ping        answered; switched off for the boot mode",
            "boot        probe answered, boot program taken (1 attempt)",
            "service     ping answered",
            "block store answered: highest block number 300",
            "handset     product 72, IMEI 351234567890128",
            "errors      0 of 13 requests failed",
            "verdict     The link works.",
            f"next        Run the update: velmora-cli --port {url} --map FILE",
        ]
        shown = "--- stdout\n" + out + "--- stderr\n" + err
        if status != 0:
            failures.append(f"exit status {status}, expected 0")
        failures += [f"stdout lacks: {line}" for line in expected if line not in out.splitlines()]
        if not before or before != after:
            failures.append("the block store changed (or could not be read)")

        status, out, err = run(cli, "doctor", "--port", url, "--check")
        if status != 64 or "--check excludes --doctor" not in err and "--doctor excludes --check" not in err:
            failures.append(f"doctor --check: exit status {status}, stderr {err!r}")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(shown)
        return 1
    print("doctor over RFC 2217: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
