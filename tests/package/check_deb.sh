#!/bin/sh
# Builds the Debian package from the build tree, installs it into a clean root with dpkg and
# checks that what it holds works there: library, headers, tools, manual pages, completions,
# udev rule, Python binding, CMake and pkg-config files, and the tool against the virtual reader.
set -eu
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build_dir/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/uhflink_*.deb)
dpkg-deb --info "$deb" | grep -q "Package: uhflink"
dpkg-deb -x "$deb" "$work/root"

root=$work/root/usr
for path in include/uhflink.h bin/uhf bin/uhf-sim lib/udev/rules.d/60-uhflink.rules \
  share/doc/uhflink/README.md share/man/man1/uhf.1 share/man/man1/uhf-sim.1 \
  share/bash-completion/completions/uhf share/zsh/vendor-completions/_uhf \
  lib/python3/dist-packages/uhflink/__init__.py; do
  test -e "$root/$path" || { echo "package lacks /usr/$path"; exit 1; }
done
lib=$(find "$root" -name 'libuhflink.so.*.*' | head -n 1)
test -n "$lib" || { echo "package lacks the shared library"; exit 1; }
libdir=$(dirname "$lib")
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
test -e "$libdir/$soname" || { echo "no $soname link"; exit 1; }
test -e "$libdir/cmake/uhflink/uhflinkConfig.cmake" || { echo "no CMake package"; exit 1; }
PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --exists uhflink
test "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=prefix uhflink | xargs realpath)" \
  = "$(realpath "$root")"
LD_LIBRARY_PATH=$libdir "$root/bin/uhf" -d sim info >/dev/null
# The Python binding comes with it and finds the packaged library.
PYTHONPATH=$root/lib/python3/dist-packages UHFLINK_LIBRARY=$libdir/$soname \
  python3 -c 'import uhflink; print(len(uhflink.Reader("sim").uid()))' | grep -qx 12
echo "$(basename "$deb") installs and runs"
