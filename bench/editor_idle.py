#!/usr/bin/python3
"""What an open editor costs while audio plays and nobody touches it: the CPU time of the host and
of every helper and WebKit process below it over a span (20 s), read from /proc.

Opens the editor of the built module in the project's host (tamberlin-host editor, which plays a
steady tone through the effect in real time), waits until the page is on screen and the start-up
has settled, and takes each process's and each host thread's CPU time at the start and the end of
the span. Then it closes the editor and measures the same span again: what the host costs with no
editor, and what the helpers kept for the next open cost while they wait.

    xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bench/editor_idle.py \\
        --host build/tools/host/tamberlin_host_artefacts/Release/tamberlin-host \\
        --bundle build/Tamberlin_artefacts/Release/VST3/Tamberlin.vst3

The host's audio thread (the effect's signal processing, not the editor's) is counted apart.
Figures in % of one core; not a test: the machine's load moves them, and the load average is
printed beside them.
"""
import argparse
import os
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "editor" / "window"))
os.environ.setdefault("TAMBERLIN_HOST", "")
os.environ.setdefault("TAMBERLIN_BUNDLE", "")

import editorlib  # noqa: E402  (the window tests' host driver)

TICKS = os.sysconf("SC_CLK_TCK")
AUDIO_THREAD = "host audio"   # the host tool's name for the thread that plays the tone


def stat_fields(path):
    """The name and the fields after it of a /proc stat file, or None when it has gone."""
    try:
        text = path.read_text()
    except OSError:
        return None
    return text[text.index("(") + 1:text.rindex(")")], text[text.rindex(")") + 2:].split()


def cpu_seconds(fields):
    return (int(fields[11]) + int(fields[12])) / TICKS   # utime + stime


def descendants(ancestor):
    """Every process below ancestor, at any depth: pid -> name."""
    parents, names = {}, {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            found = stat_fields(entry / "stat")
            if found is not None:
                names[int(entry.name)], fields = found
                parents[int(entry.name)] = int(fields[1])
    below = {}
    for pid in names:
        parent = parents.get(pid, 0)
        while parent > 1:
            if parent == ancestor:
                below[pid] = names[pid]
                break
            parent = parents.get(parent, 0)
    return below


def sample(host):
    """CPU seconds so far: the host's threads by role, and each process below the host."""
    threads = {"audio": 0.0, "other": 0.0}
    for task in pathlib.Path(f"/proc/{host}/task").iterdir():
        found = stat_fields(task / "stat")
        if found is not None:
            threads["audio" if found[0] == AUDIO_THREAD else "other"] += cpu_seconds(found[1])
    processes = {}
    for pid, name in descendants(host).items():
        found = stat_fields(pathlib.Path(f"/proc/{pid}/stat"))
        if found is not None:
            processes[pid] = (name, cpu_seconds(found[1]))
    return threads, processes


def measure(host, seconds):
    """% of a core over the span: the host's threads by role, and each process below the host."""
    threads0, processes0 = sample(host)
    started = time.monotonic()
    time.sleep(seconds)
    threads1, processes1 = sample(host)
    span = time.monotonic() - started
    percent = lambda a, b: 100.0 * (b - a) / span
    host_share = {role: percent(threads0[role], threads1[role]) for role in threads1}
    # A process that started during the span counts from nothing.
    below = {pid: (name, percent(processes0.get(pid, (name, 0.0))[1], cpu))
             for pid, (name, cpu) in processes1.items()}
    return host_share, below


def report(title, host_share, below):
    print(title)
    print(f"  host, audio thread (the effect, not the editor): {host_share['audio']:6.2f} %")
    print(f"  host, every other thread:                        {host_share['other']:6.2f} %")
    for pid, (name, share) in sorted(below.items()):
        print(f"  {name:<16} {pid:>7}:                          {share:6.2f} %")
    total = host_share["other"] + sum(share for _, share in below.values())
    print(f"  total without the audio thread:                  {total:6.2f} %")
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--seconds", type=float, default=20.0, help="the span measured")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after the page shows before measuring")
    args = parser.parse_args()
    editorlib.HOST, editorlib.BUNDLE = args.host, args.bundle

    editor = editorlib.Editor()
    try:
        editor.wait_log("ready", 120)
        editorlib.wait_for(lambda: editorlib.blankness(editorlib.grab(editor.window)) is None,
                           "the page on screen", timeout=120, interval=0.5)
        time.sleep(args.settle)
        host = editor.process.pid
        opened = report(f"editor open, {args.seconds:.0f} s:", *measure(host, args.seconds))
        load_open = os.getloadavg()

        editor.ask("close")
        time.sleep(args.settle)
        closed_host, closed_below = measure(host, args.seconds)
        closed = report(f"editor closed, {args.seconds:.0f} s:", closed_host, closed_below)
        load_closed = os.getloadavg()
    finally:
        editor.close()

    print(f"load average while open: {' '.join(f'{x:.1f}' for x in load_open)}; "
          f"while closed: {' '.join(f'{x:.1f}' for x in load_closed)}")
    print(f"the open editor, all its processes and the host's threads but audio: {opened:.2f} % of a core")
    print(f"  of which above the closed editor's: {opened - closed:.2f} % of a core")


if __name__ == "__main__":
    main()
