#!/usr/bin/python3
"""Instructions per stereo host sample of the effect's processBlock, counted by
callgrind for cases of the benchmark (one process per case):

    bench/callgrind_per_sample.py build/bench/tamberlin_bench matrix/noise/default matrix/noise/drive1Tape

A case is a benchmark name without its rate; --rate picks the rate argument
(480 for 48 kHz). The count covers every call of the processor's processBlock
in the run (the reference chain and the set-up are left out), divided by the
samples those calls processed (--block samples each)."""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def processed (profile, function):
    """Calls of function and the instructions they took, summed over every call site."""
    names, calls, instructions = {}, 0, 0
    callee, pending = None, None
    with open (profile) as f:
        for line in f:
            if line.startswith (("fn=", "cfn=")):
                key, _, rest = line.rstrip ("\n").partition ("=")
                match = re.match (r"\((\d+)\)(?: (.*))?", rest)
                name = rest
                if match:
                    if match.group (2) is not None:
                        names[match.group (1)] = match.group (2)
                    name = names.get (match.group (1), "")
                callee = name if key == "cfn" else None
            elif line.startswith ("calls="):
                pending = int (line[6:].split()[0])
            elif pending is not None:
                if callee is not None and function in callee:
                    calls += pending
                    instructions += int (line.split()[1])
                pending = None
    return calls, instructions


def main():
    parser = argparse.ArgumentParser (description = __doc__, formatter_class = argparse.RawDescriptionHelpFormatter)
    parser.add_argument ("bench")
    parser.add_argument ("cases", nargs = "+")
    parser.add_argument ("--rate", default = "480")
    parser.add_argument ("--block", type = int, default = 512)
    parser.add_argument ("--function", default = "quill::FxProcessor::processBlock")
    args = parser.parse_args()

    for case in args.cases:
        with tempfile.TemporaryDirectory() as scratch:
            profile = os.path.join (scratch, "callgrind.out")
            subprocess.run (["valgrind", "--tool=callgrind", "--dump-instr=no", "--callgrind-out-file=" + profile,
                             args.bench, "--benchmark_filter=^" + case + "/rate_x100:" + args.rate + "$",
                             "--benchmark_min_time=0.01"],
                            stdout = subprocess.DEVNULL, stderr = subprocess.DEVNULL, check = True)
            calls, instructions = processed (profile, args.function)

        if calls == 0:
            print (case, "no call of", args.function, file = sys.stderr)
            continue

        print ("%-40s %8d" % (case, round (instructions / (calls * args.block))))


if __name__ == "__main__":
    main()
