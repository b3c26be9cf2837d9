"""uhflink: UHF RFID readers of EPC Gen2 tags, from Python.

A thin binding over the C library with ctypes: no compiler needed. Open a reader by the
same locators as the C API ("sim" for the virtual reader, "serial:/dev/ttyUSB0", a CP2110
serial string) and use it as a context manager::

    import uhflink
    with uhflink.Reader("sim") as reader:
        for tag in reader.inventory(rounds=1):
            print(tag.epc_hex)
        tid = reader.read(uhflink.Bank.TID, 0, 6, tag=tag)

Every failure raises a subclass of UhfError: LinkError (no reply, CRC, device gone),
ReaderError (the reader refused the request) or TagError (the tag's Gen2 error code).
"""

from ._binding import library, library_version
from .errors import LinkError, PartialWriteError, ReaderError, TagError, UhfError
from .reader import Bank, Lock, Reader, Tag

__all__ = [
    "Bank",
    "LinkError",
    "Lock",
    "PartialWriteError",
    "Reader",
    "ReaderError",
    "Tag",
    "TagError",
    "UhfError",
    "library",
    "library_version",
]
