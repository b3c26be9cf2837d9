#!/bin/sh
# Installs the built project into a fresh prefix, then builds and runs the consumer programs
# against it twice: through find_package and through pkg-config.
set -eu
build_dir=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libuhflink.so' | head -n 1)")

echo "== find_package"
cmake -S "$source_dir/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  >/dev/null
cmake --build "$work/cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer_c"
LD_LIBRARY_PATH=$libdir "$work/cmake/consumer_cpp"

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
mkdir -p "$work/pc"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/pc/consumer_c" "$source_dir/consumer/main.c" \
  $(pkg-config --cflags --libs uhflink)
# shellcheck disable=SC2046
c++ -std=c++20 -Wall -Werror -o "$work/pc/consumer_cpp" "$source_dir/consumer/main.cpp" \
  $(pkg-config --cflags --libs uhflink)
LD_LIBRARY_PATH=$libdir "$work/pc/consumer_c"
LD_LIBRARY_PATH=$libdir "$work/pc/consumer_cpp"
# Below C++20 the C++ header says what it needs, instead of failing deep inside.
# shellcheck disable=SC2046
if c++ -std=c++17 -fsyntax-only "$source_dir/consumer/main.cpp" $(pkg-config --cflags uhflink) \
  2>"$work/pc/cxx17.log"; then
  echo "uhflink.hpp compiled as C++17"; exit 1
fi
grep -q "uhflink.hpp needs C++20" "$work/pc/cxx17.log" || { cat "$work/pc/cxx17.log"; exit 1; }
# A C program on the static library: what pkg-config --static adds must be enough.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/pc/consumer_c_static" "$source_dir/consumer/main.c" \
  $(pkg-config --cflags uhflink) "$libdir/libuhflink.a" \
  $(pkg-config --static --libs uhflink | sed 's/-luhflink\b//')
"$work/pc/consumer_c_static"

echo "== installed tools"
for tool in uhf uhf-sim; do
  test -x "$work/prefix/bin/$tool" || { echo "missing $tool"; exit 1; }
done
LD_LIBRARY_PATH=$libdir "$work/prefix/bin/uhf" -d sim info >/dev/null
