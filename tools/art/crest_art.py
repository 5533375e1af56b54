"""The maker's logo in raised cast gold: a pen nib between speed lines over the
wordmark "QUILLMOOR", on a transparent ground for the medallion."""

import numpy as np

import glyphs
import parts
from raster import Field, Layer, circle, polygon, segment, union

W, H = 750, 296
SUPER = 2
CX = W * 0.5
WORD = "QUILLMOOR"


def nib_d(x, y):
    top, tip = 30.0, 166.0
    half = 46.0
    outline = [(CX - half, top), (CX + half, top), (CX + half, top + 34),
               (CX + 16, tip - 26), (CX, tip), (CX - 16, tip - 26), (CX - half, top + 34)]
    body = polygon(x, y, outline) - 3.0
    shoulder = np.maximum(np.abs(y - (top + 14.0)) - 3.0, np.abs(x - CX) - half - 4.0)
    slit = segment(x, y, CX, 100.0, CX, tip + 2.0) - 2.6
    hole = circle(x, y, CX, 94.0, 9.0)
    cut = union(slit, hole, shoulder)
    return np.maximum(body, -cut)


def speed_lines_d(x, y):
    u = np.abs(x - CX)
    lines = []
    for yc, inner, outer, th in ((70.0, 70.0, 330.0, 9.0), (94.0, 70.0, 290.0, 9.0),
                                 (118.0, 70.0, 250.0, 9.0)):
        # Tapered towards the outer end.
        t = np.clip((u - inner) / (outer - inner), 0.0, 1.0)
        half = th * 0.5 * (1.0 - 0.55 * t)
        seg = np.maximum(np.abs(y - yc) - half, np.maximum(inner - u, u - outer))
        lines.append(seg)
    return union(*lines)


def render():
    lay = Layer(W, H, SUPER)
    win = lay.window()
    field = Field(win)
    field.add(nib_d, (CX - 50, 26, CX + 50, 170))
    field.add(speed_lines_d, (CX - 335, 60, CX + 335, 128))
    stroke, tracking, em = 0.15, 0.34, 64.0
    width = glyphs.text_width(WORD, stroke, tracking) * em
    glyphs.add_text(field, WORD, CX - width * 0.5, 196.0, em, stroke, tracking)
    d = field.d
    parts.contact_shadow(lay, win, d, 0.75, 4.0, 7.0, 5.0)
    parts.gold(lay, win, d, 7.0, 5.0, seed=901, tone=0.03)
    return lay.resolved()
