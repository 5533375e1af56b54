"""The built module's real editor in the host's window under Xvfb: the built-in page driven by
X input and compared with Chromium, and the bridge driven by a fixture page at a development
address. Pictures go to $QUILL_ARTEFACTS."""
import functools
import http.server
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import numpy as np
from PIL import Image

from editorlib import (BUNDLE, HOST, REPO, START_TIMEOUT, Editor, PageSuite, Screen, blankness, close_enough, difference,
                       finished_panel, frame_kind, grab, save, map_state, move_pointer, shows_change, wait_for, window_origin,
                       window_tree_sizes, xdotool)

HERE = pathlib.Path(__file__).resolve().parent
RESOURCE_DUMP = os.environ["TAMBERLIN_RESOURCE_DUMP"]
LIBRARY = REPO / "node_modules" / "juce-framework-frontend-mirror"
PRESET = "Golden Hour"
QUIET_SPAN = 1.5   # long enough for about 45 editor ticks
CHIP_LIMIT = 15.0  # of a chip's mean colour (0-255): rendering, not a lit chip
LOW = "Low Gain"


def descendants(ancestor, prefix):
    """The processes below ancestor, at any depth, whose name starts with prefix."""
    parents, names = {}, {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            names[int(entry.name)] = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[int(entry.name)] = int(stat[stat.rindex(")") + 2:].split()[1])
    found = []
    for pid, name in names.items():
        parent = parents.get(pid, 0)
        while name.startswith(prefix) and parent > 1:
            if parent == ancestor:
                found.append(pid)
                break
            parent = parents.get(parent, 0)
    return found


def host_json(*args):
    out = subprocess.run([HOST, *args, "--json"], check=True, capture_output=True, text=True, timeout=120).stdout
    return json.loads(out)


@functools.lru_cache
def preset_parameters(name):
    """The parameters after the host chooses the factory preset as a program: what the page's load must give."""
    index = host_json("info", BUNDLE)["programs"].index(name)
    return {p["name"]: p for p in host_json("state", BUNDLE, "--program", str(index))["parameters"]}


def assert_parameters_match(test, got, expected):
    test.assertEqual(set(got), set(expected))
    for name, p in expected.items():
        # The wrapper's program parameter follows host program changes only.
        if name == "Program":
            continue
        test.assertEqual(got[name]["text"], p["text"], name)
        test.assertAlmostEqual(got[name]["value"], p["value"], places=5, msg=name)


def load(path):
    return np.asarray(Image.open(path).convert("RGB"))


def page_errors(lines):
    return [l for l in lines if l.startswith("error:") or "failed" in l]


class BuiltInPage(PageSuite):
    """The page from inside the module, clicked and dragged as a user would. The tests run in
    order on one editor, each from where the one before left it: the first picture is of the
    untouched page."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tamberlin-window-")
        work = pathlib.Path(cls.folder.name)
        subprocess.run([RESOURCE_DUMP, str(work / "page")], check=True, capture_output=True, timeout=60)

        # Chromium measures the page while the editor starts.
        measuring = subprocess.Popen(["node", str(HERE / "measure.mjs"), str(work / "page"), str(work)],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=dict(os.environ, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1"))
        cls.editor = None
        try:
            cls.editor = Editor()
            out, _ = measuring.communicate(timeout=180)
            if measuring.returncode != 0:
                raise AssertionError("measuring the page in Chromium failed:\n" + out)
            cls.where = json.loads((work / "where.json").read_text())
            cls.chromium = {name: load(work / f"{name}.png")
                            for name in ("default", "list", "loaded", "menu", "wide", "wide-menu")}
            cls.ready = cls.editor.wait_log("ready", START_TIMEOUT)
            cls.editor.wait_shown()
            cls.origin = window_origin(cls.editor.window)
        except BaseException:
            measuring.kill()
            if cls.editor is not None:
                cls.editor.close()
            cls.folder.cleanup()
            raise

    def click(self, name):
        move_pointer(*self.point(name))
        xdotool("click", "1")

    def move_away(self):
        # Off the window, so that no control shows its hover state or help bubble.
        move_pointer(1900, 1180)

    def wait_until_shown(self, before, after):
        """Waits until the window has moved from Chromium's before picture to its after one."""
        shots = []

        def changed():
            shots.append(grab(self.editor.window))
            return shows_change(shots[-1], self.chromium[before], self.chromium[after])

        try:
            wait_for(changed, f'the window to show Chromium\'s "{after}"', interval=0.2)
        finally:
            save(shots[-1], f"editor-{after}-webkit.png")

    def assert_looks_like_chromium(self, name, saved_as=None):
        """Waits until the window looks like Chromium's picture; both are saved, with their difference."""
        reference = self.chromium[name]
        saved_as = saved_as or name
        shots = []

        def looks_right():
            shots.append(grab(self.editor.window))
            return close_enough(difference(shots[-1], reference))

        try:
            wait_for(looks_right, f'the window to look like Chromium\'s "{name}"', timeout=30, interval=0.3)
        except AssertionError:
            pass
        shot = shots[-1]
        save(shot, f"editor-{saved_as}-webkit.png")
        save(reference, f"editor-{saved_as}-chromium.png")
        if shot.shape == reference.shape:
            save(np.clip(np.abs(shot.astype(int) - reference.astype(int)) * 4, 0, 255).astype(np.uint8),
                 f"editor-{saved_as}-difference.png")
        self.assertIsNone(blankness(shot))
        diff = difference(shot, reference)
        self.assertTrue(close_enough(diff), f'the window differs from Chromium\'s "{name}": {diff}')

    def open_menu_with_chips_like_chromium(self, name):
        """Opens the size menu and waits until each chip, lit or not, is as in Chromium's picture
        of it. A chip is too small for the whole picture's comparison to see, and where the menu
        sits rounds differently at some sizes, so each chip counts by its mean colour (a lit
        chip's is about 40 redder); that the menu is open at all, by what changed there."""
        boxes = [tuple(round(box[k]) for k in ("x", "y", "width", "height")) for box in self.where[f"{name} chips"]]
        colour = lambda pixels, x, y, w, h: pixels[y:y + h, x:x + w].reshape(-1, 3).astype(float).mean(axis=0)
        closed = grab(self.editor.window)
        self.click(name)
        shots = []

        def chips_differ():
            shots.append(grab(self.editor.window))
            opened = all(np.abs(shots[-1][y:y + h, x:x + w].astype(float) - closed[y:y + h, x:x + w]).mean() > CHIP_LIMIT
                         for x, y, w, h in boxes)
            differ = [round(float(np.abs(colour(shots[-1], *b) - colour(self.chromium[name], *b)).max()), 1) for b in boxes]
            return None if opened and max(differ) < CHIP_LIMIT else (opened, differ)

        try:
            wait_for(lambda: chips_differ() is None, f'the size menu\'s chips as in Chromium\'s "{name}"', interval=0.3)
        except AssertionError:
            save(closed, f"editor-{name}-before-click.png")
            save(shots[-1], f"editor-{name}-webkit.png")
            save(self.chromium[name], f"editor-{name}-chromium.png")
            self.fail(f'{name}: (menu open, each chip\'s difference from Chromium\'s) = {chips_differ()}')
        save(shots[-1], f"editor-{name}-webkit.png")
        xdotool("key", "Escape")

    def assert_no_page_errors(self):
        self.assertEqual(page_errors(self.editor.log()), [])

    def test_1_page_loads_whole_and_looks_as_in_chromium(self):
        self.assertRegex(self.ready, r"^ready 864x683 dpr=1 images=(\d+)/\1 lit=(\d+)/\2 font=true presets=25\+0$")
        self.assertEqual(self.editor.size(), (864, 683))
        self.move_away()
        self.assert_looks_like_chromium("default")
        self.assert_no_page_errors()

    def test_2_dragging_low_is_one_undo_step(self):
        low = lambda: self.editor.params()[LOW]
        start = low()
        self.assertEqual(start["value"], start["default"])

        x, y = self.point("low")
        move_pointer(x, y)
        xdotool("mousedown", "1")
        for step in range(1, 11):
            move_pointer(x, y - 6 * step)
        xdotool("mouseup", "1")

        # Upwards is more; the value settles once the last move is in.
        def settled_higher():
            a, b = low(), low()
            return a if a == b and a["value"] > start["value"] + 0.1 else None

        moved = wait_for(settled_higher, "Low Gain to rise and settle")
        self.assertNotEqual(moved["text"], start["text"])

        # The page binds Ctrl+Z to undo: one undo takes the whole drag back.
        xdotool("key", "ctrl+z")
        wait_for(lambda: low()["value"] == start["value"], "one undo to restore Low Gain")
        self.assertEqual(low()["text"], start["text"])
        self.assert_no_page_errors()

    def test_3_a_factory_preset_from_the_rail_list_loads(self):
        expected = preset_parameters(PRESET)
        self.move_away()
        self.click("presetName")
        self.wait_until_shown("default", "list")
        self.click("presetItem")

        def loaded():
            params = self.editor.params()
            return params if params[LOW]["text"] == expected[LOW]["text"] else None

        assert_parameters_match(self, wait_for(loaded, f"{PRESET} to reach the processor"), expected)
        self.move_away()
        self.assert_looks_like_chromium("loaded")
        self.assert_no_page_errors()

    def test_4_the_size_menu_makes_a_1080_by_854_editor(self):
        self.click("menu")
        self.wait_until_shown("loaded", "menu")
        self.click("chip")
        wait_for(lambda: self.editor.size() == (1080, 854), "the editor to be 1080 x 854")
        # The embedded browser follows the editor's window.
        wait_for(lambda: {(w, h) for w, h in window_tree_sizes(self.editor.window) if w > 1 and h > 1} == {(1080, 854)},
                 "every window inside the editor's to be 1080 x 854")

        xdotool("key", "Escape")
        self.move_away()
        self.assert_looks_like_chromium("wide")
        self.assert_no_page_errors()

    def reopen(self):
        self.assertTrue(self.editor.ask("close").startswith("closed"))
        reopened = self.editor.ask("reopen")
        self.assertTrue(reopened.startswith("open "), reopened)
        self.editor.window = int(reopened.split()[1])

    def test_5_a_reopened_editor_keeps_its_size_and_preset(self):
        # The page's UI state lives in the processor, so a new editor comes back at 125 %. Nothing
        # the page was made from has changed: the new editor shows the page the last one left,
        # without loading it again, and as a new one would show it: the menu open when the
        # window closed is closed.
        loads = self.editor.loads()
        closed = grab(self.editor.window)
        self.click("wide-menu")
        wait_for(lambda: np.abs(grab(self.editor.window).astype(float) - closed).mean() > 0.5, "the size menu to open")
        self.reopen()
        self.editor.wait_shown()
        wait_for(lambda: self.editor.size() == (1080, 854), "the reopened editor to be 1080 x 854")
        self.move_away()
        self.assert_looks_like_chromium("wide", "reopened")
        self.assertEqual(self.editor.loads(), loads, "the page was loaded again")

        # The size menu lights the chip of that size.
        self.open_menu_with_chips_like_chromium("wide-menu")
        self.assert_no_page_errors()


    def test_6_a_size_the_host_chose_is_kept_across_reopen(self):
        answer = self.editor.ask("resize 1000 800").split()
        chosen = (int(answer[0]), int(answer[1]))
        self.assertNotIn(chosen[0], (648, 864, 1080, 1296))
        wait_for(lambda: self.editor.size() == chosen, f"the editor to be {chosen}")

        # The width is kept; the height follows from it at the page's aspect, within the host's rounding.
        def near_chosen(size):
            return size[0] == chosen[0] and abs(size[1] - chosen[1]) <= 1

        self.reopen()
        # At that size from the first frame on, and still once the page shows.
        self.assertTrue(near_chosen(self.editor.size()), self.editor.size())
        self.editor.wait_shown()
        self.assertTrue(near_chosen(self.editor.size()), self.editor.size())
        self.assertEqual({(w, h) for w, h in window_tree_sizes(self.editor.window) if w > 1 and h > 1},
                         {self.editor.size()}, "the page's window follows the editor's")
        self.assert_no_page_errors()

    def test_7_a_program_chosen_while_the_editor_is_closed_loads_the_page_anew_naming_it_from_its_first_frame(self):
        # The preset the page names has changed: a page left from before would name the old one.
        size = self.editor.size()
        x, y = self.where["presetName"]["x"] * size[0] / 864, self.where["presetName"]["y"] * size[0] / 864
        half = (round(70 * size[0] / 864), round(10 * size[0] / 864))
        name_of = lambda frame: frame[round(y) - half[1]:round(y) + half[1], round(x) - half[0]:round(x) + half[0]].astype(float)

        screen = Screen()
        try:
            before = name_of(screen.grab(size))
            loads = self.editor.loads()
            self.assertTrue(self.editor.ask("close").startswith("closed"))
            self.assertTrue(self.editor.ask("program 3").startswith("program 3"))
            reopened = self.editor.ask("reopen")
            self.editor.window = int(reopened.split()[1])
            shown = lambda: (lambda frame: [frame] if blankness(frame) is None else None)(screen.grab(size))
            first = wait_for(shown, "the page's first frame", START_TIMEOUT, interval=0.005)[0]
            wait_for(lambda: self.editor.loads() > loads, "the page to load again", START_TIMEOUT)
            time.sleep(QUIET_SPAN)
            settled = screen.grab(size)
        finally:
            screen.close()

        # The first frame names the program chosen, as the page does once it has settled.
        self.assertLess(np.abs(name_of(first) - name_of(settled)).mean(), 3.0, "the name changed after the first frame")
        self.assertGreater(np.abs(name_of(settled) - before).mean(), 10.0, "the old preset's name still shows")
        self.assert_no_page_errors()


class Opening(unittest.TestCase):
    """What the window shows from the moment the host has it on screen until the finished panel,
    cold (a new host process) and warm (a reopen in it): the page's background, then the panel;
    never white, black or a page drawn in part."""

    def frames_until_panel(self, screen, size, panel):
        kinds = []
        deadline = time.monotonic() + START_TIMEOUT
        while not kinds or kinds[-1] != "panel":
            self.assertLess(time.monotonic(), deadline, f"no panel; frames so far: {kinds}")
            kind = frame_kind(screen.grab(size), panel)
            if not kinds or kinds[-1] != kind:
                kinds.append(kind)
        return kinds

    def test_cold_and_warm_opens_go_from_the_pages_background_straight_to_the_panel(self):
        screen = Screen()
        try:
            size, panel = finished_panel(screen)

            # Each editor's window is on screen once the host has answered.
            editor = Editor()
            try:
                cold = self.frames_until_panel(screen, size, panel)
                self.assertTrue(editor.ask("close").startswith("closed"))
                self.assertTrue(editor.ask("reopen").startswith("open "))
                warm = self.frames_until_panel(screen, size, panel)
            finally:
                editor.close()
        finally:
            screen.close()

        self.assertIn(cold, (["background", "panel"], ["panel"]))
        self.assertIn(warm, (["background", "panel"], ["panel"]))


class Fallback(unittest.TestCase):
    """The built-in page after its web process dies: the host lives on and "Reload" brings the page back."""

    def test_reload_after_the_web_process_died_brings_the_page_back(self):
        editor = Editor()
        try:
            editor.wait_log("ready", START_TIMEOUT)
            web = descendants(editor.process.pid, "WebKitWebProces")
            self.assertTrue(web, "no web process below the host")
            for pid in web:
                os.kill(pid, signal.SIGKILL)

            # The fallback: a plain window with the Reload button below its centre.
            width, height = editor.size()
            x, y = window_origin(editor.window)
            button = (x + width // 2, y + height // 2 + 24)
            wait_for(lambda: blankness(grab(editor.window)) is not None, "the fallback to show")
            self.assertEqual(editor.size(), (width, height))   # the host answers

            move_pointer(*button)
            xdotool("click", "1")
            wait_for(lambda: len([l for l in editor.log() if l.startswith("ready ")]) == 2, "the page to load again",
                     START_TIMEOUT)
            wait_for(lambda: blankness(grab(editor.window)) is None, "the page to show again")
            self.assertEqual(page_errors(editor.log()), [])
        finally:
            editor.close()


class Bridge(unittest.TestCase):
    """A fixture page at a development address reaches the processor through the bridge."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tamberlin-bridge-")
        cls.site = pathlib.Path(cls.folder.name)
        for source in [*(HERE / "fixture").iterdir(), LIBRARY / "index.js", LIBRARY / "check_native_interop.js"]:
            shutil.copy(source, cls.site / source.name)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     functools.partial(Quiet, directory=str(cls.site)))
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{cls.server.server_address[1]}/"
        try:
            cls.editor = Editor({"QUILL_UI_URL": url})
        except BaseException:
            cls.server.shutdown()
            cls.folder.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.editor.close()
        cls.server.shutdown()
        cls.server.server_close()
        cls.folder.cleanup()

    def open_gate(self, name, text="go"):
        # Whole or not at all: the page may fetch the file between its creation and its write.
        partial = self.site / f".gate-{name}.partial"
        partial.write_text(text)
        partial.replace(self.site / f"gate-{name}")

    def test_the_bridge_end_to_end(self):
        editor = self.editor
        lists = json.loads(editor.wait_log("lists ", START_TIMEOUT)[len("lists "):])
        self.assertEqual(sorted(lists["sliders"]),
                         sorted(["low", "mid", "midfreq", "high", "drive", "mix", "hpffreq", "lpffreq", "output"]))
        self.assertEqual(sorted(lists["toggles"]), ["bypass", "hpf", "lpf"])
        self.assertEqual(sorted(lists["combos"]), ["curve", "mode"])
        self.assertEqual(sorted(lists["functions"]), sorted(
            ["defaults", "undo", "redo", "getUiState", "setUiState", "setStageSize", "setWindowWidth", "quillLog",
             "presets", "loadPreset", "savePreset", "deletePreset", "revealPresets", "applyValues"]))

        # Audio plays, nothing changes: the page is sent nothing.
        self.open_gate("quiet")
        quiet = int(editor.wait_log("quiet levels=")[len("quiet levels="):])
        self.assertGreaterEqual(quiet, 1)
        time.sleep(QUIET_SPAN)
        self.open_gate("quiet-count")
        self.assertEqual(editor.wait_log("still quiet"), f"still quiet levels={quiet}")

        # Two moves inside one drag, then one undo.
        editor.wait_log("dragged")
        low = editor.params()[LOW]
        self.assertAlmostEqual(low["value"], 0.75, places=5)
        self.assertEqual(low["text"], "9.0")
        self.open_gate("undo")
        self.assertEqual(editor.wait_log("undone"), "undone canUndo=false canRedo=true")
        low = editor.params()[LOW]
        self.assertEqual(low["value"], low["default"])

        expected = preset_parameters(PRESET)
        self.open_gate("preset")
        answer = json.loads(editor.wait_log("preset ")[len("preset "):])
        self.assertEqual(answer["current"], {"kind": "factory", "name": PRESET})
        self.assertNotEqual(answer["after"], answer["before"])
        assert_parameters_match(self, editor.params(), expected)

        # The editor's own resize requests reach the host's window, within the limits and at the page's aspect.
        for i, (width, size) in enumerate([(1080, (1080, 854)), (100, (648, 512)), (5000, (1944, 1537)),
                                           (1000.7, (1000, 790))]):
            self.open_gate(f"width-{i}", str(width))
            editor.wait_log(f"width asked {width}")
            wait_for(lambda: editor.size() == size, f"setWindowWidth ({width}) to give a {size} editor")
        self.open_gate(f"width-{i + 1}", "end")

        # Nothing is sent to a window the host has unmapped; mapping it brings the page up to date.
        xdotool("windowunmap", "--sync", editor.window)
        wait_for(lambda: map_state(editor.window) != "IsViewable", "the host's window to be unmapped")
        self.open_gate("hidden")
        hidden = editor.wait_log("hidden levels=")
        seen, serial = (int(part.split("=")[1]) for part in hidden.split()[1:3])
        self.assertTrue(editor.ask("program 3").startswith("program 3"))
        time.sleep(QUIET_SPAN)
        self.open_gate("count")
        self.assertEqual(editor.wait_log("still hidden"), f"still hidden levels={seen}")

        xdotool("windowmap", "--sync", editor.window)
        self.open_gate("shown")
        again = int(editor.wait_log("shown again")[len("shown again preset="):])
        self.assertGreater(again, serial)

        editor.wait_log("finished")
        self.assertEqual(page_errors(editor.log()), [])


if __name__ == "__main__":
    unittest.main()
