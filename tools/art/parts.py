"""Hardware parts shared by the pictures: cast gold mouldings, enamel fields,
recesses, glass and screws. Each draws into one window of a layer from a
distance field computed on that window's grid."""

import numpy as np

import materials as M
import noise
from raster import F, blur, clamp01, shift, smoothstep

ENAMEL_GREEN = (0.045, 0.165, 0.105)
ENAMEL_DEEP = (0.020, 0.075, 0.048)
RECESS = (0.012, 0.022, 0.017)


def cast_tone(win, seed, amount=0.022):
    """A faint unevenness of cast and polished metal."""
    h, w = win.x.shape
    return (noise.fbm(w, h, 6 * win.k, seed, 3) - 0.5) * amount * 2


def gold(layer, win, d, depth, width, seed=0, tone=0.0, profile="round", stops=M.GOLD,
         extra_height=None, fill=None):
    """A raised gold casting filling the shape d (distance field, negative inside).

    For a frame around something drawn next, pass the frame's outer shape as fill:
    the whole shape is then covered, so no seam shows where the inside meets it."""
    h = M.bevel(d, width, depth, profile)
    if extra_height is not None:
        h = h + extra_height
    n = M.normals(h, win.k)
    t = cast_tone(win, seed) + tone
    layer.paint(M.gold(n, t, stops), win.cover(d if fill is None else fill), win)
    return n


def band(d_outer, d_inner):
    """The region inside d_outer and outside d_inner."""
    return np.maximum(d_outer, -d_inner)


def contact_shadow(layer, win, d, opacity=0.55, dx=2.0, dy=3.0, sigma=3.0):
    """Shadow a raised part casts on the surface under it (light upper left)."""
    layer.shadow(win.cover(d), opacity, dx, dy, sigma, win)


def inner_shadow(win, d, dx, dy, sigma):
    """How much of a recess floor is shaded by its upper-left wall."""
    inside = win.cover(d)
    outside = 1.0 - inside
    k = win.k
    s = blur(shift(outside, int(round(dx * k)), int(round(dy * k))), sigma * k)
    return clamp01(s) * inside


def recess(layer, win, d, floor=RECESS, dx=3.0, dy=4.0, sigma=4.0, strength=0.85, lip=0.0):
    """A dark hole whose upper-left wall shades its floor and whose lower-right wall catches light."""
    cov = win.cover(d)
    sh = inner_shadow(win, d, dx, dy, sigma)
    lit = inner_shadow(win, d, -dx * 0.6, -dy * 0.6, sigma * 0.8)
    col = np.asarray(floor, dtype=F) * (1.0 - strength * sh)[..., None]
    col = col + lit[..., None] * np.array([0.10, 0.09, 0.06], dtype=F) * lip
    layer.paint(clamp01(col), cov, win)


def enamel(layer, win, d, base, seed, sheen=None, depth=1.2, width=4.0, orange_peel=0.005,
           guilloche=None):
    """A glossy enamel field with slightly rounded edges."""
    h = M.bevel(d, width, depth, "round")
    hh, ww = win.x.shape
    h = h + noise.value(ww, hh, 3 * win.k, seed) * orange_peel * 20
    n = M.normals(h, win.k)
    base = np.asarray(base, dtype=F)
    if guilloche is not None:
        base = base * (1.0 + guilloche)[..., None]
    col = M.enamel(n, base, sheen)
    layer.paint(col, win.cover(d), win)


def sheen(win, x0, y0, x1, y1, strength=0.06):
    """A softbox reflected in a gloss surface: a broad diagonal glow from the upper left."""
    u = (win.x - x0) / max(x1 - x0, 1.0)
    v = (win.y - y0) / max(y1 - y0, 1.0)
    diag = (u * 0.55 + v * 0.45)
    glow = np.exp(-((diag - 0.22) / 0.20) ** 2) * strength
    fall = (1.0 - diag) * strength * 0.35
    return (glow + fall).astype(F)


def screw(layer, win, cx, cy, r, angle, seed):
    """A domed gold screw head with a straight slot."""
    x, y = win.x, win.y
    d = np.hypot(x - cx, y - cy) - r
    contact_shadow(layer, win, d, 0.6, 1.0, 1.6, 1.2)
    h = M.dome(x, y, cx, cy, r, r * 0.55)
    ca, sa = np.cos(angle), np.sin(angle)
    u = (x - cx) * ca + (y - cy) * sa
    v = -(x - cx) * sa + (y - cy) * ca
    slot = (np.abs(v) < r * 0.16) & (np.abs(u) < r * 0.82)
    h = np.where(slot, h * 0.35, h)
    n = M.normals(h, win.k)
    col = M.gold(n, cast_tone(win, seed) - 0.02)
    slot_c = smoothstep(r * 0.2, r * 0.12, np.abs(v)) * smoothstep(r * 0.9, r * 0.78, np.abs(u))
    col = col * (1.0 - 0.75 * slot_c)[..., None]
    layer.paint(col, win.cover(d), win)


def glass_lit(win, d, cx, cy, w, h):
    """A green pilot window, lit from behind."""
    u = (win.x - cx) / (w * 0.5)
    v = (win.y - cy) / (h * 0.5)
    core = clamp01(1.0 - (u * u * 0.9 + v * v * 0.55))
    inner = np.asarray((0.62, 1.00, 0.66), dtype=F)
    outer = np.asarray((0.05, 0.42, 0.20), dtype=F)
    col = outer + (inner - outer) * (core ** 1.6)[..., None]
    edge = inner_shadow(win, d, 1.5, 2.5, 2.5)
    col = col * (1.0 - 0.55 * edge)[..., None]
    streak = np.exp(-((u + 0.45) / 0.16) ** 2) * smoothstep(1.0, 0.2, np.abs(v)) * 0.18
    return clamp01(col + streak[..., None])


def glass_dark(win, d, cx, cy, w, h):
    """The same window with its lamp out: dark green glass with a cool reflection."""
    u = (win.x - cx) / (w * 0.5)
    v = (win.y - cy) / (h * 0.5)
    base = np.asarray((0.018, 0.050, 0.034), dtype=F)
    depth = clamp01(1.0 - (u * u + v * v) * 0.5)
    col = base * (0.7 + 0.5 * depth)[..., None]
    edge = inner_shadow(win, d, 1.5, 2.5, 2.5)
    col = col * (1.0 - 0.6 * edge)[..., None]
    streak = np.exp(-((u + 0.45) / 0.16) ** 2) * smoothstep(1.0, 0.2, np.abs(v)) * 0.10
    return clamp01(col + streak[..., None] * np.array([0.8, 0.95, 0.9], dtype=F))
