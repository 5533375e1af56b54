#!/usr/bin/python3
"""Draws the editor page's thirteen pictures into a folder.

    /usr/bin/python3 tools/art/make_art.py <output-folder>

Everything is drawn from code with fixed seeds, so every run writes the same
bytes. Other files in the folder are left alone.
"""

import os
import sys
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True  # runs from the source tree at build time; leave it clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chassis_art  # noqa: E402
import crest_art  # noqa: E402
import drawer_art  # noqa: E402
import knob_art  # noqa: E402
import output  # noqa: E402
import rail_art  # noqa: E402
import switch_art  # noqa: E402


def _webp(render):
    return lambda: output.webp_bytes(render().to_rgba8())


PICTURES = {
    "ball.webp": _webp(switch_art.render_ball),
    "button.webp": _webp(rail_art.render_button),
    "chassis.webp": _webp(chassis_art.render),
    "crest-logo.webp": _webp(crest_art.render),
    "drawer.webp": _webp(drawer_art.render),
    "knob-albedo.webp": _webp(lambda: knob_art.albedo(knob_art.LARGE)),
    "knob-light.png": lambda: output.grey_png_bytes(knob_art.light(knob_art.LARGE)),
    "knobs-albedo.webp": _webp(lambda: knob_art.albedo(knob_art.SMALL)),
    "knobs-light.png": lambda: output.grey_png_bytes(knob_art.light(knob_art.SMALL)),
    "lever.webp": _webp(switch_art.render_lever),
    "on-off.webp": _webp(chassis_art.on_off),
    "rail.webp": _webp(rail_art.render_rail),
    "thumb.webp": _webp(switch_art.render_thumb),
}

# The slow ones first, so two workers finish together.
ORDER = ["chassis.webp", "drawer.webp", "rail.webp", "crest-logo.webp", "knob-albedo.webp",
         "knob-light.png", "button.webp", "knobs-albedo.webp", "knobs-light.png",
         "lever.webp", "thumb.webp", "ball.webp", "on-off.webp"]


assert sorted(ORDER) == sorted(PICTURES)


def make(name):
    return name, PICTURES[name]()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_art.py <output-folder>\n")
        return 2
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    results = None
    if len(os.sched_getaffinity(0)) > 1:
        try:
            with ProcessPoolExecutor(max_workers=2) as pool:
                results = list(pool.map(make, ORDER))
        except OSError:
            results = None  # no process pool here (a sandbox without /dev/shm): draw in turn
    if results is None:
        results = [make(name) for name in ORDER]
    for name, data in results:
        output.write(folder, name, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
