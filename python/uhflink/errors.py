"""The exceptions every call of this package raises on failure, and what their codes mean."""

import enum
from typing import Optional


class LinkCause(enum.IntEnum):
    """Why an exchange failed on the link (the library's link error of the handle)."""

    OK = 0
    NO_REPLY = 1
    INCOMPLETE = 2
    FRAMING = 3
    CRC = 4
    WRITE_FAILED = 5
    DEVICE_GONE = 6
    REPLY_TOO_SHORT = 7
    NOT_SENT = 8

    @property
    def description(self) -> str:
        """The cause in plain words."""
        return _LINK_TEXT[self]


_LINK_TEXT = {
    LinkCause.OK: "no link error",
    LinkCause.NO_REPLY: "no reply within the command's time-out",
    LinkCause.INCOMPLETE: "reply incomplete within the time-out",
    LinkCause.FRAMING: "malformed reply frame",
    LinkCause.CRC: "CRC mismatch",
    LinkCause.WRITE_FAILED: "request could not be sent",
    LinkCause.DEVICE_GONE: "device gone",
    LinkCause.REPLY_TOO_SHORT: "reply too short",
    LinkCause.NOT_SENT: "request cannot be framed; nothing sent",
}

# The Gen2 tag error codes that have a name.
TAG_ERRORS = {
    0x00: "other error",
    0x03: "memory overrun",
    0x04: "memory locked",
    0x0B: "insufficient power",
    0x0F: "non-specific error",
}


def link_cause(value: int) -> LinkCause:
    """`value` as a LinkCause; an unknown value counts as no reply."""
    try:
        return LinkCause(value)
    except ValueError:
        return LinkCause.NO_REPLY


class UhfError(Exception):
    """Any failure of a reader call. `operation` names the call ("read", "get power", ...)."""

    def __init__(self, operation: str, detail: str) -> None:
        super().__init__("%s: %s" % (operation, detail))
        self.operation = operation


class ArgumentError(UhfError, ValueError):
    """The library refused the request before anything was sent."""


class OpenError(UhfError):
    """The reader (or the device for an update) could not be opened."""

    def __init__(self, locator: str, detail: str = "cannot open the reader") -> None:
        super().__init__("open %s" % locator, detail)
        self.locator = locator


class LinkError(UhfError):
    """The exchange failed on the link: no reply, a corrupted reply, or the device is gone.

    `cause` is the LinkCause; `link_error` the same as a plain int.
    """

    def __init__(self, operation: str, cause: int) -> None:
        self.cause = link_cause(cause)
        super().__init__(operation, self.cause.description)

    @property
    def link_error(self) -> int:
        """The cause as the library's integer code."""
        return int(self.cause)


class ReaderError(UhfError):
    """The reader answered but refused the request or reported a failure.

    `status` is the reader's status byte when the reply reached the host (None when it is not
    known); `echoed_code` is the command code the reply echoed when it was not the one sent.
    """

    def __init__(
        self, operation: str, status: Optional[int] = None, echoed_code: Optional[int] = None
    ) -> None:
        if echoed_code is not None:
            detail = "reader answered another command (code 0x%02X)" % echoed_code
        elif status is None:
            detail = "reader refused"
        else:
            detail = "reader status 0x%02X" % status
        super().__init__(operation, detail)
        self.status = status
        self.echoed_code = echoed_code


class TagError(UhfError):
    """The tag answered with a Gen2 error code.

    `code` is the code, `name` its Gen2 name ("memory locked", or "tag error" for a code Gen2
    does not name); a block write that stopped reports `words_written` and `identity_after`,
    the tag as it is named now (for a write into the EPC bank, the name to address it by).
    """

    def __init__(
        self, operation: str, code: int, words_written: int = 0, identity_after=None
    ) -> None:
        self.code = code
        self.name = TAG_ERRORS.get(code, "tag error")
        self.words_written = words_written
        self.identity_after = identity_after
        detail = "%s (tag error 0x%02X)" % (self.name, code)
        if words_written:
            detail += ", %d words written" % words_written
        super().__init__(operation, detail)


class PartialWriteError(UhfError):
    """A block write stopped part way without an error code, after `words_written` words.

    `identity_after` as for TagError.
    """

    def __init__(self, operation: str, words_written: int, identity_after=None) -> None:
        self.words_written = words_written
        self.identity_after = identity_after
        super().__init__(operation, "write stopped after %d words" % words_written)
