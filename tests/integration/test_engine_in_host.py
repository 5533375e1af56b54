"""The colour EQ and the drive, heard through the built module in the command-line host."""
import unittest

import numpy as np

import hostlib

RATE = 48000


def band_gains_db(processed, reference, frequencies):
    """Level of processed relative to reference around each frequency (a sweep, whole spectra)."""
    p, r = np.fft.rfft(processed), np.fft.rfft(reference)
    f = np.fft.rfftfreq(len(reference), 1.0 / RATE)
    gains = []
    for hz in frequencies:
        band = (f > hz * 0.97) & (f < hz * 1.03)
        gains.append(10.0 * np.log10(np.mean(np.abs(p[band]) ** 2) / np.mean(np.abs(r[band]) ** 2)))
    return np.array(gains)


def sweep(*settings):
    _, out = hostlib.render("--signal", "sweep", "--seconds", "4", "--rate", str(RATE), "--level", "-20",
                            "--no-tail", "--set", "drive=0%", *settings)
    return out[0]


class EqualiserAndDrive(unittest.TestCase):
    def test_a_sweep_shows_the_shelves_the_bell_and_the_filters(self):
        flat = sweep()
        frequencies = [30, 95, 1000, 3900, 15000]

        shelves = band_gains_db(sweep("--set", "low=12", "--set", "high=-12"), flat, frequencies)
        np.testing.assert_allclose(shelves[[0, 1, 3, 4]], [10.9, 6.0, -6.0, -11.2], atol=0.6)

        bell = band_gains_db(sweep("--set", "mid=9", "--set", "midfreq=1000"), flat, frequencies)
        self.assertAlmostEqual(bell[2], 9.0, delta=0.2)
        self.assertLess(abs(bell[0]), 0.5)

        filters = band_gains_db(sweep("--set", "hpf=On", "--set", "hpffreq=200", "--set", "lpf=On",
                                      "--set", "lpffreq=4000"), flat, frequencies)
        self.assertLess(filters[0], -25.0)
        self.assertLess(filters[4], -18.0)
        self.assertAlmostEqual(filters[2], 0.0, delta=0.5)

    def test_drive_adds_odd_harmonics_that_the_lowest_drive_leaves_out(self):
        def harmonics(drive):
            _, out = hostlib.render("--signal", "sine:200", "--seconds", "1", "--rate", str(RATE), "--level", "-6",
                                    "--no-tail", "--set", f"drive={drive}%")
            x = out[0, 4800:] * np.hanning(out.shape[1] - 4800)
            spectrum = np.abs(np.fft.rfft(x))
            f = np.fft.rfftfreq(len(x), 1.0 / RATE)
            level = [spectrum[np.argmin(np.abs(f - 200 * n))] for n in (1, 3, 5)]
            return 20.0 * np.log10(np.array(level[1:]) / level[0])

        clean, driven = harmonics(0), harmonics(100)
        self.assertLess(clean[0], -60.0)
        self.assertGreater(driven[0], -20.0)
        self.assertGreater(driven[1], -30.0)


if __name__ == "__main__":
    unittest.main()
