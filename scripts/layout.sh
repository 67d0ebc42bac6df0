#!/usr/bin/env bash
# usage: scripts/layout.sh [armhf]
#
# Writes cmake/layout-ARCHITECTURE.ld, the order of a board program's text:
# the library members a run executes first, beside the program's own code,
# then the read-only data, then the code no run reaches. The kernel maps a
# static program's text in 64 KiB blocks around each fault, so what a run
# costs in memory is how many blocks its pages fall in, not how many it
# touches.
#
# Which members a run executes is measured: the board benchmark, one round on
# each emulated board of the architecture with fault-around off, shows the
# text pages each run touched; the link map says which members lie in them.
# Each pass builds with the layout so far and measures again, until the list
# holds still. Root is needed (the board benchmark's guest image); run it
# again after a change of the C library or of what a run calls.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
# The 64-bit program keeps the default order: its gain from a cold page
# cache was under 5 % (BENCHMARKS.md).
architecture=${1:-armhf}
if [[ $architecture != armhf ]]; then
  echo "usage: $0 [armhf]" >&2
  exit 2
fi
boards=(armv6 armv7)
layout=cmake/layout-$architecture.ld
map=build/$architecture/modemfind.map

# members PAGES...: the system libraries' members whose code lies on one of
# the PAGES (counted from the text's start) in the link map, as link patterns.
members() {
  awk -v pages="$*" '
    function hex(text,   i, value) {
      value = 0
      for (i = 3; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    # member ADDRESS SIZE FILE: prints FILE as a pattern if it is a system
    # library member with a byte on a touched page.
    function member(address, size, file,   first, last, page) {
      if (!match(file, /(libc|libstdc\+\+|libgcc|libgcc_eh)\.a\([^)]+\)$/)) return
      file = substr(file, RSTART, RLENGTH)
      sub(/\(/, ":", file)
      sub(/\)$/, "", file)
      first = int((hex(address) - base) / 4096)
      last = int((hex(address) + hex(size) - 1 - base) / 4096)
      for (page = first; page <= last; page++) if (page in touched) { print "*" file; return }
    }
    BEGIN { n = split(pages, list, " "); for (i = 1; i <= n; i++) touched[list[i]] = 1 }
    !base && match($0, /"text-segment", 0x[0-9a-f]+/) { base = hex(substr($0, RSTART + 16, RLENGTH - 16)) }
    /^[^ ]/ { code = ($1 == ".text.hot" || $1 == ".text"); pending = 0; next }
    code && /^ \.text[^ ]*$/ { pending = 1; next }
    code && /^ \.text/ && NF == 4 { member($2, $3, $4); next }
    pending && NF == 3 && $1 ~ /^0x/ { member($1, $2, $3) }
    { pending = 0 }
  ' "$map" | sort -u
}

# libraries: each system library the program links, by its name and hash
# (the link map has their paths).
libraries() {
  grep -oE '^[^ (]*/(libc|libstdc\+\+|libgcc|libgcc_eh)\.a\(' "$map" | tr -d '(' | sort -u |
    while read -r library; do
      echo "   $(basename "$library") $(sha256sum < "$library" | cut -d' ' -f1)"
    done
}

# write_layout MEMBERS: the linker script, the members first in the code.
write_layout() {
  {
    echo "/* Written by scripts/layout.sh, from what runs on the emulated boards"
    echo "   execute: the system libraries' members a run executes, beside this"
    echo "   program's own code, then the read-only data, then the rest of the"
    echo "   code, so that a run's pages fall in as few 64 KiB blocks as they"
    echo "   can. Made from these libraries (SHA-256), and applied with them"
    echo "   alone (cmake/layout.cmake):"
    libraries
    echo "*/"
    echo "SECTIONS"
    echo "{"
    echo "  .text.hot :"
    echo "  {"
    local system="EXCLUDE_FILE (*libc.a:* *libstdc++.a:* *libgcc.a:* *libgcc_eh.a:*)"
    echo "    *($system .text $system .text.*)"
    [[ -z $1 ]] || sed 's/.*/    &(.text .text.*)/' <<< "$1"
    echo "    KEEP (*(SORT_NONE(.fini)))"
    echo "  }"
    echo "  .rodata.hot : { *(.rodata .rodata.* .gnu.linkonce.r.*) }"
    echo "}"
    echo "INSERT BEFORE .text;"
  } > "$layout"
}

[[ -f $layout ]] || write_layout ""
for pass in 1 2 3 4 5 6 7 8; do
  build "$architecture" all
  pages=""
  for board in "${boards[@]}"; do
    step "measuring the pages a run touches on the $board board (pass $pass)"
    BOARD_BENCH_ROUNDS=1 cmake --build "build/$architecture" --target "board_bench_$board" > /dev/null
    pages+=" $(sed -n 's|^@@@ touched /usr/bin/modemfind pages ||p' "build/$architecture/tests/board/$board/console.log" |
      tr -d '\r' | tr ',' '\n' | awk -F- '{ for (p = $1; p <= $2; p++) printf " %d", p }')"
  done
  before=$(cat "$layout")
  write_layout "$(members $pages)"
  if [[ $(cat "$layout") == "$before" ]]; then
    step "$layout holds still after pass $pass"
    exit 0
  fi
done
echo "layout: $layout still changing after eight passes" >&2
exit 1
