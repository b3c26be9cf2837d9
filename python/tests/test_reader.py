"""The Python binding against the in-process virtual reader."""

import unittest

import uhflink
from uhflink import Bank, Lock, Reader, Tag

ACCESS_PASSWORD = bytes.fromhex("11223344")


class ReaderTest(unittest.TestCase):
    def setUp(self):
        self.reader = Reader("sim")
        self.addCleanup(self.reader.close)
        self.tag = next(iter(self.reader.inventory(rounds=1)))

    def test_version_and_identity(self):
        self.assertRegex(uhflink.library_version(), r"^\d+\.\d+\.\d+$")
        head, tail = self.reader.version()
        self.assertEqual((len(head), len(tail)), (6, 3))
        self.assertEqual(len(self.reader.uid()), 12)

    def test_inventory_lists_distinct_tags(self):
        tags = list(self.reader.inventory(rounds=1))
        self.assertGreater(len(tags), 1)
        self.assertEqual(len(set(tags)), len(tags))
        for tag in tags:
            # The PC's length bits name the EPC words that follow it.
            self.assertEqual(len(tag.epc), (tag.pc >> 11) * 2)

    def test_write_then_read_back(self):
        self.reader.write(Bank.USER, 0, b"\xCA\xFE\xBA\xBE", self.tag)
        self.assertEqual(self.reader.read(Bank.USER, 0, 2, self.tag), b"\xCA\xFE\xBA\xBE")
        self.reader.block_write(Bank.USER, 4, bytes(range(40)), self.tag)
        self.assertEqual(self.reader.read(Bank.USER, 4, 20, self.tag), bytes(range(40)))

    def test_new_epc_names_the_tag(self):
        new_epc = bytes.fromhex("300833B2DDD9014000000001")
        renamed = self.reader.write_epc(new_epc, self.tag)
        self.assertEqual(renamed.epc, new_epc)
        self.assertIn(renamed, set(self.reader.inventory(rounds=1)))

    def test_locked_memory_refuses_a_write_in_the_open_state(self):
        self.reader.write(Bank.RESERVED, 2, ACCESS_PASSWORD, self.tag)
        self.reader.lock(self.tag, password=ACCESS_PASSWORD, user=Lock.LOCK)
        with self.assertRaises(uhflink.TagError) as raised:
            self.reader.write(Bank.USER, 0, b"\x00\x01", self.tag)
        self.assertEqual((raised.exception.code, raised.exception.name), (0x04, "memory locked"))
        self.reader.write(Bank.USER, 0, b"\x00\x01", self.tag, password=ACCESS_PASSWORD)

    def test_overrun_names_the_tag_error(self):
        with self.assertRaises(uhflink.TagError) as raised:
            self.reader.read(Bank.TID, 200, 8, self.tag)
        self.assertEqual(raised.exception.name, "memory overrun")

    def test_killed_tag_leaves_the_field(self):
        kill_password = bytes.fromhex("DEADBEEF")
        self.reader.write(Bank.RESERVED, 0, kill_password, self.tag)
        self.reader.kill(self.tag, kill_password)
        self.assertNotIn(self.tag, set(self.reader.inventory(rounds=1)))

    def test_stopping_early_leaves_the_reader_usable(self):
        for _ in self.reader.inventory(rounds=None):
            break
        self.assertEqual(len(self.reader.uid()), 12)


class ArgumentTest(unittest.TestCase):
    def test_bad_arguments_raise_before_anything_is_sent(self):
        tag = Tag(bytes.fromhex("3000E20000000000000000000001"))
        with Reader("sim") as reader:
            cases = [
                lambda: reader.read(Bank.USER, 0, 0, tag),
                lambda: reader.read(Bank.USER, -1, 1, tag),
                lambda: reader.write(Bank.USER, 0, b"\x01", tag),
                lambda: reader.write(Bank.USER, 0, b"\x00\x01", tag, password=b"\x00"),
                lambda: reader.write_epc(bytes(64), tag),
            ]
            for case in cases:
                with self.subTest(case=case):
                    self.assertRaises(ValueError, case)

    def test_unknown_device_is_a_link_error(self):
        with self.assertRaises(uhflink.UhfError):
            Reader("serial:/dev/uhflink-no-such-port")


if __name__ == "__main__":
    unittest.main()
