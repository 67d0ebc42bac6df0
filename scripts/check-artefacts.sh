#!/usr/bin/env bash
# Shows and checks what ships, after the native, armhf and arm64 workflows:
# every Debian package (contents, lintian at its strictest), the armhf
# build's armel one too, which a Debian armel root installs and purges
# cleanly; for each board architecture the archive and the packages, whose
# program must be static and start under qemu-user with no sysroot (the
# 32-bit one on ARMv6, its oldest core); that every copyright file naming
# the GCC Runtime Library Exception holds its text; that the C library's
# source lies beside the static programs that embed it; every SHA256SUMS; and
# that a second build from the source tarball beside the artefacts, in
# another directory and file system, under umask 077, in another time zone
# and locale and at another time, gives the same bytes, each mode 0644.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

scratch=$(mktemp -d)
# The second builds go on another kind of file system where there is one
# (/dev/shm's tmpfs beside a build on disk): the blocks a file takes there
# and the order a directory lists must not reach the artefacts.
if [[ -w /dev/shm && $(stat -f -c %T /dev/shm) != "$(stat -f -c %T .)" ]]; then
  elsewhere=$(mktemp -d -p /dev/shm)
else
  elsewhere=$(mktemp -d)
fi
trap 'rm -rf "$scratch" "$elsewhere"' EXIT

# check_packages DEB...: their contents, and lintian as the strictest
# maintainer runs it, on the packages of one architecture together (so that
# it sees the debug package's doc link lead to its own program's package):
# any tag, pedantic ones included, fails, and so does a package lintian
# skipped instead of checking.
check_packages() {
  local report deb
  for deb in "$@"; do
    echo "== $deb"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"
  done
  if ! report=$(lintian --allow-root --pedantic --info --display-level '>=pedantic' \
    --fail-on error,warning,info,pedantic "$@" 2>&1) || [[ -n $report ]]; then
    echo "$report" >&2
    echo "FAILED: lintian on $*" >&2
    return 1
  fi
  echo "lintian --pedantic --info: no tag"
}

# check_debug_symbols DEB DBGSYM: DBGSYM holds the debug file of DEB's
# program, named by its build-id, and the file's symbols name main.
check_debug_symbols() {
  local unpacked=$scratch/debug id debug symbols=""
  rm -rf "$unpacked"
  dpkg-deb -x "$1" "$unpacked"
  dpkg-deb -x "$2" "$unpacked"
  id=$(readelf --notes "$unpacked/usr/bin/modemfind" | awk '/Build ID:/ { print $3 }')
  debug=$unpacked/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [[ -f $debug ]] && symbols=$(readelf --syms --wide "$debug")
  if [[ -z $id ]] || ! grep -qE ' FUNC +GLOBAL .* main$' <<< "$symbols"; then
    echo "FAILED: $2 holds no debug file naming main for $1's program (build-id ${id:-none})" >&2
    ls -R "$unpacked/usr/lib/debug" >&2 || true
    return 1
  fi
  echo "$2: usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug, $1's program's, names main"
}

# check_built_using DEB SOURCE:PACKAGE...: DEB's Built-Using names, for
# each SOURCE, the version that the installed PACKAGE (architecture-qualified,
# for a multiarch host has several) records of it: a cross toolchain's
# library package in its own Built-Using, the source it repacked; a native
# one as its own source. It names each PACKAGE's own source too, which built
# what PACKAGE holds (a cross one's: cross-toolchain-base, gcc-12-cross), and
# nothing else.
check_built_using() {
  local deb=$1 pair records=() expected recorded
  shift
  for pair in "$@"; do
    recorded=$(dpkg-query -W -f='${source:Package} (= ${source:Version}), ${Built-Using}' "${pair#*:}" |
      sed 's/, /\n/g' | grep -x "${pair%%:*} (= .*)") || {
      echo "FAILED: ${pair#*:} records no source ${pair%%:*}" >&2
      return 1
    }
    records+=("$recorded" "$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "${pair#*:}")")
  done
  expected=$(printf '%s\n' "${records[@]}" | LC_ALL=C sort -u | paste -sd, | sed 's/,/, /g')
  recorded=$(dpkg-deb --field "$deb" Built-Using)
  if [[ $recorded != "$expected" ]]; then
    echo "FAILED: $deb's Built-Using is '$recorded', not '$expected' as its toolchain records" >&2
    return 1
  fi
  echo "$deb: Built-Using: $recorded, as its toolchain records"
}

# check_program PROGRAM EMULATOR...: static, and it starts and reports under
# EMULATOR in an empty /dev of its own, so that no device of this machine is touched.
check_program() {
  local program=$1 log
  shift
  if readelf -d "$program" | grep -q NEEDED || readelf -l "$program" | grep -q 'program interpreter'; then
    echo "FAILED: $program needs a shared library or an interpreter:" >&2
    readelf -d -l "$program" >&2
    return 1
  fi
  echo "static: no NEEDED entry, no interpreter; $(stat -c %s "$program") bytes"
  log=$(unshare --map-root-user --mount sh -c 'mount -t tmpfs none /dev && exec "$@"' sh "$@" "$program" 2>&1)
  echo "$log"
  local expected="MAIN finished with error: soft port search: connect: open port: no such file or directory"
  if ! grep -qx "[0-9/]* [0-9:]* $expected" <<< "$log" || [[ $(tail -n1 <<< "$log") != *" END" ]]; then
    echo "FAILED: $program did not start and report under $* without a sysroot" >&2
    return 1
  fi
  echo "it starts under $* with no sysroot"
}

# check_shipped PRESET PACKAGES EMULATOR...: the program in the preset's
# archive and the one in its package for each of PACKAGES (architectures,
# space-separated), each through check_program.
check_shipped() {
  local preset=$1 packages=$2 unpacked architecture
  shift 2
  unpacked=$scratch/unpacked
  rm -rf "$unpacked"
  mkdir -p "$unpacked/archive"
  echo "== the $preset archive"
  tar -tvzf "build/$preset/modemfind-$version-$preset.tar.gz"
  tar -xzf "build/$preset/modemfind-$version-$preset.tar.gz" -C "$unpacked/archive"
  check_program "$unpacked/archive/modemfind-$version-$preset/modemfind" "$@"
  for architecture in $packages; do
    echo "== the program in the $architecture package"
    dpkg-deb -x "build/$preset/modemfind_${version}_$architecture.deb" "$unpacked/$architecture"
    check_program "$unpacked/$architecture/usr/bin/modemfind" "$@"
  done
}

# check_exception_text ARTEFACT...: the copyright file in each of these
# packages and archives, whose programs all embed libstdc++ and libgcc,
# names the GCC Runtime Library Exception and holds its text whole, as
# doc/licenses/GCC-exception-3.1 has it (Debian keeps no copy in
# /usr/share/common-licenses).
check_exception_text() {
  local artefact unpacked=$scratch/copyright copyright text
  for artefact in "$@"; do
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    if [[ $artefact == *.deb ]]; then
      dpkg-deb --fsys-tarfile "$artefact" | tar -x -C "$unpacked" ./usr/share/doc/modemfind/copyright
    else
      tar -xzf "$artefact" -C "$unpacked" --wildcards '*/copyright'
    fi
    copyright=$(find "$unpacked" -name copyright -type f)
    # The copyright format's text: each line indented one space, "." an empty one.
    text=$(sed -n '/^ GCC RUNTIME LIBRARY EXCEPTION$/,/^[^ ]/{/^[^ ]/d;s/^ //;s/^\.$//;p}' "$copyright")
    if ! grep -q '^License: GPL-3+ with GCC-exception-3.1 exception$' "$copyright" ||
      [[ $text != "$(cat doc/licenses/GCC-exception-3.1)" ]]; then
      echo "FAILED: $artefact's copyright file names the GCC Runtime Library Exception without its whole text" >&2
      return 1
    fi
    echo "$artefact: the copyright file holds the GCC Runtime Library Exception's text"
  done
}

# check_armel_root DEB: a Debian root of this release, with armel added,
# installs DEB, its program in place, and purges it, leaving nothing.
check_armel_root() {
  local dir=$scratch/armel-root
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$1" "$dir/"
  echo "== $1 in a Debian root with armel added"
  scripts/in-testbed.sh "$dir" sh -euc '
    dpkg --add-architecture armel
    dpkg -i ./*.deb
    [ "$(dpkg-query -W -f="\${Architecture} \${db:Status-Abbrev}" modemfind)" = "armel ii " ]
    [ -x /usr/bin/modemfind ] && [ -f /usr/share/doc/modemfind/copyright ]
    dpkg --purge modemfind
    if dpkg-query -W modemfind 2> /dev/null || [ -e /usr/bin/modemfind ] || [ -e /usr/share/doc/modemfind ] ||
      [ -e /usr/share/man/man1/modemfind.1.gz ] || [ -e /usr/share/lintian/overrides/modemfind ]; then
      echo "FAILED: modemfind purged leaves something behind" >&2
      exit 1
    fi
    echo "installed as armel, and purged leaving nothing"'
}

# check_library_sources PRESET: beside the preset's packages, in sources/,
# each C library source their Built-Using names, every file its .dsc lists
# there with the checksum it gives (scripts/library-sources.sh).
check_library_sources() {
  local dir=build/$1/sources deb source name dsc named
  for deb in "build/$1/modemfind_${version}"_*.deb; do
    named=$(c_library_sources "$deb")
    if [[ -z $named ]]; then
      echo "FAILED: $deb names no C library source in its Built-Using" >&2
      return 1
    fi
    while read -r source; do
      name=${source%%=*}
      dsc=${name}_${source#*=}.dsc
      dsc=${dsc/_[0-9]*:/_}  # an epoch is not in the file's name
      if [[ ! -f $dir/$dsc ]] ||
        ! (cd "$dir" && awk '/^Checksums-Sha256:/ { in_list = 1; next } /^[^ ]/ { in_list = 0 }
                             in_list { print $1 "  " $3 }' "$dsc" | sha256sum --quiet -c); then
        echo "FAILED: $deb embeds $source, whose source is not whole in $dir" >&2
        return 1
      fi
      echo "$deb embeds $source: its source is in $dir"
    done <<< "$named"
  done
}

# check_armv6 PROGRAM: code for ARMv6 or older, as the Pi Zero and Pi 1 need.
check_armv6() {
  local tag
  tag=$(readelf -A "$1" | awk '/Tag_CPU_arch:/ { print $2 }')
  if [[ ! $tag =~ ^v[456] ]]; then
    echo "FAILED: $1 is code for ${tag:-an unknown core}, not ARMv6 or older" >&2
    return 1
  fi
  echo "$1: code for $tag"
}

# check_reproducible PRESET: builds the artefacts again, varying what
# reprotest varies: from the source tarball beside them (so that it is seen
# to build them), unpacked at another time in another path, on another file
# system where there is one, under umask 077 (no access for group or
# others), in another time zone and locale; compares every artefact, byte
# for byte, with those in build/PRESET and says which differ, and which has
# a mode other than 0644 however the umask was.
check_reproducible() {
  local preset=$1 sources=$elsewhere/sources-$1 again=$elsewhere/$1 artefact differ=0
  echo "== $preset: a second build in $again ($(stat -f -c %T "$elsewhere")), from build/$preset/modemfind-$version.tar.gz unpacked in $sources, umask 077, TZ=Pacific/Kiritimati, LC_ALL=C.UTF-8"
  (
    umask 077
    mkdir -p "$sources"
    tar -xzf "build/$preset/modemfind-$version.tar.gz" -C "$sources" --touch  # the files' times: now
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8
    cd "$sources/modemfind-$version"
    cmake --preset "$preset" -B "$again" -DMODEMFIND_TESTS=OFF &&
      cmake --build "$again" &&
      cd "$again" && cpack
  ) > "$scratch/$preset.log" 2>&1 || { cat "$scratch/$preset.log" >&2; return 1; }
  (cd "build/$preset" && sha256sum -c SHA256SUMS)
  for artefact in $(awk '{ print $2 }' "build/$preset/SHA256SUMS") SHA256SUMS; do
    if cmp -s "build/$preset/$artefact" "$again/$artefact"; then
      echo "$artefact: the same bytes twice"
    else
      echo "FAILED: $artefact differs between the two builds" >&2
      differ=1
    fi
    if [[ $(stat -c %a "$again/$artefact") != 644 ]]; then
      echo "FAILED: $artefact has mode $(stat -c %a "$again/$artefact") from a build under umask 077, not 644" >&2
      differ=1
    fi
  done
  return "$differ"
}

# This version's artefacts only: a build directory keeps those of earlier ones.
version=$(dpkg-parsechangelog -l doc/changelog -S Version)
native=$(dpkg --print-architecture)
# Each build directory's packages: the preset's architecture's, and the
# armhf build's for armel too.
packages=(native:"$native" armhf:armhf armhf:armel arm64:arm64)
for pair in "${packages[@]}"; do
  preset=${pair%%:*} architecture=${pair#*:}
  deb=build/$preset/modemfind_${version}_$architecture.deb
  check_packages "$deb" "build/$preset/modemfind-dbgsym_${version}_$architecture.deb"
  check_debug_symbols "$deb" "build/$preset/modemfind-dbgsym_${version}_$architecture.deb"
done
# What each program embeds: the C++ runtime, and on the boards the C library,
# from the toolchain's libraries (the armhf program's from the armel
# toolchain's, cmake/armhf.cmake), named by the toolchain's GCC (12 on
# Debian 12, 14 on Debian 13).
gcc=$(g++ -dumpversion)
check_built_using "build/native/modemfind_${version}_$native.deb" \
  "gcc-$gcc:libstdc++-$gcc-dev:$native" "gcc-$gcc:libgcc-$gcc-dev:$native"
for triple in armhf:armhf:armel:arm-linux-gnueabi armhf:armel:armel:arm-linux-gnueabi \
  arm64:arm64:arm64:aarch64-linux-gnu; do
  IFS=: read -r preset package architecture compiler <<< "$triple"
  gcc=$("$compiler-g++" -dumpversion)
  check_built_using "build/$preset/modemfind_${version}_$package.deb" "glibc:libc6-dev-$architecture-cross:all" \
    "gcc-$gcc:libstdc++-$gcc-dev-$architecture-cross:all" "gcc-$gcc:libgcc-$gcc-dev-$architecture-cross:all"
done
check_armv6 build/armhf/modemfind
check_shipped armhf "armhf armel" qemu-arm -cpu arm1176
check_shipped arm64 arm64 qemu-aarch64
check_exception_text build/native/modemfind_"${version}"_"$native".deb build/armhf/modemfind_"${version}"_armhf.deb \
  build/armhf/modemfind_"${version}"_armel.deb build/arm64/modemfind_"${version}"_arm64.deb \
  build/armhf/modemfind-"$version"-armhf.tar.gz build/arm64/modemfind-"$version"-arm64.tar.gz
check_library_sources armhf
check_library_sources arm64
check_armel_root "build/armhf/modemfind_${version}_armel.deb"
for preset in native armhf arm64; do
  check_reproducible "$preset"
done
