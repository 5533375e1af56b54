"""The two knobs: a turning material (knurled gold skirt, spun cap) and a fixed light map.

The material is drawn in flat light, since it turns; everything that depends on
where the light stands (the spun cap's streak, the lit and shaded chamfers)
goes into the light map, whose byte is the gain x 100.
"""

import numpy as np

import materials as M
from raster import F, Layer, clamp01, cover, downsample, grid, smoothstep
import noise

SUPER = 2


class KnobShape:
    """Radii of one knob kind, in picture pixels."""

    def __init__(self, size, frac, cap, knurls, seed):
        self.size = size
        self.r = frac * size * 0.5
        self.cap = cap * self.r
        self.knurls = knurls
        self.seed = seed
        self.c = size * 0.5


LARGE = KnobShape(400, 0.9853, 352.0 / 401.0, 80, 11)
SMALL = KnobShape(260, 0.9786, 229.0 / 275.0, 54, 12)


def _polar(shape, k):
    x, y = grid(shape.size * k, shape.size * k, scale=1.0 / k)
    dx, dy = x - shape.c, y - shape.c
    return np.hypot(dx, dy).astype(F), np.arctan2(dy, dx).astype(F)


def _zones(shape, rad):
    s = shape.r / 197.0  # detail widths scale with the knob
    cap, r = shape.cap, shape.r
    return {
        "cap_in": cap - 7.0 * s,           # spun face ends, chamfer begins
        "cap": cap,                        # cap edge
        "groove": cap + 3.0 * s,           # dark gap before the skirt
        "skirt": r - 4.0 * s,              # knurls end, outer chamfer begins
        "scale": s,
    }


def albedo(shape):
    k = SUPER
    rad, ang = _polar(shape, k)
    z = _zones(shape, rad)
    s = z["scale"]
    n = shape.size * k

    # Spun face: fine concentric rings with a little unevenness that turns along.
    rings = noise.value(1, 4096, 3, shape.seed)[:, 0]
    ring_idx = np.clip((rad * 6.0).astype(np.int32), 0, 4095)
    spun = 0.92 + 0.10 * (rings[ring_idx] - 0.5)
    fine = noise.streaks(n, n, 40, shape.seed + 1)  # a trace of tool marks
    spun = spun + 0.03 * (fine - 0.5)
    engraved = np.exp(-((rad - shape.cap * 0.80) / (0.9 * s)) ** 2)
    spun = spun * (1.0 - 0.35 * engraved)
    centre = smoothstep(4.0 * s, 2.0 * s, rad)
    spun = spun * (1.0 - 0.25 * centre)

    # Knurled skirt: straight diamond-cut teeth in flat light.
    phase = np.mod(ang * shape.knurls / (2 * np.pi), 1.0)
    tooth = 1.0 - np.abs(phase - 0.5) * 2.0  # a sharp V-cut ridge
    tooth = smoothstep(0.05, 0.95, tooth)
    knurl = 0.42 + 0.58 * tooth
    cross = 0.5 + 0.5 * np.cos(ang * shape.knurls * 2 + rad * 0.9)
    knurl = knurl * (0.92 + 0.08 * cross)

    cap_gold = np.array([0.80, 0.64, 0.34], dtype=F)
    skirt_gold = np.array([0.72, 0.53, 0.22], dtype=F)
    chamfer_gold = np.array([0.86, 0.70, 0.38], dtype=F)

    col = cap_gold * spun[..., None]
    t_ch = smoothstep(z["cap_in"] - 0.5, z["cap_in"] + 0.5, rad)
    col = col * (1 - t_ch[..., None]) + chamfer_gold * t_ch[..., None]
    t_gr = smoothstep(z["cap"] - 0.6, z["cap"] + 0.6, rad)
    col = col * (1 - t_gr[..., None]) + np.array([0.16, 0.10, 0.04], dtype=F) * t_gr[..., None]
    t_sk = smoothstep(z["groove"] - 0.6, z["groove"] + 0.6, rad)
    col = col * (1 - t_sk[..., None]) + (skirt_gold * knurl[..., None]) * t_sk[..., None]
    t_out = smoothstep(z["skirt"] - 0.6, z["skirt"] + 0.6, rad)
    edge = skirt_gold * (0.62 + 0.2 * tooth)[..., None]
    col = col * (1 - t_out[..., None]) + edge * t_out[..., None]

    lay = Layer(shape.size, shape.size, k)
    lay.paint(clamp01(col), cover(rad - shape.r, 1.0 / k))
    return lay.resolved()


def light(shape):
    """Gain map: the light stays upper left while the material turns."""
    k = SUPER
    rad, ang = _polar(shape, k)
    z = _zones(shape, rad)
    s = z["scale"]
    n = shape.size * k
    x, y = grid(n, n, scale=1.0 / k)
    ux, uy = (x - shape.c) / shape.r, (y - shape.c) / shape.r

    # Height profile of the knob's form, for its lit and shaded slopes.
    h = np.zeros_like(rad)
    cap_in, cap = z["cap_in"], z["cap"]
    face = 10.0 * s * (1.0 - 0.25 * (rad / cap) ** 2)
    h = np.where(rad < cap_in, face, h)
    t = clamp01((rad - cap_in) / (cap - cap_in))
    chamfer = face * (1 - t) + (2.0 * s) * t
    h = np.where((rad >= cap_in) & (rad < cap), chamfer, h)
    skirt_top = 6.0 * s
    h = np.where((rad >= z["groove"]) & (rad < z["skirt"]), skirt_top, h)
    t = clamp01((rad - z["skirt"]) / (shape.r - z["skirt"]))
    h = np.where(rad >= z["skirt"], skirt_top * np.sqrt(clamp01(1 - t * t)), h)
    nrm = M.normals(h * k)

    lam = nrm @ M.LIGHT
    flat = M.LIGHT[2]
    slope = (lam - flat) * 2.4  # positive on slopes facing the light
    glint = M.specular(nrm, 30.0) * 0.9

    # Spun metal throws its highlight along the line through the centre towards the light.
    light_az = np.arctan2(M.LIGHT[1], M.LIGHT[0])
    rel = np.angle(np.exp(1j * 2.0 * (ang - light_az))) * 0.5  # folded to -pi/2..pi/2
    streak_w = 0.16 + 0.14 * (1 - rad / shape.cap)
    streak = np.exp(-(rel / streak_w) ** 2)
    near = np.cos(ang - light_az) > 0  # the half facing the light is brighter
    streak = streak * np.where(near, 0.70, 0.38) * smoothstep(0.02, 0.35, rad / shape.cap)
    across = np.exp(-((np.abs(rel) - np.pi / 2) / 0.35) ** 2) * 0.12

    tilt = (ux * M.LIGHT[0] + uy * M.LIGHT[1]) / np.hypot(M.LIGHT[0], M.LIGHT[1])
    gain = 1.0 + 0.16 * tilt

    on_face = rad < cap_in
    gain = gain + np.where(on_face, streak - across, 0.0)
    gain = gain + np.where(on_face, 0.0, slope + glint)
    # The skirt's teeth catch the light a little more than the flat cap.
    skirt = (rad >= z["groove"]) & (rad < z["skirt"])
    gain = gain + np.where(skirt, 0.10 * tilt, 0.0)
    gain = np.where(rad > shape.r + 2.0, 1.0, gain)

    g = downsample(clamp01(gain / 2.55), k)
    return np.round(g * 255.0).astype(np.uint8)
