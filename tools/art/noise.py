"""Seeded value noise. Every texture takes its own seed, so the art never changes."""

import numpy as np
from PIL import Image

F = np.float32


def _upscale(cells, w, h):
    img = Image.fromarray(cells.astype(np.float32), mode="F")
    return np.asarray(img.resize((w, h), Image.BICUBIC), dtype=F)


def value(w, h, cell, seed):
    """Smooth noise in 0..1 with features about cell pixels apart."""
    rng = np.random.default_rng(seed)
    gw = max(2, int(np.ceil(w / cell)) + 3)
    gh = max(2, int(np.ceil(h / cell)) + 3)
    cells = rng.random((gh, gw), dtype=np.float32)
    big = _upscale(cells, int(gw * cell), int(gh * cell))
    return big[cell:cell + h, cell:cell + w]


def fbm(w, h, cell, seed, octaves=4, gain=0.5):
    """Fractal sum of value noise, normalised to 0..1."""
    total = np.zeros((h, w), dtype=F)
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        c = max(1.0, cell / (2 ** o))
        total += amp * value(w, h, int(round(c)) or 1, seed * 131 + o)
        norm += amp
        amp *= gain
    return total / norm


def grain(w, h, seed, amount=1.0):
    """Per-pixel white noise around 0, for a fine cast or enamel grain."""
    rng = np.random.default_rng(seed)
    return ((rng.random((h, w), dtype=np.float32) - 0.5) * amount).astype(F)


def streaks(w, h, length, seed, vertical=False):
    """Brushed-metal streaks: noise stretched along one axis."""
    rng = np.random.default_rng(seed)
    if vertical:
        cells = rng.random((max(2, h // length + 2), w), dtype=np.float32)
        return _upscale(cells, w, (cells.shape[0]) * length)[:h, :w]
    cells = rng.random((h, max(2, w // length + 2)), dtype=np.float32)
    return _upscale(cells, cells.shape[1] * length, h)[:h, :w]
