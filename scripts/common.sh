# Shared settings for the build scripts; sourced, not run.
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# Let ccache share results between build directories of the same tree.
export CCACHE_NOHASHDIR=true
export CCACHE_BASEDIR="$repo_root"

configure_and_build() {
    local build_dir=$1; shift
    cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build_dir" -j "$jobs"
}
