#!/usr/bin/env bash
# Format and static analysis over the tracked sources; any finding fails, and
# so does a configuration clang-tidy cannot read (it would fall back to its
# default checks and pass). clang-tidy reads the compile commands of a
# configured build (default: the sanitizer build, which also holds the fuzz
# targets).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/sanitize}

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.c')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

log=$build/clang-tidy.log
# Our own sources only: GoogleTest's come along in the compile commands.
status=0
run-clang-tidy -quiet -p "$build" "$PWD/(src|tools|tests|benchmarks)/" > "$log" 2>&1 || status=$?
unreadable='Error parsing|Invalid argument|[Uu]nknown (check )?option|unknown key'
if grep -qE "$unreadable" "$log"; then
  grep -E "$unreadable" "$log" | sort -u >&2
  echo "clang-tidy: its configuration cannot be read (full output in $log)" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error):' | sort -u
  echo "clang-tidy: findings above (full output in $log)" >&2
  exit 1
fi
echo "clang-tidy: clean, $(grep -c '^clang-tidy' "$log" || true) files checked"
