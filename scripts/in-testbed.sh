#!/usr/bin/env bash
# Runs COMMAND as root in a Debian root of this machine's own release, as a
# new machine of it is: debootstrap's minbase with the release's updates and
# security suites and autopkgtest, kept where TESTBED_ROOT says
# (/var/cache/modemfind/testbed-CODENAME unless set) and made when absent (a
# few minutes). Each run gets a throwaway copy of it, an overlay that is gone
# afterwards, into which DIR is copied as /srv/testbed, where COMMAND starts.
# What COMMAND installs or removes there reaches neither this machine nor the
# next run. Root only.
#
# usage: in-testbed.sh DIR COMMAND...
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
if [[ ${1:-} == --inside ]]; then
  # In a mount namespace of this run's own: the overlay goes with it.
  work=$2 testbed=$3 dir=$4
  shift 4
  mount -t overlay overlay -o "lowerdir=$testbed,upperdir=$work/upper,workdir=$work/work" "$work/root"
  cp /etc/resolv.conf "$work/root/etc/resolv.conf"
  cp -R "$dir" "$work/root/srv/testbed"
  exec scripts/enter-root.sh "$work/root" sh -c 'cd /srv/testbed && exec "$@"' sh "$@"
fi
if [[ $(id -u) -ne 0 || $# -lt 2 ]]; then
  echo "usage (root): in-testbed.sh DIR COMMAND..." >&2
  exit 2
fi
scripts/install-deps.sh debian13-root  # debootstrap
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
testbed=${TESTBED_ROOT:-/var/cache/modemfind/testbed-$codename}
[[ -d $testbed ]] || make_root "$testbed" "$codename" ca-certificates autopkgtest
work=$(mktemp -d -p "$(dirname "$testbed")")
trap 'rm -rf "$work"' EXIT
mkdir "$work/upper" "$work/work" "$work/root"
unshare --mount --propagation private "$0" --inside "$work" "$testbed" "$@"
