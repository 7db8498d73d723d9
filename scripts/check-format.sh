#!/usr/bin/env bash
# Checks that the C++ lines a change adds or edits follow the repo's .clang-format, without
# touching any file. Only changed lines are checked: older code that predates the format file
# is reformatted when someone works on it, not in bulk.
# Usage: scripts/check-format.sh [BASE]
#   BASE defaults to where this branch left main; on main itself, to the parent of HEAD (for a
#   merge, what the merged branch brought). Uncommitted changes are checked as well.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: not a git checkout, nothing to compare against"
    exit 0
fi

base=${1:-}
if [ -z "$base" ]; then
    head=$(git rev-parse HEAD)
    if git rev-parse --verify -q main >/dev/null; then
        base=$(git merge-base HEAD main)
    fi
    if [ -z "$base" ] || [ "$base" = "$head" ]; then
        base=$(git rev-parse -q --verify HEAD^1 || true)
    fi
    if [ -z "$base" ]; then
        echo "check-format: a single commit, nothing to compare against"
        exit 0
    fi
fi

# git clang-format prints the changes it would make to the changed lines, or a line saying it
# would change nothing.
report=$(git clang-format --diff --extensions cpp,h "$base" --)
case "$report" in
    "no modified files to format" | "clang-format did not modify any files" | "")
        echo "check-format: changed C++ lines since $(git rev-parse --short "$base") are formatted"
        ;;
    *)
        printf '%s\n' "$report"
        echo "check-format: the lines above need clang-format (git clang-format $base)" >&2
        exit 1
        ;;
esac
