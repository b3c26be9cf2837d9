"""What one handle's transport listener sees: the caller's listener and a tap on the frames."""

import ctypes
from typing import Callable, Optional

from ._binding import TransportListener
from .values import Direction

Listener = Callable[[Direction, bytes], None]


class FrameTap:
    """Keeps the last frame seen in one direction, un-stuffed, to name its code and status."""

    __slots__ = ("frame", "complete", "_in_frame", "_escaped")

    def __init__(self) -> None:
        self.reset()

    def reset(self) -> None:
        self.frame = bytearray()
        self.complete = False
        self._in_frame = False
        self._escaped = False

    def feed(self, data: bytes) -> None:
        for b in data:
            if not self._in_frame:
                if b == 0xAA:
                    self._begin()
            elif self._escaped:
                self._escaped = False
                self._push(b)
            elif b == 0xFF:
                self._escaped = True
            elif b == 0xAA:
                self._begin()
            elif b == 0x55:
                self._push(b)
                self._in_frame = False
                self.complete = True
            else:
                self._push(b)

    def _begin(self) -> None:
        self.frame = bytearray(b"\xAA")
        self.complete = False
        self._escaped = False
        self._in_frame = True

    def _push(self, b: int) -> None:
        if len(self.frame) < 2048:
            self.frame.append(b)

    def field(self, index: int) -> Optional[int]:
        """Byte `index` after the length field (0: the code, 1: the status byte) of the last
        whole frame, past the marker and antenna byte of the multi-antenna form."""
        frame = self.frame
        if not self.complete or len(frame) < 4:
            return None
        at = 3 if frame[1] & 0x80 else 2
        if frame[at] == 0xFE:
            at += 2
        at += index
        if at + 1 >= len(frame):  # the end byte is no field
            return None
        return frame[at]

    @property
    def code(self) -> Optional[int]:
        return self.field(0)

    @property
    def status(self) -> Optional[int]:
        return self.field(1)


class Wire:
    """The transport listener of one handle: taps both directions and calls the caller's
    listener. Holds no reference to the Reader, so a Reader nobody holds is closed at once."""

    def __init__(self) -> None:
        self.listener: Optional[Listener] = None
        # What the listener raised, kept until the call that moved the bytes has returned.
        self.error: Optional[BaseException] = None
        self.sent = 0
        self.sent_frame = FrameTap()
        self.received_frame = FrameTap()
        # The C library keeps only this pointer: it must live as long as the handle does.
        self.callback = TransportListener(self._on_bytes)

    def reset(self) -> None:
        """Starts a call: forget what the last one moved."""
        self.sent = 0
        self.sent_frame.reset()
        self.received_frame.reset()

    def _on_bytes(self, _context, direction: int, data, count: int) -> None:
        chunk = ctypes.string_at(data, count) if count > 0 else b""
        if direction == Direction.RECEIVED:
            self.received_frame.feed(chunk)
        else:
            self.sent += len(chunk)
            self.sent_frame.feed(chunk)
        listener = self.listener
        if listener is not None:
            try:
                listener(Direction(direction), chunk)
            except BaseException as e:  # nothing may unwind through the C library
                if self.error is None:
                    self.error = e

    def take_error(self) -> Optional[BaseException]:
        """What the listener raised since the last take, once."""
        error, self.error = self.error, None
        return error
