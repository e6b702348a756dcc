#!/usr/bin/env bash
# build_examples_installed.sh <build folder> <examples folder> <work folder>
# Installs the build into <work>/prefix and builds the examples against that
# tree only: with find_package(qv3adv64) and with pkg-config.  Then runs
# them with the installed configuration.
set -euo pipefail
BUILD=$1
EXAMPLES=$2
WORK=$3
PREFIX="$WORK/prefix"
SAMPLE=/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm

rm -rf "$WORK"
mkdir -p "$WORK"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(dirname "$(find "$PREFIX" -name 'libqv3adv64.so' | head -n 1)")

# What the tree holds.
for file in include/qv3msg.h include/qv3status.h share/qv3/tarn.ini share/qv3/quorra.pro \
            share/qv3/quorra.srv share/qv3/quorra.app share/qv3/qvbase3.dct \
            share/qv3/qvbase3.msg bin/qv3dict bin/qv3info bin/qv3dcomb; do
  [ -e "$PREFIX/$file" ] || { echo "missing from the installed tree: $file"; exit 1; }
done
[ -e "$LIBDIR/pkgconfig/qv3adv64.pc" ] || { echo "no qv3adv64.pc"; exit 1; }
[ -e "$LIBDIR/cmake/qv3adv64/qv3adv64Config.cmake" ] || { echo "no CMake package"; exit 1; }
soname=$(readelf -d "$LIBDIR/libqv3adv64.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libqv3adv64.so.5" ] || { echo "soname '$soname'"; exit 1; }
[ -e "$LIBDIR/$soname" ] || { echo "no $soname"; exit 1; }

# The examples through the CMake package: the prefix is all they know.
cmake -S "$EXAMPLES" -B "$WORK/with-cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/with-cmake" >/dev/null
# And through pkg-config.
mkdir -p "$WORK/with-pkg-config"
PKG_CONFIG_PATH="$LIBDIR/pkgconfig" cc -o "$WORK/with-pkg-config/quickstart" \
  "$EXAMPLES/quickstart.c" $(PKG_CONFIG_PATH="$LIBDIR/pkgconfig" pkg-config --cflags --libs qv3adv64)

export TARN_INI="$PREFIX/share/qv3/tarn.ini"
mkdir -p "$WORK/run"
cd "$WORK/run"
LD_LIBRARY_PATH="$LIBDIR" "$WORK/with-pkg-config/quickstart"
"$WORK/with-cmake/quickstart"
"$WORK/with-cmake/file_round_trip" "$SAMPLE" "$WORK/run"
