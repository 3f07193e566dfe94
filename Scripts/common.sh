# Shared by the build scripts: the checkout's root and a ccache set up so that a fresh clone at
# another path is served by the same warm cache.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# The test programs' shared precompiled header (cmake/QNVTestProgram.cmake) names the tree it was
# built in: its users hash the checksum file beside it, which holds no path, in its place.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime,pch_defines}
export CCACHE_PCH_EXTSUM=${CCACHE_PCH_EXTSUM:-true}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
# A miss runs the compiler once: the dependency file it writes (-MD, which the Ninja builds pass)
# names the headers, so ccache does not preprocess every missed source first to hash it (about 7 %
# of the CPU time of a build on an empty cache). Hits come from the direct lookup, as before.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
# QNV_JOBS caps the parallel jobs on a machine shared with other work.
jobs=${QNV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# cold_start TREE...: what a new machine sees. ccache gets an empty directory of its own for the
# rest of the script (removed at its end) and the named build trees are removed first.
cold_start() {
  local cache
  cache=$(mktemp -d "${TMPDIR:-/tmp}/qnv-ccache.XXXXXX")
  export CCACHE_DIR=$cache
  trap 'rm -rf "$CCACHE_DIR"' EXIT
  local tree
  for tree in "$@"; do
    rm -rf "${root:?}/$tree"
  done
  echo "== cold start: empty compiler cache ($CCACHE_DIR), trees $* removed"
}

# configure BUILD_DIR [cmake args...]
configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DQNV_WERROR=ON "$@" >/dev/null
}
