"""Surface shading: one studio light from the upper left, seen straight on.

Shapes give height fields (pixels); their normals pick up the light and the
reflected studio, and a material turns that into colour: cast gold, glossy
enamel and chrome.
"""

import numpy as np

from raster import F, clamp01, smoothstep

LIGHT = np.array([-0.48, -0.62, 0.62], dtype=F)
LIGHT /= np.linalg.norm(LIGHT)
KEY = np.array([-0.42, -0.58, 0.70], dtype=F)
KEY /= np.linalg.norm(KEY)
HALF = LIGHT + np.array([0, 0, 1], dtype=F)
HALF /= np.linalg.norm(HALF)


def ramp(v, stops):
    """Piecewise-linear colour ramp: stops is [(position, (r, g, b)), ...]."""
    pos = np.array([p for p, _ in stops], dtype=F)
    cols = np.array([c for _, c in stops], dtype=F)
    v = clamp01(v)
    out = np.empty(v.shape + (3,), dtype=F)
    for ch in range(3):
        out[..., ch] = np.interp(v, pos, cols[:, ch])
    return out


def normals(height, k=1):
    """Surface normals of a height field sampled k times per picture pixel."""
    gy, gx = np.gradient(height.astype(F) * F(k))
    n = np.stack([-gx, -gy, np.ones_like(gx)], axis=-1)
    n /= np.linalg.norm(n, axis=-1, keepdims=True)
    return n.astype(F)


def bevel(d, width, depth, profile="round"):
    """Height of a raised edge from a distance field: 0 outside, depth inside."""
    t = clamp01(-d / width)
    if profile == "round":
        f = np.sqrt(1.0 - (1.0 - t) ** 2)
    elif profile == "cove":
        f = 1.0 - np.sqrt(1.0 - t * t)
    elif profile == "smooth":
        f = t * t * (3.0 - 2.0 * t)
    else:
        f = t
    return (depth * f).astype(F)


def dome(x, y, cx, cy, r, depth):
    """A shallow spherical cap of radius r rising depth pixels at its centre."""
    q = clamp01(1.0 - ((x - cx) ** 2 + (y - cy) ** 2) / (r * r))
    return (depth * np.sqrt(q)).astype(F)


def diffuse(n):
    return clamp01(n @ LIGHT)


def specular(n, power):
    return clamp01(n @ HALF) ** power


def reflect(n):
    nz = n[..., 2:3]
    r = 2.0 * nz * n
    r[..., 2] -= 1.0
    return r


def studio(n, key_power=6.0):
    """Brightness of the reflected studio: a soft key upper left, ceiling above, dark floor."""
    r = reflect(n)
    key = clamp01(r @ KEY) ** key_power
    up = clamp01(-r[..., 1])
    down = clamp01(r[..., 1])
    side = clamp01(-r[..., 0])
    return (0.40 + 0.62 * key + 0.16 * up + 0.08 * side - 0.38 * down).astype(F)


GOLD = [
    (0.00, (0.09, 0.05, 0.012)),
    (0.22, (0.30, 0.17, 0.045)),
    (0.42, (0.58, 0.39, 0.13)),
    (0.60, (0.80, 0.60, 0.26)),
    (0.78, (0.95, 0.82, 0.47)),
    (0.92, (1.00, 0.95, 0.74)),
    (1.00, (1.00, 1.00, 0.93)),
]

CHROME = [
    (0.00, (0.02, 0.03, 0.03)),
    (0.25, (0.16, 0.19, 0.19)),
    (0.50, (0.48, 0.52, 0.53)),
    (0.75, (0.82, 0.85, 0.86)),
    (1.00, (1.00, 1.00, 1.00)),
]


def gold(n, tone=None, stops=GOLD, gloss=40.0):
    """Cast and polished gold. tone shifts the studio brightness (a map or a number)."""
    e = studio(n)
    if tone is not None:
        e = e + tone
    col = ramp(e, stops)
    glint = specular(n, gloss)[..., None] * 0.35
    return clamp01(col + glint * np.array([1.0, 0.95, 0.8], dtype=F))


def enamel(n, base, sheen=None, gloss=60.0, depth=1.0):
    """Glossy vitreous enamel: coloured body under a clear coat."""
    base = np.asarray(base, dtype=F)
    lit = 0.62 + 0.50 * diffuse(n) * depth
    col = base * lit[..., None]
    if sheen is not None:
        col = col + sheen[..., None] * np.array([0.55, 0.62, 0.58], dtype=F)
    spec = specular(n, gloss)[..., None]
    return clamp01(col + spec * 0.55)


def chrome(n):
    """Mirror chrome: a bright ceiling, a soft horizon below the middle, and the
    dark green and gold room it stands in reflected in its lower half."""
    r = reflect(n)
    ry = r[..., 1]
    sky = smoothstep(0.0, -0.85, ry)
    horizon = np.exp(-((ry - 0.12) / 0.13) ** 2)
    floor = smoothstep(0.08, 0.70, ry)
    key = clamp01(r @ KEY) ** 40.0
    rim = clamp01(1.0 - n[..., 2]) ** 3
    e = 0.50 + 0.38 * sky + 0.22 * horizon - 0.36 * floor + 0.7 * key + 0.25 * rim * floor
    col = ramp(e, CHROME)
    room = np.array([0.05, 0.16, 0.11], dtype=F) * floor[..., None] * 0.55
    warm = np.array([0.30, 0.20, 0.04], dtype=F) * (horizon * 0.35 + rim * floor * 0.4)[..., None]
    return clamp01(col + room + warm)
