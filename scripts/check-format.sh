#!/usr/bin/env bash
# Fails when a C++ line changed since the style file came in is not formatted as .clang-format
# says; lines older than that keep the form they were written in, so no change ever has to
# reformat a file it only touches. JUCE indents a preprocessor line inside a block to the code
# around it, which clang-format cannot express: a difference in that alone is let through.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format those lines in the working tree
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$repo_root"

# The last commit before the style file: everything after it is checked.
since=f457d03
fix=false
[ "${1:-}" = "--fix" ] && fix=true

if ! git rev-parse --verify --quiet "$since^{commit}" >/dev/null; then
    echo "check-format: commit $since is not in this clone (a shallow one?); nothing checked"
    exit 0
fi

# Committed and uncommitted changes alike.
report=$(git clang-format --binary "$(command -v clang-format)" --diff --extensions cpp,h,c "$since" -- . 2>&1 || true)
wanted=$(python3 "$repo_root/scripts/format-hunks.py" <<<"$report")

if [ -z "$wanted" ]; then
    echo "check-format: every line changed since $since is formatted"
    exit 0
fi

if $fix; then
    git apply --unidiff-zero <<<"$wanted"
    echo "check-format: formatted the lines changed since $since"
    exit 0
fi

echo "$wanted"
echo "check-format: the lines above are not formatted as .clang-format says; scripts/check-format.sh --fix formats them"
exit 1
