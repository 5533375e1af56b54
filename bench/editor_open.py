#!/usr/bin/python3
"""How long the editor takes from opening to its first finished frame, cold and warm, and where
the time goes.

Opens the editor of the built module in the project's host (tamberlin-host editor) under an
X server, grabs the host's window as fast as the server gives frames, and finds the first frame
whose pixels match the finished panel. A cold open is the first in a fresh host process, timed
from the editor's construction (the module's start-up trace, QUILL_TRACE); a warm open is a
reopen in the same process, timed from the "reopen" command. Every frame before the panel is
sorted into black, background, white or partial, and a white frame is reported.

With --open-after S the host opens the editor S seconds after it has prepared the effect, as a
user does who adds the effect and opens it later; without it the editor opens at once, as a host
that shows the editor of an effect as it adds it.

Beside each time, the trace's steps on the same clock, from both sides of the helper's socket:
the helper up (its window known to the plug-in), the page loaded, the page ready (revealed),
and the CPU seconds the host and the helper's processes spent until the panel showed: on a
loaded machine the CPU time says more about a quiet one than the wall clock does.

    xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bench/editor_open.py \\
        --host build/tools/host/tamberlin_host_artefacts/Release/tamberlin-host \\
        --bundle build/Tamberlin_artefacts/Release/VST3/Tamberlin.vst3 --runs 3 --reopens 4

Figures, not a test: the machine's load moves them; the script prints the load average beside them.
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "editor" / "window"))
sys.path.insert(0, str(HERE))
os.environ.setdefault("TAMBERLIN_HOST", "")
os.environ.setdefault("TAMBERLIN_BUNDLE", "")

import editorlib  # noqa: E402  (the window tests' host driver and picture measures)
from editor_idle import host_cpu, parse_arguments, sample  # noqa: E402  (CPU times from /proc)

OPEN_TIMEOUT = 120
SETTLE_AFTER_CLOSE = 2.0   # a user reopens seconds later, not at once
STEPS = [("helper up", ("helper window", "helper with kept page")), ("page loaded", ("page loaded",)),
         ("page ready", ("page ready",))]


def watch(screen, started, size, panel, window_shown=lambda: True):
    """Grabs until the panel shows: when the grab that saw it returned, and each kind of frame
    seen on the way with when it was first seen. Frames grabbed before the host has said that
    its window is on screen show whatever was there before ("no window yet")."""
    seen = []
    while time.monotonic() - started < OPEN_TIMEOUT:
        shown = window_shown()
        frame = screen.grab(size)
        stamp = time.monotonic()
        k = editorlib.frame_kind(frame, panel) if shown else "no window yet"
        if not seen or seen[-1][0] != k:
            seen.append((k, round(stamp - started, 3)))
        if k == "panel":
            return stamp, seen
    raise RuntimeError(f"no panel within {OPEN_TIMEOUT} s: {seen}")


def trace_steps(trace, since):
    """Each step of the trace from since on, at its first time (monotonic seconds)."""
    found = {}
    for line in pathlib.Path(trace).read_text().splitlines():
        stamp, _, step = line.split(" ", 2)
        stamp = int(stamp) / 1e6
        if stamp >= since and step not in found:
            found[step] = stamp
    return found


def last_before(trace, step, until):
    """When the step was last traced at or before until (monotonic seconds), or None."""
    stamps = []
    for line in pathlib.Path(trace).read_text().splitlines():
        stamp, _, name = line.split(" ", 2)
        if name == step and int(stamp) / 1e6 <= until:
            stamps.append(int(stamp) / 1e6)
    return max(stamps, default=None)


def cpu_of(host):
    """CPU seconds so far of the host's threads but its audio thread, and of every process below it."""
    threads, processes = sample(host)
    return host_cpu(threads), sum(cpu for _, cpu in processes.values())


def parts(trace, origin, panel_at, cpu_before, cpu_after):
    """Milliseconds from the origin to each step and to the panel, and the CPU spent meanwhile."""
    found = trace_steps(trace, origin)
    result = {}
    for name, marks in STEPS:
        times = [found[m] for m in marks if m in found]
        if times:
            result[name] = round((min(times) - origin) * 1000)
    result["panel"] = round((panel_at - origin) * 1000)
    result["host cpu"] = round((cpu_after[0] - cpu_before[0]) * 1000)
    result["helpers cpu"] = round((cpu_after[1] - cpu_before[1]) * 1000)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3, help="fresh host processes (cold opens)")
    parser.add_argument("--reopens", type=int, default=4, help="warm reopens in each process")
    parser.add_argument("--open-after", type=float, default=0.0,
                        help="seconds between preparing the effect and opening its editor")
    args = parse_arguments(parser)
    screen = editorlib.Screen()
    loads = [os.getloadavg()]
    size, panel = editorlib.finished_panel(screen)

    results = {"cold": [], "warm": []}
    white = []

    def record(what, run, trace, origin, panel_at, seen, cpu_before, cpu_after):
        found = parts(trace, origin, panel_at, cpu_before, cpu_after)
        results[what].append(found)
        white.extend(k for k, _ in seen if k == "white")
        print(f"run {run}: {what} {found['panel']} ms  {seen}")
        print(f"    {found}")

    for run in range(args.runs):
        answered = None

        def opened():
            nonlocal answered
            answered = time.monotonic()

        trace = tempfile.NamedTemporaryFile(prefix="tamberlin-trace-", delete=False).name
        editor = editorlib.Editor(extra_env={"QUILL_TRACE": trace}, on_open=opened,
                                  host_options=["--open-after", str(args.open_after)] if args.open_after > 0 else [])
        try:
            host = editor.process.pid
            panel_at, seen = watch(screen, answered, size, panel)
            cpu = cpu_of(host)
            # The process is new: its whole CPU time is the open's (the module's loading with it).
            # The host builds an editor only to ask whether there is one before it builds the
            # one it shows: that is the last built before the host said its window was open.
            origin = last_before(trace, "editor", answered) or answered
            record("cold", run, trace, origin, panel_at, seen, (0.0, 0.0), cpu)

            for _ in range(args.reopens):
                editor.ask("close")
                time.sleep(SETTLE_AFTER_CLOSE)
                before = cpu_of(host)
                origin = time.monotonic()
                answer = []
                reading = threading.Thread(target=lambda: answer.append(editor._answer(editorlib.STEP_TIMEOUT)))
                reading.start()
                editor.process.stdin.write("reopen\n")
                editor.process.stdin.flush()
                panel_at, seen = watch(screen, origin, size, panel, lambda: bool(answer))
                after = cpu_of(host)
                reading.join()
                record("warm", run, trace, origin, panel_at, seen, before, after)
        finally:
            editor.close()
            os.unlink(trace)
        loads.append(os.getloadavg())

    def summary(values):
        return (f"median {statistics.median(values):.0f} ms, min {min(values):.0f}, max {max(values):.0f} "
                f"(n={len(values)})")

    print("load average (1, 5, 15 min) at the start and after each run: "
          + "; ".join(" ".join(f"{x:.1f}" for x in load) for load in loads))
    for what, found in results.items():
        if not found:
            continue
        print(f"{what} open to first painted panel: {summary([f['panel'] for f in found])}")
        for name in [n for n, _ in STEPS] + ["host cpu", "helpers cpu"]:
            values = [f[name] for f in found if name in f]
            if values:
                print(f"    {name:<12} median {statistics.median(values):.0f} ms")
    print(f"white frames seen: {len(white)}")


if __name__ == "__main__":
    main()
