"""The moving switch parts: the brass On lever and the chrome slide balls."""

import numpy as np

import materials as M
import parts
from raster import F, Layer, box, circle, clamp01, smoothstep

SUPER = 2


def _sphere(x, y, cx, cy, r):
    q = (x - cx) ** 2 + (y - cy) ** 2
    return np.sqrt(np.maximum(r * r - q, 0.0)).astype(F)


def render_ball():
    size, r = 120, 58.5
    lay = Layer(size, size, SUPER)
    win = lay.window()
    c = size * 0.5
    h = _sphere(win.x, win.y, c, c, r)
    n = M.normals(h, win.k)
    col = M.chrome(n)
    lay.paint(col, win.cover(circle(win.x, win.y, c, c, r)), win)
    return lay.resolved()


def render_thumb():
    w, hgt = 200, 113
    r = 53.0
    cy = hgt * 0.5
    lefts = (r + 2.0, w - r - 2.0)
    lay = Layer(w, hgt, SUPER)
    win = lay.window()
    x, y = win.x, win.y
    h = np.maximum(_sphere(x, y, lefts[0], cy, r), _sphere(x, y, lefts[1], cy, r))
    # A short waist joins the two balls.
    waist = np.where((x > lefts[0]) & (x < lefts[1]), np.sqrt(np.maximum(30.0 ** 2 - (y - cy) ** 2, 0.0)), 0.0)
    h = np.maximum(h, waist.astype(F))
    n = M.normals(h, win.k)
    col = M.chrome(n)
    d = np.minimum(circle(x, y, lefts[0], cy, r), circle(x, y, lefts[1], cy, r))
    d = np.minimum(d, np.maximum(np.abs(y - cy) - 30.0, np.maximum(lefts[0] - x, x - lefts[1])))
    crease = smoothstep(5.0, 0.0, np.abs(x - w * 0.5)) * smoothstep(30.0, 22.0, np.abs(y - cy))
    col = col * (1.0 - 0.25 * crease)[..., None]
    lay.paint(col, win.cover(d), win)
    return lay.resolved()


def render_lever():
    w, hgt = 120, 254
    lay = Layer(w, hgt, SUPER)
    win = lay.window()
    x, y = win.x, win.y
    cx = w * 0.5
    body = box(x, y, 4.0, 3.0, w - 4.0, hgt - 3.0, 34.0)
    # Slightly waisted, like a cast lever handle.
    waist = 1.0 - 0.07 * np.exp(-((y - hgt * 0.5) / 70.0) ** 2)
    body = np.maximum(body, np.abs(x - cx) - (w * 0.5 - 4.0) * waist)
    h = M.bevel(body, 22.0, 14.0, "round")
    h = h + 10.0 * clamp01(1.0 - ((x - cx) / (w * 0.5)) ** 2) * (h > 13.0)
    # Grip ribs across the middle.
    ribs = np.abs(((y - hgt * 0.5) / 19.0 + 0.5) % 1.0 - 0.5) * 2.0
    in_grip = smoothstep(62.0, 50.0, np.abs(y - hgt * 0.5)) * smoothstep(38.0, 30.0, np.abs(x - cx))
    h = h - (1.0 - ribs) ** 2 * 5.0 * in_grip
    n = M.normals(h, win.k)
    col = M.gold(n, parts.cast_tone(win, 1501, 0.012) + 0.06, M.GOLD, 60.0)
    lay.paint(col, win.cover(body), win)
    return lay.resolved()
