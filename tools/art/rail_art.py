"""The top rail and its push button.

The rail is a gold-rimmed green enamel capsule with seats for the six buttons,
speed lines at its ends and a black glass display window in the middle. The
button is a gold bezel around a domed enamel cap; its symbol is the page's."""

import numpy as np

import layout as L
import materials as M
import parts
from raster import F, Layer, box, circle, clamp01, smoothstep, union

RW, RH = L.RAIL_SIZE
BODY_Y = (6.0, 172.0)


def rail_body_d(x, y):
    x0, x1 = L.RAIL_BODY
    return box(x, y, x0, BODY_Y[0], x1, BODY_Y[1], (BODY_Y[1] - BODY_Y[0]) * 0.5)


def rail_face_d(x, y):
    x0, x1 = L.RAIL_BODY[0] + 17.0, L.RAIL_BODY[1] - 17.0
    y0, y1 = L.RAIL_FACE
    return box(x, y, x0, y0, x1, y1, (y1 - y0) * 0.5)


def glass_rim_d(x, y):
    x0, x1 = L.RAIL_GLASS_RIM
    g = L.RAIL_GLASS
    return box(x, y, x0, g[1] - 17.0, x1, g[3] + 17.0, 36.0)


def glass_d(x, y):
    g = L.RAIL_GLASS
    return box(x, y, g[0], g[1], g[2], g[3], 20.0)


def button_seats():
    return [(L.rail_x(sx), L.RAIL_MIDLINE) for sx in L.RAIL_BUTTONS_ON_STAGE]


def speed_lines_d(x, y):
    u = np.abs(x - L.RAIL_AXIS)
    far = L.RAIL_AXIS - 40.0       # just inside the face's rounded end
    bars = []
    for dy, length in ((-20.0, 92.0), (0.0, 112.0), (20.0, 92.0)):
        near = far - length
        t = clamp01((far - u) / length)
        half = 3.6 * (0.45 + 0.55 * t)
        bars.append(np.maximum(np.abs(y - (L.RAIL_MIDLINE + dy)) - half,
                               np.maximum(near - u, u - (far - 8.0 - abs(dy) * 0.9))))
    return union(*bars)


def render_rail():
    lay = Layer(RW, RH, 1)
    win = lay.window()
    x, y = win.x, win.y
    body = rail_body_d(x, y)
    face = rail_face_d(x, y)
    parts.gold(lay, win, np.maximum(body, -face), 7.0, 8.5, seed=1101, fill=body)

    sheen = parts.sheen(win, 0, L.RAIL_FACE[0], RW, L.RAIL_FACE[1], 0.06)
    wave = np.sin((y + 2.6 * np.sin(x * (2 * np.pi / 40.0))) * (2 * np.pi / 6.0))
    parts.enamel(lay, win, face, parts.ENAMEL_GREEN, 1102, sheen, guilloche=(0.04 * wave).astype(F))
    sh = parts.inner_shadow(win, face, 3.0, 4.5, 5.0)
    lay.shade(1.0 - 0.7 * sh, 1.0, win)

    # A fine gold line inside the face, and speed lines at both ends.
    stripe = np.abs(face + 8.0) - 0.9
    col = M.ramp(np.full(x.shape, 0.60, dtype=F) + parts.cast_tone(win, 1103), M.GOLD)
    lay.paint(col, win.cover(stripe) * 0.85, win)
    lines = speed_lines_d(x, y)
    parts.contact_shadow(lay, win, lines, 0.6, 1.5, 2.5, 2.0)
    parts.gold(lay, win, lines, 2.5, 2.5, seed=1104)

    for i, (cx, cy) in enumerate(button_seats()):
        sw = lay.window(cx - 50, cy - 50, cx + 50, cy + 50)
        outer = circle(sw.x, sw.y, cx, cy, 42.5)
        parts.contact_shadow(lay, sw, outer, 0.5, 1.5, 2.5, 2.5)
        hole = circle(sw.x, sw.y, cx, cy, 38.5)
        parts.gold(lay, sw, np.maximum(outer, -hole), 2.5, 2.0, seed=1110 + i, fill=outer)
        parts.recess(lay, sw, hole, strength=0.9)

    rim = glass_rim_d(x, y)
    glass = glass_d(x, y)
    parts.contact_shadow(lay, win, rim, 0.55, 2.0, 4.0, 4.0)
    parts.gold(lay, win, np.maximum(rim, -glass), 7.0, 8.0, seed=1120, fill=rim)
    g = L.RAIL_GLASS
    u = (x - g[0]) / (g[2] - g[0])
    v = (y - g[1]) / (g[3] - g[1])
    black = np.array([0.020, 0.026, 0.024], dtype=F)
    col = black * (0.8 + 0.4 * (1.0 - v))[..., None]
    reflection = smoothstep(0.42, 0.30, v - 0.18 * u) * 0.045 + np.exp(-((v - 0.12) / 0.05) ** 2) * 0.02
    col = col + reflection[..., None] * np.array([0.75, 0.85, 0.8], dtype=F)
    edge = parts.inner_shadow(win, glass, 2.5, 4.0, 5.0)
    col = col * (1.0 - 0.6 * edge)[..., None]
    lay.paint(clamp01(col), win.cover(glass), win)
    return lay


def render_button():
    bw, bh = L.BUTTON_SIZE
    cx, cy = L.BUTTON_CENTRE
    r = L.BUTTON_DIAMETER * 0.5
    lay = Layer(bw, bh, 2)
    win = lay.window()
    x, y = win.x, win.y
    rad = np.hypot(x - cx, y - cy)
    cap_r = r - 27.0

    # Bezel: a rounded outer moulding stepping down to a polished inner ledge.
    t_out = clamp01((r - rad) / 14.0)
    h = 10.0 * np.sqrt(1.0 - (1.0 - t_out) ** 2)
    ledge = (rad < r - 14.0) & (rad >= cap_r)
    h = np.where(ledge, 10.0 - 3.5 * clamp01((r - 14.0 - rad) / 13.0), h)
    n = M.normals(h, win.k)
    lay.paint(M.gold(n, parts.cast_tone(win, 1201)), win.cover(rad - r), win)

    # Cap: a glossy enamel dome set into the bezel.
    cap = rad - cap_r
    dome = M.dome(x, y, cx, cy, cap_r, 22.0)
    n = M.normals(dome, win.k)
    base = np.array(parts.ENAMEL_GREEN, dtype=F) * 1.1
    col = M.enamel(n, base, None, 45.0, depth=1.4)
    glow = np.exp(-(((x - cx + cap_r * 0.38) ** 2 + (y - cy + cap_r * 0.42) ** 2) / (cap_r * 0.45) ** 2))
    col = clamp01(col + glow[..., None] * np.array([0.05, 0.10, 0.08], dtype=F))
    lay.paint(col, win.cover(cap), win)
    sh = parts.inner_shadow(win, cap, 4.0, 6.0, 8.0)
    lay.shade(1.0 - 0.6 * sh, 1.0, win)
    return lay.resolved()
