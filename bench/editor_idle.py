#!/usr/bin/python3
"""What an open editor costs while audio plays and nobody touches it: the CPU time of the host and
of every helper and WebKit process below it over a span (20 s), read from /proc.

Opens the editor of the built module in the project's host (tamberlin-host editor, which plays a
steady tone through the effect in real time), waits until the page is on screen and the start-up
has settled, and takes each process's and each host thread's CPU time at the start and the end of
the span. Then it closes the editor and measures the same span again: what the host costs with no
editor, and what the helpers kept for the next open cost while they wait. Last it measures the
host's window shown empty (tamberlin-host's "empty" command): a DAW's window and its framework's
frame timers cost what they cost whatever plug-in it shows, so the editor alone is what the open
editor costs above that. First it gives the display a refresh rate, as a desktop's has (--refresh).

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
import re
import subprocess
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
    """CPU seconds so far: the host's threads (tid -> (name, seconds)) and each process below
    the host (pid -> (name, seconds))."""
    threads = {}
    for task in pathlib.Path(f"/proc/{host}/task").iterdir():
        found = stat_fields(task / "stat")
        if found is not None:
            threads[int(task.name)] = (found[0], cpu_seconds(found[1]))
    processes = {}
    for pid, name in descendants(host).items():
        found = stat_fields(pathlib.Path(f"/proc/{pid}/stat"))
        if found is not None:
            processes[pid] = (name, cpu_seconds(found[1]))
    return threads, processes


def host_cpu(threads):
    """CPU seconds of the host's threads but its audio thread."""
    return sum(cpu for name, cpu in threads.values() if name != AUDIO_THREAD)


def measure(host, seconds):
    """% of a core over the span, by host thread and by process below the host. Whatever
    started during the span counts from nothing."""
    threads0, processes0 = sample(host)
    started = time.monotonic()
    time.sleep(seconds)
    threads1, processes1 = sample(host)
    span = time.monotonic() - started
    share = lambda before, name, cpu: (name, 100.0 * (cpu - before.get(key, (name, 0.0))[1]) / span)
    threads = {}
    for key, (name, cpu) in threads1.items():
        threads[key] = share(threads0, name, cpu)
    processes = {}
    for key, (name, cpu) in processes1.items():
        processes[key] = share(processes0, name, cpu)
    return threads, processes


def report(title, threads, processes):
    print(title)
    for tid, (name, share) in sorted(threads.items()):
        if share > 0:
            print(f"  host thread {name:<16} {tid:>7}: {share:6.2f} %")
    for pid, (name, share) in sorted(processes.items()):
        print(f"  process     {name:<16} {pid:>7}: {share:6.2f} %")


def show_refresh_rate(hz):
    """Makes the X server look like a monitor at hz, as a desktop's does. Xvfb's one mode has no
    timings, and without a window manager the root window has no work area, so the framework
    finds no refresh rate and runs each window's frame timer at its fallback of 100 Hz, which a
    user's display (60 Hz, most of them) never shows. Mode timings with reduced blanking."""
    screen = subprocess.run(["xrandr"], check=True, capture_output=True, text=True).stdout
    output = re.search(r"^(\S+) connected", screen, re.M).group(1)
    width, height = map(int, re.search(r"current (\d+) x (\d+)", screen).groups())
    h_total, v_total = width + 160, height + 35
    name = f"{width}x{height}_{hz:g}"
    clock = f"{h_total * v_total * hz / 1e6:.3f}"
    timings = [str(v) for v in (width, width + 48, width + 80, h_total, height, height + 3, height + 9, v_total)]
    if name not in screen:
        subprocess.run(["xrandr", "--newmode", name, clock, *timings, "+hsync", "-vsync"], check=True)
        subprocess.run(["xrandr", "--addmode", output, name], check=True)
    subprocess.run(["xrandr", "--output", output, "--mode", name], check=True)
    subprocess.run(["xprop", "-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                    f"0, 0, {width}, {height}"], check=True)


def parse_arguments(parser):
    """The host tool and the bundle, for the window tests' host driver, and the parser's own."""
    parser.add_argument("--host", required=True, help="tamberlin-host")
    parser.add_argument("--bundle", required=True, help="the built Tamberlin.vst3")
    args = parser.parse_args()
    editorlib.HOST, editorlib.BUNDLE = args.host, args.bundle
    return args


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0, help="the span measured")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after the page shows before measuring")
    parser.add_argument("--refresh", type=float, default=60.0,
                        help="the refresh rate the display reports (0: none, as Xvfb starts)")
    args = parse_arguments(parser)
    if args.refresh > 0:
        show_refresh_rate(args.refresh)

    editor = editorlib.Editor()
    try:
        editor.wait_log("ready", 120)
        editor.wait_shown(120)
        time.sleep(args.settle)
        host = editor.process.pid
        open_threads, open_processes = measure(host, args.seconds)
        load_open = os.getloadavg()

        editor.ask("close")
        time.sleep(args.settle)
        closed_threads, closed_processes = measure(host, args.seconds)
        load_closed = os.getloadavg()

        answer = editor.ask("empty")
        assert answer.startswith("empty "), answer
        time.sleep(args.settle)
        empty_threads, empty_processes = measure(host, args.seconds)
        load_empty = os.getloadavg()
        editor.ask("close")
    finally:
        editor.close()

    report(f"editor open, audio playing, {args.seconds:.0f} s:", open_threads, open_processes)
    report(f"editor closed, {args.seconds:.0f} s:", closed_threads, closed_processes)
    report(f"the host's window shown empty, {args.seconds:.0f} s:", empty_threads, empty_processes)

    audio = lambda table: sum(share for name, share in table.values() if name == AUDIO_THREAD)

    def above(threads, base):
        """What the host's threads cost above what the same threads cost in base, and the threads
        of their own. A thread that runs only in base (the framework's own message thread in the
        plug-in, while no editor is attached) is left out."""
        common = [tid for tid in threads if tid in base and threads[tid][0] != AUDIO_THREAD]
        own = [tid for tid in threads if tid not in base and threads[tid][0] != AUDIO_THREAD]
        return sum(threads[t][1] - base[t][1] for t in common) + sum(threads[t][1] for t in own)

    host_part = above(open_threads, closed_threads)
    window_part = above(empty_threads, closed_threads)
    helpers = sum(share for _, share in open_processes.values())
    waiting = sum(share for _, share in closed_processes.values())

    rate = f"{args.refresh:g} Hz" if args.refresh > 0 else "none (the framework's frame timers at 100 Hz)"
    print(f"the display's refresh rate: {rate}")
    print(f"load average (1, 5, 15 min) while open: {' '.join(f'{x:.1f}' for x in load_open)}; "
          f"while closed: {' '.join(f'{x:.1f}' for x in load_closed)}; "
          f"with the empty window: {' '.join(f'{x:.1f}' for x in load_empty)}")
    print(f"audio thread (the effect, not the editor): {audio(open_threads):.2f} % open, {audio(closed_threads):.2f} % closed")
    print(f"the editor in the host (its threads' cost above the closed editor's): {host_part:.2f} % of a core")
    print(f"the helper and WebKit's processes while open:                        {helpers:.2f} % of a core")
    print(f"the whole open editor, the host's window included:                   {host_part + helpers:.2f} % of a core")
    print(f"the host's window alone, shown empty (above the closed editor):      {window_part:.2f} % of a core")
    print(f"the editor alone (the whole open editor above the empty window):     {host_part + helpers - window_part:.2f} % of a core")
    print(f"the helper waiting for the next open, editor closed:                 {waiting:.2f} % of a core")


if __name__ == "__main__":
    main()
