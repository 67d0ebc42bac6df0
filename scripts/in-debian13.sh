#!/usr/bin/env bash
# Runs the test command (or the COMMAND given) on Debian 13 from a Debian 12
# machine, as on a machine of that release: in a root made with debootstrap's
# minbase (with the release's updates and security suites, git and
# ca-certificates, as a new user starts), into which this checkout's HEAD is
# cloned afresh at /srv/modemfind. The root is kept where DEBIAN13_ROOT says
# (/var/cache/modemfind/debian13 unless set) for the next run, packages
# installed in it included; it is made when absent (a few minutes; remove it
# to start from nothing). Root only.
#
# usage: in-debian13.sh [COMMAND...]   (default: scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=${DEBIAN13_ROOT:-/var/cache/modemfind/debian13}

if [[ $(id -u) -ne 0 ]]; then
  echo "in-debian13: run as root (it makes and enters a root file system)" >&2
  exit 1
fi
scripts/install-deps.sh debian13-root
[[ -d $root ]] || make_root "$root" trixie git,ca-certificates
# The names resolve as on this machine, whatever it had when the root was made.
cp /etc/resolv.conf "$root/etc/resolv.conf"
step "cloning $(git rev-parse --short HEAD) into the Debian 13 root's /srv/modemfind"
rm -rf "$root/srv/modemfind"
git clone -q --no-hardlinks . "$root/srv/modemfind"
step "running ${*:-scripts/test.sh} on $(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' "$root/etc/os-release")"
exec scripts/enter-root.sh "$root" sh -c 'cd /srv/modemfind && exec "$@"' sh "${@:-scripts/test.sh}"
