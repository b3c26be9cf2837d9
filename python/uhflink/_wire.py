"""What one handle's frame listener sees, handed on to the caller's listener."""

import ctypes
from typing import Callable, Optional

from ._binding import FrameListener
from .errors import LinkCause, link_cause
from .values import Direction


class Frame(bytes):
    """One frame as it was sent or received, un-stuffed (start byte to end byte). A reply that
    broke off holds what arrived of it, and `link_error` says why it ended; a whole frame has
    LinkCause.OK."""

    link_error: LinkCause

    def __new__(cls, data: bytes, link_error: LinkCause = LinkCause.OK) -> "Frame":
        frame = super().__new__(cls, data)
        frame.link_error = link_error
        return frame


Listener = Callable[[Direction, Frame], None]


class Wire:
    """The frame listener of one handle: calls the caller's listener. Holds no reference to
    the Reader, so a Reader nobody holds is closed at once."""

    def __init__(self) -> None:
        self.listener: Optional[Listener] = None
        # What the listener raised, kept until the call that moved the bytes has returned.
        self.error: Optional[BaseException] = None
        # The C library keeps only this pointer: it must live as long as the handle does.
        self.callback = FrameListener(self._on_frame)

    def _on_frame(self, _context, direction: int, data, length: int, error: int) -> None:
        listener = self.listener
        if listener is None:
            return
        frame = Frame(ctypes.string_at(data, length) if length > 0 else b"", link_cause(error))
        try:
            listener(Direction(direction), frame)
        except BaseException as e:  # nothing may unwind through the C library
            if self.error is None:
                self.error = e

    def take_error(self) -> Optional[BaseException]:
        """What the listener raised since the last take, once."""
        error, self.error = self.error, None
        return error
