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


def read_wav(path):
    """Reads the host's 32-bit float WAV files: returns (rate, samples[channels, n])."""
    data = pathlib.Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    offset, fmt, samples = 12, None, None
    while offset + 8 <= len(data):
        tag, size = data[offset:offset + 4], struct.unpack("<I", data[offset + 4:offset + 8])[0]
        body = data[offset + 8:offset + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        offset += 8 + size + (size & 1)
    code, channels, rate = fmt[0], fmt[1], fmt[2]
    assert code in (3, 0xFFFE) and fmt[5] == 32, fmt
    return rate, samples.reshape(-1, channels).T


def render(*args):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.wav")
        run("render", BUNDLE, "--out", out, *args)
        return read_wav(out)


def generated(signal, rate, seconds):
    """The same signal the host generates, rendered through nothing: bypassed from the start."""
    _, samples = render("--signal", signal, "--seconds", str(seconds), "--rate", str(rate),
                        "--set", "bypass=On", "--no-tail")
    return samples
