#!/usr/bin/env bash
# Format and static analysis over the project's sources; any finding fails,
# and so do a configuration clang-tidy cannot read (it would fall back to
# its default checks and pass) and a run that checked no file or fewer than
# the project has. clang-tidy reads the compile commands of a configured
# build (default: the sanitizer build, which also holds the fuzz targets).
# Needs no git: the sources are what the tree holds, build trees aside.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/sanitize}
kinds=(-name '*.cpp' -o -name '*.hpp' -o -name '*.c')

mapfile -t sources < <(find src tools tests benchmarks \( "${kinds[@]}" \) -type f | sort)
if [[ ${#sources[@]} -eq 0 ]]; then
  echo "lint: no source found under src, tools, tests and benchmarks" >&2
  exit 1
fi
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files clean"

# The compiled sources, as the compile commands name them: their paths may
# differ from this directory's (a symlinked checkout), so each is matched by
# its real path. GoogleTest's come along in the commands, and are left out.
database=$build/compile_commands.json
[[ -f $database ]] || { echo "lint: no $database: configure $build first" >&2; exit 1; }
here=$(pwd -P)
mapfile -t compiled < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" | sort -u |
  while read -r file; do
    real=$(realpath -m "$file")
    [[ $real =~ ^$here/(src|tools|tests|benchmarks)/ ]] && echo "$file"
  done)
# Every one but the board test's guest helpers, which only the board builds compile.
expected=$(find src tools tests benchmarks -path tests/board -prune -o \( -name '*.cpp' -o -name '*.c' \) -type f -print |
  wc -l)
if [[ ${#compiled[@]} -eq 0 || ${#compiled[@]} -lt $expected ]]; then
  echo "lint: $database compiles ${#compiled[@]} of this tree's $expected .cpp and .c files" >&2
  exit 1
fi

log=$build/clang-tidy.log
status=0
printf '%s\n' "${compiled[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy --quiet -p "$build" > "$log" 2>&1 || status=$?
unreadable='Error parsing|Invalid argument|[Uu]nknown (check )?option|unknown key'
if grep -qE "$unreadable" "$log"; then
  grep -E "$unreadable" "$log" | sort -u >&2
  echo "clang-tidy: its configuration cannot be read (full output in $log)" >&2
  exit 1
fi
if [[ $status -ne 0 ]] || grep -qE '(warning|error):' "$log"; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error):' | sort -u
  echo "clang-tidy: findings above (full output in $log)" >&2
  exit 1
fi
echo "clang-tidy: ${#compiled[@]} files clean"
