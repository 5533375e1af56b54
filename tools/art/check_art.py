#!/usr/bin/python3
"""Checks the editor page's pictures: file formats, pixel sizes and the places
the page's coordinates rely on.

    /usr/bin/python3 tools/art/check_art.py <folder> [<second-folder>]

With a second folder, both must also hold byte-identical pictures (two runs of
the art script). Exits with 1 and one line per failure when anything is off.
"""

import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image

# name: (width, height, bytes of the shipped pictures)
PICTURES = {
    "ball.webp": (120, 120, 7316),
    "button.webp": (300, 305, 30780),
    "chassis.webp": (1536, 1024, 296660),
    "crest-logo.webp": (750, 296, 46728),
    "drawer.webp": (2019, 448, 107292),
    "knob-albedo.webp": (400, 400, 62050),
    "knob-light.png": (400, 400, 43579),
    "knobs-albedo.webp": (260, 260, 27680),
    "knobs-light.png": (260, 260, 21449),
    "lever.webp": (120, 254, 13714),
    "on-off.webp": (54, 94, 1152),
    "rail.webp": (1497, 187, 47266),
    "thumb.webp": (200, 113, 11880),
}
MAX_SIZE_FACTOR = 3.0

# Knob kinds: visible diameter as a share of the picture width, cap as a share of the knob.
KNOBS = {"knob": (0.9853, 352.0 / 401.0), "knobs": (0.9786, 229.0 / 275.0)}


class Checker:
    def __init__(self, folder):
        self.folder = folder
        self.failures = []
        self.images = {}

    def fail(self, name, message):
        self.failures.append(f"{name}: {message}")

    def expect(self, ok, name, message):
        if not ok:
            self.fail(name, message)
        return ok

    # ---- formats ------------------------------------------------------------

    def check_webp(self, name, data, w, h):
        if data[:4] != b"RIFF" or data[8:12] != b"WEBP":
            return self.fail(name, "not a RIFF WebP file")
        if struct.unpack("<I", data[4:8])[0] + 8 != len(data):
            self.fail(name, "RIFF size does not match the file length")
        chunks, pos = [], 12
        while pos + 8 <= len(data):
            kind = data[pos:pos + 4]
            size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
            chunks.append((kind, data[pos + 8:pos + 8 + size]))
            pos += 8 + size + (size & 1)
        kinds = [k for k, _ in chunks]
        if kinds != [b"VP8X", b"ALPH", b"VP8 "]:
            return self.fail(name, f"chunks {[k.decode('latin-1') for k in kinds]}, "
                                   "expected VP8X, ALPH, VP8 (lossy colour with a separate alpha)")
        vp8x = chunks[0][1]
        self.expect(vp8x[0] == 0x10, name, f"VP8X flags 0x{vp8x[0]:02x}, expected alpha only (0x10)")
        cw = 1 + int.from_bytes(vp8x[4:7], "little")
        ch = 1 + int.from_bytes(vp8x[7:10], "little")
        self.expect((cw, ch) == (w, h), name, f"canvas {cw} x {ch}, expected {w} x {h}")
        frame = chunks[2][1]
        self.expect(len(frame) > 10 and frame[0] & 1 == 0 and frame[3:6] == b"\x9d\x01\x2a",
                    name, "VP8 data is not a key frame")

    def check_png(self, name, data, w, h):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            return self.fail(name, "not a PNG file")
        kinds, pos = [], 8
        while pos + 12 <= len(data):
            size = struct.unpack(">I", data[pos:pos + 4])[0]
            kind = data[pos + 4:pos + 8]
            body = data[pos + 4:pos + 8 + size]
            crc = struct.unpack(">I", data[pos + 8 + size:pos + 12 + size])[0]
            self.expect(zlib.crc32(body) & 0xFFFFFFFF == crc, name, f"bad CRC in {kind!r}")
            if kind == b"IHDR":
                iw, ih, depth, colour, comp, filt, lace = struct.unpack(">IIBBBBB", body[4:17])
                self.expect((iw, ih) == (w, h), name, f"size {iw} x {ih}, expected {w} x {h}")
                self.expect(depth == 8 and colour == 0, name,
                            f"bit depth {depth}, colour type {colour}: expected 8-bit grey")
                self.expect(lace == 0, name, "interlaced")
            kinds.append(kind)
            pos += 12 + size
        distinct = [k for i, k in enumerate(kinds) if i == 0 or k != kinds[i - 1]]
        self.expect(distinct == [b"IHDR", b"IDAT", b"IEND"], name,
                    f"chunks {[k.decode('latin-1') for k in distinct]}, expected IHDR, IDAT, IEND only")

    def load(self):
        for name, (w, h, shipped) in PICTURES.items():
            path = os.path.join(self.folder, name)
            if not os.path.isfile(path):
                self.fail(name, "missing")
                continue
            with open(path, "rb") as f:
                data = f.read()
            self.expect(len(data) <= shipped * MAX_SIZE_FACTOR, name,
                        f"{len(data)} bytes, more than {MAX_SIZE_FACTOR:g} x the shipped {shipped}")
            if name.endswith(".webp"):
                self.check_webp(name, data, w, h)
                mode = "RGBA"
            else:
                self.check_png(name, data, w, h)
                mode = "L"
            try:
                img = Image.open(path)
                img.load()
            except Exception as e:  # noqa: BLE001 - any decoder failure is a finding
                self.fail(name, f"cannot be decoded: {e}")
                continue
            if not self.expect(img.size == (w, h), name, f"decodes to {img.size}, expected {(w, h)}"):
                continue
            if not self.expect(img.mode == mode, name, f"decodes as {img.mode}, expected {mode}"):
                continue
            self.images[name] = np.asarray(img).astype(np.float32)

    # ---- sampling helpers ---------------------------------------------------

    def px(self, name, x, y):
        """The pixel that holds the continuous point (x, y)."""
        img = self.images[name]
        return img[int(np.floor(y)), int(np.floor(x))]

    def lum(self, name, x, y):
        p = self.px(name, x, y)
        return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]

    def region(self, name, x0, y0, x1, y1):
        img = self.images[name]
        return img[int(y0):int(y1), int(x0):int(x1)]

    def ring(self, name, cx, cy, r, count=180):
        img = self.images[name]
        a = np.linspace(0, 2 * np.pi, count, endpoint=False)
        xs = np.clip(np.floor(cx + r * np.cos(a)).astype(int), 0, img.shape[1] - 1)
        ys = np.clip(np.floor(cy + r * np.sin(a)).astype(int), 0, img.shape[0] - 1)
        return img[ys, xs]

    def alpha_at(self, name, points, lo, hi, what):
        for x, y in points:
            a = self.px(name, x, y)[3]
            if not (lo <= a <= hi):
                want = f"{lo}" if lo == hi else f"{lo}..{hi}"
                self.fail(name, f"alpha {a:.0f} at ({x}, {y}), expected {want} ({what})")
                return

    def is_gold(self, p):
        return p[0] > p[2] + 40 and p[0] >= p[1] and 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2] > 45

    def gold_at(self, name, points, what):
        for x, y in points:
            p = self.px(name, x, y)
            if not self.is_gold(p):
                self.fail(name, f"{what} at ({x}, {y}) is {p[:3].astype(int).tolist()}, not gold")
                return

    def dark_at(self, name, points, limit, what):
        for x, y in points:
            v = self.lum(name, x, y)
            if v > limit:
                self.fail(name, f"{what} at ({x}, {y}) has brightness {v:.0f}, expected at most {limit}")
                return

    # ---- pictures -----------------------------------------------------------

    def check_knobs(self):
        for base, (frac, cap) in KNOBS.items():
            name, light = f"{base}-albedo.webp", f"{base}-light.png"
            if name not in self.images:
                continue
            img = self.images[name]
            size = img.shape[1]
            c = size * 0.5
            r = frac * size * 0.5
            inside = self.ring(name, c, c, r - 2.0, 720)[:, 3]
            outside = self.ring(name, c, c, r + 2.0, 720)[:, 3]
            self.expect(inside.min() >= 250, name,
                        f"not opaque just inside the knob's diameter {2 * r:.1f} (alpha down to {inside.min():.0f})")
            self.expect(outside.max() <= 5, name,
                        f"not transparent just outside the knob's diameter {2 * r:.1f} (alpha up to {outside.max():.0f})")
            self.expect(self.px(name, 1, 1)[3] == 0, name, "corner is not transparent")
            # The cap's edge: the dark groove between cap and skirt sits at the cap radius.
            rc = cap * r
            radii = np.arange(rc - 0.05 * r, rc + 0.05 * r, 0.5)
            prof = [np.mean(0.3 * q[:, 0] + 0.59 * q[:, 1] + 0.11 * q[:, 2])
                    for q in (self.ring(name, c, c, rr, 720) for rr in radii)]
            groove = radii[int(np.argmin(prof))]
            self.expect(abs(groove - rc) <= 4.0, name,
                        f"cap edge at radius {groove:.1f}, expected {rc:.1f} (cap {cap:.4f} of the knob)")
            if light not in self.images:
                continue
            g = self.images[light] / 100.0
            self.expect(g.shape[1] == size, light, "not the size of its albedo")
            yy, xx = np.mgrid[0:size, 0:size] + 0.5
            knob = np.hypot(xx - c, yy - c) < r - 2
            mean = g[knob].mean()
            self.expect(0.8 <= mean <= 1.3, light, f"mean gain {mean:.2f} over the knob, expected about 1")
            ul = g[knob & (xx < c) & (yy < c)].mean()
            lr = g[knob & (xx > c) & (yy > c)].mean()
            self.expect(ul > lr + 0.08, light,
                        f"upper left gain {ul:.2f} is not above lower right {lr:.2f} (light from the upper left)")

    def check_chassis(self):
        n = "chassis.webp"
        if n not in self.images:
            return
        self.alpha_at(n, [(2, 2), (1533, 2), (2, 1021), (1533, 1021), (823, 900)], 0, 0,
                      "outside the unit, where the drawer and backdrop show")
        self.alpha_at(n, [(823, 70), (823, 177), (521.5, 385), (823, 385), (1124.5, 385),
                          (823, 539), (438.5, 715), (635.6, 715.3), (946.8, 715.2), (1210, 706),
                          (823, 700), (823, 809), (300, 700), (1400, 300)], 255, 255, "the unit's body")
        # Medallion, name plaque and Advanced plaque are left bare for the logo and the page's lettering.
        face = self.region(n, 601, 139, 1045, 217)
        lum = 0.3 * face[..., 0] + 0.59 * face[..., 1] + 0.11 * face[..., 2]
        self.expect(lum.max() < 90, n, "name plaque face (x 589..1056, y 127..227) is not a bare dark field")
        adv = self.region(n, 1129, 693, 1292, 721)
        lum = 0.3 * adv[..., 0] + 0.59 * adv[..., 1] + 0.11 * adv[..., 2]
        self.expect(lum.max() < 90, n, "Advanced plaque face (x 1119..1301, y 683..730) is not a bare dark field")
        self.dark_at(n, [(823, 30), (823, 110), (760, 70), (886, 70)], 70, "medallion face")
        self.gold_at(n, [(823, 20), (823, 121)], "medallion rim around y 25..116")
        # Knob places: a dark seat just wider than the knob inside a gold collar.
        for cx, cy, r, collar_r in ((521.5, 385, 59, 65.2), (823, 385, 59, 65.2), (1124.5, 385, 59, 65.2),
                                    (823, 539, 36, 40.5)):
            seat = self.ring(n, cx, cy, r + 1.5)
            v = 0.3 * seat[:, 0] + 0.59 * seat[:, 1] + 0.11 * seat[:, 2]
            self.expect(np.median(v) < 40, n, f"no dark seat at radius {r + 1.5} around the knob at ({cx}, {cy})")
            collar = self.ring(n, cx, cy, collar_r)
            self.expect(np.mean([self.is_gold(p) for p in collar]) > 0.7, n,
                        f"no gold collar around the knob at ({cx}, {cy})")
        # Marble bar and its gold frame.
        for x in (250, 530, 790, 1060, 1400):
            col = self.region(n, x, 612, x + 1, 796)[:, 0]
            v = np.median(0.3 * col[:, 0] + 0.59 * col[:, 1] + 0.11 * col[:, 2])
            self.expect(v > 180, n, f"marble bar (y 607..804) is not light at x {x}")
        self.gold_at(n, [(300, 809), (823, 809), (1400, 809)], "marble bar frame (y 800..818)")
        # On slot: gold rim around a lit green window.
        self.gold_at(n, [(412, 716), (464, 716), (438, 671), (438, 760)], "On slot rim")
        win = self.region(n, 424, 681, 454, 750)
        g, rr = win[..., 1].mean(), win[..., 0].mean()
        self.expect(g > 140 and g > rr + 40, n, "On window (x 420..457, y 677..753) is not lit green")
        # Drive and Mix wells: dark recess, coloured ring out to radius 69, marble beyond.
        for (cx, cy), ring_is in (((635.6, 715.3), "red"), ((946.8, 715.2), "teal")):
            hole = self.ring(n, cx, cy, 48)
            v = 0.3 * hole[:, 0] + 0.59 * hole[:, 1] + 0.11 * hole[:, 2]
            self.expect(np.median(v) < 35, n, f"well at ({cx}, {cy}) is not a dark recess out to 52.5")
            p = np.median(self.ring(n, cx, cy, 61), axis=0)
            if ring_is == "red":
                ok = p[0] > p[1] + 60 and p[0] > p[2] + 60
            else:
                ok = p[1] > p[0] + 40 and p[2] > p[0] + 40
            self.expect(ok, n, f"ring of the well at ({cx}, {cy}) is not {ring_is}")
            out = self.ring(n, cx, cy, 74)
            v = 0.3 * out[:, 0] + 0.59 * out[:, 1] + 0.11 * out[:, 2]
            self.expect(np.median(v) > 170, n, f"ring of the well at ({cx}, {cy}) reaches past radius 69")
        self.gold_at(n, [(1122, 706), (1298, 706)], "Advanced plaque frame (x 1119..1301, y 683..730)")
        axis = mirror_axis(self.images[n], 120, 230)
        self.expect(abs(axis - 823) <= 1.0, n, f"name plaque band (rows 120..230) mirrors about x {axis}, expected 823")

    def check_on_off(self):
        n = "on-off.webp"
        if n not in self.images:
            return
        left, top = 412, 668
        glass = self.region(n, 420 - left, 677 - top, 458 - left, 754 - top)
        self.expect(glass[..., 3].min() == 255, n, "does not cover the whole On window (x 420..457, y 677..753)")
        lum = 0.3 * glass[..., 0] + 0.59 * glass[..., 1] + 0.11 * glass[..., 2]
        self.expect(lum.mean() < 35, n, "the unlit glass is not dark")
        self.alpha_at(n, [(0.5, 0.5), (53.5, 93.5)], 0, 0, "corners, which show the body's rim")
        c = "chassis.webp"
        if c in self.images:
            body = self.region(c, left, top, left + 54, top + 94)
            a = self.images[n][..., 3] == 255
            rim = a & (np.abs(np.mgrid[0:94, 0:54][1] + left + 0.5 - 438.5) > 20)
            if rim.any():
                diff = np.abs(self.images[n][..., :3] - body[..., :3])[rim].mean()
                self.expect(diff < 12, n, f"rim differs from the body art underneath (mean {diff:.1f})")

    def check_drawer(self):
        n = "drawer.webp"
        if n not in self.images:
            return
        self.alpha_at(n, [(9, 230), (2010, 230), (1009.5, 80), (1009.5, 436)], 255, 255, "tray body")
        self.alpha_at(n, [(2, 230), (2016, 230), (1009.5, 446), (100, 440)], 0, 0, "outside the tray")
        self.gold_at(n, [(300, 81), (1009, 81), (1700, 81)], "top rim (y 68..94)")
        for x in (534, 937.5, 1380):
            self.gold_at(n, [(x, 150), (x, 330)], f"divider at x {x}")
        for x, y in ((150, 300), (1009.5, 150), (1800, 330)):
            p = self.px(n, x, y)
            self.expect(p[1] > p[0] + 10 and self.lum(n, x, y) < 110, n, f"face at ({x}, {y}) is not green enamel")
        for (cx, cy), (w, h) in (((265.5, 245), (111, 52)), ((659.5, 247), (111, 52)),
                                 ((1158.5, 245), (117, 56)), ((1631.5, 246.5), (241, 59))):
            self.dark_at(n, [(cx, cy), (cx - w * 0.5 + h * 0.5, cy), (cx + w * 0.5 - h * 0.5, cy)],
                         40, f"slot {w} x {h} at ({cx}, {cy})")
            self.gold_at(n, [(cx - w * 0.5 - 5, cy), (cx + w * 0.5 + 5, cy)], f"bezel of the slot at ({cx}, {cy})")
        r = 25.0 / 0.48
        for cx, cy in ((425, 246), (819, 246)):
            self.dark_at(n, [(cx, cy), (cx + r + 1.5, cy), (cx, cy - r - 1.5)], 45, f"knob seat at ({cx}, {cy})")
            collar = self.ring(n, cx, cy, r + 6.5)
            self.expect(np.mean([self.is_gold(p) for p in collar]) > 0.8, n,
                        f"no gold collar around the knob at ({cx}, {cy})")
        axis = mirror_axis(self.images[n], 395, 440)
        self.expect(abs(axis - 1009.5) <= 1.0, n, f"tray bottom and pull mirror about x {axis}, expected 1009.5")

    def check_rail(self):
        n = "rail.webp"
        if n not in self.images:
            return
        self.alpha_at(n, [(8, 89), (1488, 89), (748, 10), (748, 168)], 255, 255, "rail body (x 5..1491)")
        self.alpha_at(n, [(2, 89), (1494.5, 89), (748, 2), (748, 184)], 0, 0, "outside the rail")
        self.gold_at(n, [(748, 14), (300, 14), (300, 164), (457, 89), (1037, 89)], "gold rims")
        self.dark_at(n, [(748, 91), (490, 59), (1004, 123)], 30, "display glass (x 466..1028, y 35..147)")
        p = self.px(n, 430, 40)
        self.expect(p[1] > p[0] + 10, n, "face between the rims (y 23..155) is not green enamel")
        for sx in (445, 509, 573, 1073, 1137, 1201):
            cx = 748 + (sx - 823) / 0.7
            seat = self.ring(n, cx, 89, 37.0)
            v = 0.3 * seat[:, 0] + 0.59 * seat[:, 1] + 0.11 * seat[:, 2]
            self.expect(np.median(v) < 40, n, f"no dark seat around the button at x {cx:.1f}")
        axis = mirror_axis(self.images[n], 0, 187)
        self.expect(abs(axis - 748) <= 1.0, n, f"mirrors about x {axis}, expected 748")

    def check_button(self):
        n = "button.webp"
        if n not in self.images:
            return
        cx, cy, r = 150.0, 152.5, 149.0
        self.expect(self.ring(n, cx, cy, r - 2.0)[:, 3].min() >= 250, n, "bezel is not opaque out to diameter 298")
        self.expect(self.ring(n, cx, cy, r + 2.0)[:, 3].max() <= 5, n, "not transparent outside diameter 298")
        self.expect(np.mean([self.is_gold(p) for p in self.ring(n, cx, cy, r - 12.0)]) > 0.8, n,
                    "bezel is not gold")
        p = self.px(n, cx, cy)
        self.expect(p[1] > p[0] and self.lum(n, cx, cy) < 110, n, "cap is not dark green enamel")

    def check_small_parts(self):
        checks = {
            "ball.webp": ([(60, 60), (60, 5), (5, 60), (115, 60)], [(1, 1), (118.5, 118.5)]),
            "thumb.webp": ([(55, 56.5), (145, 56.5), (100, 56.5)], [(1, 1), (198.5, 111.5), (100, 6)]),
            "lever.webp": ([(60, 127), (60, 10), (60, 244)], [(0.5, 0.5), (119.5, 253.5)]),
        }
        for n, (solid, clear) in checks.items():
            if n in self.images:
                self.alpha_at(n, solid, 250, 255, "the part")
                self.alpha_at(n, clear, 0, 5, "around the part")
        n = "ball.webp"
        if n in self.images:
            self.expect(self.ring(n, 60, 60, 61.0)[:, 3].max() <= 5, n, "ball is wider than its picture allows")
        n = "crest-logo.webp"
        if n in self.images:
            a = self.images[n][..., 3]
            solid = a >= 250
            self.expect(solid.mean() > 0.05, n, "hardly any opaque gold")
            self.alpha_at(n, [(0.5, 0.5), (749.5, 0.5), (0.5, 295.5), (749.5, 295.5)], 0, 0, "corners")
            cols = np.nonzero(solid.any(axis=0))[0]
            if len(cols):
                centre = (cols[0] + cols[-1] + 1) * 0.5
                self.expect(abs(centre - 375) <= 6, n, f"logo centred at x {centre}, expected 375")

    def run(self):
        self.load()
        self.check_knobs()
        self.check_chassis()
        self.check_on_off()
        self.check_drawer()
        self.check_rail()
        self.check_button()
        self.check_small_parts()
        return self.failures


def mirror_axis(img, row0, row1):
    """The x about which a band of rows mirrors best, as the page's alignment overlay measures it:
    candidates x = a / 2 from 0.8 to 1.2 times the width, the mean absolute grey difference over
    every third column out to the nearer edge less 2 px and every k-th row."""
    h, w = img.shape[:2]
    grey = 0.3 * img[..., 0] + 0.59 * img[..., 1] + 0.11 * img[..., 2]
    rows = row1 - row0
    k = max(1, rows // 120)
    band = grey[row0:row1:k]
    best, best_err = None, np.inf
    for a in range(int(np.ceil(0.8 * w)), int(np.floor(1.2 * w)) + 1):
        m = a // 2
        reach = int(min(a / 2.0, w - a / 2.0)) - 2
        j = np.arange(0 if a % 2 == 0 else 1, reach, 3)
        left = m - j - (1 if a % 2 == 0 else 0)
        right = m + j
        if len(j) == 0:
            continue
        err = np.abs(band[:, left] - band[:, right]).mean()
        if err < best_err:
            best, best_err = a / 2.0, err
    return best


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: check_art.py <folder> [<second-folder>]\n")
        return 2
    failures = Checker(argv[1]).run()
    if len(argv) == 3:
        for name in PICTURES:
            a, b = os.path.join(argv[1], name), os.path.join(argv[2], name)
            if os.path.isfile(a) and os.path.isfile(b):
                with open(a, "rb") as fa, open(b, "rb") as fb:
                    if fa.read() != fb.read():
                        failures.append(f"{name}: differs between {argv[1]} and {argv[2]}")
            else:
                failures.append(f"{name}: missing from one of the folders")
    for line in failures:
        print(f"art check failed: {line}")
    if failures:
        return 1
    print(f"art check passed: {len(PICTURES)} pictures in {argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
