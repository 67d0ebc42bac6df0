#!/usr/bin/env bash
# Builds this machine's preset and runs its whole test suite as an ordinary
# user, from a copy of the sources that the user owns, then removes the copy.
# Run by root, the user is nobody (uid and gid 65534); run by anyone else, it
# is the caller. A root-owned checkout works either way: the copy is the
# user's, and no git is run in it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
step "checking the packages the build needs"
scripts/install-deps.sh native

copy=$(mktemp -d /tmp/modemfind-as-user-XXXXXX)
trap 'rm -rf "$copy"' EXIT
step "copying the sources to $copy"
tar --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -

# as_user COMMAND...: runs COMMAND as that user.
as_user() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    "$@"
  fi
}
if [[ $(id -u) -eq 0 ]]; then
  chown -R 65534:65534 "$copy"
fi
step "building and testing as uid $(as_user id -u)"
as_user env -i PATH="$PATH" HOME="$copy" \
  CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL" CTEST_PARALLEL_LEVEL="$CTEST_PARALLEL_LEVEL" \
  sh -c 'cd "$1" && { cmake --preset native && cmake --build --preset native; } > build.log 2>&1 ||
         { cat build.log >&2; exit 1; }; ctest --preset native' sh "$copy"
