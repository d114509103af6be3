#!/usr/bin/env python3
"""Runs a benchmark several times, each a fresh process, and prints the first run's output
followed by every figure (a line `name: value` or `name value`) as the median of the runs with
its spread:

    bench/spread.py RUNS COMMAND...

A figure that moves with the machine's load is read by its median, and the spread says how
far one run may stray from it.
"""
import re
import statistics
import subprocess
import sys

FIGURE = re.compile(r"^([a-z][a-z0-9]*_[a-z0-9_]*):?\s+(-?[0-9]+(?:\.[0-9]+)?)\b")


def main():
    runs, command = int(sys.argv[1]), sys.argv[2:]
    figures = {}
    for run in range(runs):
        output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
        if run == 0:
            print(output, end="", flush=True)
        for line in output.splitlines():
            match = FIGURE.match(line)
            if match:
                figures.setdefault(match.group(1), []).append(float(match.group(2)))
    print(f"over {runs} runs (median, then the fastest and slowest run):")
    for name, values in figures.items():
        print(f"{name}: {statistics.median(values):g}   "
              f"({min(values):g} to {max(values):g} over {len(values)} runs)")


if __name__ == "__main__":
    main()
