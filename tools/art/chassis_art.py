"""The unit's body: a cast gold cabinet with a green enamel field, a name crest,
knob collars, a Calacatta marble bar with the On slot, the Drive and Mix wells
and the Advanced plaque, and a louvred cheek on the left.

The page prints every word and scale over it; the art carries none."""

import numpy as np

import layout as L
import materials as M
import noise
import parts
from raster import F, Layer, box, centred_box, circle, clamp01, smoothstep, stadium, union

W, H = L.CHASSIS_SIZE
AX = L.AXIS


def cabinet_d(x, y):
    x0, y0, x1, y1 = L.CABINET
    r = np.where(x < (x0 + x1) * 0.5, 112.0, 30.0).astype(F)
    return box(x, y, x0, y0, x1, y1, r)


def panel_d(x, y):
    return box(x, y, *L.PANEL, 8.0)


def cheek_d(x, y):
    return np.maximum(cabinet_d(x, y) + L.RIM, x - L.CHEEK[2])


def marble_d(x, y):
    return box(x, y, *L.MARBLE, 3.0)


def crest_d(x, y):
    """The gold casting that carries the medallion and the name plaque."""
    mx, my = L.LOGO_CENTRE[0], sum(L.MEDALLION_FACE) * 0.5
    fh = L.MEDALLION_FACE[1] - L.MEDALLION_FACE[0]
    medal = stadium(x, y, mx, my, L.MEDALLION_WIDTH + 24, fh + 24)
    px0, py0, px1, py1 = L.PLAQUE_FACE
    plaque = box(x, y, px0 - 14, py0 - 14, px1 + 14, py1 + 14, 16.0)
    return union(medal, plaque, wings_d(x, y))


def wings_d(x, y):
    """Three stepped bars either side of the medallion, mirrored about the axis."""
    u = np.abs(x - AX)
    start = L.MEDALLION_WIDTH * 0.5
    bars = []
    for yc, reach, th in ((50.0, 236.0, 8.0), (69.0, 218.0, 8.0), (88.0, 200.0, 8.0)):
        bars.append(centred_box(u, y, (start + reach) * 0.5, yc, reach - start, th, th * 0.5))
    return union(*bars)


def medallion_face_d(x, y):
    fh = L.MEDALLION_FACE[1] - L.MEDALLION_FACE[0]
    return stadium(x, y, AX, sum(L.MEDALLION_FACE) * 0.5, L.MEDALLION_WIDTH, fh)


def plaque_face_d(x, y):
    return box(x, y, *L.PLAQUE_FACE, 5.0)


def draw_cabinet(lay):
    win = lay.window()
    cab = cabinet_d(win.x, win.y)
    lay.shadow(win.cover(cab), 0.55, 5.0, 11.0, 9.0)
    lay.shadow(win.cover(cab), 0.45, 1.0, 2.0, 2.0)
    holes = union(panel_d(win.x, win.y), cheek_d(win.x, win.y), marble_d(win.x, win.y))
    frame = np.maximum(cab, -holes)
    parts.gold(lay, win, frame, 6.0, 6.5, seed=101, fill=cab)


def draw_panel(lay, lit=True):
    x0, y0, x1, y1 = L.PANEL
    win = lay.window(x0, y0, x1, y1)
    d = panel_d(win.x, win.y)
    sheen = parts.sheen(win, x0, y0, x1, y1, 0.05)
    # Engine-turned waves under the translucent enamel.
    wave = np.sin((win.y + 3.2 * np.sin(win.x * (2 * np.pi / 46.0))) * (2 * np.pi / 7.0))
    guil = (0.045 * wave).astype(F)
    parts.enamel(lay, win, d, parts.ENAMEL_GREEN, 201, sheen, guilloche=guil)
    sh = parts.inner_shadow(win, d, 3.0, 4.0, 5.0)
    u = (win.x - AX) / ((x1 - x0) * 0.5)
    v = (win.y - (y0 + y1) * 0.5) / ((y1 - y0) * 0.5)
    vignette = 1.0 - 0.10 * clamp01(u * u * 0.7 + v * v * 0.5)
    lay.shade(vignette * (1.0 - 0.65 * sh), 1.0, win)
    pinstripe(lay)
    for sx in (x0 + 24.0, x1 - 24.0):
        for sy in (y0 + 24.0, y1 - 24.0):
            sw = lay.window(sx - 9, sy - 9, sx + 9, sy + 9)
            ang = 0.6 if sx < AX else np.pi - 0.6
            parts.screw(lay, sw, sx, sy, 7.0, ang + (0.3 if sy > 300 else 0.0), 210)


def pinstripe(lay):
    x0, y0, x1, y1 = L.PANEL
    win = lay.window(x0, y0, x1, y1)
    outline = box(win.x, win.y, x0 + 10, y0 + 10, x1 - 10, y1 - 10, 10.0)
    line = np.abs(outline) - 0.8
    # Open at the bottom, where the frequency legends stand.
    cut = smoothstep(y1 - 60.0, y1 - 52.0, win.y)
    cov = win.cover(line) * (1.0 - cut)
    tone = np.full(win.x.shape, 0.58, dtype=F)
    col = M.ramp(tone + parts.cast_tone(win, 230), M.GOLD)
    lay.paint(col * 0.92, cov * 0.9, win)
    for sx in (x0 + 10.0, x1 - 10.0):
        dw = lay.window(sx - 5, y1 - 62, sx + 5, y1 - 50)
        dot = circle(dw.x, dw.y, sx, y1 - 56.0, 2.6)
        parts.gold(lay, dw, dot, 1.5, 2.0, seed=231)


def louvres(pitch=24.0, th=8.0, margin=9.0):
    """Bars of the cheek's grille: (y, left, right) of each, ends kept clear of the curved nose."""
    x0, y0, x1, y1 = L.CHEEK
    xs = np.arange(L.CABINET[0], x1, 0.25, dtype=F)
    bars = []
    for yb in np.arange(y0 + 26.0, y1 - 18.0, pitch):
        inside = np.nonzero(cheek_d(xs, np.full_like(xs, yb)) + margin + th * 0.5 < 0)[0]
        if len(inside) == 0:
            continue
        left = float(xs[inside[0]])
        right = x1 - margin
        if right - left > 20.0:
            bars.append((float(yb), left, right))
    return bars


def draw_cheek(lay):
    x0, y0, x1, y1 = L.CHEEK
    win = lay.window(L.CABINET[0], y0, x1, y1)
    d = cheek_d(win.x, win.y)
    parts.recess(lay, win, d, (0.010, 0.020, 0.015), 4.0, 5.0, 6.0)
    th = 8.0
    for i, (yb, left, right) in enumerate(louvres(th=th)):
        bw = lay.window(left, yb - th, right, yb + th, pad=6.0)
        bar = centred_box(bw.x, bw.y, (left + right) * 0.5, yb, right - left, th, th * 0.5)
        parts.contact_shadow(lay, bw, bar, 0.7, 1.5, 3.0, 2.0)
        parts.gold(lay, bw, bar, th * 0.5, th * 0.5, seed=301 + i)


def draw_crest(lay):
    x0, x1 = AX - 260.0, AX + 260.0
    win = lay.window(x0, 0.0, x1, 262.0)
    d = crest_d(win.x, win.y)
    parts.contact_shadow(lay, win, d, 0.6, 3.0, 5.0, 5.0)
    parts.gold(lay, win, d, 7.0, 7.0, seed=401)
    # Medallion: deep enamel with a sunburst engraved under it, for the gold logo.
    face = medallion_face_d(win.x, win.y)
    ang = np.arctan2(win.y - L.LOGO_CENTRE[1], (win.x - AX) * 0.55)
    burst = (0.10 * np.cos(ang * 64.0)).astype(F)
    sheen = parts.sheen(win, AX - 116, 25, AX + 116, 117, 0.05)
    parts.enamel(lay, win, face, parts.ENAMEL_DEEP, 402, sheen, guilloche=burst)
    sh = parts.inner_shadow(win, face, 2.5, 3.5, 3.5)
    lay.shade(1.0 - 0.7 * sh, 1.0, win)
    # Name plaque: a dark field framed by a fine inner bead.
    px0, py0, px1, py1 = L.PLAQUE_FACE
    face = plaque_face_d(win.x, win.y)
    sheen = parts.sheen(win, px0, py0, px1, py1, 0.07)
    parts.enamel(lay, win, face, (0.022, 0.080, 0.052), 403, sheen)
    sh = parts.inner_shadow(win, face, 2.5, 3.5, 4.0)
    lay.shade(1.0 - 0.7 * sh, 1.0, win)
    bead = np.abs(box(win.x, win.y, px0 + 7, py0 + 7, px1 - 7, py1 - 7, 3.0)) - 0.9
    col = M.ramp(np.full(win.x.shape, 0.62, dtype=F) + parts.cast_tone(win, 404), M.GOLD)
    lay.paint(col, win.cover(bead) * 0.85, win)


def draw_collar(lay, cx, cy, hole, width, seed):
    win = lay.window(cx - hole - width - 8, cy - hole - width - 8,
                     cx + hole + width + 8, cy + hole + width + 8)
    outer = circle(win.x, win.y, cx, cy, hole + width)
    parts.contact_shadow(lay, win, outer, 0.55, 2.0, 3.0, 3.0)
    ring = np.maximum(outer, -circle(win.x, win.y, cx, cy, hole))
    parts.gold(lay, win, ring, 3.0, width * 0.5, seed=seed, fill=outer)
    parts.recess(lay, win, circle(win.x, win.y, cx, cy, hole), strength=0.9)


def marble_texture(win):
    """Calacatta: warm white stone, soft grey clouds and a few flowing gold-grey veins."""
    h, w = win.x.shape
    k = win.k
    x, y = win.x, win.y
    cloud = noise.fbm(w, h, 160 * k, 501, 4)
    warp = noise.fbm(w, h, 260 * k, 502, 2, 0.4) - 0.5
    fine = noise.fbm(w, h, 40 * k, 503, 3) - 0.5
    along = x * 0.86 - y * 0.50
    # Main veins: smooth bands bent by a slow warp, with a little wander on top.
    p1 = along / 300.0 + warp * 0.75 + fine * 0.05
    v1 = np.abs(np.sin(p1 * np.pi))
    width = 0.010 + 0.030 * noise.value(w, h, 90 * k, 507)
    main = np.exp(-(v1 / width) ** 2) * smoothstep(0.25, 0.55, noise.value(w, h, 200 * k, 504))
    halo = np.exp(-(v1 / 0.12) ** 2) * 0.5
    # Secondary hairlines crossing at another angle.
    p2 = (x * 0.55 + y * 0.83) / 170.0 + warp * 0.5 + fine * 0.08
    v2 = np.abs(np.sin(p2 * np.pi))
    hair = np.exp(-(v2 / 0.012) ** 2) * smoothstep(0.50, 0.75, noise.value(w, h, 120 * k, 505))
    base = np.array([0.935, 0.918, 0.880], dtype=F)
    col = base * (0.965 + 0.06 * cloud)[..., None]
    grey = np.array([0.55, 0.555, 0.55], dtype=F)
    warm = np.array([0.70, 0.60, 0.44], dtype=F)
    col = col * (1.0 - 0.16 * halo)[..., None] + (0.16 * halo)[..., None] * grey
    col = col * (1.0 - 0.55 * main)[..., None] + (0.55 * main)[..., None] * grey * 0.85
    col = col * (1.0 - 0.45 * hair)[..., None] + (0.45 * hair)[..., None] * warm
    grain = noise.grain(w, h, 506, 0.018)
    return clamp01(col + grain[..., None])


def draw_marble(lay):
    x0, y0, x1, y1 = L.MARBLE
    win = lay.window(x0, y0, x1, y1)
    d = marble_d(win.x, win.y)
    col = marble_texture(win)
    col = col + parts.sheen(win, x0, y0, x1, y1, 0.05)[..., None]
    lay.paint(clamp01(col), win.cover(d), win)
    sh = parts.inner_shadow(win, d, 2.5, 4.0, 5.0)
    lay.shade(1.0 - 0.55 * sh, 1.0, win)
    for sx in (x0 + 24.0, x1 - 24.0):
        sy = (y0 + y1) * 0.5
        sw = lay.window(sx - 9, sy - 9, sx + 9, sy + 9)
        parts.screw(lay, sw, sx, sy, 7.0, 0.9 if sx < AX else np.pi - 0.9, 510)


def on_slot_window(lay):
    x0, y0, x1, y1 = L.ON_RIM
    return lay.window(x0, y0, x1, y1, pad=10.0)


def draw_on_slot(lay, lit=True):
    x0, y0, x1, y1 = L.ON_RIM
    win = on_slot_window(lay)
    rim = box(win.x, win.y, x0, y0, x1, y1, 13.0)
    parts.contact_shadow(lay, win, rim, 0.55, 2.0, 3.5, 3.0)
    draw_on_window(lay, win, lit)


def draw_on_window(lay, win, lit):
    """The On slot's gold rim and its glass; the unlit copy is drawn by the same code."""
    x0, y0, x1, y1 = L.ON_RIM
    rim = box(win.x, win.y, x0, y0, x1, y1, 13.0)
    wx0, wy0, wx1, wy1 = L.ON_WINDOW
    glass = box(win.x, win.y, wx0, wy0, wx1, wy1, 8.0)
    parts.gold(lay, win, np.maximum(rim, -glass), 5.0, 5.0, seed=601, fill=rim)
    cx, cy = (wx0 + wx1) * 0.5, (wy0 + wy1) * 0.5
    make = parts.glass_lit if lit else parts.glass_dark
    col = make(win, glass, cx, cy, wx1 - wx0, wy1 - wy0)
    lay.paint(col, win.cover(glass), win)
    if lit:
        # The lamp spills a little light over the inner lip of the rim.
        spill = clamp01(1.0 - np.maximum(glass, 0.0) / 3.0) * (1.0 - win.cover(glass))
        lay.paint((0.55, 0.95, 0.55), spill * 0.25 * win.cover(rim), win)


def draw_well(lay, centre, colour, seed):
    cx, cy = centre
    rw, ro = L.WELL_RADIUS, L.WELL_RING
    win = lay.window(cx - ro - 10, cy - ro - 10, cx + ro + 10, cy + ro + 10)
    rad = np.hypot(win.x - cx, win.y - cy)
    outer = rad - ro
    parts.contact_shadow(lay, win, outer, 0.5, 2.0, 3.5, 3.5)
    parts.gold(lay, win, np.maximum(outer, -(rad - rw)), 3.0, 2.6, seed=seed, fill=outer)
    ring = np.maximum(rad - (ro - 3.0), -(rad - (rw + 2.8)))
    mid = (ro - 3.0 + rw + 2.8) * 0.5
    h = np.sqrt(clamp01(1.0 - ((rad - mid) / ((ro - 3.0 - rw - 2.8) * 0.5)) ** 2)) * 2.5
    n = M.normals(h, win.k)
    col = M.enamel(n, colour, parts.sheen(win, cx - ro, cy - ro, cx + ro, cy + ro, 0.07), 50.0)
    lay.paint(col, win.cover(ring), win)
    parts.recess(lay, win, rad - rw, (0.010, 0.014, 0.012), 3.5, 5.0, 6.0, 0.92, lip=1.0)


def draw_advanced_plaque(lay):
    x0, y0, x1, y1 = L.ADVANCED_PLAQUE
    win = lay.window(x0 - 6, y0 - 6, x1 + 6, y1 + 6)
    frame = box(win.x, win.y, x0, y0, x1, y1, 12.0)
    parts.contact_shadow(lay, win, frame, 0.55, 2.0, 3.5, 3.5)
    fx0, fy0, fx1, fy1 = x0 + 7.0, y0 + 7.0, x1 - 7.0, y1 - 7.0
    face = box(win.x, win.y, fx0, fy0, fx1, fy1, 6.0)
    parts.gold(lay, win, np.maximum(frame, -face), 4.0, 3.5, seed=701, fill=frame)
    parts.enamel(lay, win, face, parts.ENAMEL_GREEN, 702, parts.sheen(win, fx0, fy0, fx1, fy1, 0.08))
    sh = parts.inner_shadow(win, face, 2.0, 3.0, 3.0)
    lay.shade(1.0 - 0.6 * sh, 1.0, win)


def light_falloff(lay, win=None):
    win = win or lay.window()
    u, v = win.x / W, win.y / H
    g = 1.04 - 0.10 * (u * 0.45 + v * 0.55)
    lay.shade(g.astype(F), 1.0, win)


def render(lit=True):
    lay = Layer(W, H)
    draw_cabinet(lay)
    draw_panel(lay)
    draw_cheek(lay)
    draw_marble(lay)
    draw_crest(lay)
    for i, (cx, cy) in enumerate(L.GAIN_KNOBS):
        draw_collar(lay, cx, cy, L.GAIN_RADIUS + 4.0, 4.5, 801 + i)
    draw_collar(lay, *L.MIDFREQ_KNOB, L.MIDFREQ_RADIUS + 2.5, 4.0, 810)
    draw_on_slot(lay, lit)
    for i, (centre, colour) in enumerate(L.WELLS):
        draw_well(lay, centre, colour, 820 + i)
    draw_advanced_plaque(lay)
    light_falloff(lay)
    return lay


def on_off():
    """The On window's glass with its lamp out, to lay over the lit body art.

    Drawn on a body-sized canvas with the body's own window, so the rim's cast
    texture matches the body art pixel for pixel, then cut out."""
    lay = Layer(W, H)
    win = on_slot_window(lay)
    draw_on_window(lay, win, lit=False)
    light_falloff(lay, win)
    wx0, wy0, wx1, wy1 = L.ON_WINDOW
    keep = win.cover(box(win.x, win.y, wx0 - 4.0, wy0 - 4.0, wx1 + 4.0, wy1 + 4.0, 6.0), 1.5)
    sl = win.slices
    lay.a[sl] *= keep
    lay.rgb[sl] *= keep[..., None]
    left, top, w, h = L.ON_OFF_BOX
    out = Layer(w, h)
    out.rgb = lay.rgb[top:top + h, left:left + w].copy()
    out.a = lay.a[top:top + h, left:left + w].copy()
    return out
