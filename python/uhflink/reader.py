"""Reader, Tag and the enums of memory banks and lock actions."""

import ctypes
import enum

from ._binding import TAG_IDENTITY_CAPACITY, buffer, library
from .errors import LinkError, PartialWriteError, ReaderError, TagError

_NO_TAG_ERROR = 0xFF
_WRITE_TAG_ERROR = 0x81
_WRITE_STOPPED = 0x82
_DEFAULT_PASSWORD = b"\x00\x00\x00\x00"


class Bank(enum.IntEnum):
    RESERVED = 0
    EPC = 1
    TID = 2
    USER = 3


class Lock(enum.IntEnum):
    """What a lock does to one field (kill password, access password, EPC, TID, User)."""

    KEEP = 0
    LOCK = 1
    UNLOCK = 2
    PERMALOCK = 3
    PERMAUNLOCK = 4


class Tag:
    """A tag as the reader names it: its PC word and EPC."""

    def __init__(self, identity):
        identity = bytes(identity)
        if len(identity) < 2:
            raise ValueError("a tag identity holds at least the 2-byte PC")
        self.identity = identity

    @property
    def pc(self):
        return int.from_bytes(self.identity[:2], "big")

    @property
    def epc(self):
        return self.identity[2:]

    @property
    def epc_hex(self):
        return self.epc.hex().upper()

    def __eq__(self, other):
        return isinstance(other, Tag) and other.identity == self.identity

    def __hash__(self):
        return hash(self.identity)

    def __repr__(self):
        return "Tag(pc=0x%04X, epc=%s)" % (self.pc, self.epc_hex)


def _word_pointer(pointer):
    """A word pointer in Gen2's EBV form, as the reader expects it."""
    if not 0 <= pointer < 1 << 14:
        raise ValueError("word pointer %d out of range 0..16383" % pointer)
    if pointer < 0x80:
        return bytes([pointer])
    return bytes([0x80 | (pointer >> 7), pointer & 0x7F])


def _password(password):
    password = bytes(password)
    if len(password) != 4:
        raise ValueError("a password is 4 bytes")
    return password


def _words(data):
    data = bytes(data)
    if not data or len(data) % 2:
        raise ValueError("data must be a whole, nonzero number of 16-bit words")
    return data


class Reader:
    """One open reader. Use it as a context manager, or call close()."""

    def __init__(self, locator="sim", baud_code=6, crc=False):
        self._handle = ctypes.c_void_p()
        self._crc = 1 if crc else 0
        if not library.UhfOpenDevice(ctypes.byref(self._handle), locator.encode(), baud_code):
            raise LinkError("open %s" % locator, 5)

    def close(self):
        if self._handle:
            library.UhfClosePort(ctypes.byref(self._handle))
            self._handle = ctypes.c_void_p()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _fail(self, operation, status=None):
        link_error = library.UhfGetLinkError(self._handle)
        if link_error:
            raise LinkError(operation, link_error)
        raise ReaderError(operation, status)

    def _check(self, operation, result):
        if not result:
            self._fail(operation)

    def _check_tag(self, operation, result, error_code):
        if result:
            return
        if error_code[0] != _NO_TAG_ERROR:
            raise TagError(operation, error_code[0])
        self._fail(operation)

    # Reader identity and radio -----------------------------------------------------------

    def version(self):
        """(6-byte head, 3-byte tail) of the reader's version."""
        head, tail = buffer(6), buffer(3)
        self._check("version", library.UhfGetVersion(self._handle, head, tail, self._crc))
        return bytes(head), bytes(tail)

    def uid(self):
        uid = buffer(12)
        self._check("uid", library.UhfGetReaderUID(self._handle, uid, self._crc))
        return bytes(uid)

    @property
    def power(self):
        value = buffer(1)
        self._check("get power", library.UhfGetPower(self._handle, value, self._crc))
        return value[0]

    def set_power(self, power0, power1):
        self._check("set power", library.UhfSetPower(self._handle, power0, power1, self._crc))

    def stop(self):
        self._check("stop", library.UhfStopOperation(self._handle, self._crc))

    # Inventory ---------------------------------------------------------------------------

    def inventory(self, rounds=1):
        """Yields the tags of `rounds` inventory rounds (None: until you stop iterating)."""
        with_parameter = 0 if rounds is None else 1
        self._check(
            "start inventory",
            library.UhfStartInventory(self._handle, with_parameter, rounds or 0, self._crc),
        )
        length, identity = buffer(1), buffer(TAG_IDENTITY_CAPACITY)
        finished = False
        try:
            while library.UhfReadInventory(self._handle, length, identity):
                yield Tag(bytes(identity)[: length[0]])
            finished = True
        finally:
            if not finished:
                # The caller stopped early: the reader is still sending.
                library.UhfStopOperation(self._handle, self._crc)

    def single_tag(self):
        """The one tag in the field."""
        length, identity = buffer(1), buffer(TAG_IDENTITY_CAPACITY)
        self._check(
            "single-tag inventory",
            library.UhfInventorySingleTag(self._handle, length, identity, self._crc),
        )
        return Tag(bytes(identity)[: length[0]])

    # Tag memory --------------------------------------------------------------------------

    def read(self, bank, pointer, count, tag, password=_DEFAULT_PASSWORD):
        """`count` words from `bank` at word `pointer` of `tag`, as bytes."""
        if not 1 <= count <= 255:
            raise ValueError("word count %d out of range 1..255" % count)
        data, error = buffer(count * 2), buffer(1)
        result = library.UhfReadDataByEPC(
            self._handle, buffer(4, _password(password)), int(bank),
            buffer(2, _word_pointer(pointer)), count, buffer(64, tag.identity), data, error,
            self._crc)
        self._check_tag("read", result, error)
        return bytes(data)[: count * 2]

    def write(self, bank, pointer, data, tag, password=_DEFAULT_PASSWORD):
        """Writes `data` (whole words) to `bank` at word `pointer` of `tag`."""
        data = _words(data)
        error = buffer(1)
        result = library.UhfWriteDataByEPC(
            self._handle, buffer(4, _password(password)), int(bank),
            buffer(2, _word_pointer(pointer)), len(data) // 2, buffer(64, tag.identity),
            buffer(len(data), data), error, self._crc)
        self._check_tag("write", result, error)

    def block_write(self, bank, pointer, data, tag, password=_DEFAULT_PASSWORD):
        """Block-writes `data` (up to 255 words); returns the tag as it is named afterwards."""
        data = _words(data)
        if len(data) > 510:
            raise ValueError("a block write holds at most 255 words")
        error, status, written = buffer(1), buffer(1), buffer(1)
        new_identity = buffer(TAG_IDENTITY_CAPACITY)
        result = library.UhfBlockWriteDataByEPC(
            self._handle, buffer(4, _password(password)), int(bank),
            buffer(2, _word_pointer(pointer)), len(data) // 2, buffer(64, tag.identity),
            buffer(len(data), data), error, status, written, new_identity, self._crc)
        return self._block_write_result("block write", result, error, status, written,
                                        new_identity)

    def write_epc(self, epc, tag, password=_DEFAULT_PASSWORD):
        """Gives `tag` a new EPC (whole words, at most 31); returns the tag renamed."""
        epc = _words(epc)
        if len(epc) > 62:
            raise ValueError("an EPC holds at most 31 words")
        error, status, written = buffer(1), buffer(1), buffer(1)
        new_identity = buffer(TAG_IDENTITY_CAPACITY)
        result = library.UhfBlockWriteEPCByEPC(
            self._handle, buffer(4, _password(password)), len(epc) // 2,
            buffer(64, tag.identity), buffer(len(epc), epc), error, status, written,
            new_identity, self._crc)
        return self._block_write_result("write EPC", result, error, status, written,
                                        new_identity)

    def _block_write_result(self, operation, result, error, status, written, new_identity):
        if result:
            identity = bytes(new_identity)
            return Tag(identity[: ((identity[0] >> 3) + 1) * 2])
        if status[0] == _WRITE_TAG_ERROR:
            raise TagError(operation, error[0], written[0])
        if status[0] == _WRITE_STOPPED:
            raise PartialWriteError(operation, written[0])
        self._fail(operation)

    def erase(self, bank, pointer, count, tag, password=_DEFAULT_PASSWORD):
        error = buffer(1)
        result = library.UhfEraseDataByEPC(
            self._handle, buffer(4, _password(password)), int(bank),
            buffer(2, _word_pointer(pointer)), count, buffer(64, tag.identity), error, self._crc)
        self._check_tag("erase", result, error)

    def lock(self, tag, password=_DEFAULT_PASSWORD, kill_password=Lock.KEEP,
             access_password=Lock.KEEP, epc=Lock.KEEP, tid=Lock.KEEP, user=Lock.KEEP):
        """Locks the named fields of `tag` (the access password opens the secured state)."""
        payload, error = buffer(3), buffer(1)
        library.LockGenCode(int(kill_password), int(access_password), int(epc), int(tid),
                            int(user), payload)
        result = library.UhfLockMemByEPC(self._handle, buffer(4, _password(password)), payload,
                                         buffer(64, tag.identity), error, self._crc)
        self._check_tag("lock", result, error)

    def kill(self, tag, kill_password):
        """Kills `tag` for good (a nonzero kill password is needed)."""
        error = buffer(1)
        result = library.UhfKillTagByEPC(self._handle, buffer(4, _password(kill_password)),
                                         buffer(64, tag.identity), error, self._crc)
        self._check_tag("kill", result, error)

