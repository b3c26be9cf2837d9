#!/usr/bin/env python3
"""Prints the benchmark summary table: figure, measured, limit, ratio, verdict.

Reads the JSON files Google Benchmark wrote. A benchmark that reports `wire_ns` is set
against the wire time of the bytes it moved (target: under 0.1 %); counters named
`allocs_*` and `writes_per_frame` are counted figures with fixed limits; counters named
`efficiency` and `scale` are ratios with their own targets. A benchmark that reports `rate` and
`rate_limit` beside such a ratio (its label naming the unit) shows them as measured and limit.
"""

import json
import sys

WIRE_SHARE_LIMIT = 0.001
LIMITS = {
    "allocs_per_frame": ("==", 0.0),
    "allocs_per_exchange": ("==", 0.0),
    "writes_per_frame": ("==", 1.0),
    "efficiency": (">=", 0.97),
    "scale": (">=", 0.95),
}
RATIOS = ("efficiency", "scale")


def rows(results):
    for bench in results.get("benchmarks", []):
        if bench.get("run_type") == "aggregate":
            continue
        name = bench["name"]
        ns = bench["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
        wire = bench.get("wire_ns")
        if wire:
            share = ns / wire
            yield (name + " (share of wire time)", "%.0f ns" % ns, "%.0f ns" % (wire * WIRE_SHARE_LIMIT),
                   "%.5f" % share, share < WIRE_SHARE_LIMIT)
        for counter, (op, limit) in LIMITS.items():
            if counter not in bench:
                continue
            value = bench[counter]
            if counter in RATIOS and "rate" in bench and "rate_limit" in bench:
                unit = bench.get("label", "")
                yield (name + " " + counter, "%.1f %s" % (bench["rate"], unit),
                       "%.1f %s" % (bench["rate_limit"], unit),
                       "%.3f (%s %.2f)" % (value, op, limit), value >= limit)
                continue
            ok = value == limit if op == "==" else value >= limit
            ratio = "-" if limit == 0 else "%.3f" % (value / limit)
            yield (name + " " + counter, "%.3f" % value, "%s %.2f" % (op, limit), ratio, ok)


def main(paths):
    table = []
    for path in paths:
        with open(path) as handle:
            table.extend(rows(json.load(handle)))
    widths = [max(len(str(row[i])) for row in table + [("figure", "measured", "limit", "ratio")])
              for i in range(4)]
    header = ("figure", "measured", "limit", "ratio")
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)) + "  ok")
    missed = 0
    for row in table:
        print("  ".join(str(c).ljust(w) for c, w in zip(row[:4], widths)) + "  " +
              ("yes" if row[4] else "NO"))
        missed += not row[4]
    print("%d figures, %d targets missed" % (len(table), missed))


if __name__ == "__main__":
    main(sys.argv[1:])
