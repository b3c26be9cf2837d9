"""uhfd keeps serving while its reader goes away and comes back: the virtual reader on a
pseudo-terminal behind a stable link (as /dev/serial/by-id gives one), killed and restarted,
and readers that fail outright."""

import os
import tempfile
import time
import unittest

from uhfd_harness import Daemon, EventStream, PtyReader, wait_until

CYCLES = int(os.environ.get("UHFD_RECONNECT_CYCLES", "100"))


class Reconnect(unittest.TestCase):
    def test_the_reader_killed_and_restarted_again_and_again(self):
        tmp = tempfile.mkdtemp()
        link = os.path.join(tmp, "reader0")
        sim = PtyReader("tags=3", link)
        sim.start()
        d = Daemon("""
[reconnect]
min_ms = 20
max_ms = 200
[[reader]]
id = "r0"
locator = "serial:%s"
[reader.inventory]
absence_ms = 500
""" % link, readers=())
        # From the first event on (since=0): the reader may have connected already.
        stream = EventStream(d, "/api/v1/stream?since=0&type=reader.connected,"
                                "reader.disconnected,inventory.started,tag.arrived", timeout=30)
        try:
            def next_of(kind):
                deadline = time.monotonic() + 60
                while True:
                    self.assertLess(time.monotonic(), deadline, "no " + kind)
                    e = stream.ndjson()
                    self.assertIsNotNone(e, "the stream ended")
                    if e["type"] == kind:
                        return e

            next_of("reader.connected")
            next_of("tag.arrived")
            baseline = None
            started = time.monotonic()
            for cycle in range(CYCLES):
                sim.stop()
                gone = next_of("reader.disconnected")
                self.assertEqual(gone["data"]["locator"], "serial:" + link)
                status, _, body = d.request("GET", "/api/v1/readers/r0/info")
                self.assertEqual(status, 503, body)
                sim.start()
                next_of("reader.connected")
                next_of("inventory.started")
                next_of("tag.arrived")
                if cycle == 0:
                    baseline = (d.threads(), d.fds())
                self.assertLess(time.monotonic() - started, 120)
            # Nothing piles up over the cycles: the same threads, the same descriptors.
            threads, fds = d.threads(), d.fds()
            self.assertLessEqual(threads, baseline[0], "threads leak")
            self.assertLessEqual(fds, baseline[1] + 2, "descriptors leak")
            self.assertEqual(d.metric("uhfd_reconnects_total"), CYCLES)
            self.assertGreaterEqual(d.metric('uhfd_link_errors_total{cause="device_gone"}'), 1)
            self.assertEqual(d.request("GET", "/api/v1/readers/r0/info")[0], 200)
        finally:
            stream.close()
            sim.stop()
            self.assertEqual(d.stop(), 0)

    def test_failing_and_missing_readers_do_not_disturb_the_others(self):
        d = Daemon("""
[reconnect]
min_ms = 10
max_ms = 50
[[reader]]
id = "broken"
locator = "sim:fail"
[[reader]]
id = "missing"
locator = "/nonexistent/tty"
[[reader]]
id = "good"
locator = "sim"
""", readers=())
        try:
            wait_until(lambda: d.request("GET", "/api/v1/readers/good")[2]["state"] == "connected")
            time.sleep(0.3)  # a few retries of the others
            readers = {r["id"]: r["state"] for r in d.request("GET", "/api/v1/readers")[2]}
            self.assertEqual(readers, {"broken": "disconnected", "missing": "disconnected",
                                       "good": "connected"})
            for rid in ("broken", "missing"):
                status, _, body = d.request("GET", "/api/v1/readers/%s/info" % rid)
                self.assertEqual(status, 503)
                self.assertEqual(body["error"]["code"], "reader_unavailable")
            self.assertEqual(d.request("GET", "/api/v1/readers/good/info")[0], 200)
        finally:
            self.assertEqual(d.stop(), 0)


if __name__ == "__main__":
    unittest.main()
