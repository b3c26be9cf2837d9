#!/usr/bin/env python3
"""A fleet on one broker: N uhfd processes on loopback, each with R instant virtual readers
reading T tags, all publishing to one mosquitto; one subscriber (mosquitto_sub, which stamps
every message as it arrives) takes everything. Prints events/s through the broker, the
latency from an event's time stamp to its arrival (p50, p99), whether each host's sequence
numbers came through without a hole, and the CPU each process used.

    bench/mqtt_fleet.py --uhfd build/bench/service/uhfd [--hosts 8 --readers 4 --tags 50]

Every event is published at QoS 1 here, so that a hole in a host's sequence is a real loss.
A bench, not a test: it only reports.
"""

import argparse
import calendar
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, int(round(p / 100.0 * (len(sorted_values) - 1))))
    return sorted_values[k]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--uhfd", required=True)
    ap.add_argument("--mosquitto", default="/usr/sbin/mosquitto")
    ap.add_argument("--sub", default="mosquitto_sub")
    ap.add_argument("--hosts", type=int, default=8)
    ap.add_argument("--readers", type=int, default=4)
    ap.add_argument("--tags", type=int, default=50)
    ap.add_argument("--interval-ms", type=int, default=50)
    ap.add_argument("--pause-ms", type=int, default=2, help="between inventory rounds")
    ap.add_argument("--seconds", type=float, default=10)
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="uhfd-fleet-")
    port = free_port()
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                "max_queued_messages 0\nuser %s\n"
                % (port, __import__("pwd").getpwuid(os.getuid()).pw_name))
    procs = []
    broker = subprocess.Popen([args.mosquitto, "-c", conf], stderr=subprocess.DEVNULL)
    procs.append(broker)
    time.sleep(0.3)
    out_path = os.path.join(work, "received.txt")
    out = open(out_path, "w")
    # %U: the arrival time, Unix seconds with nanoseconds; %t the topic.
    sub = subprocess.Popen([args.sub, "-p", str(port), "-q", "1", "-t", "fleet/+/+/events/#",
                            "-F", "%U %t %p"], stdout=out)
    procs.append(sub)
    time.sleep(0.3)

    daemons = []
    for h in range(args.hosts):
        cfg = os.path.join(work, "host%d.toml" % h)
        with open(cfg, "w") as f:
            f.write('[mqtt]\nbroker = "127.0.0.1:%d"\nprefix = "fleet"\nhost = "host%d"\n'
                    'qos = { "tag.read" = 1 }\n' % (port, h))
            for r in range(args.readers):
                f.write('[[reader]]\nid = "r%d"\nlocator = "sim:tags=%d,seed=%d"\n'
                        '[reader.inventory]\nautostart = true\nread_events = true\n'
                        'read_interval_ms = %d\npause_ms = %d\n'
                        % (r, args.tags, 1 + h * args.readers + r, args.interval_ms,
                           args.pause_ms))
        d = subprocess.Popen([args.uhfd, "--config", cfg, "--listen", "127.0.0.1:0",
                              "--token-file", os.path.join(work, "token%d" % h)],
                             stderr=subprocess.DEVNULL)
        daemons.append(d)
        procs.append(d)

    start_cpu = {p.pid: cpu_seconds(p.pid) for p in procs}
    time.sleep(args.seconds)
    cpu = {p.pid: cpu_seconds(p.pid) - start_cpu[p.pid] for p in procs}
    for d in daemons:
        d.send_signal(signal.SIGTERM)
    for d in daemons:
        d.wait(30)
    # Let the subscriber take what is still on its way.
    last, quiet = -1, 0
    while quiet < 2:
        time.sleep(0.5)
        size = os.path.getsize(out_path)
        quiet = quiet + 1 if size == last else 0
        last = size
    sub.send_signal(signal.SIGTERM)
    sub.wait(10)
    broker.send_signal(signal.SIGTERM)
    broker.wait(10)
    out.close()

    latencies, seqs, first, final = [], {}, None, None
    with open(out_path) as f:
        for line in f:
            stamp, topic, payload = line.split(" ", 2)
            try:
                e = json.loads(payload)
            except ValueError:
                continue
            arrived = float(stamp)
            t = e["time"]
            published = calendar.timegm(time.strptime(t[:19], "%Y-%m-%dT%H:%M:%S"))
            published += int(t[20:23]) / 1000.0
            latencies.append((arrived - published) * 1000.0)
            # All daemons share this machine's name: the topic's host level tells them apart.
            seqs.setdefault(topic.split("/")[1], []).append(e["seq"])
            first = arrived if first is None else min(first, arrived)
            final = arrived if final is None else max(final, arrived)
    total = len(latencies)
    latencies.sort()
    span = (final - first) if total > 1 else float("nan")
    holes = {}
    for host, s in seqs.items():
        got = set(s)
        holes[host] = len(set(range(1, max(got) + 1)) - got)
    daemon_cpu = sum(cpu[d.pid] for d in daemons)
    print("fleet: %d hosts x %d readers x %d tags, reads every %d ms, rounds %d ms apart, %.0f s"
          % (args.hosts, args.readers, args.tags, args.interval_ms, args.pause_ms, args.seconds))
    print("received %d events in %.1f s: %.0f events/s" % (total, span, total / span))
    print("latency event time -> subscriber: p50 %.1f ms, p99 %.1f ms, max %.1f ms"
          % (percentile(latencies, 50), percentile(latencies, 99), latencies[-1]))
    print("hosts without a hole in their sequence: %d of %d"
          % (sum(1 for v in holes.values() if v == 0), len(holes)))
    if any(holes.values()):
        print("holes: %s" % holes)
    print("CPU over the run: broker %.1f s (%.0f%% of a core), all uhfd %.1f s, subscriber %.1f s"
          % (cpu[broker.pid], 100 * cpu[broker.pid] / args.seconds, daemon_cpu, cpu[sub.pid]))
    shutil.rmtree(work, ignore_errors=True)
    return 0 if not any(holes.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
