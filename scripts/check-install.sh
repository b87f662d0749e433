#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it as an application would: checks the installed
# files (sonames and their links, nothing of the static dependencies in the headers or the package files),
# then builds the consumer in tests/install twice, with find_package(Kavo) and with pkg-config, and runs
# both builds headless: the sample lists both libraries' platforms, loading them by file name, and a
# second program draws a frame through the OpenGL library and checks pixels read back from it.
#
#   scripts/check-install.sh [build directory, default build]
set -euo pipefail
KAVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$KAVO_ROOT/build}" && pwd)
CONSUMER="$KAVO_ROOT/tests/install"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"

fail() {
  echo "check-install: $*" >&2
  exit 1
}

cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(dirname "$(find "$PREFIX" -name kavo-opengl.pc -printf '%h')")
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
VERSION=$(pkg-config --modversion kavo-opengl)
[ "$(pkg-config --modversion kavo-vulkan)" = "$VERSION" ] || fail "the two pkg-config files give different versions"

# Each library: libX.so -> libX.so.MAJOR (its soname) -> libX.so.VERSION, with no run path (that of the
# build tree would outlive it) and no shared glslang or SPIRV-Cross behind it.
for library in KavoOpenGL KavoVulkan; do
  soname="lib$library.so.${VERSION%%.*}"
  [ "$(readlink "$LIBDIR/lib$library.so")" = "$soname" ] || fail "lib$library.so does not link to $soname"
  [ "$(readlink "$LIBDIR/$soname")" = "lib$library.so.$VERSION" ] || fail "$soname does not link to lib$library.so.$VERSION"
  dynamic=$(readelf -d "$LIBDIR/lib$library.so.$VERSION")
  grep -q "Library soname: \[$soname\]" <<<"$dynamic" || fail "lib$library.so.$VERSION does not carry the soname $soname"
  ! grep -Eq 'RPATH|RUNPATH' <<<"$dynamic" || fail "lib$library.so.$VERSION keeps a run path"
  ! grep -Eiq 'NEEDED.*(glslang|spirv)' <<<"$dynamic" || fail "lib$library.so.$VERSION needs a shared glslang or SPIRV-Cross"
done

# The headers include one another and the C library's stddef.h and stdint.h, nothing else.
INCLUDEDIR=$(pkg-config --variable=includedir kavo-opengl)
while read -r header included; do
  [ -f "$INCLUDEDIR/$included" ] || [ "$included" = stddef.h ] || [ "$included" = stdint.h ] ||
    fail "$header includes $included"
done < <(cd "$INCLUDEDIR" && grep -H '^[[:space:]]*#[[:space:]]*include' -- * |
         sed -E 's/^([^:]*):.*include[[:space:]]*[<"]([^>"]*)[>"].*/\1 \2/')
# The package files name no dependency: linking a Kavo library brings the headers and nothing more.
! grep -EiR 'glslang|spirv|vulkan::|vulkan/|^Requires' "$LIBDIR/cmake/Kavo" "$LIBDIR/pkgconfig"/kavo-*.pc ||
  fail "the package files above name a dependency"
[ -z "$(find "$PREFIX" -name '*.a')" ] || fail "static archives were installed"

STRICT_C=(-std=c99 -Wall -Wextra -Wpedantic -Werror)

echo "== consumer built with find_package(Kavo)"
cmake -S "$CONSUMER" -B "$WORK/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DKAVO_REQUIRED_VERSION="$VERSION" -DCMAKE_C_FLAGS="${STRICT_C[*]}" >/dev/null
cmake --build "$WORK/cmake-consumer" >/dev/null
env -u DISPLAY "$WORK/cmake-consumer/kavo_list_platforms"
env -u DISPLAY "$WORK/cmake-consumer/kavo_draw_frame"

echo "== consumer built with pkg-config"
mkdir "$WORK/pkg-config-consumer"
# dlopen looks in the program's run path, as it does for the CMake build.
RUN_PATH="-Wl,-rpath,$(pkg-config --variable=libdir kavo-opengl)"
# shellcheck disable=SC2046 # pkg-config's flags are words
"${CC:-cc}" "${STRICT_C[@]}" $(pkg-config --cflags kavo-opengl kavo-vulkan) "$RUN_PATH" \
  -DKAVO_OPENGL_LIBRARY="\"libKavoOpenGL.so.${VERSION%%.*}\"" -DKAVO_VULKAN_LIBRARY="\"libKavoVulkan.so.${VERSION%%.*}\"" \
  -o "$WORK/pkg-config-consumer/kavo_list_platforms" "$KAVO_ROOT/samples/list_platforms.c" -ldl
# shellcheck disable=SC2046
"${CC:-cc}" "${STRICT_C[@]}" $(pkg-config --cflags kavo-opengl) "$RUN_PATH" \
  -o "$WORK/pkg-config-consumer/kavo_draw_frame" "$CONSUMER/draw_frame.c" $(pkg-config --libs kavo-opengl)
env -u DISPLAY "$WORK/pkg-config-consumer/kavo_list_platforms"
env -u DISPLAY "$WORK/pkg-config-consumer/kavo_draw_frame"
echo "== the installed package works both ways"
