#!/usr/bin/env bash
# with_private_dev_test.sh COMMAND...: runs with_private_dev (COMMAND, with
# its emulator if any) every way it can end, and checks that none of them
# leaves its staging directory behind, in a TMPDIR of its own: other runs of
# it (the end-to-end tests') come and go in /tmp meanwhile.
set -uo pipefail
tool=("$@")
failures=0
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
leftovers() { compgen -G "$TMPDIR/with_private_dev-*" | sort; }

# Without a mount namespace of its own nothing here can be shown: skipped
# (77), not passed.
if output=$("${tool[@]}" -- true 2>&1); [[ $output == *'a mount namespace of its own'* ]]; then
  echo "SKIPPED: $output"
  exit 77
fi

# row NAME EXPECTED_STATUS ARG...: one way out.
row() {
  local name=$1 expected=$2 before output status
  shift 2
  before=$(leftovers)
  output=$("${tool[@]}" "$@" 2>&1)
  status=$?
  if [[ $status -ne $expected ]]; then
    echo "FAILED: $name: status $status, expected $expected: $output"
    failures=$((failures + 1))
  fi
  if [[ $(leftovers) != "$before" ]]; then
    echo "FAILED: $name: left $(comm -13 <(echo "$before") <(leftovers))"
    failures=$((failures + 1))
  fi
}

row "the command runs" 0 -- true
row "a usage error" 2 ttyUSB1
row "an option it does not know" 2 --bogus -- true
row "a device that does not exist" 1 ttyUSB1=/nonexistent -- true
row "a command that does not exist" 1 -- /nonexistent/command
[[ $failures -eq 0 ]] && echo "with_private_dev leaves nothing behind"
exit $((failures != 0))
