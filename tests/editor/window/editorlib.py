"""The real editor in the project's host under an X server: its commands, its page log,
X input through xdotool and screenshots of its window."""
import ctypes
import ctypes.util
import json
import os
import pathlib
import queue
import re
import subprocess
import tempfile
import threading
import time
import unittest

import numpy as np
from PIL import Image

HOST = os.environ["TAMBERLIN_HOST"]
BUNDLE = os.environ["TAMBERLIN_BUNDLE"]
REPO = pathlib.Path(__file__).resolve().parents[3]
ARTEFACTS = pathlib.Path(os.environ.get("QUILL_ARTEFACTS") or REPO / "build" / "artefacts")

# Generous: a loaded two-core machine starts WebKit slowly.
START_TIMEOUT = 90
STEP_TIMEOUT = 20


def wait_for(condition, what, timeout=STEP_TIMEOUT, interval=0.1):
    """Polls condition() until it answers something true; returns that answer."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = condition()
        if last:
            return last
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class PageSuite(unittest.TestCase):
    """A suite that shares one editor and the page's measured control positions
    (set up by the subclass as cls.editor, cls.folder, cls.where and cls.origin)."""

    @classmethod
    def tearDownClass(cls):
        cls.editor.close()
        cls.folder.cleanup()

    def point(self, name):
        """The screen position of a measured control."""
        spot = self.where[name]
        return round(self.origin[0] + spot["x"]), round(self.origin[1] + spot["y"])


class Editor:
    """tamberlin-host editor with a home of its own; commands answer one line each."""

    def __init__(self, extra_env=None, on_open=None, host_options=()):
        self.home = tempfile.TemporaryDirectory(prefix="tamberlin-editor-")
        state = pathlib.Path(self.home.name) / "state"
        self.log_file = state / "Tamberlin" / "ui.log"
        env = dict(os.environ, HOME=self.home.name, XDG_STATE_HOME=str(state), **(extra_env or {}))
        self.stderr = open(pathlib.Path(self.home.name) / "host-stderr.txt", "w+")
        self.process = subprocess.Popen([HOST, "editor", BUNDLE, *host_options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr, text=True, bufsize=1, env=env)
        self.answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        opened = self._answer(START_TIMEOUT)
        if on_open is not None:
            on_open()
        assert opened.startswith("open "), opened
        self.window = int(opened.split()[1])

    def _read(self):
        for line in self.process.stdout:
            self.answers.put(line.rstrip("\n"))
        self.answers.put(None)

    def _answer(self, timeout):
        try:
            line = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the host did not answer within {timeout} s") from None
        if line is None:
            raise AssertionError(f"the host ended ({self.process.wait()}):\n{self.host_errors()}")
        return line

    def ask(self, command, timeout=STEP_TIMEOUT):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        return self._answer(timeout)

    def params(self):
        """The parameters as the host sees them, by name."""
        return {p["name"]: p for p in json.loads(self.ask("params"))["parameters"]}

    def size(self):
        return tuple(int(n) for n in self.ask("size").split())

    def log(self):
        """The page's log lines without their time stamps."""
        if not self.log_file.exists():
            return []
        # Lines end in CR LF; a line still being written has no end yet.
        lines = self.log_file.read_bytes().decode("utf-8", "replace").split("\r\n")[:-1]
        return [line.split(" ", 1)[1] if " " in line else line for line in lines]

    def wait_log(self, prefix, timeout=STEP_TIMEOUT):
        return wait_for(lambda: next((l for l in self.log() if l.startswith(prefix)), None),
                        f'a page log line "{prefix}..." (log so far: {self.log()})', timeout)

    def loads(self):
        """How many times the page has started: its "ready" lines."""
        return len([line for line in self.log() if line.startswith("ready ")])

    def wait_shown(self, timeout=START_TIMEOUT):
        """Waits until the window shows the page: it says "ready" before the view is revealed."""
        wait_for(lambda: blankness(grab(self.window)) is None, "the page on screen", timeout, interval=0.2)

    def host_errors(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()[-4000:]

    def close(self):
        try:
            if self.process.poll() is None:
                self.ask("quit")
                self.process.wait(timeout=30)
        except Exception:
            self.process.kill()
            self.process.wait()
        finally:
            self.stderr.close()
            # The browser's web process can still be writing its shader cache into the home
            # for a moment after the host has gone.
            wait_for(self._remove_home, "the editor's home to be removed", interval=0.2)

    def _remove_home(self):
        try:
            self.home.cleanup()
        except OSError:
            return False
        return True


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True, timeout=STEP_TIMEOUT)


def move_pointer(x, y):
    """Moves the pointer and waits until the server has it there. (xdotool's own --sync
    waits for a motion that never comes when the pointer is already in place.)"""
    xdotool("mousemove", x, y)

    def arrived():
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=True, capture_output=True,
                             text=True, timeout=STEP_TIMEOUT).stdout
        where = dict(line.split("=", 1) for line in out.split())
        return int(where["X"]) == x and int(where["Y"]) == y

    wait_for(arrived, f"the pointer at {x}, {y}")


def window_origin(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], check=True, capture_output=True, text=True).stdout
    field = lambda name: int(next(l for l in out.splitlines() if name in l).split(":")[1])
    return field("Absolute upper-left X"), field("Absolute upper-left Y")


def map_state(window):
    """IsViewable, IsUnviewable (an ancestor is unmapped) or IsUnMapped."""
    out = subprocess.run(["xwininfo", "-id", str(window)], check=True, capture_output=True, text=True).stdout
    return next(l for l in out.splitlines() if "Map State" in l).split(":")[1].strip()


def window_tree_sizes(window):
    """The sizes of every window inside the window (the embedded browser's among them)."""
    out = subprocess.run(["xwininfo", "-id", str(window), "-tree"], check=True, capture_output=True, text=True).stdout
    return [(int(w), int(h)) for w, h in re.findall(r"\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s", out)]


def grab(window):
    """The window's pixels as an RGB array."""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "shot.png"
        subprocess.run(["import", "-window", str(window), str(path)], check=True, timeout=STEP_TIMEOUT,
                       capture_output=True)
        return np.asarray(Image.open(path).convert("RGB"))


def save(pixels, name):
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    Image.fromarray(pixels).save(ARTEFACTS / name)


def blankness(pixels):
    """Why a picture reads as blank (one colour, or nearly), or None when it shows something."""
    grey = pixels.astype(float).mean(axis=2)
    colours = len(np.unique(pixels.reshape(-1, 3), axis=0))
    if grey.std() < 10 or colours < 256:
        return f"blank: grey spread {grey.std():.1f}, {colours} colours"
    return None


def block_differences(a, b, k=8):
    """The mean absolute difference (0-255) of each k x k block of two same-sized pictures."""
    d = np.abs(a.astype(float) - b.astype(float)).mean(axis=2)
    h, w = d.shape[0] // k * k, d.shape[1] // k * k
    return d[:h, :w].reshape(h // k, k, w // k, k).mean(axis=(1, 3))


# Glyphs antialias and round differently in WebKit and Chromium, which moves the odd block
# of text; a popover, a missing picture or a layout change moves many.
FAR_BLOCK = 24
MEAN_LIMIT = 3.0
FAR_BLOCKS_LIMIT = 0.012


def difference(a, b):
    """How far apart two pictures are: the mean absolute difference per channel and the share
    of 8 x 8 blocks whose mean difference passes FAR_BLOCK."""
    if a.shape != b.shape:
        return {"shapes": (a.shape, b.shape)}
    blocks = block_differences(a, b)
    return {"mean": round(float(blocks.mean()), 3), "farBlocks": round(float((blocks > FAR_BLOCK).mean()), 4)}


def close_enough(diff):
    return "mean" in diff and diff["mean"] <= MEAN_LIMIT and diff["farBlocks"] <= FAR_BLOCKS_LIMIT


def shows_change(shot, before, after):
    """Whether shot is in the after state: where Chromium's before and after pictures differ,
    it is much nearer to after than to before."""
    if not (shot.shape == before.shape == after.shape):
        return False
    region = block_differences(before, after) > FAR_BLOCK
    if not region.any():
        return False
    to_after = block_differences(shot, after)[region].mean()
    to_before = block_differences(shot, before)[region].mean()
    return to_after * 3 < to_before


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The screen's top-left, where the host puts its window, straight from the X server: a grab
    takes a few milliseconds, where a tool's or an image library's takes a hundred or more."""

    def __init__(self):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        self.root = x11.XDefaultRootWindow(self.display)

    def grab(self, size):
        """RGB pixels of the top-left size (of a 24-bit true-colour screen, as Xvfb's)."""
        ZPIXMAP, ALL_PLANES = 2, 0xffffffff
        image = self.x11.XGetImage(self.display, self.root, 0, 0, size[0], size[1], ALL_PLANES, ZPIXMAP)
        height, stride = image.contents.height, image.contents.bytes_per_line
        pixels = np.ctypeslib.as_array(image.contents.data, shape=(height * stride,)).copy()
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return pixels.reshape(height, stride // 4, 4)[:, :size[0], 2::-1]

    def settled(self, size):
        """The picture once it shows something and two grabs a little apart agree: the finished
        panel. (The page's "ready" comes before its first frame is on screen.)"""
        last = self.grab(size)
        while True:
            time.sleep(0.5)
            now = self.grab(size)
            if blankness(now) is None and np.abs(now.astype(int) - last.astype(int)).mean() < 0.5:
                return now
            last = now

    def close(self):
        self.x11.XCloseDisplay(self.display)


def finished_panel(screen):
    """The size of a fresh editor and the picture of its finished panel."""
    editor = Editor()
    try:
        editor.wait_log("ready", START_TIMEOUT)
        size = editor.size()
        return size, screen.settled(size)
    finally:
        editor.close()


BACKGROUND = np.array([28, 28, 28])   # the page's background colour


def frame_kind(frame, panel):
    """The finished panel, the page's background, white, black, or something part way."""
    if frame.shape == panel.shape and close_enough(difference(frame, panel)):
        return "panel"
    if (frame.min(axis=2) > 230).mean() > 0.25:
        return "white"
    if np.abs(frame.astype(int) - BACKGROUND).max(axis=2).mean() < 3:
        return "background"
    if frame.reshape(-1, 3).mean(axis=0).max() < 8:
        return "black"
    return "partial"
