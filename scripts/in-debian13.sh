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

# enter ROOT COMMAND...: runs COMMAND in ROOT, which becomes / of a mount
# namespace of its own with its own /proc, /sys, /dev (a new pty instance),
# /run and /tmp. pivot_root, not chroot: the kernel refuses a chrooted
# process the user namespaces the tests make.
enter() {
  local root=$1 node name major minor
  shift
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount -t tmpfs -o mode=755 dev "$root/dev"
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<< "$node"
    mknod -m 666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  for node in fd:/proc/self/fd stdin:/proc/self/fd/0 stdout:/proc/self/fd/1 stderr:/proc/self/fd/2; do
    ln -s "${node#*:}" "$root/dev/${node%%:*}"
  done
  mount -t tmpfs -o mode=755 run "$root/run"
  mkdir -m 1777 "$root/run/lock"
  mount -t tmpfs -o mode=1777 tmp "$root/tmp"
  cd "$root"
  mkdir -p .oldroot
  pivot_root . .oldroot
  umount -l /.oldroot
  cd /
  exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 ${CI:+CI="$CI"} "$@"
}

# archive SUITE: the archive this machine's apt takes SUITE (a regular
# expression) from.
archive() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk -v suite="$1" '$2 ~ suite { print $1; exit }'
}

# make_root: debootstraps the root in a directory beside it and moves it in
# place only when it is whole, its packages brought up to date.
make_root() {
  local main security partial=$root.partial log
  main=$(archive '^[a-z]+$')
  security=$(archive '-security$')
  [[ -n $main && -n $security ]] || { echo "in-debian13: no Debian archive in this machine's apt sources" >&2; return 1; }
  rm -rf "$partial"
  mkdir -p "$partial"
  log=$(mktemp)
  trap 'rm -f "$log"' RETURN
  step "making a Debian 13 root in $root from $main (a few minutes; kept for later runs)"
  quietly "$log" debootstrap --variant=minbase --include=git,ca-certificates trixie "$partial" "$main"
  rm -f "$partial/etc/apt/sources.list"
  cat > "$partial/etc/apt/sources.list.d/debian.sources" << EOF
Types: deb
URIs: $main
Suites: trixie trixie-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  step "bringing the root's packages up to date from trixie-updates and trixie-security"
  quietly "$log" unshare --mount --propagation private "$0" --enter "$partial" \
    sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get -y -q dist-upgrade && apt-get clean'
  mv "$partial" "$root"
}

if [[ ${1:-} == --enter ]]; then
  shift
  enter "$@"
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "in-debian13: run as root (it makes and enters a root file system)" >&2
  exit 1
fi
scripts/install-deps.sh debian13-root
[[ -d $root ]] || make_root
# The names resolve as on this machine, whatever it had when the root was made.
cp /etc/resolv.conf "$root/etc/resolv.conf"
step "cloning $(git rev-parse --short HEAD) into the Debian 13 root's /srv/modemfind"
rm -rf "$root/srv/modemfind"
git clone -q --no-hardlinks . "$root/srv/modemfind"
step "running ${*:-scripts/test.sh} on $(sed -n 's/^PRETTY_NAME="\(.*\)"$/\1/p' "$root/etc/os-release")"
exec unshare --mount --propagation private "$0" --enter "$root" \
  sh -c 'cd /srv/modemfind && exec "$@"' sh "${@:-scripts/test.sh}"
