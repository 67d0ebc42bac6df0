#!/usr/bin/env bash
# runtime_test.sh COMMAND...: COMMAND (failed_allocation, with its emulator
# if any) ends with the program's one line on standard error, then SIGABRT.
set -uo pipefail
output=$("$@" 2>&1)
status=$?
# qemu-user's own report of the signal is not the program's.
output=$(grep -v '^qemu: uncaught target signal' <<< "$output")
if [[ $output != "modemfind: out of memory" || $status -ne $((128 + 6)) ]]; then
  echo "FAILED: status $status (expected $((128 + 6)), SIGABRT), standard error:"
  echo "$output"
  exit 1
fi
echo "one line, then abort"
