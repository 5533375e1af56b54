"""Runs the project's command-line host against the built bundle."""
import json
import os
import pathlib
import struct
import subprocess
import tempfile

import numpy as np

HOST = os.environ["TAMBERLIN_HOST"]
BUNDLE = os.environ["TAMBERLIN_BUNDLE"]


def run(*args, check=True):
    result = subprocess.run([HOST, *args], capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"tamberlin-host {' '.join(args)} failed ({result.returncode}):\n{result.stderr}")
    return result


def info(*args):
    return json.loads(run("info", BUNDLE, "--json", *args).stdout)


def state(*args):
    return json.loads(run("state", BUNDLE, "--json", *args).stdout)


# Integer samples are written scaled to these full-scale values.
FULL_SCALE = {16: 32767, 24: 8388607}


def read_wav(path):
    """Reads the host's WAV files (16- or 24-bit integer, 32-bit float): returns
    (rate, samples[channels, n]) in floating point, full scale 1."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    offset, fmt, body_of_data = 12, None, None
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            body_of_data = body
        offset += 8 + size + (size & 1)
    code, channels, rate, bits = fmt[0], fmt[1], fmt[2], fmt[5]
    if (code, bits) == (3, 32):
        samples = np.frombuffer(body_of_data, dtype="<f4")
    elif (code, bits) == (1, 16):
        samples = np.frombuffer(body_of_data, dtype="<i2") / FULL_SCALE[16]
    elif (code, bits) == (1, 24):
        b = np.frombuffer(body_of_data, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        value = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        samples = np.where(value >= 1 << 23, value - (1 << 24), value) / FULL_SCALE[24]
    else:
        raise AssertionError(f"unexpected sample format {fmt}")
    return rate, samples.reshape(-1, channels).T


def render_file(out, *args):
    """Renders into the file out with the host's own choice of format unless args give one."""
    run("render", BUNDLE, "--out", out, *args)
    return read_wav(out)


def render(*args):
    """Renders to 32-bit float, so that the samples are the module's own."""
    with tempfile.TemporaryDirectory() as folder:
        return render_file(os.path.join(folder, "out.wav"), "--bits", "32", *args)


def generated(signal, rate, seconds):
    """The same signal the host generates, rendered through nothing: bypassed from the start."""
    _, samples = render("--signal", signal, "--seconds", str(seconds), "--rate", str(rate),
                        "--set", "bypass=On", "--no-tail")
    return samples
