"""Keys and the wheel on the built module's real editor under Xvfb, by X input: keys go to the
knob last pressed, and a fast wheel loses no notch, over a knob or over the preset name."""
import json
import os
import pathlib
import subprocess
import tempfile
import unittest

import numpy as np

from editorlib import BUNDLE, HOST, START_TIMEOUT, Editor, PageSuite, grab, move_pointer, wait_for, window_origin, xdotool

HERE = pathlib.Path(__file__).resolve().parent
RESOURCE_DUMP = os.environ["TAMBERLIN_RESOURCE_DUMP"]
LOW = "Low Gain"
MODE = "Drive Mode"
KEY_STEP = 0.02
NOTCH_STEP = 0.012
NOTCHES = 10
WHEEL_UP = 4


def programs():
    out = subprocess.run([HOST, "info", BUNDLE, "--json"], check=True, capture_output=True, text=True, timeout=120).stdout
    return json.loads(out)["programs"]


def preset_texts(index):
    """The parameter texts after the host chooses the program (its own Program parameter left out)."""
    out = subprocess.run([HOST, "state", BUNDLE, "--program", str(index), "--json"], check=True, capture_output=True,
                         text=True, timeout=120).stdout
    return {p["name"]: p["text"] for p in json.loads(out)["parameters"] if p["name"] != "Program"}


class KeysAndWheel(PageSuite):
    """One editor, the tests in order, each from where the one before left it."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tamberlin-input-")
        work = pathlib.Path(cls.folder.name)
        try:
            subprocess.run([RESOURCE_DUMP, str(work / "page")], check=True, capture_output=True, timeout=60)
            subprocess.run(["node", str(HERE / "measure_input.mjs"), str(work / "page"), str(work / "where.json")],
                           check=True, capture_output=True, timeout=180,
                           env=dict(os.environ, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1"))
            cls.where = json.loads((work / "where.json").read_text())
            cls.editor = Editor()
            cls.editor.wait_log("ready", START_TIMEOUT)
            cls.editor.wait_shown()
            cls.origin = window_origin(cls.editor.window)
        except BaseException:
            cls.folder.cleanup()
            raise

    def param(self, name):
        return self.editor.params()[name]

    def settled(self, name, moved):
        """The parameter once moved(value) holds and reads a moment apart agree: the last
        moves of a gesture may still be on their way when the first ones have arrived."""
        reads = []

        def check():
            reads.append(self.param(name))
            recent = reads[-3:]
            return recent[-1] if len(recent) == 3 and moved(recent[-1]["value"]) \
                and all(r == recent[-1] for r in recent) else None
        return wait_for(check, f"{name} to move and settle", interval=0.25)

    def open_drawer(self):
        # The drawer slides out: wait until the pixels under the Drive Mode slide have changed and are still.
        x, y = self.where["mode"]["x"], self.where["mode"]["y"]
        region = lambda shot: shot[int(y) - 12:int(y) + 12, int(x) - 40:int(x) + 40].astype(int)
        before = region(grab(self.editor.window))
        move_pointer(*self.point("plaque"))
        xdotool("click", "1")
        shots = [before]

        def out_and_still():
            shots.append(region(grab(self.editor.window)))
            return np.abs(shots[-1] - before).mean() > 10 and np.array_equal(shots[-1], shots[-2])
        wait_for(out_and_still, "the drawer to slide out", interval=0.2)

    def test_1_keys_go_to_the_knob_last_pressed(self):
        self.open_drawer()
        mode = self.param(MODE)["text"]
        move_pointer(*self.point("mode"))
        xdotool("click", "1")
        mode = wait_for(lambda: self.param(MODE)["text"] if self.param(MODE)["text"] != mode else None,
                        "a click on the slide to step Drive Mode")

        start = self.param(LOW)["value"]
        x, y = self.point("low")
        move_pointer(x, y)
        xdotool("mousedown", "1")
        for step in range(1, 6):
            move_pointer(x, y - 6 * step)
        xdotool("mouseup", "1")
        dragged = self.settled(LOW, lambda v: v > start + 0.05)["value"]

        xdotool("key", "Up")
        moved = self.settled(LOW, lambda v: v > dragged + KEY_STEP / 2)["value"]
        self.assertAlmostEqual(moved, dragged + KEY_STEP, places=4)
        self.assertEqual(self.param(MODE)["text"], mode, "the slide clicked before keeps its value")

    def test_2_ten_fast_notches_over_a_knob_move_ten_steps(self):
        start = self.param(LOW)["value"]
        move_pointer(*self.point("low"))
        xdotool("click", "--repeat", NOTCHES, "--delay", 15, WHEEL_UP)
        expected = start + NOTCHES * NOTCH_STEP
        try:
            wait_for(lambda: abs(self.param(LOW)["value"] - expected) < 1e-4, f"{LOW} to rise by {NOTCHES} notches")
        finally:
            self.assertAlmostEqual(self.param(LOW)["value"], expected, places=4)

    def test_3_ten_fast_notches_over_the_preset_name_step_ten_presets(self):
        # The page starts at the first preset; the wheel up steps back through the list, wrapping.
        names = programs()
        target = (-NOTCHES) % len(names)
        expected = preset_texts(target)
        texts = lambda: {name: p["text"] for name, p in self.editor.params().items() if name in expected}
        move_pointer(*self.point("presetName"))
        xdotool("click", "--repeat", NOTCHES, "--delay", 1, WHEEL_UP)
        try:
            wait_for(lambda: texts() == expected, f'"{names[target]}" to be loaded')
        finally:
            self.assertEqual(texts(), expected)


if __name__ == "__main__":
    unittest.main()
