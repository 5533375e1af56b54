#!/usr/bin/python3
"""How long the editor takes from opening to its first finished frame, cold and warm.

Opens the editor of the built module in the project's host (tamberlin-host editor) under an
X server, grabs the host's window as fast as the server gives frames, and finds the first frame
whose pixels match the finished panel. A cold open is the first in a fresh host process (timed
from the host's "open" answer: the editor exists and its window is on screen); a warm open is
a reopen in the same process (timed from the "reopen" command). Every frame before the panel
is sorted into black, background, white or partial, and a white frame is reported.

    xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bench/editor_open.py \\
        --host build/tools/host/tamberlin_host_artefacts/Release/tamberlin-host \\
        --bundle build/Tamberlin_artefacts/Release/VST3/Tamberlin.vst3 --runs 3 --reopens 4

Figures, not a test: the machine's load moves them; the script prints the load average beside them.
"""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import ImageGrab

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "editor" / "window"))
os.environ.setdefault("TAMBERLIN_HOST", "")
os.environ.setdefault("TAMBERLIN_BUNDLE", "")

import editorlib  # noqa: E402  (the window tests' host driver and picture measures)

BACKGROUND = np.array([28, 28, 28])
OPEN_TIMEOUT = 120
SETTLE_AFTER_CLOSE = 2.0   # a user reopens seconds later, not at once


def grab(size):
    """The screen's top-left, where the host puts its window, as RGB."""
    return np.asarray(ImageGrab.grab(bbox=(0, 0, size[0], size[1]), xdisplay=os.environ["DISPLAY"]).convert("RGB"))


def kind(frame, panel):
    if frame.shape == panel.shape and editorlib.close_enough(editorlib.difference(frame, panel)):
        return "panel"
    mean = frame.reshape(-1, 3).mean(axis=0)
    whiteish = (frame.min(axis=2) > 230).mean()
    if whiteish > 0.25:
        return "white"
    if np.abs(frame.astype(int) - BACKGROUND).max(axis=2).mean() < 3:
        return "background"
    if mean.max() < 8:
        return "black"
    return "partial"


def steps(trace, since):
    """The trace's steps from since on, each at its first time (monotonic seconds)."""
    found = {}
    for line in pathlib.Path(trace).read_text().splitlines():
        stamp, _, step = line.split(" ", 2)
        stamp = int(stamp) / 1e6
        if stamp >= since and step not in found:
            found[step] = stamp
    return found


def watch(started, size, panel):
    """Grabs until the panel shows; the seconds to it and the kinds of frame seen on the way."""
    seen = []
    while time.monotonic() - started < OPEN_TIMEOUT:
        frame = grab(size)
        stamp = time.monotonic() - started
        k = kind(frame, panel)
        if not seen or seen[-1][0] != k:
            seen.append((k, round(stamp, 3)))
        if k == "panel":
            return stamp, seen
    raise RuntimeError(f"no panel within {OPEN_TIMEOUT} s: {seen}")


def settled_picture(size):
    """The window once it shows something and two grabs a little apart agree: the finished panel.
    (The page's "ready" comes before its first frame is on screen.)"""
    last = grab(size)
    while True:
        time.sleep(0.5)
        now = grab(size)
        if editorlib.blankness(now) is None and np.abs(now.astype(int) - last.astype(int)).mean() < 0.5:
            return now
        last = now


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--runs", type=int, default=3, help="fresh host processes (cold opens)")
    parser.add_argument("--reopens", type=int, default=4, help="warm reopens in each process")
    args = parser.parse_args()
    editorlib.HOST, editorlib.BUNDLE = args.host, args.bundle

    # The picture to match, from an editor left to finish.
    editor = editorlib.Editor()
    try:
        editor.wait_log("ready", OPEN_TIMEOUT)
        size = editor.size()
        panel = settled_picture(size)
    finally:
        editor.close()

    cold, warm, white = [], [], []
    for run in range(args.runs):
        started = None

        # The host answers "open" once the editor is on screen; frames are timed from then.
        def opened():
            nonlocal started
            started = time.monotonic()

        trace = tempfile.NamedTemporaryFile(prefix="tamberlin-trace-", delete=False).name
        editor = editorlib.Editor(extra_env={"QUILL_TRACE": trace}, on_open=opened)
        try:
            seconds, seen = watch(started, size, panel)
            cold.append(seconds)
            print(f"run {run}: cold {seconds * 1000:.0f} ms  {seen}")
            print("   ", {k: round((v - started) * 1000) for k, v in steps(trace, 0).items()})
            white += [seen for k, _ in seen if k == "white"]
            for reopen in range(args.reopens):
                editor.ask("close")
                time.sleep(SETTLE_AFTER_CLOSE)
                started = time.monotonic()
                editor.process.stdin.write("reopen\n")
                editor.process.stdin.flush()
                seconds, seen = watch(started, size, panel)
                editor._answer(editorlib.STEP_TIMEOUT)
                warm.append(seconds)
                print(f"run {run}: warm {seconds * 1000:.0f} ms  {seen}")
                print("   ", {k: round((v - started) * 1000) for k, v in steps(trace, started).items()})
                white += [seen for k, _ in seen if k == "white"]
        finally:
            editor.close()

    def figures(values):
        return (f"median {statistics.median(values) * 1000:.0f} ms, min {min(values) * 1000:.0f}, "
                f"max {max(values) * 1000:.0f} (n={len(values)})")

    print(f"load average: {' '.join(f'{x:.1f}' for x in os.getloadavg())}")
    print(f"cold open to first painted panel: {figures(cold)}")
    if warm:
        print(f"warm reopen to first painted panel: {figures(warm)}")
    print(f"opens with a white frame: {len(white)}")


if __name__ == "__main__":
    main()
