#!/usr/bin/env bash
# The library as a game gets it, checked from outside the tree.
#
#   check_package.sh games|packages SOURCE_DIR BUILD_DIR C_COMPILER LIBDIR INCLUDEDIR VERSION_TEXT
#                    VERSION_NODE CONFIG
#
# games: installs BUILD_DIR into a temporary prefix, checks the installed files (exactly the
#   library, its two links, the headers of Include/ unchanged, the CMake package and the pkg-config
#   file; the SONAME; only QNV_ functions exported, in VERSION_NODE; each header compiles alone
#   against the prefix), then builds README's usage program twice in scratch directories, with
#   find_package(QNVSDK) and with pkg-config, each seeing nothing but the prefix, and runs both
#   against a backend emulator of their own (Demo/run_against_emulator.sh): each must log in and
#   report VERSION_TEXT.
# packages: makes the .tar.gz and the .deb with CPack and checks each the same way: its files,
#   the SONAME, the exports; the .deb's control file names its run-time dependencies.
#
# Everything happens in a temporary directory of its own (removed on every way out), so the two
# checks and the other tests run in parallel.
set -euo pipefail

[ $# -eq 9 ] || { echo "usage: $0 games|packages SOURCE_DIR BUILD_DIR C_COMPILER LIBDIR INCLUDEDIR VERSION_TEXT VERSION_NODE CONFIG" >&2; exit 2; }
mode=$1 src=$2 build=$3 cc=$4 libdir=$5 includedir=$6 version_text=$7 version_node=$8 config=$9
release=${version_text%-*}
major=${release%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/qnv-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
case "$work/" in
  "$src"/*) echo "the scratch directory $work lies inside the tree: set TMPDIR elsewhere" >&2; exit 1 ;;
esac

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# What an install holds, relative to its prefix, sorted.
expected_files() {
  {
    printf '%s\n' "$libdir/libqnvsdk.so" "$libdir/libqnvsdk.so.$major" "$libdir/libqnvsdk.so.$release" \
      "$libdir/cmake/QNVSDK/QNVSDKConfig.cmake" "$libdir/cmake/QNVSDK/QNVSDKConfigVersion.cmake" \
      "$libdir/cmake/QNVSDK/QNVSDKTargets.cmake" "$libdir/cmake/QNVSDK/QNVSDKTargets-$config.cmake" \
      "$libdir/pkgconfig/qnvsdk.pc"
    local header
    for header in "$src"/Include/*.h; do
      echo "$includedir/qnvsdk/${header##*/}"
    done
  } | LC_ALL=C sort
}

# check_install PREFIX WHAT: the files of an install and the library's shape.
check_install() {
  local prefix=$1 what=$2
  local actual
  actual=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
  if [ "$actual" != "$(expected_files)" ]; then
    diff <(expected_files) <(echo "$actual") >&2 || true
    fail "$what: the installed files differ from the expected ones (- expected, + installed)"
  fi
  local header
  for header in "$src"/Include/*.h; do
    cmp -s "$header" "$prefix/$includedir/qnvsdk/${header##*/}" || fail "$what: ${header##*/} differs from Include/"
  done
  [ "$(readlink "$prefix/$libdir/libqnvsdk.so")" = "libqnvsdk.so.$major" ] || fail "$what: libqnvsdk.so does not name libqnvsdk.so.$major"
  [ "$(readlink "$prefix/$libdir/libqnvsdk.so.$major")" = "libqnvsdk.so.$release" ] ||
    fail "$what: libqnvsdk.so.$major does not name libqnvsdk.so.$release"
  local library=$prefix/$libdir/libqnvsdk.so.$release
  cmake -DLIBRARY="$library" -DVERSION_NODE="$version_node" -DSONAME="libqnvsdk.so.$major" \
    -P "$src/cmake/CheckExports.cmake" >/dev/null ||
    fail "$what: the library's SONAME is not libqnvsdk.so.$major, or it exports more than QNV_ functions in $version_node"
  # The library looks for its dependencies where the system keeps them, never in a build tree; the
  # package files and headers name no place of the tree they were built in.
  if readelf -d "$library" | grep -E '\((RPATH|RUNPATH)\)'; then
    fail "$what: the library carries a run path"
  fi
  if grep -rlF -e "$src" -e "$build" "$prefix/$includedir" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"; then
    fail "$what: the files above name the source or build tree"
  fi
  echo "$what: $(echo "$actual" | wc -l) files as expected, SONAME libqnvsdk.so.$major, exports in $version_node"
}

check_games() {
  local prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
  check_install "$prefix" "cmake --install"

  # Each header alone, as a game's strict C99 compiler sees it through the prefix only: a header
  # that reaches one outside the install fails here.
  local header
  for header in "$prefix/$includedir"/qnvsdk/*.h; do
    if [ "${header##*/}" = qnv_result_codes.h ]; then
      # The list of result codes, which the including header expands into an enumeration.
      printf '#define QNV_RESULT(Name, Value) Name = Value,\nenum ECodes {\nCodesBegin = -1,\n#include <qnvsdk/%s>\n};\n' \
        "${header##*/}" > "$work/header.c"
    else
      printf '#include <qnvsdk/%s>\n' "${header##*/}" > "$work/header.c"
    fi
    echo 'int main(void) { return 0; }' >> "$work/header.c"
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -fsyntax-only -I "$prefix/$includedir" "$work/header.c" ||
      fail "${header##*/} does not compile alone against the prefix"
  done

  # README's usage program: the first C block of its section "Using the library in a game".
  mkdir -p "$work/game"
  awk '/^## /{ inside = ($0 == "## Using the library in a game") } inside && /^```c$/ { block = 1; next }
       block && /^```$/ { exit } block { print }' "$src/README.md" > "$work/game/game.c"
  [ -s "$work/game/game.c" ] || fail "README.md holds no C program in its section \"Using the library in a game\""

  # With find_package: the package found in the prefix and nowhere else.
  cp "$src/Tools/PackageConsumer/CMakeLists.txt" "$work/game/"
  cmake -S "$work/game" -B "$work/cmake-build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DGAME_SOURCE="$work/game/game.c" > "$work/cmake-configure.txt" ||
    { cat "$work/cmake-configure.txt"; fail "the game's CMake build does not configure"; }
  grep -qxF -- "-- QNVSDK $release from $prefix/$libdir/cmake/QNVSDK" "$work/cmake-configure.txt" ||
    { cat "$work/cmake-configure.txt"; fail "find_package did not find QNVSDK $release in the prefix"; }
  cmake --build "$work/cmake-build" > "$work/game-build.txt" || { tail -20 "$work/game-build.txt"; fail "the game does not build with find_package"; }

  # With pkg-config, which sees the prefix's directory alone.
  export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig PKG_CONFIG_PATH=
  [ "$(pkg-config --modversion qnvsdk)" = "$release" ] || fail "pkg-config reports another version than $release"
  local libs
  libs=$(pkg-config --libs qnvsdk)
  [ "$(echo "$libs" | tr ' ' '\n' | grep -- '^-l')" = "-lqnvsdk" ] || fail "pkg-config --libs names more than -lqnvsdk: $libs"
  # shellcheck disable=SC2046  # pkg-config's words are the flags
  "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$work/game/game.c" -o "$work/pkg-config-game" \
    $(pkg-config --cflags --libs qnvsdk) -Wl,-rpath,"$prefix/$libdir" || fail "the game does not build with pkg-config"

  # Neither build reaches into the tree: no path of it in the CMake build's files, and both games
  # load the library from the prefix.
  if grep -rlF "$src" "$work/cmake-build"; then
    fail "the game's CMake build names the tree in the files above"
  fi
  local game loaded
  for game in "$work/cmake-build/game" "$work/pkg-config-game"; do
    # Read whole before the match: grep -q leaves at the first match, and the loader's later lines
    # would then end ldd with SIGPIPE, which pipefail reports as a failure.
    loaded=$(ldd "$game")
    grep -qF "libqnvsdk.so.$major => $prefix/$libdir/libqnvsdk.so.$major " <<<"$loaded" ||
      { echo "$loaded"; fail "${game##*/} does not load the library from the prefix"; }
  done

  "$src/Demo/run_against_emulator.sh" "$work/cmake-build/game" "$work/pkg-config-game" > "$work/games.txt" 2>&1 ||
    { cat "$work/games.txt"; fail "a game did not log in against the emulator"; }
  cat "$work/games.txt"
  [ "$(grep -cxF "library $version_text" "$work/games.txt")" = 2 ] || fail "a game did not report the library's version $version_text"
  [ "$(grep -cxF "login: QNV_Success" "$work/games.txt")" = 2 ] || fail "a game did not report its login"
}

check_packages() {
  cpack -G "TGZ;DEB" --config "$build/CPackConfig.cmake" -B "$work/packages" > "$work/cpack.txt" 2>&1 ||
    { cat "$work/cpack.txt"; fail "cpack failed"; }
  local tgz=$work/packages/qnvsdk-$release-Linux.tar.gz
  local debs=("$work/packages/qnvsdk_${release}_"*.deb)
  [ -f "$tgz" ] || { ls "$work/packages"; fail "cpack made no qnvsdk-$release-Linux.tar.gz"; }
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { ls "$work/packages"; fail "cpack made no qnvsdk_${release}_*.deb"; }

  mkdir -p "$work/tgz"
  tar -xzf "$tgz" -C "$work/tgz"
  check_install "$work/tgz/qnvsdk-$release-Linux" "the .tar.gz"

  local deb=${debs[0]}
  [ "$(dpkg-deb -f "$deb" Package)" = qnvsdk ] || fail "the .deb's package is not named qnvsdk"
  [ "$(dpkg-deb -f "$deb" Version)" = "$release" ] || fail "the .deb's version is not $release"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "the .deb depends on: $depends"
  dpkg -x "$deb" "$work/root"
  [ "$(ls -A "$work/root")" = usr ] || fail "the .deb installs outside /usr: $(ls -A "$work/root")"
  check_install "$work/root/usr" "the .deb"
  # Each of libcurl, libwebsockets and OpenSSL that the library links is a dependency of the package.
  local needed library
  needed=$(readelf -d "$work/root/usr/$libdir/libqnvsdk.so.$release" | sed -n 's/.*(NEEDED).*\[\(lib[a-z]*\).*/\1/p')
  echo "$needed" | grep -qx libcurl || fail "the library does not link libcurl"
  for library in libcurl libwebsockets libssl; do
    if echo "$needed" | grep -qx "$library"; then
      echo "$depends" | grep -qE "(^|, )$library[^ ,]*( |,|$)" || fail "the .deb's Depends names no $library package"
    fi
  done
}

case $mode in
  games) check_games ;;
  packages) check_packages ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
echo "checked: $mode"
