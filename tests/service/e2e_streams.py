"""uhfd's event streams end to end: the schema, resuming, gaps, filters, slow clients."""

import time
import unittest

from uhfd_harness import Daemon, EventStream, validator, wait_until

TWO_READERS = """
ring_size = %d
[[reader]]
id = "r0"
locator = "sim:tags=3,seed=1"
[reader.inventory]
absence_ms = 200
read_events = true
read_interval_ms = 50
pause_ms = 2
[[reader]]
id = "r1"
locator = "sim:tags=2,seed=2"
"""


def toggle_inventory(d, reader, times):
    """Events on demand: each start and stop of an inventory makes a handful. Starts and
    stops are taken by the worker in its own time: each is awaited before the next."""
    path = "/api/v1/readers/" + reader

    def running():
        return d.request("GET", path)[2]["inventory"]["running"]

    for _ in range(times):
        d.request("POST", path + "/inventory/start", {"pauseMs": 2})
        wait_until(running)
        d.request("POST", path + "/inventory/stop", {})
        wait_until(lambda: not running())


class Streams(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Daemon(TWO_READERS % 10000, readers=())
        cls.schema = validator()

    @classmethod
    def tearDownClass(cls):
        assert cls.d.stop() == 0

    def test_every_event_fits_the_schema_and_a_resume_loses_nothing(self):
        s = EventStream(self.d, "/api/v1/events")
        self.assertEqual(s.status, 200)
        self.assertTrue(s.headers["content-type"].startswith("text/event-stream"))
        seen = []
        toggle_inventory(self.d, "r1", 3)
        while len(seen) < 200:
            e = s.sse()
            self.assertIsNotNone(e)
            self.schema.validate(e["data"])
            self.assertEqual(e["event"], e["data"]["type"])
            self.assertEqual(int(e["id"]), e["data"]["seq"])
            seen.append(e["data"])
        s.close()
        types = {e["type"] for e in seen}
        self.assertTrue({"tag.arrived", "tag.read"} <= types, types)
        seqs = [e["seq"] for e in seen]
        self.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))))

        # Away for a while; events go on; the resume starts right after the last one seen.
        toggle_inventory(self.d, "r1", 5)
        time.sleep(0.2)
        r = EventStream(self.d, "/api/v1/events", {"Last-Event-ID": str(seqs[-1])})
        resumed = [r.sse()["data"] for _ in range(300)]
        r.close()
        self.assertEqual([e["seq"] for e in resumed],
                         list(range(seqs[-1] + 1, seqs[-1] + 301)))
        for e in resumed:
            self.schema.validate(e)

    def test_ndjson_with_filters(self):
        s = EventStream(self.d, "/api/v1/stream?reader=r1&type=inventory.started,inventory.stopped")
        self.assertEqual(s.status, 200)
        self.assertTrue(s.headers["content-type"].startswith("application/x-ndjson"))
        toggle_inventory(self.d, "r1", 2)
        toggle_inventory(self.d, "r0", 1)  # not for this client
        got = [s.ndjson() for _ in range(4)]
        s.close()
        for e in got:
            self.schema.validate(e)
            self.assertEqual(e["reader"], "r1")
        self.assertEqual([e["type"] for e in got],
                         ["inventory.started", "inventory.stopped"] * 2)
        # Frames only for those who ask, passwords masked.
        f = EventStream(self.d, "/api/v1/stream?reader=r1&type=reader.frame")
        self.d.request("POST", "/api/v1/readers/r1/tags/read",
                       {"bank": "tid", "count": 2, "password": "CAFEF00D"})
        frames = [f.ndjson() for _ in range(2)]
        f.close()
        for e in frames:
            self.schema.validate(e)
            self.assertNotIn("CAFEF00D", e["data"]["hex"])
        self.assertEqual([e["data"]["direction"] for e in frames], ["sent", "received"])
        self.assertIn("********", frames[0]["data"]["hex"])
        # The token also works in the query, for clients that cannot set headers.
        q = EventStream(self.d, "/api/v1/stream?type=none&token=" + self.d.token)
        self.assertEqual(q.status, 200)
        q.close()

    def test_stream_clients_are_bounded(self):
        d = Daemon("max_streams = 2\nkeepalive = 1\n")
        try:
            a, b = EventStream(d), EventStream(d)
            c = EventStream(d)
            self.assertEqual((a.status, b.status, c.status), (200, 200, 503))
            for s in (a, b, c):
                s.close()
            wait_until(lambda: d.metric("uhfd_stream_clients") == 0)
            self.assertEqual(EventStream(d).status, 200)
        finally:
            self.assertEqual(d.stop(), 0)


class Ring(unittest.TestCase):
    def test_a_resume_older_than_the_ring_says_so(self):
        d = Daemon(TWO_READERS % 20, readers=())
        try:
            wait_until(lambda: d.request("GET", "/api/v1/health")[2]["lastSeq"] > 100)
            s = EventStream(d, "/api/v1/events", {"Last-Event-ID": "1"})
            first = s.sse()
            self.assertEqual(first["event"], "stream.gap")
            self.assertNotIn("id", first)  # a resume after it skips nothing
            self.assertEqual(first["data"]["data"]["requested"], 1)
            oldest = first["data"]["data"]["oldest"]
            self.assertGreater(oldest, 2)
            validator().validate(first["data"])
            self.assertEqual(int(s.sse()["id"]), oldest)
            s.close()
        finally:
            self.assertEqual(d.stop(), 0)


class SlowClient(unittest.TestCase):
    CONFIG = """
client_queue = 1024
send_buffer = 4096
[[reader]]
id = "r0"
locator = "sim:tags=200"
[reader.inventory]
read_events = true
read_interval_ms = 50
pause_ms = 1
"""

    def test_a_slow_client_is_dropped_and_nobody_else_waits(self):
        d = Daemon(self.CONFIG, readers=())
        try:
            slow = EventStream(d, "/api/v1/events", rcvbuf=4096)
            fast = EventStream(d, "/api/v1/stream")
            self.assertEqual((slow.status, fast.status), (200, 200))
            reads = d.metric("uhfd_tag_reads_total")
            # The fast client keeps up while the slow one reads nothing at all.
            deadline = time.monotonic() + 30
            got = 0
            while d.metric("uhfd_events_dropped_total") == 0:
                self.assertLess(time.monotonic(), deadline, "the slow client was never dropped")
                for _ in range(100):
                    self.assertIsNotNone(fast.ndjson())
                    got += 1
            self.assertGreater(d.metric("uhfd_tag_reads_total"), reads)
            for _ in range(200):
                self.assertIsNotNone(fast.ndjson())  # still flowing after the drop
            # The slow client finally reads: what was in flight, then the notice, then the end.
            last = None
            while True:
                e = slow.sse()
                if e is None:
                    break
                last = e
            self.assertIsNotNone(last)
            self.assertEqual(last["event"], "stream.overflow")
            self.assertGreater(last["data"]["data"]["dropped"], 0)
            self.assertEqual(d.metric("uhfd_stream_overflows_total"), 1)
            slow.close()
            fast.close()
        finally:
            self.assertEqual(d.stop(), 0)


if __name__ == "__main__":
    unittest.main()
