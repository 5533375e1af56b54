"""What a VST3 host sees of the built module, through the framework's own VST3 hosting."""
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import hostlib

EXPECTED_PARAMETERS = [
    ("Low Gain", "0.0", "dB"), ("Mid Gain", "0.0", "dB"), ("Mid Frequency", "1000", "Hz"),
    ("High Gain", "0.0", "dB"), ("Drive", "25.0", "%"), ("Mix", "100.0", "%"),
    ("High-Pass", "Off", ""), ("High-Pass Frequency", "80", "Hz"), ("Low-Pass", "Off", ""),
    ("Low-Pass Frequency", "12000", "Hz"), ("Curve", "Gentle", ""), ("Drive Mode", "Tape", ""),
    ("Output", "0.0", "dB"), ("Bypass", "Off", ""),
]
LATENCY = 112


class Identity(unittest.TestCase):
    def test_identity_buses_and_parameters(self):
        info = hostlib.info()
        self.assertEqual((info["vendor"], info["name"], info["version"], info["category"]),
                         ("Quillmoor", "Tamberlin", os.environ["TAMBERLIN_VERSION"], "Fx|Fx EQ"))
        self.assertFalse(info["acceptsMidi"] or info["producesMidi"] or info["isInstrument"])
        self.assertTrue(info["hasEditor"])
        for buses in (info["inputs"], info["outputs"]):
            self.assertEqual([b["numChannels"] for b in buses], [2])

        parameters = info["parameters"]
        self.assertEqual([(p["name"], p["defaultText"], p["label"]) for p in parameters[:14]], EXPECTED_PARAMETERS)
        self.assertEqual([p["name"] for p in parameters if p["isBypass"]], ["Bypass"])
        self.assertEqual(parameters[14]["name"], "Program")
        self.assertEqual(len(parameters), 15)
        self.assertEqual(len({p["id"] for p in parameters}), 15)

    def test_latency_and_tail_at_common_rates(self):
        for rate in (44100, 48000, 96000):
            info = hostlib.info("--rate", str(rate))
            self.assertEqual(info["latency"], LATENCY, rate)
            self.assertEqual(info["tail"], 1.0)

    def test_factory_presets_are_programs(self):
        info = hostlib.info()
        self.assertEqual(len(info["programs"]), 25)
        self.assertEqual(info["programs"][0], "Default")
        self.assertEqual(info["programs"][23], "Zindle Talk")

        chosen = {p["name"]: p["text"] for p in hostlib.state("--program", "4")["parameters"]}
        self.assertEqual((chosen["Low Gain"], chosen["Mid Frequency"], chosen["Drive Mode"], chosen["Mix"]),
                         ("4.0", "1500", "Sat", "52.4"))


class Audio(unittest.TestCase):
    def test_bypassed_output_is_the_input_delayed_by_the_latency(self):
        for rate, block in ((44100, 512), (48000, 100), (96000, 1024)):
            _, out = hostlib.render("--signal", "noise", "--seconds", "0.5", "--rate", str(rate), "--block", str(block),
                                    "--set", "bypass=On", "--no-compensation", "--no-tail")
            _, reference = hostlib.render("--signal", "noise", "--seconds", "0.5", "--rate", str(rate),
                                          "--set", "bypass=On", "--no-tail")
            np.testing.assert_array_equal(out[:, :LATENCY], 0.0)
            np.testing.assert_array_equal(out[:, LATENCY:], reference[:, :out.shape[1] - LATENCY])

    def test_mono_input_feeds_both_output_channels(self):
        _, out = hostlib.render("--signal", "sine:440", "--seconds", "0.3", "--mono", "--set", "mix=0")
        self.assertGreater(np.abs(out[1]).max(), 0.1)
        np.testing.assert_allclose(out[0], out[1], atol=1e-6)

    def test_output_is_finite_for_every_program(self):
        for program in range(0, 25, 3):
            _, out = hostlib.render("--signal", "demo", "--seconds", "0.5", "--program", str(program), "--no-tail")
            self.assertTrue(np.isfinite(out).all(), program)


class RenderFiles(unittest.TestCase):
    def soxi(self, path, *args):
        self.assertIsNotNone(shutil.which("soxi"), "soxi (Debian's sox) is missing: run scripts/setup.sh")
        return subprocess.run(["soxi", *args, path], capture_output=True, text=True, timeout=60)

    def test_every_sample_format_reads_silently_and_carries_the_same_audio(self):
        signal = ("--signal", "sine:997", "--seconds", "0.25", "--level", "-3", "--no-tail")
        _, exact = hostlib.render(*signal)
        cases = [(("--bits", "16"), "16-bit Signed Integer PCM", 1 / hostlib.FULL_SCALE[16]),
                 (("--bits", "24"), "24-bit Signed Integer PCM", 1 / hostlib.FULL_SCALE[24]),
                 ((), "24-bit Signed Integer PCM", 1 / hostlib.FULL_SCALE[24]),
                 (("--bits", "32"), "32-bit Floating Point PCM", 0.0)]
        with tempfile.TemporaryDirectory() as folder:
            for bits, encoding, step in cases:
                out = os.path.join(folder, f"out{''.join(bits)}.wav")
                _, samples = hostlib.render_file(out, *bits, *signal)
                np.testing.assert_allclose(samples, exact, rtol=0, atol=step / 2 + 1e-9, err_msg=str(bits))
                result = self.soxi(out)
                self.assertEqual((result.returncode, result.stderr), (0, ""), bits)
                self.assertIn(f"Sample Encoding: {encoding}", result.stdout, bits)
                self.assertEqual(self.soxi(out, "-s").stdout.strip(), str(exact.shape[1]), bits)
                _, again = hostlib.render("--in", out, "--set", "bypass=On", "--no-tail")
                np.testing.assert_allclose(again, samples, rtol=0, atol=step + 1e-7, err_msg=str(bits))

    def test_full_scale_clips_in_integer_formats(self):
        with tempfile.TemporaryDirectory() as folder:
            _, loud = hostlib.render_file(os.path.join(folder, "loud.wav"), "--bits", "16", "--signal", "sine:200",
                                          "--seconds", "0.1", "--level", "12", "--set", "mix=0", "--no-tail")
        self.assertAlmostEqual(float(loud.max()), 1.0, places=6)
        self.assertAlmostEqual(float(loud.min()), -32768 / 32767, places=6)

    def test_other_bit_depths_are_refused(self):
        for bits in ("8", "20", "64", "24x", ""):
            result = hostlib.run("render", hostlib.BUNDLE, "--out", os.devnull, "--signal", "silence",
                                 "--bits", bits, check=False)
            self.assertEqual(result.returncode, 2, bits)
            self.assertIn("--bits must be 16, 24 or 32", result.stderr, bits)


class State(unittest.TestCase):
    def test_state_round_trips_into_a_fresh_instance(self):
        with tempfile.TemporaryDirectory() as folder:
            first, second = os.path.join(folder, "a.state"), os.path.join(folder, "b.state")
            saved = hostlib.state("--program", "11", "--set", "low=-4.5", "--set", "mode=Tube", "--save-state", first)
            restored = hostlib.state("--load-state", first, "--save-state", second)

            self.assertEqual([p["text"] for p in restored["parameters"]], [p["text"] for p in saved["parameters"]])
            self.assertEqual(restored["currentProgram"], 11)
            with open(first, "rb") as a, open(second, "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
