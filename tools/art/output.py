"""Writing the pictures: lossy WebP with a lossless alpha plane, and 8-bit grey PNG."""

import io
import os
import struct
import zlib

import numpy as np
from PIL import Image

WEBP_QUALITY = 88


def webp_bytes(rgba, quality=WEBP_QUALITY):
    """An extended WebP (VP8X, ALPH, VP8) with no profile or metadata."""
    a = rgba[..., 3]
    if a.min() == 255:
        # The encoder drops an alpha plane that is fully opaque; every picture keeps one.
        raise ValueError("picture has no transparent pixel")
    buf = io.BytesIO()
    Image.fromarray(rgba, "RGBA").save(buf, "WEBP", quality=quality, method=6)
    return buf.getvalue()


def grey_png_bytes(grey):
    """IHDR, IDAT and IEND only: written by hand so no encoder adds chunks of its own."""
    h, w = grey.shape

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(_filtered(grey), 9)) + chunk(b"IEND", b""))


def _filtered(grey):
    """Each row takes the filter (none, sub or up) with the smallest sum of magnitudes."""
    g = grey.astype(np.int16)
    h, w = g.shape
    out = bytearray()
    prev = np.zeros(w, dtype=np.int16)
    for row in range(h):
        cur = g[row]
        sub = np.concatenate(([cur[0]], cur[1:] - cur[:-1])) & 0xFF
        up = (cur - prev) & 0xFF
        none = cur & 0xFF
        cands = [(0, none), (1, sub), (2, up)]
        kind, data = min(cands, key=lambda c: int(np.minimum(c[1], 256 - c[1]).sum()))
        out.append(kind)
        out += data.astype(np.uint8).tobytes()
        prev = cur
    return bytes(out)


def write(folder, name, data):
    path = os.path.join(folder, name)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return path
