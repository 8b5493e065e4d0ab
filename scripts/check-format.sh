#!/usr/bin/env bash
# Fails when a C++ line changed since the style file came in is not formatted as .clang-format
# says; lines older than that keep the form they were written in, so no change ever has to
# reformat a file it only touches. Pass a commit to check from there instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$repo_root"

# The last commit before the style file: everything after it is checked.
since=${1:-f457d03}

if ! git rev-parse --verify --quiet "$since^{commit}" >/dev/null; then
    echo "check-format: commit $since is not in this clone (a shallow one?); nothing checked"
    exit 0
fi

# Committed and uncommitted changes alike; files deleted since are left out by git itself.
report=$(git clang-format --binary "$(command -v clang-format)" --diff --extensions cpp,h,c "$since" -- . 2>&1 || true)

if grep -q '^diff --git' <<<"$report"; then
    echo "$report"
    echo "check-format: the lines above are not formatted as .clang-format says;"
    echo "              'git clang-format $since' formats them"
    exit 1
fi

echo "check-format: every line changed since $since is formatted"
