"""Shared helpers of the binding's tests."""

import unittest

import uhflink
from uhflink import Direction, Reader


def hex_bytes(text: str) -> bytes:
    return bytes.fromhex(text.replace(" ", ""))


class Recorder:
    """A listener that keeps every frame it is shown."""

    def __init__(self, reader: Reader) -> None:
        self.runs = []
        reader.listener = self

    def __call__(self, direction, data):
        self.runs.append((direction, data))

    def sent(self) -> bytes:
        return b"".join(d for way, d in self.runs if way == Direction.SENT)

    def received(self) -> bytes:
        return b"".join(d for way, d in self.runs if way == Direction.RECEIVED)

    def clear(self) -> None:
        self.runs.clear()


class ReaderCase(unittest.TestCase):
    """A fresh virtual reader per test (`LOCATOR`), closed afterwards."""

    LOCATOR = "sim"

    def setUp(self) -> None:
        self.reader = Reader(self.LOCATOR)
        self.addCleanup(self.reader.close)

    def first_tag(self) -> uhflink.Tag:
        return next(iter(self.reader.inventory()))
