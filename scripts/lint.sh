#!/usr/bin/env bash
# Format and static analysis over the tracked sources; any finding fails.
# clang-tidy reads the compile commands of a configured build (default: the
# sanitizer build, which also holds the fuzz targets).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/sanitize}

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.c')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

# Our own sources only: GoogleTest's come along in the compile commands.
run-clang-tidy -quiet -p "$build" "$PWD/(src|tools|tests|benchmarks)/" > "$build/clang-tidy.log" 2>&1 || {
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error):' | sort -u
  echo "clang-tidy: findings above (full output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "clang-tidy: clean"
