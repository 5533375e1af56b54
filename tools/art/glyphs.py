"""A small geometric monoline alphabet for the maker's wordmark.

Drawn from strokes instead of a font file, so the logo is the same on every
machine. Glyph coordinates are em units: x from the glyph's left stroke, y from
the cap line (0) down to the baseline (1); strokes are centre lines.
"""

import numpy as np

from raster import arc, segment

PI = np.pi

# name: (width, [("seg", x0, y0, x1, y1) | ("arc", cx, cy, r, a0, a1)])
GLYPHS = {
    "Q": (1.0, [("arc", 0.5, 0.5, 0.5, 0.0, 2 * PI - 1e-4),
                ("seg", 0.64, 0.74, 0.98, 1.10)]),
    "U": (0.80, [("seg", 0.0, 0.0, 0.0, 0.58),
                 ("seg", 0.80, 0.0, 0.80, 0.58),
                 ("arc", 0.40, 0.58, 0.40, 0.0, PI)]),
    "I": (0.0, [("seg", 0.0, 0.0, 0.0, 1.0)]),
    "L": (0.56, [("seg", 0.0, 0.0, 0.0, 1.0),
                 ("seg", 0.0, 1.0, 0.56, 1.0)]),
    "M": (0.96, [("seg", 0.0, 1.0, 0.10, 0.0),
                 ("seg", 0.10, 0.0, 0.48, 0.80),
                 ("seg", 0.48, 0.80, 0.86, 0.0),
                 ("seg", 0.86, 0.0, 0.96, 1.0)]),
    "O": (1.0, [("arc", 0.5, 0.5, 0.5, 0.0, 2 * PI - 1e-4)]),
    "R": (0.64, [("seg", 0.0, 0.0, 0.0, 1.0),
                 ("seg", 0.0, 0.0, 0.34, 0.0),
                 ("arc", 0.34, 0.27, 0.27, -PI / 2, PI / 2),
                 ("seg", 0.34, 0.54, 0.0, 0.54),
                 ("seg", 0.30, 0.54, 0.64, 1.0)]),
}


def text_width(text, stroke, tracking):
    widths = [GLYPHS[c][0] + stroke for c in text]
    return sum(widths) + tracking * (len(text) - 1)


def _stroke_bounds(s):
    if s[0] == "seg":
        _, x0, y0, x1, y1 = s
        return min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)
    _, cx, cy, r, _, _ = s
    return cx - r, cy - r, cx + r, cy + r


def add_text(field, text, left, top, em, stroke, tracking):
    """Add the wordmark set from (left, top) at em pixels per em to a distance field."""
    pen = stroke * 0.5
    half = stroke * 0.5
    for c in text:
        width, strokes = GLYPHS[c]
        for s in strokes:
            ox = left + pen * em
            oy = top + half * em

            def fn(x, y, s=s, ox=ox, oy=oy):
                u, v = (x - ox) / em, (y - oy) / em
                d = segment(u, v, *s[1:]) if s[0] == "seg" else arc(u, v, *s[1:])
                return (d - half) * em

            bx0, by0, bx1, by1 = _stroke_bounds(s)
            field.add(fn, (ox + bx0 * em, oy + by0 * em, ox + bx1 * em, oy + by1 * em),
                      pad=half * em + 24.0)
        pen += width + stroke + tracking
