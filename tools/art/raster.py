"""Pixel grids, signed distance shapes, blurs and premultiplied layers.

Coordinates are continuous: pixel (i, j) covers [i, i + 1) x [j, j + 1), so its
centre is (i + 0.5, j + 0.5). Shapes are signed distance fields in pixels,
negative inside, so edges antialias by their distance alone.
"""

import numpy as np
from PIL import Image

F = np.float32


def grid(w, h, x0=0.0, y0=0.0, scale=1.0):
    """Pixel-centre coordinates of a w x h raster whose pixels are scale units wide."""
    xs = (x0 + (np.arange(w, dtype=F) + 0.5) * scale).astype(F)
    ys = (y0 + (np.arange(h, dtype=F) + 0.5) * scale).astype(F)
    return np.meshgrid(xs, ys)


def clamp01(v):
    return np.clip(v, 0.0, 1.0)


def smoothstep(e0, e1, v):
    t = clamp01((v - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def cover(d, aa=1.0):
    """Coverage of a shape from its distance field, one pixel of antialiasing."""
    return clamp01(0.5 - d / aa).astype(F)


# ---- distance fields --------------------------------------------------------

def circle(x, y, cx, cy, r):
    return np.hypot(x - cx, y - cy) - r


def box(x, y, x0, y0, x1, y1, r=0.0):
    """Rounded rectangle from its edges, corner radius r."""
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - r, (y1 - y0) * 0.5 - r
    qx = np.abs(x - cx) - hx
    qy = np.abs(y - cy) - hy
    out = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return out + inside - r


def centred_box(x, y, cx, cy, w, h, r=0.0):
    return box(x, y, cx - w * 0.5, cy - h * 0.5, cx + w * 0.5, cy + h * 0.5, r)


def stadium(x, y, cx, cy, w, h):
    return centred_box(x, y, cx, cy, w, h, min(w, h) * 0.5)


def segment(x, y, ax, ay, bx, by):
    """Distance to a line segment (a stroke of zero width)."""
    ax, ay, bx, by = float(ax), float(ay), float(bx), float(by)
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = clamp01((px * dx + py * dy) / max(dx * dx + dy * dy, 1e-9))
    return np.hypot(px - dx * t, py - dy * t)


def arc(x, y, cx, cy, r, a0, a1):
    """Distance to a circular arc from angle a0 to a1 (radians, y down, clockwise)."""
    ang = np.arctan2(y - cy, x - cx)
    span = (a1 - a0) % (2 * np.pi)
    rel = (ang - a0) % (2 * np.pi)
    on = rel <= span
    ring = np.abs(np.hypot(x - cx, y - cy) - r)
    ex0, ey0 = cx + r * np.cos(a0), cy + r * np.sin(a0)
    ex1, ey1 = cx + r * np.cos(a1), cy + r * np.sin(a1)
    ends = np.minimum(np.hypot(x - ex0, y - ey0), np.hypot(x - ex1, y - ey1))
    return np.where(on, ring, ends)


def polygon(x, y, pts):
    """Signed distance to a closed polygon given as [(x, y), ...]."""
    pts = [(F(a), F(b)) for a, b in pts]
    d = np.full(x.shape, np.inf, dtype=F)
    sign = np.ones(x.shape, dtype=F)
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        d = np.minimum(d, segment(x, y, ax, ay, bx, by))
        c1 = (y >= ay) & (y < by)
        c2 = (y < ay) & (y >= by)
        c3 = (bx - ax) * (y - ay) > (by - ay) * (x - ax)
        flip = (c1 & c3) | (c2 & ~c3)
        sign = np.where(flip, -sign, sign)
    return d * sign


def union(*ds):
    out = ds[0]
    for d in ds[1:]:
        out = np.minimum(out, d)
    return out


# ---- filters ----------------------------------------------------------------

def _box_blur_axis(a, r, axis):
    if r < 1:
        return a
    n = a.shape[axis]
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    c = np.cumsum(np.pad(a, pad, mode="edge"), axis=axis, dtype=np.float64)
    hi = [slice(None)] * a.ndim
    lo = [slice(None)] * a.ndim
    hi[axis] = slice(2 * r + 1, 2 * r + 1 + n)
    lo[axis] = slice(0, n)
    return ((c[tuple(hi)] - c[tuple(lo)]) * (1.0 / (2 * r + 1))).astype(F)


def blur(a, sigma):
    """Near-Gaussian blur: three box passes per axis; wide blurs run at half size."""
    if sigma <= 0.3:
        return a.astype(F)
    h, w = a.shape
    if sigma >= 4.0 and h >= 32 and w >= 32:
        small = downsample(a[:h // 2 * 2, :w // 2 * 2], 2)
        small = blur(small, sigma * 0.5)
        img = Image.fromarray(small.astype(np.float32), mode="F")
        return np.asarray(img.resize((w, h), Image.BILINEAR), dtype=F)
    r = max(1, int(round(np.sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0 - 0.5)))
    out = a.astype(F)
    for _ in range(3):
        out = _box_blur_axis(out, r, 0)
        out = _box_blur_axis(out, r, 1)
    return out


def shift(a, dx, dy):
    """Move a layer by whole pixels, filling with zeros."""
    out = np.zeros_like(a)
    h, w = a.shape[:2]
    xs0, xs1 = max(0, -dx), min(w, w - dx)
    ys0, ys1 = max(0, -dy), min(h, h - dy)
    out[ys0 + dy:ys1 + dy, xs0 + dx:xs1 + dx] = a[ys0:ys1, xs0:xs1]
    return out


def downsample(a, k):
    """Average k x k blocks (for supersampled renders)."""
    if k == 1:
        return a
    h, w = a.shape[0] // k, a.shape[1] // k
    shape = (h, k, w, k) + a.shape[2:]
    return a[:h * k, :w * k].reshape(shape).mean(axis=(1, 3)).astype(F)


# ---- layers -----------------------------------------------------------------

class Window:
    """A rectangle of a layer with its own coordinate grids (in picture units)."""

    def __init__(self, layer, x0, y0, x1, y1, pad=3.0):
        k = layer.k
        self.i0 = max(0, int(np.floor((x0 - pad) * k)))
        self.j0 = max(0, int(np.floor((y0 - pad) * k)))
        self.i1 = min(layer.w * k, int(np.ceil((x1 + pad) * k)))
        self.j1 = min(layer.h * k, int(np.ceil((y1 + pad) * k)))
        self.x, self.y = grid(self.i1 - self.i0, self.j1 - self.j0,
                              self.i0 / k, self.j0 / k, 1.0 / k)
        self.k = k
        self.aa = 1.0 / k
        self.ox, self.oy = self.i0 / k, self.j0 / k

    def sub(self, x0, y0, x1, y1, pad=8.0):
        """Slices of this window's samples that cover a rectangle (picture units)."""
        k = self.k
        h, w = self.x.shape
        i0 = min(w, max(0, int(np.floor((x0 - pad - self.ox) * k))))
        i1 = min(w, max(0, int(np.ceil((x1 + pad - self.ox) * k))))
        j0 = min(h, max(0, int(np.floor((y0 - pad - self.oy) * k))))
        j1 = min(h, max(0, int(np.ceil((y1 + pad - self.oy) * k))))
        return slice(j0, j1), slice(i0, i1)

    @property
    def slices(self):
        return slice(self.j0, self.j1), slice(self.i0, self.i1)

    def cover(self, d, soft=1.0):
        return cover(d, self.aa * soft)


class Field:
    """A distance field built from shapes evaluated only near themselves.

    Far from every shape the field holds `far`, which is all that edges,
    bevels and shadows of up to that reach need to know."""

    def __init__(self, win, far=48.0):
        self.win = win
        self.d = np.full(win.x.shape, far, dtype=F)

    def _eval(self, fn, bounds, pad):
        sl = self.win.sub(*bounds, pad=pad)
        return sl, fn(self.win.x[sl], self.win.y[sl])

    def add(self, fn, bounds, pad=24.0):
        sl, d = self._eval(fn, bounds, pad)
        self.d[sl] = np.minimum(self.d[sl], d)

    def cut(self, fn, bounds, pad=24.0):
        sl, d = self._eval(fn, bounds, pad)
        self.d[sl] = np.maximum(self.d[sl], -d)


class Layer:
    """Premultiplied RGBA canvas in floats 0..1, optionally supersampled k times."""

    def __init__(self, w, h, k=1):
        self.w, self.h, self.k = w, h, k
        self.rgb = np.zeros((h * k, w * k, 3), dtype=F)
        self.a = np.zeros((h * k, w * k), dtype=F)

    def window(self, x0=None, y0=None, x1=None, y1=None, pad=3.0):
        if x0 is None:
            return Window(self, 0, 0, self.w, self.h, 0)
        return Window(self, x0, y0, x1, y1, pad)

    def paint(self, colour, coverage, win=None):
        """Lay colour (an RGB triple or an array) over the canvas, or over one window of it."""
        sl = win.slices if win is not None else (slice(None), slice(None))
        c = np.asarray(coverage, dtype=F)
        col = np.asarray(colour, dtype=F)
        rgb, a = self.rgb[sl], self.a[sl]
        self.rgb[sl] = col * c[..., None] + rgb * (1.0 - c[..., None])
        self.a[sl] = c + a * (1.0 - c)

    def shade(self, gain, coverage=1.0, win=None):
        """Multiply what is painted (light or shadow falling on it)."""
        sl = win.slices if win is not None else (slice(None), slice(None))
        g = np.asarray(gain, dtype=F)
        c = np.asarray(coverage, dtype=F)
        self.rgb[sl] = self.rgb[sl] * (1.0 + (g - 1.0) * c)[..., None]

    def shadow(self, mask, opacity, dx, dy, sigma, win=None):
        """A soft dark layer cast by mask, laid under whatever is painted next."""
        k = self.k
        s = blur(shift(mask.astype(F), int(round(dx * k)), int(round(dy * k))), sigma * k)
        self.paint((0.0, 0.0, 0.0), s * opacity, win)

    def straight(self):
        a = self.a
        rgb = self.rgb / np.maximum(a, 1e-6)[..., None]
        return clamp01(rgb), clamp01(a)

    def resolved(self):
        """The layer at picture size (supersampling averaged out)."""
        if self.k == 1:
            return self
        out = Layer(self.w, self.h)
        out.rgb = downsample(self.rgb, self.k)
        out.a = downsample(self.a, self.k)
        return out

    def to_rgba8(self):
        flat = self.resolved()
        rgb, a = flat.straight()
        out = np.empty((flat.h * flat.k, flat.w * flat.k, 4), dtype=np.uint8)
        out[..., :3] = np.round(rgb * 255.0)
        out[..., 3] = np.round(a * 255.0)
        return out
