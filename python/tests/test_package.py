"""The package as a user takes it: imported from a checkout with a built tree, and built into
a wheel with nothing but the standard library."""

import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILT = os.path.join(PYTHON_DIR, "..", "build", "default", "libuhflink.so.0")


def run_python(code: str, path: str, library_from_env=False) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if library_from_env or k != "UHFLINK_LIBRARY"}
    env["PYTHONPATH"] = path
    return subprocess.run(
        [sys.executable, "-c", code], env=env, cwd=tempfile.gettempdir(), capture_output=True,
        text=True, timeout=60,
    )


class PackageTest(unittest.TestCase):
    @unittest.skipUnless(os.path.exists(BUILT), "no build/default tree beside the package")
    def test_a_checkout_finds_the_library_it_built(self):
        done = run_python(
            "import uhflink, uhflink._binding as b; print(b.library._name); "
            "print(len(uhflink.Reader('sim').uid()))",
            PYTHON_DIR,
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        name, uid = done.stdout.split()
        self.assertEqual(os.path.realpath(name), os.path.realpath(BUILT))
        self.assertEqual(uid, "12")

    def test_the_wheel_builds_from_the_standard_library_alone(self):
        sys.path.insert(0, PYTHON_DIR)
        try:
            import build_backend
        finally:
            sys.path.remove(PYTHON_DIR)
        self.assertEqual(build_backend.get_requires_for_build_wheel(), [])
        with tempfile.TemporaryDirectory() as out:
            name = build_backend.build_wheel(out)
            self.assertEqual(name, "uhflink-0.1.0-py3-none-any.whl")
            wheel = os.path.join(out, name)
            with zipfile.ZipFile(wheel) as archive:
                names = set(archive.namelist())
                record = archive.read("uhflink-0.1.0.dist-info/RECORD").decode()
            self.assertIn("uhflink/__init__.py", names)
            self.assertIn("uhflink-0.1.0.dist-info/METADATA", names)
            for member in names - {"uhflink-0.1.0.dist-info/RECORD"}:
                self.assertIn(member + ",sha256=", record)
            # The wheel alone is an importable package.
            done = run_python(
                "import uhflink; print(len(uhflink.Reader('sim').uid()))", wheel, True
            )
            self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
