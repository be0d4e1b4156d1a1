#!/usr/bin/env python3
"""Makes each system call the tool makes fail, one occurrence at a time, and
checks that every run still ends cleanly.

For both listings, written with --out and to standard output, the tool is
first traced once (strace -k) on an image that spans several read batches
and output blocks: that gives every system call it makes, how often, and
which of them run inside main. Then each occurrence N of each call is made
to fail (strace -e inject=CALL:error=E:when=N) and the run is judged:

- it ends with an exit status, never a signal;
- status 0: nothing on stderr and the whole listing, exactly;
- otherwise one documented message and its status: the perror report for
  the input or the output, "write error: ..." for standard output,
  "invalid ORV1 bytecode", "truncated at J", "oom"; a report that names
  the injected error names it as injected;
- a fault before the output is opened leaves it untouched (a named output
  keeps what it held, standard output gets nothing); a later one leaves a
  prefix of the listing.

Faults before main (the dynamic loader and the C library's start-up) are
not the tool's: a run they end otherwise is listed as start-up and not
counted as a failure. Calls made thousands of times are sampled: the first,
second and last occurrence always, and evenly spaced ones between.

The image is written by ovbgen, the tests' image builder, from a
description in the native listing's form.

Usage: fault_sweep.py ORVDIS [OVBGEN]
  OVBGEN defaults to tests/ovbgen in the build folder that holds ORVDIS.
"""

import errno
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# Batches of 4096 records and blocks of 128 KiB: five batches and a part,
# several blocks of each listing.
COUNT = 5 * 4096 + 100
PRECIOUS = b"kept unless the listing is written\n"
MAX_TRIES = 200  # occurrences of one call tried in full; more are sampled

# The error each call is made to fail with: what a real failure of it gives.
ERRORS = {"openat": "EACCES", "open": "EACCES", "read": "EIO", "pread64": "EIO", "write": "ENOSPC",
          "writev": "ENOSPC", "close": "EIO", "mmap": "ENOMEM", "munmap": "ENOMEM", "mremap": "ENOMEM",
          "brk": "ENOMEM", "madvise": "EINVAL", "mprotect": "ENOMEM", "fstat": "EIO",
          "newfstatat": "EIO", "statx": "EIO", "lseek": "ESPIPE", "ioctl": "ENOTTY"}
# Not made to fail: execve is strace's own start of the program, and the
# process's last call has nothing after it to report a failure.
SKIPPED = {"execve": "starts the program: a failure means no run at all",
           "exit_group": "ends the process: there is nothing left to report with"}


def image_description():
    """Record j: an opcode from every row of the table, operands of every
    length, jumps to in-range and out-of-range targets."""
    lines = [f"image {COUNT}"]
    for j in range(COUNT):
        code = j % 32
        target = (j * 7919) % (COUNT + 50)
        operands = (target, -j * 1000003, j << (j % 40), -(1 << 63) if j % 97 == 0 else j, 2 * j + 1)
        lines.append(f"native {code} {j % 256} " + " ".join(map(str, operands)))
    return "\n".join(lines) + "\n"


def traced(argv, cwd, stdout, extra):
    log = Path(cwd) / "strace.log"
    cmd = ["strace", "-f", "-qq", "-o", str(log)] + extra + argv
    with open(stdout, "wb") as out:
        run = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.PIPE, timeout=60)
    return run, log


CALL = re.compile(r"^(?:\d+ +)?([a-z_0-9]+)\(")


def baseline(argv, cwd, stdout, output_name):
    """The calls of a clean run in order, as (name, in main), and the
    position at which the output is opened (for standard output, its first
    write)."""
    run, log = traced(argv, cwd, stdout, ["-k"])
    if run.returncode != 0:
        sys.exit(f"the clean run failed: {run.stderr.decode()}")
    calls = []
    for line in log.read_text(errors="replace").splitlines():
        match = CALL.match(line)
        if match:
            calls.append([match.group(1), False, line])
        elif calls and "(main+" in line:
            calls[-1][1] = True
    opened = None
    for at, (name, _, line) in enumerate(calls):
        if output_name is not None and name in ("openat", "open") and f'"{output_name}"' in line:
            opened = at
            break
        if output_name is None and re.match(r"^(?:\d+ +)?write\(1,", line):
            opened = at
            break
    return [(name, in_main) for name, in_main, _ in calls], opened


def occurrences_to_try(total):
    if total <= MAX_TRIES:
        return list(range(1, total + 1))
    step = total / (MAX_TRIES - 3)
    picked = {1, 2, total} | {int(1 + k * step) for k in range(MAX_TRIES - 3)}
    return sorted(n for n in picked if 1 <= n <= total)


def judge(run, written, listing, before_open, named, error_name, input_name, output_name):
    """Returns None when the run ended cleanly, or what is wrong."""
    status = run.returncode
    err = run.stderr.decode(errors="replace")
    if status < 0:
        return f"ended by signal {-status}"
    if before_open and status != 0:
        if written != (PRECIOUS if named else b""):
            return "output touched by a run that failed before opening it"
    elif not listing.startswith(written):
        return f"output is not a prefix of the listing ({len(written)} bytes)"
    if status == 0:
        if err:
            return f"status 0 with a message: {err!r}"
        if written != listing:
            return f"status 0 with {len(written)} of {len(listing)} bytes"
        return None
    reason = os.strerror(getattr(errno, error_name))
    lines = err.splitlines(keepends=True)
    if len(lines) != 1:
        return f"status {status} with {err!r}"
    message = lines[0]
    loader = {"invalid ORV1 bytecode\n": 2, "oom\n": 1, f"{input_name}: {reason}\n": 1}
    if message in loader or re.fullmatch(r"truncated at \d+\n", message):
        expected = loader.get(message, 2)
        if not before_open:
            return f"loader message {message!r} after the output was opened"
    elif message == f"{output_name if named else 'write error'}: {reason}\n":
        expected = 1
    else:
        return f"undocumented message {message!r}"
    if status != expected:
        return f"status {status} for {message!r}"
    return None


def main():
    paths = [arg for arg in sys.argv[1:] if not arg.startswith("--")]
    orvdis = os.path.abspath(paths[0])
    ovbgen = os.path.abspath(paths[1]) if len(paths) > 1 else str(Path(orvdis).parent / "tests" / "ovbgen")
    rows = {}  # (call, error) -> [tried, clean, start-up, failed]
    failures = []
    startup_outcomes = {}
    with tempfile.TemporaryDirectory(prefix="orvdis-sweep-") as work:
        image = Path(work) / "prog.ovb"
        description = Path(work) / "prog.txt"
        description.write_text(image_description())
        subprocess.run([ovbgen, str(description), str(image)], check=True)
        listings = {}
        for native in (False, True):
            args = [orvdis, "prog.ovb"] + (["--native"] if native else [])
            listings[native] = subprocess.run(args, cwd=work, stdout=subprocess.PIPE, check=True).stdout
        for native in (False, True):
            for named in (True, False):
                config = ("native" if native else "disassembly") + (" --out" if named else " stdout")
                argv = [orvdis, "prog.ovb"] + (["--native"] if native else [])
                argv += ["--out", "list.txt"] if named else []
                out_file = Path(work) / "list.txt"
                stdout = Path(work) / "stdout.txt"

                def fresh():
                    out_file.write_bytes(PRECIOUS)
                    stdout.write_bytes(b"")

                fresh()
                calls, opened = baseline(argv, work, stdout, "list.txt" if named else None)
                assert opened is not None, "the clean run never opened its output"
                first_main = next(at for at, (_, in_main) in enumerate(calls) if in_main)
                positions = {}
                for at, (name, _) in enumerate(calls):
                    positions.setdefault(name, []).append(at)
                for name, where in sorted(positions.items()):
                    if name in SKIPPED:
                        continue
                    error_name = ERRORS.get(name, "EIO")
                    row = rows.setdefault((name, error_name), [0, 0, 0, 0])
                    for n in occurrences_to_try(len(where)):
                        fresh()
                        at = where[n - 1]
                        run, _ = traced(argv, work, stdout,
                                        ["-e", f"trace={name}", "-e", f"inject={name}:error={error_name}:when={n}"])
                        written = (out_file if named else stdout).read_bytes()
                        problem = judge(run, written, listings[native], at <= opened, named, error_name,
                                        "prog.ovb", "list.txt")
                        row[0] += 1
                        if problem is None:
                            row[1] += 1
                        elif at < first_main:
                            row[2] += 1
                            outcome = f"status {run.returncode}: {run.stderr.decode(errors='replace').strip()[:70]}"
                            startup_outcomes.setdefault((name, outcome), []).append(n)
                        else:
                            row[3] += 1
                            failures.append(f"{config}: {name} #{n} of {len(where)} ({error_name}): {problem}")
    print(f"{'call':<12} {'error':<8} {'tried':>6} {'clean':>6} {'start-up':>9} {'failed':>7}")
    for (name, error_name), (tried, clean, startup, failed) in sorted(rows.items()):
        print(f"{name:<12} {error_name:<8} {tried:>6} {clean:>6} {startup:>9} {failed:>7}")
    if startup_outcomes:
        print("\nFaults before main that end the run otherwise (the loader's and the C library's, not the tool's):")
        for (name, outcome), ns in sorted(startup_outcomes.items()):
            print(f"  {name} #{','.join(map(str, ns))}: {outcome}")
    if failures:
        print("\nRuns that did not end cleanly:")
        for failure in failures:
            print("  " + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
