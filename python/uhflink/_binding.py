"""Loading the shared library and declaring the C prototypes used by this package."""

import ctypes
import ctypes.util
import os
from ctypes import POINTER, c_char_p, c_int, c_ubyte, c_void_p

_LIBRARY_ENV = "UHFLINK_LIBRARY"


def _load():
    # An explicit path wins, so tests and uninstalled builds pick the library they mean.
    path = os.environ.get(_LIBRARY_ENV) or ctypes.util.find_library("uhflink")
    if not path:
        for candidate in ("libuhflink.so.0", "libuhflink.so"):
            try:
                return ctypes.CDLL(candidate)
            except OSError:
                pass
        raise OSError(
            "libuhflink not found: install it or set %s to the path of libuhflink.so" % _LIBRARY_ENV
        )
    return ctypes.CDLL(path)


library = _load()

_u8p = POINTER(c_ubyte)
_handlep = POINTER(c_void_p)

# name: (result type, argument types)
_PROTOTYPES = {
    "UhfGetLibraryVersion": (c_char_p, []),
    "UhfOpenDevice": (c_int, [_handlep, c_char_p, c_int]),
    "UhfClosePort": (c_int, [_handlep]),
    "UhfGetLinkError": (c_int, [c_void_p]),
    "UhfGetVersion": (c_int, [c_void_p, _u8p, _u8p, c_int]),
    "UhfGetReaderUID": (c_int, [c_void_p, _u8p, c_int]),
    "UhfGetPower": (c_int, [c_void_p, _u8p, c_int]),
    "UhfSetPower": (c_int, [c_void_p, c_int, c_int, c_int]),
    "UhfStopOperation": (c_int, [c_void_p, c_int]),
    "UhfStartInventory": (c_int, [c_void_p, c_int, c_int, c_int]),
    "UhfReadInventory": (c_int, [c_void_p, _u8p, _u8p]),
    "UhfInventorySingleTag": (c_int, [c_void_p, _u8p, _u8p, c_int]),
    "UhfReadDataByEPC": (c_int, [c_void_p, _u8p, c_int, _u8p, c_int, _u8p, _u8p, _u8p, c_int]),
    "UhfWriteDataByEPC": (c_int, [c_void_p, _u8p, c_int, _u8p, c_int, _u8p, _u8p, _u8p, c_int]),
    "UhfBlockWriteDataByEPC": (
        c_int,
        [c_void_p, _u8p, c_int, _u8p, c_int, _u8p, _u8p, _u8p, _u8p, _u8p, _u8p, c_int],
    ),
    "UhfBlockWriteEPCByEPC": (
        c_int,
        [c_void_p, _u8p, c_int, _u8p, _u8p, _u8p, _u8p, _u8p, _u8p, c_int],
    ),
    "UhfEraseDataByEPC": (c_int, [c_void_p, _u8p, c_int, _u8p, c_int, _u8p, _u8p, c_int]),
    "LockGenCode": (_u8p, [c_int, c_int, c_int, c_int, c_int, _u8p]),
    "UhfLockMemByEPC": (c_int, [c_void_p, _u8p, _u8p, _u8p, _u8p, c_int]),
    "UhfKillTagByEPC": (c_int, [c_void_p, _u8p, _u8p, _u8p, c_int]),
}

for _name, (_result, _arguments) in _PROTOTYPES.items():
    _function = getattr(library, _name)
    _function.restype = _result
    _function.argtypes = _arguments


def library_version():
    """The version of the loaded C library, as "major.minor.patch"."""
    return library.UhfGetLibraryVersion().decode("ascii")


def buffer(size, content=b""):
    """A ctypes byte buffer of `size` bytes holding `content` at its head."""
    array = (c_ubyte * max(size, 1))()
    for index, value in enumerate(content[:size]):
        array[index] = value
    return array


# Every TagIdentity buffer the library writes holds 64 bytes.
TAG_IDENTITY_CAPACITY = 64
