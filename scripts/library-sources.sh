#!/usr/bin/env bash
# Puts the C library's source beside a build directory's static programs:
# the LGPL (2.1, section 6) asks whoever ships a program linked with it to
# offer the library's source from the same place. Fetches the Debian source
# packages that each package's Built-Using names for the C library (glibc
# and the cross toolchain's repack of it) into DIR/sources, at those exact
# versions, from the archive this machine's apt uses, checked against its
# signed index. The GCC runtime's exception asks for no source.
# usage: library-sources.sh DIR...
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
[[ $# -gt 0 ]] || { echo "usage: $0 DIR..." >&2; exit 2; }

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
main=$(archive '^[a-z]+$')
security=$(archive '-security$')
[[ -n $main && -n $security ]] || { echo "library-sources: no Debian archive in this machine's apt sources" >&2; exit 1; }
apt=$(mktemp -d)
trap 'rm -rf "$apt"' EXIT
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
# The source indexes in a private apt state: the machine's own stays as it is.
cat > "$apt/sources.list" << SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $main $codename main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $main $codename-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security $codename-security main
SOURCES
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
step "reading $codename's source indexes from $main and $security"
log=$(mktemp -p "$apt")
quietly "$log" apt-get "${options[@]}" update -q

for dir in "$@"; do
  mapfile -t wanted < <(for deb in "$dir"/modemfind_*.deb; do c_library_sources "$deb"; done | sort -u)
  [[ ${#wanted[@]} -gt 0 ]] || { echo "library-sources: no package in $dir names the C library in its Built-Using" >&2; exit 1; }
  mkdir -p "$dir/sources"
  step "$dir/sources: ${wanted[*]}"
  (cd "$dir/sources" && quietly "$log" apt-get "${options[@]}" source --download-only -q "${wanted[@]}")
done
