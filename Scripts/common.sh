# Shared by the build scripts: the checkout's root and a ccache set up so that a fresh clone at
# another path is served by the same warm cache.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
# QNV_JOBS caps the parallel jobs on a machine shared with other work.
jobs=${QNV_JOBS:-$(nproc 2>/dev/null || echo 2)}

# configure BUILD_DIR [cmake args...]
configure() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DQNV_WERROR=ON "$@" >/dev/null
}
