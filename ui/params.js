// Browser copy of the effect's parameters, for running the page without the plug-in:
// what the editor's relays send (a test holds it to the module's parameters).
window.QUILL_PARAMS = {
    "sliders": {
        "low":     { "start": -18,  "end": 18,    "skew": 1, "mapping": "linear", "label": "dB", "name": "Low Gain",            "def": 0 },
        "mid":     { "start": -18,  "end": 18,    "skew": 1, "mapping": "linear", "label": "dB", "name": "Mid Gain",            "def": 0 },
        "midfreq": { "start": 100,  "end": 10000, "skew": 1, "mapping": "log",    "label": "Hz", "name": "Mid Frequency",       "def": 1000 },
        "high":    { "start": -18,  "end": 18,    "skew": 1, "mapping": "linear", "label": "dB", "name": "High Gain",           "def": 0 },
        "drive":   { "start": 0,    "end": 1,     "skew": 1, "mapping": "linear", "label": "%",  "name": "Drive",               "def": 0.25 },
        "mix":     { "start": 0,    "end": 1,     "skew": 1, "mapping": "linear", "label": "%",  "name": "Mix",                 "def": 1 },
        "hpffreq": { "start": 20,   "end": 500,   "skew": 1, "mapping": "log",    "label": "Hz", "name": "High-Pass Frequency", "def": 80 },
        "lpffreq": { "start": 2000, "end": 20000, "skew": 1, "mapping": "log",    "label": "Hz", "name": "Low-Pass Frequency",  "def": 12000 },
        "output":  { "start": -12,  "end": 12,    "skew": 1, "mapping": "linear", "label": "dB", "name": "Output",              "def": 0 }
    },
    "toggles": {
        "hpf":    { "name": "High-Pass", "def": false },
        "lpf":    { "name": "Low-Pass",  "def": false },
        "bypass": { "name": "Bypass",    "def": false }
    },
    "combos": {
        "curve": { "name": "Curve",      "choices": ["Gentle", "Bold"],      "def": 0 },
        "mode":  { "name": "Drive Mode", "choices": ["Tape", "Tube", "Sat"], "def": 0 }
    }
};
