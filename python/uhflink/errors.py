"""The exceptions every call of this package raises on failure."""

# The link-level causes the library reports for a failed exchange.
LINK_ERRORS = {
    0: "no link error",
    1: "no reply within the command's time-out",
    2: "reply incomplete within the time-out",
    3: "malformed frame",
    4: "CRC mismatch",
    5: "request could not be sent",
    6: "device gone",
    7: "reply too short",
    8: "request cannot be framed; nothing sent",
}

# Gen2 tag error codes.
TAG_ERRORS = {
    0x00: "other error",
    0x03: "memory overrun",
    0x04: "memory locked",
    0x0B: "insufficient power",
    0x0F: "non-specific error",
}


class UhfError(Exception):
    """Any failure of a reader call."""


class LinkError(UhfError):
    """The exchange failed on the link: no reply, a corrupted reply, or the device is gone."""

    def __init__(self, operation, link_error):
        self.operation = operation
        self.link_error = link_error
        super().__init__(
            "%s: %s" % (operation, LINK_ERRORS.get(link_error, "link error %d" % link_error))
        )


class ReaderError(UhfError):
    """The reader answered, but refused the request or reported a failure."""

    def __init__(self, operation, status=None):
        self.operation = operation
        self.status = status
        detail = "reader refused" if status is None else "reader status 0x%02X" % status
        super().__init__("%s: %s" % (operation, detail))


class TagError(UhfError):
    """The tag answered with a Gen2 error code."""

    def __init__(self, operation, code, words_written=0):
        self.operation = operation
        self.code = code
        self.name = TAG_ERRORS.get(code, "tag error 0x%02X" % code)
        self.words_written = words_written
        text = "%s: %s (0x%02X)" % (operation, self.name, code)
        if words_written:
            text += ", %d words written" % words_written
        super().__init__(text)


class PartialWriteError(UhfError):
    """A block write stopped part way: the tag wrote `words_written` words, then no more."""

    def __init__(self, operation, words_written):
        self.operation = operation
        self.words_written = words_written
        super().__init__("%s: stopped after %d words" % (operation, words_written))
