"""The package's own build backend: a pure-Python wheel from the standard library alone.

The binding is plain Python files, so a build needs no setuptools: `pip install ./python`
then works without network access, inside pip's isolated build environment as well.
"""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

NAME = "uhflink"
VERSION = "0.1.0"
SUMMARY = "UHF RFID readers of EPC Gen2 tags: Python binding of libuhflink (ctypes)"
HERE = os.path.dirname(os.path.abspath(__file__))
DIST_INFO = "%s-%s.dist-info" % (NAME, VERSION)


def _package_files():
    package = os.path.join(HERE, NAME)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            yield os.path.join(package, name), "%s/%s" % (NAME, name)


def _metadata() -> bytes:
    with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.8\n"
        "Description-Content-Type: text/markdown\n\n%s" % (NAME, VERSION, SUMMARY, readme)
    ).encode("utf-8")


def _wheel_info() -> bytes:
    return (
        "Wheel-Version: 1.0\nGenerator: uhflink build_backend\n"
        "Root-Is-Purelib: true\nTag: py3-none-any\n"
    ).encode("ascii")


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def _write_metadata(directory: str) -> str:
    target = os.path.join(directory, DIST_INFO)
    os.makedirs(target, exist_ok=True)
    with open(os.path.join(target, "METADATA"), "wb") as f:
        f.write(_metadata())
    with open(os.path.join(target, "WHEEL"), "wb") as f:
        f.write(_wheel_info())
    return DIST_INFO


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = "%s-%s-py3-none-any.whl" % (NAME, VERSION)
    entries = []
    for path, archive in _package_files():
        with open(path, "rb") as f:
            entries.append((archive, f.read()))
    entries.append(("%s/METADATA" % DIST_INFO, _metadata()))
    entries.append(("%s/WHEEL" % DIST_INFO, _wheel_info()))
    record = [_record_line(archive, data) for archive, data in entries]
    record.append("%s/RECORD,," % DIST_INFO)
    entries.append(("%s/RECORD" % DIST_INFO, ("\n".join(record) + "\n").encode("utf-8")))
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for archive, data in entries:
            wheel.writestr(archive, data)
    return name


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, VERSION)
    name = base + ".tar.gz"
    files = ["pyproject.toml", "README.md", "build_backend.py"]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        for relative in files:
            sdist.add(os.path.join(HERE, relative), arcname="%s/%s" % (base, relative))
        for path, archive in _package_files():
            sdist.add(path, arcname="%s/%s" % (base, archive))
        info = tarfile.TarInfo("%s/PKG-INFO" % base)
        data = _metadata()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
