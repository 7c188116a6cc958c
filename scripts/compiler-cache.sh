# Sourced by the scripts that configure a build: when ccache is installed,
# tarnix_cache_args holds the CMake options that compile through it, and
# ccache is set up to share compiled objects between clones of the project.
#
# The cache is ccache's own (its configuration's cache_dir, by default
# ~/.cache/ccache): it outlives the clone, so a later run on the machine, in
# this clone or a fresh one, compiles only what changed. Paths inside the
# clone count relative to it (base_dir) and the build folder's path is left
# out of the hash (hash_dir): a clone in another folder hits what an earlier
# one compiled. Its objects' debug information then names the folder they
# were first compiled in.
tarnix_cache_args=()
if command -v ccache >/dev/null 2>&1; then
  tarnix_cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi
