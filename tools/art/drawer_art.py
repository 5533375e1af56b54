"""The Advanced drawer's tray: a gold-framed enamel face in four fields, with the
slots of the slides, collars for the two frequency knobs and a pull below.
Drawn at 0.48 on the page, so its details are about twice the body's."""

import numpy as np

import layout as L
import parts
from raster import F, Layer, box, circle, stadium, union

DW, DH = L.DRAWER_SIZE
AXIS = L.DRAWER_AXIS
SIDE = 24.0
BOTTOM = 392.0


def tray_d(x, y):
    x0, x1 = L.DRAWER_BODY
    r = np.where(y > 200.0, 44.0, 6.0).astype(F)
    return box(x, y, x0, L.DRAWER_RIM[0], x1, BOTTOM, r)


def face_d(x, y):
    x0, x1 = L.DRAWER_BODY
    y0, y1 = L.DRAWER_FACE
    return box(x, y, x0 + SIDE, y0, x1 - SIDE, y1, 10.0)


def pull_d(x, y):
    """A stepped cast pull: a broad shoulder under the tray, a rounded tab below it."""
    shoulder = box(x, y, AXIS - 160.0, BOTTOM - 30.0, AXIS + 160.0, BOTTOM + 16.0, 16.0)
    tab = box(x, y, AXIS - 122.0, BOTTOM - 10.0, AXIS + 122.0, L.DRAWER_PULL_BOTTOM, 30.0)
    return union(shoulder, tab)


def pull_grip_d(x, y):
    return box(x, y, AXIS - 90.0, BOTTOM + 4.0, AXIS + 90.0, L.DRAWER_PULL_BOTTOM - 14.0, 15.0)


def dividers_d(x, y):
    y0, y1 = L.DRAWER_FACE
    bars = [box(x, y, cx - 6.0, y0 - 2.0, cx + 6.0, y1 + 2.0, 3.0) for cx in L.DRAWER_DIVIDERS]
    return union(*bars)


def render():
    lay = Layer(DW, DH, 1)
    win = lay.window()
    x, y = win.x, win.y
    x0, x1 = L.DRAWER_BODY

    # The tray's hidden back, so no gap shows while it slides out from behind the body.
    back = box(x, y, x0 + 30.0, 0.0, x1 - 30.0, L.DRAWER_RIM[0] + 8.0, 0.0)
    lay.paint((0.05, 0.06, 0.055), win.cover(back), win)

    tray = union(tray_d(x, y), pull_d(x, y))
    face = face_d(x, y)
    parts.gold(lay, win, np.maximum(tray, -face), 9.0, 11.0, seed=1301, fill=tray)
    grip = pull_grip_d(x, y)
    parts.recess(lay, win, grip, (0.20, 0.13, 0.05), 4.0, 7.0, 7.0, 0.9, lip=2.5)

    sheen = parts.sheen(win, x0, L.DRAWER_FACE[0], x1, L.DRAWER_FACE[1], 0.05)
    wave = np.sin((y + 5.0 * np.sin(x * (2 * np.pi / 92.0))) * (2 * np.pi / 13.0))
    parts.enamel(lay, win, face, parts.ENAMEL_GREEN, 1302, sheen, depth=2.0, width=8.0,
                 guilloche=(0.045 * wave).astype(F))
    sh = parts.inner_shadow(win, face, 5.0, 8.0, 9.0)
    lay.shade(1.0 - 0.7 * sh, 1.0, win)

    div = dividers_d(x, y)
    parts.contact_shadow(lay, win, div, 0.6, 3.0, 5.0, 4.0)
    parts.gold(lay, win, div, 6.0, 6.0, seed=1303)

    for i, ((cx, cy), (w, h)) in enumerate(L.DRAWER_SLOTS):
        sw = lay.window(cx - w * 0.5 - 24, cy - h * 0.5 - 24, cx + w * 0.5 + 24, cy + h * 0.5 + 24)
        bezel = stadium(sw.x, sw.y, cx, cy, w + 22.0, h + 22.0)
        slot = stadium(sw.x, sw.y, cx, cy, w, h)
        parts.contact_shadow(lay, sw, bezel, 0.6, 3.0, 5.0, 4.0)
        parts.gold(lay, sw, np.maximum(bezel, -slot), 6.0, 5.5, seed=1310 + i, fill=bezel)
        parts.recess(lay, sw, slot, (0.012, 0.018, 0.015), 5.0, 7.0, 7.0, 0.9, lip=1.0)

    rk = L.DRAWER_KNOB_RADIUS
    for i, (cx, cy) in enumerate(L.DRAWER_KNOBS):
        sw = lay.window(cx - rk - 20, cy - rk - 20, cx + rk + 20, cy + rk + 20)
        outer = circle(sw.x, sw.y, cx, cy, rk + 9.0)
        hole = circle(sw.x, sw.y, cx, cy, rk + 3.5)
        parts.contact_shadow(lay, sw, outer, 0.55, 3.0, 5.0, 4.0)
        parts.gold(lay, sw, np.maximum(outer, -hole), 4.5, 3.0, seed=1320 + i, fill=outer)
        parts.recess(lay, sw, hole, strength=0.9)

    for i, sx in enumerate((x0 + SIDE + 26.0, x1 - SIDE - 26.0)):
        for sy in (L.DRAWER_FACE[0] + 30.0, L.DRAWER_FACE[1] - 30.0):
            sw = lay.window(sx - 16, sy - 16, sx + 16, sy + 16)
            parts.screw(lay, sw, sx, sy, 11.0, 0.7 if i == 0 else np.pi - 0.7, 1330)
    return lay
