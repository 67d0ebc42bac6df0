#!/usr/bin/env bash
# Debian's package (debian/), built as a Debian maintainer builds it: the
# release's source tarball (cmake/source-tarball.cmake) as the orig
# tarball, unpacked in a scratch directory, and dpkg-buildpackage there:
# natively with the tests, and across to each board architecture with
# -Pcross,nocheck. Each build's .dsc, .buildinfo, .changes and .debs land
# in build/debian/ARCHITECTURE/; lintian at its strictest on each .changes,
# any tag failing; a second native build, in another directory, under umask
# 077, in another time zone and locale, gives the same .debs; and the
# autopkgtest passes in a root of its own (scripts/in-testbed.sh).
#
# usage: check-debian-package.sh [ARCHITECTURE...]   (default: the native one, armhf and arm64)
#
# Not armel yet: the code asserts lock-free atomics for what its signal
# handlers share, which Debian's armel baseline (ARMv5TE) does not have, and
# Debian 12's security archive no longer carries armel, so that its C
# library cannot stand beside this machine's, at its version, for
# dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

native=$(dpkg --print-architecture)
architectures=("${@:-$native}")
[[ $# -gt 0 ]] || architectures+=(armhf arm64)
version=$(dpkg-parsechangelog -l doc/changelog -S Version)
epoch=$(dpkg-parsechangelog -l doc/changelog -S Timestamp)
debian_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
out=build/debian
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# package DIR DPKG-BUILDPACKAGE-OPTION...: the orig tarball in DIR, the
# sources unpacked from it beside it with debian/ added, as a sponsor has
# them, and the source and binary packages
# dpkg-buildpackage makes of them; its output in DIR/build.log.
package() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  cmake -DSOURCE_DIR=. -DOUTPUT="$dir/modemfind_$version.orig.tar.gz" -DPREFIX="modemfind-$version" \
    -DSOURCE_DATE_EPOCH="$epoch" -P cmake/source-tarball.cmake
  tar -xzf "$dir/modemfind_$version.orig.tar.gz" -C "$dir"
  cp -R debian "$dir/modemfind-$version/"
  if ! (cd "$dir/modemfind-$version" && dpkg-buildpackage -us -uc -Jauto "$@") > "$dir/build.log" 2>&1; then
    tail -n 150 "$dir/build.log" >&2
    echo "FAILED: dpkg-buildpackage $* (the whole log: $dir/build.log)" >&2
    return 1
  fi
  rm -rf "${dir:?}/modemfind-$version"
}

# lint CHANGES: lintian on the source and binary packages CHANGES lists,
# as the strictest maintainer runs it; any tag fails. The package follows
# the Policy of today's Debian (debian/control's Standards-Version); a
# lintian older than that Policy (Debian 12's knows 4.6.2 at most) is told
# only not to say that it does not know it.
lint() {
  local report standards older=()
  standards=$(sed -n 's/^Standards-Version: //p' debian/control)
  if ! grep -Eq "\"version\" *: *\"$standards(\.0)?\"" /usr/share/lintian/data/debian-policy/releases.json; then
    echo "this lintian does not know Policy $standards: newer-standards-version left out"
    older=(--suppress-tags newer-standards-version)
  fi
  if ! report=$(lintian --allow-root --pedantic --info --display-level '>=pedantic' \
    --fail-on error,warning,info,pedantic "${older[@]}" "$1" 2>&1) || [[ -n $report ]]; then
    echo "$report" >&2
    echo "FAILED: lintian on $1" >&2
    return 1
  fi
  echo "$1: lintian --pedantic --info: no tag"
}

for architecture in "${architectures[@]}"; do
  dir=$out/$architecture
  if [[ $architecture == "$native" ]]; then
    step "dpkg-buildpackage: $architecture, natively, with the tests"
    package "$dir"
  else
    step "dpkg-buildpackage --host-arch $architecture -Pcross,nocheck"
    package "$dir" --host-arch "$architecture" -Pcross,nocheck
  fi
  changes=$dir/modemfind_${debian_version}_$architecture.changes
  for file in "$dir/modemfind_$debian_version.dsc" "$dir/modemfind_${debian_version}_$architecture.buildinfo" \
    "$changes" "$dir/modemfind_${debian_version}_$architecture.deb" \
    "$dir/modemfind-dbgsym_${debian_version}_$architecture.deb"; do
    [[ -f $file ]] || { echo "FAILED: dpkg-buildpackage made no $file" >&2; exit 1; }
  done
  dpkg-deb --info "$dir/modemfind_${debian_version}_$architecture.deb"
  dpkg-deb --contents "$dir/modemfind_${debian_version}_$architecture.deb"
  lint "$changes"
done

# A second native build, its tests left out, varying what reprotest varies:
# another directory (on tmpfs where the first is on disk), umask 077, time
# zone and locale; its .debs must be the first's, byte for byte.
if [[ " ${architectures[*]} " == *" $native "* ]]; then
  again=$(mktemp -d -p /dev/shm 2> /dev/null || mktemp -d)
  trap 'rm -rf "$scratch" "$again"' EXIT
  step "dpkg-buildpackage again, in $again, umask 077, TZ=Pacific/Kiritimati, LC_ALL=C.UTF-8, -Pnocheck"
  (
    umask 077
    export TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS=nocheck
    package "$again/build" -Pnocheck
  )
  differ=0
  for deb in modemfind modemfind-dbgsym; do
    deb=${deb}_${debian_version}_$native.deb
    if cmp -s "$out/$native/$deb" "$again/build/$deb"; then
      echo "$deb: the same bytes twice"
    else
      echo "FAILED: $deb differs between the two builds" >&2
      differ=1
    fi
  done
  [[ $differ -eq 0 ]]
fi

# The autopkgtest of the native build's packages, from its .changes, in a
# root of its own: autopkgtest's null runner installs what it tests, and
# the test's dependencies, onto the machine it runs on.
if [[ " ${architectures[*]} " == *" $native "* ]]; then
  step "autopkgtest of modemfind_${debian_version}_$native.changes in a root of its own"
  scripts/in-testbed.sh "$out/$native" autopkgtest "modemfind_${debian_version}_$native.changes" -- null
fi
