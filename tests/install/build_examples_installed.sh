#!/usr/bin/env bash
# build_examples_installed.sh <build folder> <source folder> <work folder>
# Installs the build into <work>/prefix and uses that tree alone, as a new
# user does: every program is there and starts from it (the utilities find
# their codec libraries through their run path), the examples build with
# find_package(qv3adv64) and with pkg-config and run with the installed
# configuration, and the library loads with dlopen() from C and from Python's
# ctypes; and every program used wrongly (bad_use_installed.sh) fails with
# a line that names the file and the reason, and destroys no output.
# Prints "installed tree: all checks passed" at the end.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$2" && pwd)
WORK=$3
PREFIX="$WORK/prefix"
SAMPLE=/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm
EXAMPLES="$SOURCE/examples"

fail() {
  echo "installed tree: $*"
  exit 1
}

rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(dirname "$(find "$PREFIX" -name 'libqv3adv64.so' | head -n 1)")

# What the tree holds.
PROGRAMS="qv3dict qv3info qv3dcomb qv3icomb cfgsource qv3list qv3file qv3valid qv3comp qv3conv qv3echo"
for file in include/qv3msg.h include/qv3status.h include/qv3settings.h share/qv3/tarn.ini \
            share/qv3/quorra.pro share/qv3/quorra.srv share/qv3/quorra.app share/qv3/qvbase3.dct \
            share/qv3/qvbase3.msg share/qv3/default.pfl; do
  [ -e "$PREFIX/$file" ] || fail "missing: $file"
done
for program in $PROGRAMS; do
  [ -x "$PREFIX/bin/$program" ] || fail "missing: bin/$program"
done
for library in libpicx20.so libasj2k.so; do
  [ -e "$LIBDIR/$library" ] || fail "missing: $library beside libqv3adv64.so"
done
[ -e "$LIBDIR/pkgconfig/qv3adv64.pc" ] || fail "no qv3adv64.pc"
[ -e "$LIBDIR/cmake/qv3adv64/qv3adv64Config.cmake" ] || fail "no CMake package"
soname=$(readelf -d "$LIBDIR/libqv3adv64.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = "libqv3adv64.so.5" ] || fail "soname '$soname'"
[ -e "$LIBDIR/$soname" ] || fail "no $soname"
# No run path of what was installed names the build tree.
for file in "$PREFIX"/bin/* "$LIBDIR"/*.so; do
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -qF "$BUILD"; then
    fail "$file has a run path into the build folder"
  fi
done

export TARN_INI="$PREFIX/share/qv3/tarn.ini"
RUN="$WORK/run"
mkdir -p "$RUN"
cd "$RUN"

# Every program answers --version with exit status 0; the utilities start
# the library from the installed tree (its codec libraries included).
for program in $PROGRAMS; do
  "$PREFIX/bin/$program" --version >"$WORK/version.out" 2>&1 ||
    fail "$program --version: exit status $? ($(head -c 300 "$WORK/version.out"))"
done
"$PREFIX/bin/qv3list" "$SAMPLE" >"$WORK/qv3list.out" 2>&1 ||
  fail "qv3list: exit status $? ($(head -c 600 "$WORK/qv3list.out"))"
grep -qF "File being listed: $SAMPLE." "$WORK/qv3list.out" || fail "qv3list listed nothing"
"$PREFIX/bin/qv3file" STANDARD_CT C_STORE_RQ 1 -m >"$WORK/qv3file.out" 2>&1 ||
  fail "qv3file: exit status $? ($(head -c 600 "$WORK/qv3file.out"))"
"$PREFIX/bin/qv3valid" file.001 -s STANDARD_CT -c C_STORE_RQ -e >"$WORK/qv3valid.out" 2>&1 ||
  fail "qv3valid: exit status $? ($(head -c 600 "$WORK/qv3valid.out"))"

# Every program used wrongly: a failure status, a line that names the file
# and the reason, and no output destroyed or left half-written.
bash "$SOURCE/tests/install/bad_use_installed.sh" "$PREFIX" "$WORK/bad-use" >"$WORK/bad-use.out" 2>&1 ||
  fail "bad use: $(grep -F 'bad use:' "$WORK/bad-use.out" | head -c 3000)"

# The examples through the CMake package: the prefix is all they know.
cmake -S "$EXAMPLES" -B "$WORK/with-cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/with-cmake" >/dev/null
# And through pkg-config.
mkdir -p "$WORK/with-pkg-config"
PKG_CONFIG_PATH="$LIBDIR/pkgconfig" cc -o "$WORK/with-pkg-config/quickstart" \
  "$EXAMPLES/quickstart.c" $(PKG_CONFIG_PATH="$LIBDIR/pkgconfig" pkg-config --cflags --libs qv3adv64)
loaded=$(ldd "$WORK/with-cmake/quickstart")
grep -qF "$LIBDIR/libqv3adv64.so" <<<"$loaded" ||
  fail "the CMake-built example does not load the installed library: $loaded"
LD_LIBRARY_PATH="$LIBDIR" "$WORK/with-pkg-config/quickstart"
"$WORK/with-cmake/quickstart"
"$WORK/with-cmake/file_round_trip" "$SAMPLE" "$RUN"

# The library loaded with dlopen, from C (a program that does not link it)
# and from Python.
cc -o "$WORK/dlopen_probe" "$SOURCE/tests/install/dlopen_probe.c" -ldl -lpthread
"$WORK/dlopen_probe" "$LIBDIR/libqv3adv64.so"
/usr/bin/python3 "$SOURCE/tests/install/dlopen_probe.py" "$LIBDIR/libqv3adv64.so"
echo "installed tree: all checks passed"
