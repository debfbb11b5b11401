#!/usr/bin/env python3
"""Whole-program figures of the desktop program, run by hand (never by CTest).

Starts the real program under its own virtual display and session bus with a
profile made by `tidyframe_bench make-profile`, lets it settle, and then reads
for every process of the program (tidyframe and each process below it: the
web process, the network process and their helpers) the CPU time used over the
measured span and the resident memory (RSS and PSS) at its end.

  program_bench.py --program build/release/tidyframe \\
      --bench build/release/bench/tidyframe_bench \\
      [--dir /var/tmp] [--seconds 180] [--settle 40] [--runs 1] [--shown] \\
      FOLDERSxFILES...        e.g. 0x0 10x20 100x1000

Without --shown the program is started with --background (the window is never
shown); with it the window is shown for the whole span.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        kids.setdefault(int(fields[1]), []).append(int(name))
    return kids


def descendants(pid):
    kids = children_map()
    found, stack = [], [pid]
    while stack:
        current = stack.pop()
        for child in kids.get(current, []):
            found.append(child)
            stack.append(child)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


def memory_kib(pid):
    rss = pss = anon = file_backed = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                value = rest.split()
                if not value:
                    continue
                if key == "Rss":
                    rss = int(value[0])
                elif key == "Pss":
                    pss = int(value[0])
                elif key == "Pss_Anon":
                    anon = int(value[0])
                elif key == "Pss_File":
                    file_backed = int(value[0])
    except OSError:
        return None
    return {"rss": rss, "pss": pss, "pss_anon": anon, "pss_file": file_backed}


def find_program(root_pid, name, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for pid in descendants(root_pid):
            if comm(pid) == name:
                return pid
        time.sleep(0.2)
    sys.exit(f"program_bench: {name} did not start")


def program_processes(program_pid):
    return [program_pid] + [p for p in descendants(program_pid) if comm(p) != "?"]


def wait_for_web_process(program_pid, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if any(comm(p).startswith("WebKitWebProces") for p in descendants(program_pid)):
            return
        time.sleep(0.2)
    sys.exit("program_bench: no web process appeared")


def measure(args, folders, files):
    base = tempfile.mkdtemp(prefix=f"tidyframe-program-{folders}x{files}-", dir=args.dir)
    try:
        subprocess.run([args.bench, "make-profile", base, str(folders), str(files)], check=True,
                       stdout=subprocess.DEVNULL)
        env = dict(os.environ)
        env.update({
            "TIDYFRAME_PROFILE_DIR": f"{base}/profile",
            "XDG_CONFIG_HOME": f"{base}/config", "XDG_CACHE_HOME": f"{base}/cache",
            "XDG_DATA_HOME": f"{base}/data", "XDG_RUNTIME_DIR": f"{base}/run",
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
        })
        os.makedirs(f"{base}/run", mode=0o700)
        command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--", args.program]
        if not args.shown:
            command.append("--background")
        launcher = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        try:
            program = find_program(launcher.pid, os.path.basename(args.program)[:15], 30)
            wait_for_web_process(program, 60)
            time.sleep(args.settle)
            before = {p: cpu_seconds(p) for p in program_processes(program)}
            started = time.time()
            time.sleep(args.seconds)
            elapsed = time.time() - started
            rows = []
            for pid in program_processes(program):
                now = cpu_seconds(pid)
                if now is None or before.get(pid) is None:
                    continue
                rows.append((comm(pid), pid, now - before[pid], memory_kib(pid)))
            return elapsed, rows
        finally:
            try:
                os.killpg(launcher.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                launcher.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(launcher.pid, signal.SIGKILL)
                launcher.wait()
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--dir", default="/var/tmp")
    parser.add_argument("--seconds", type=float, default=180)
    parser.add_argument("--settle", type=float, default=40)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--shown", action="store_true")
    parser.add_argument("profiles", nargs="+")
    args = parser.parse_args()
    for profile in args.profiles:
        folders, files = (int(n) for n in profile.split("x"))
        totals = []
        for run in range(args.runs):
            elapsed, rows = measure(args, folders, files)
            total_cpu = sum(r[2] for r in rows)
            total_rss = sum(r[3]["rss"] for r in rows if r[3])
            total_pss = sum(r[3]["pss"] for r in rows if r[3])
            totals.append(100 * total_cpu / elapsed)
            print(f"{folders} x {files}, window {'shown' if args.shown else 'never shown'}, run {run + 1}: "
                  f"{elapsed:.0f} s")
            for name, pid, cpu, memory in sorted(rows, key=lambda r: -r[2]):
                mem = (f"RSS {memory['rss'] / 1024:7.1f} MB  PSS {memory['pss'] / 1024:7.1f} MB "
                       f"(anon {memory['pss_anon'] / 1024:.1f}, file {memory['pss_file'] / 1024:.1f})"
                       if memory else "memory unreadable")
                print(f"  {name:<16} CPU {cpu:7.2f} s = {100 * cpu / elapsed:6.3f} % of a core  {mem}")
            print(f"  whole program    CPU {total_cpu:7.2f} s = {100 * total_cpu / elapsed:6.3f} % of a core  "
                  f"RSS {total_rss / 1024:.1f} MB  PSS {total_pss / 1024:.1f} MB")
            sys.stdout.flush()
        if args.runs > 1:
            print(f"  median of {args.runs} runs: {statistics.median(totals):.3f} % of a core")


if __name__ == "__main__":
    main()
