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

# This release's packages only: a build directory keeps those of earlier ones.
version=$(dpkg-parsechangelog -l doc/changelog -S Version)
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
main=$(archive '^[a-z]+$')
security=$(archive '-security$')  # the sources are main's; a security update of them would be here
[[ -n $main ]] || { echo "library-sources: no Debian archive in this machine's apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.pgp
[[ -f $keyring ]] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
apt=$(mktemp -d)
trap 'rm -rf "$apt"' EXIT
# A private apt state, so that the machine's own stays as it is; apt
# fetches as its own unprivileged user, as it does for the machine.
chmod 755 "$apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/download"
sandbox=root
if [[ $(id -u) -eq 0 ]] && id -u _apt > /dev/null 2>&1; then
  sandbox=_apt
  chown _apt "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
fi
{
  echo "deb-src [signed-by=$keyring] $main $codename main"
  echo "deb-src [signed-by=$keyring] $main $codename-updates main"
  [[ -z $security ]] || echo "deb-src [signed-by=$keyring] $security $codename-security main"
} > "$apt/sources.list"
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=$sandbox")
step "reading $codename's source indexes from $main${security:+ and $security}"
log=$(mktemp -p "$apt")
quietly "$log" apt-get "${options[@]}" update -q

for dir in "$@"; do
  mapfile -t wanted < <(for deb in "$dir/modemfind_${version}"_*.deb; do c_library_sources "$deb"; done | sort -u)
  [[ ${#wanted[@]} -gt 0 ]] || { echo "library-sources: no package of $version in $dir names the C library in its Built-Using" >&2; exit 1; }
  step "$dir/sources: ${wanted[*]}"
  (cd "$apt/download" && quietly "$log" apt-get "${options[@]}" source --download-only -q "${wanted[@]}")
  # Only these: what an earlier release left there is not this one's source.
  rm -rf "$dir/sources"
  mkdir -p "$dir/sources"
  find "$apt/download" -maxdepth 1 -type f -exec mv -t "$dir/sources" {} +
  chown -R "$(id -u):$(id -g)" "$dir/sources"
  chmod 644 "$dir/sources"/*
done
