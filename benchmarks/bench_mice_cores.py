"""Mice() fit + transform of 100,000 x 20 on one core (`taskset -c 0`) beside
all the cores this process may use, each in a fresh process, taking turns so
both see the same load. Prints the best time of each, the speed-up of all the
cores over one (goal on two cores: at least 1.7x), the CPU seconds per run
(on all cores: those of the calling thread, which bound the wall time from
below, and those of the workers),
whether both results are the same bit for bit, and the load."""
import os
import pickle
import shutil
import subprocess
import sys
import textwrap

from common import report

ROWS, COLS = 100_000, 20
ROUNDS = 3

CHILD = textwrap.dedent(f"""
    import hashlib, os, pickle, sys, time
    sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
    import mervo
    from bench_mice import real_table
    X = real_table({ROWS}, {COLS})
    mervo.Mice(max_iter=1).fit(X[:1000])  # starts the worker pool and BLAS outside the timing

    def main_thread_cpu():
        with open(f"/proc/self/task/{{os.getpid()}}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    wall, cpu, main = time.perf_counter(), time.process_time(), main_thread_cpu()
    out = mervo.Mice().fit(X).transform(X)
    took = (time.perf_counter() - wall, time.process_time() - cpu, main_thread_cpu() - main)
    sys.stdout.buffer.write(pickle.dumps((took, hashlib.sha256(out.tobytes()).hexdigest())))
""")


def run(pin):
    command = [sys.executable, "-c", CHILD]
    if pin is not None:
        command = ["taskset", "-c", pin] + command
    return pickle.loads(subprocess.run(command, capture_output=True, check=True).stdout)


def main():
    if shutil.which("taskset") is None:
        print("taskset is missing: skipped")
        return
    cpus = sorted(os.sched_getaffinity(0))
    best = {"one": (float("inf"), 0.0, 0.0), "all": (float("inf"), 0.0, 0.0)}
    digests = set()
    for _ in range(ROUNDS):
        for name, pin in (("one", str(cpus[0])), ("all", None)):
            took, digest = run(pin)
            digests.add(digest)
            best[name] = min(best[name], took)
    (one, one_cpu, _), (every, every_cpu, every_main) = best["one"], best["all"]
    report(f"Mice() fit + transform, {ROWS:,} x {COLS}, 20% NaN: one core against {len(cpus)}, "
           f"best of {ROUNDS} in turns", [
        ("one core (taskset)", f"{one:7.3f} s  ({one_cpu:.2f} CPU-s)"),
        (f"{len(cpus)} cores", f"{every:7.3f} s  ({every_cpu:.2f} CPU-s, the calling thread {every_main:.2f}, "
                               f"the workers {every_cpu - every_main:.2f})"),
        (f"speed-up of {len(cpus)} cores (goal >= 1.7 on two)", f"{one / every:7.2f} x"),
        ("results identical bit for bit", str(len(digests) == 1)),
        ("load average (1, 5, 15 min)", " ".join(f"{v:.2f}" for v in os.getloadavg())),
    ])


if __name__ == "__main__":
    main()
