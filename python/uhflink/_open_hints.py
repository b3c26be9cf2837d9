"""Why a locator opened nothing, in the same words as the uhf tool: the device node is looked
at (exists, kind, permissions, held by another program) without sending anything."""

import errno
import fcntl
import grp
import os
import stat
import termios

_SIM_OPTIONS = (
    "the virtual reader takes tags=N (0 to 10000), antennas=N (1 to 8), seed=N, paced, "
    "instant, fail and baud=N, separated by commas"
)
_UDEV_HINT = (
    "permission denied; install the udev rule contrib/udev/60-uhflink.rules (`sudo cp "
    "contrib/udev/60-uhflink.rules /etc/udev/rules.d/ && sudo udevadm control --reload-rules "
    "&& sudo udevadm trigger`, then plug the reader in again; see docs/cp2110.md)"
)
_NOT_HIDRAW = "not a hidraw node (a CP2110 reader shows as /dev/hidrawN)"
# TIOCGEXCL from <asm-generic/ioctls.h>: whether a terminal is held exclusively.
_TIOCGEXCL = 0x80045440


def _node(locator: str):
    """(path, is_hidraw) for a locator that names a device node, else None."""
    if locator.startswith("serial:"):
        return locator[7:], False
    if locator.startswith("cp2110:/"):
        return locator[7:], True
    if locator.startswith("/") or locator.startswith("./"):
        return locator, False
    return None


def _is_hidraw(path: str) -> bool:
    name = os.path.basename(path)
    return name.startswith("hidraw") and os.path.exists("/sys/class/hidraw/" + name)


def _busy(path: str) -> str:
    return "busy: another program holds it (`fuser %s` names it)" % path


def _explain_node(path: str, hidraw: bool) -> str:
    try:
        st = os.stat(path)
    except PermissionError:
        return "permission denied on the way to " + path
    except OSError:
        return ("not found: no such device (is the reader plugged in? `uhf list` shows the "
                "attached readers)")
    if not stat.S_ISCHR(st.st_mode):
        return _NOT_HIDRAW if hidraw else "not a serial port (not a character device)"
    if hidraw and not _is_hidraw(path):
        return _NOT_HIDRAW
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno in (errno.EACCES, errno.EPERM):
            if hidraw:
                return _UDEV_HINT
            try:
                group = grp.getgrgid(st.st_gid).gr_name
            except KeyError:
                group = str(st.st_gid)
            return ("permission denied; the port belongs to group %s: `sudo usermod -aG %s "
                    "$USER`, then log in again" % (group, group))
        if e.errno == errno.EBUSY:
            return "busy: another program holds it"
        return os.strerror(e.errno)
    try:
        if hidraw:
            return "the node opened, but not as a CP2110 bridge (is it another HID device?)"
        try:
            termios.tcgetattr(fd)
        except termios.error:
            return "not a serial port (the device is no terminal)"
        try:
            exclusive = fcntl.ioctl(fd, _TIOCGEXCL, b"\0\0\0\0")
            if int.from_bytes(exclusive, "little") != 0:
                return _busy(path)
        except OSError:
            pass
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return _busy(path)
        return "the port opened, but could not be set up as the reader's line"
    finally:
        os.close(fd)


def explain_open(locator: str) -> str:
    """The reason and the hint that follow "cannot open the reader; "."""
    if locator == "sim" or locator.startswith("sim:"):
        return _SIM_OPTIONS
    node = _node(locator)
    if node is not None:
        return _explain_node(*node)
    serial = locator[7:] if locator.startswith("cp2110:") else locator
    return ("no CP2110 reader with the serial string %s can be opened now: not attached, or "
            "held by another program (`uhf list` shows the readers that can be opened now; a "
            "CP2110 reader needs the udev rule to be opened without root, see docs/cp2110.md)"
            % serial)
