#!/usr/bin/env bash
# The board test: boots an emulated ARM board (qemu-system-arm or
# qemu-system-aarch64) with the machine's release's kernel for it (or the
# release the board names) and an initramfs built here, in which the kernel's own `option` driver makes ttyUSB0..3 for a USB
# device with the SIM7600's identity and the simulated modem answers on the
# device side of that link. Runs the board's program there (init.sh has the
# cases) and checks what the guest's console shows.
#
# usage: board_test.sh [--bench ROUNDS | --modemmanager] BOARD WORK_DIR MODEMFIND MODEMSIM HELPER...
# (BOARD: armv6, a Raspberry Pi Zero; armv7 or armv8, a virt machine; the
# helpers: static programs the cases use in the guest). Exit status 77
# (skipped) where the emulator is missing or the package archive cannot be
# reached at all; a package that cannot be fetched fails the test.
# With --bench, the board benchmark instead of the cases: the program and the
# floor (helper floor_run) ROUNDS times each, interleaved, in the same guest
# (BOARD_BENCH_ROUNDS, where set, instead). With --modemmanager, the cases
# beside the release's own ModemManager instead (modemmanager.sh), fetched
# with what it needs into the guest.
set -euo pipefail

rounds=""
modemmanager=""
case ${1:-} in
  --bench)
    rounds=${BOARD_BENCH_ROUNDS:-${2:-}}
    shift 2
    ;;
  --modemmanager)
    modemmanager=yes
    shift
    ;;
esac
if [[ $# -lt 4 ]]; then
  echo "usage: $0 [--bench ROUNDS | --modemmanager] BOARD WORK_DIR MODEMFIND MODEMSIM HELPER..." >&2
  exit 2
fi
board=$1
work=$2
shift 2
guest_programs=("$@")
here=$(cd "$(dirname "$0")" && pwd)
# The machine each board is emulated as, the Debian architecture its kernel
# and busybox come from, the kernel's arguments, and where the machine's own
# release cannot serve the board's kernel, the release it is taken from.
append="console=ttyAMA0 quiet panic=-1"
dtb=""
kernel_release=""
case $board in
  armv6)
    emulator=qemu-system-arm
    # -icount: qemu's Pi timer takes a compare value already past as due
    # after its 32-bit wrap, so a host stall would lose the tick and hang the
    # guest; guest time tied to instructions cannot stall. raspi0 has its
    # 512 MiB fixed.
    machine=(-M raspi0 -icount shift=0,sleep=off)
    package_architecture=armel
    kernel_package=linux-image-rpi
    # Debian 13's armel rpi kernel is listed but cannot be fetched from the
    # archive (404); Debian 12's boots under either release's qemu.
    kernel_release=bookworm
    dtb=bcm2835-rpi-zero.dtb
    # qemu has no power block: its driver's start would panic the kernel
    # before the console exists; nor an I2C controller the kernel can use.
    append+=" initcall_blacklist=bcm2835_power_driver_init,bcm2835_i2c_driver_init cryptomgr.notests"
    old_kernels=(ENOSYS-ENOTTY EPERM-EINVAL)
    ;;
  armv7)
    emulator=qemu-system-arm
    machine=(-M virt,highmem=off -cpu cortex-a15 -m 256)
    package_architecture=armhf
    kernel_package=linux-image-armmp
    old_kernels=(ENOSYS-EINVAL EPERM-ENOTTY)
    ;;
  armv8)
    emulator=qemu-system-aarch64
    machine=(-M virt -cpu cortex-a53 -m 256)
    package_architecture=arm64
    kernel_package=linux-image-arm64
    old_kernels=() # arm64's time is 64-bit on every kernel
    ;;
  *)
    echo "board test: no board $board" >&2
    exit 2
    ;;
esac
[[ -z $rounds ]] || append+=" modemfind.bench=$rounds"
[[ -z $modemmanager ]] || append+=" modemfind.modemmanager"
if [[ -z $rounds && -z $modemmanager && ${#old_kernels[@]} -gt 0 ]]; then
  append+=" modemfind.old_kernel=$(IFS=,; echo "${old_kernels[*]}")"
fi
boot_limit=300 # seconds from QEMU's start to its end
mkdir -p "$work"
# The report is kept for whoever runs the tests quietly (scripts/test.sh shows it).
exec > >(tee "$work/report.txt") 2>&1

if ! command -v "$emulator" > /dev/null; then
  echo "SKIPPED: $emulator not found (Debian package qemu-system-arm)"
  exit 77
fi
for tool in apt-get dpkg-deb cpio gzip xz readelf; do
  command -v "$tool" > /dev/null || { echo "board test: $tool not found" >&2; exit 1; }
done

# package_state DIR [SUITE...]: a package state of our own in DIR for the
# board's architecture, with the machine's own sources or, where SUITEs are
# given, those suites of the machine's Debian archives; APT_CONFIG names it.
# Nothing is installed and the host's package system is left as it is.
package_state() {
  local apt=$1 suite archive security
  shift
  unset APT_CONFIG
  # Lists of this run's are kept, those of an earlier run fetched anew.
  [[ ${listed:-} == "$apt/apt.conf" ]] || rm -rf "$apt/state/lists"
  mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial"
  : > "$apt/status"
  cat > "$apt/apt.conf" << EOF
Dir::State "$apt/state";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
APT::Architecture "$package_architecture";
APT::Architectures { "$package_architecture"; };
APT::Sandbox::User "root";
EOF
  if [[ $# -gt 0 ]]; then
    archive=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 ~ /^[a-z]+$/ { print $1; exit }')
    security=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | awk '$2 ~ /-security$/ { print $1; exit }')
    for suite in "$@"; do
      echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${archive:?no Debian archive among the apt sources} $suite main"
      [[ -z $security ]] || echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security $suite-security main"
    done > "$apt/sources.list"
    printf 'Dir::Etc::sourcelist "%s";\nDir::Etc::sourceparts "-";\n' "$apt/sources.list" >> "$apt/apt.conf"
  fi
  export APT_CONFIG=$apt/apt.conf
}

# fetch PACKAGE...: downloads each PACKAGE (for a kernel's metapackage, the
# kernel it depends on) into $debs with the package state APT_CONFIG
# names. Only an archive that cannot be reached at all skips the test: there
# is no board to boot offline. Anything else that cannot be had fails it.
debs=$work/debs
fetch() {
  local name package packages=()
  # A suite that fails beside others that answer is apt's warning, not a skip.
  local update
  if [[ ${listed:-} == "$APT_CONFIG" ]]; then
    update=""
  else
    update=$(apt-get update -qq 2>&1) || true
    listed=$APT_CONFIG
  fi
  if ! compgen -G "${APT_CONFIG%/apt.conf}/state/lists/*_Packages*" > /dev/null; then
    # No list at all: a skip only where the archive could not be reached, a
    # failure where it answered wrong (a signature, a suite it lacks).
    if grep -qE "Temporary failure resolving|Could not resolve|Could not connect|Network is unreachable|Connection timed out|Connection failed" <<< "$update"; then
      echo "SKIPPED: the $package_architecture package archive cannot be reached"
      exit 77
    fi
    echo "board test: no $package_architecture package list could be had:"
    echo "$update"
    exit 1
  fi
  for name in "$@"; do
    package=$name
    if [[ $name == linux-image-* ]]; then
      if ! package=$(apt-cache depends "$name" | awk '/Depends: linux-image-/ { print $2; exit }') || [[ -z $package ]]; then
        echo "board test: $name: no kernel package it depends on" >&2
        exit 1
      fi
    fi
    packages+=("$package")
  done
  # In one call: each call of its own would read the lists anew, a second a package.
  if [[ ${#packages[@]} -gt 0 ]] && ! (cd "$debs" && apt-get download -qq "${packages[@]}"); then
    echo "board test: not every one of ${packages[*]} can be fetched" >&2
    exit 1
  fi
}

# The kernel and busybox for the architecture, fetched once into the build tree.
fetch_packages() {
  local release
  if compgen -G "$work/debs/linux-image-*.deb" > /dev/null && compgen -G "$work/debs/busybox-static_*.deb" > /dev/null; then
    return
  fi
  rm -rf "$work/debs"
  mkdir -p "$work/debs"
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  package_state "$work/apt"
  if [[ -n $kernel_release && $kernel_release != "$release" ]]; then
    echo "kernel: $kernel_package from $kernel_release, not $release: $release's cannot be fetched for this board"
    fetch busybox-static
    package_state "$work/apt-$kernel_release" "$kernel_release"
    fetch "$kernel_package"
  else
    fetch "$kernel_package" busybox-static
  fi
  unset APT_CONFIG
}

# library_closure PACKAGE...: the PACKAGEs and the libraries they need, their
# Depends (the first of alternatives) followed into packages of the
# archive's section "libs" alone. What the daemons run on, without what
# only a package's installation runs (adduser, perl, debconf), systemd, or
# D-Bus's own clients, none of which a board that boots them needs here.
library_closure() {
  local -A seen=()
  local level=("$@") next package section
  while [[ ${#level[@]} -gt 0 ]]; do
    printf '%s\n' "${level[@]}"
    for package in "${level[@]}"; do
      seen[$package]=1
    done
    next=()
    while read -r package section; do
      [[ $section == libs && -z ${seen[$package]:-} ]] && next+=("$package") && seen[$package]=1
    done < <(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
      "${level[@]}" | awk '/^ [ |](Pre)?Depends: / { if (!alt && $2 !~ /^</) print $2; alt = ($1 ~ /^\|/) }' | sort -u |
      xargs -r apt-cache show --no-all-versions | awk '/^Package:/ { p = $2 } /^Section:/ { print p, $2 }')
    level=("${next[@]}")
  done
}

# The release's ModemManager and what it needs to run as on a Debian board:
# udev, the system bus and polkit (enabling a modem asks it), fetched once
# into the build tree with the libraries they link.
modemmanager_packages=(modemmanager udev dbus-daemon dbus-system-bus-common polkitd)
fetch_modemmanager() {
  local list=$work/debs-modemmanager/packages
  if [[ -f $list ]]; then
    return
  fi
  rm -rf "$work/debs-modemmanager"
  mkdir -p "$work/debs-modemmanager"
  package_state "$work/apt"
  debs=$work/debs-modemmanager fetch
  library_closure "${modemmanager_packages[@]}" > "$list.partial"
  mapfile -t closure < "$list.partial"
  debs=$work/debs-modemmanager fetch "${closure[@]}"
  mv "$list.partial" "$list"
  unset APT_CONFIG
}

# install_modemmanager ROOT: the packages unpacked into ROOT, a root with
# /usr merged as Debian's (its ELF interpreter is /lib/ld-linux-armhf.so.3
# on either release), without their documentation, translations and the
# hardware database's sources (never compiled here), and without D-Bus
# activation: the guest starts every daemon itself, and a second copy
# started by the bus would hold the ports as well. Every library an ELF
# file there needs must be there too.
install_modemmanager() {
  local root=$1 unpacked=$work/modemmanager deb dir missing
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  for deb in "$work"/debs-modemmanager/*.deb; do
    dpkg-deb -x "$deb" "$unpacked"
  done
  for dir in bin sbin lib; do
    if [[ -d $unpacked/$dir && ! -L $unpacked/$dir ]]; then
      mkdir -p "$unpacked/usr/$dir"
      cp -a "$unpacked/$dir/." "$unpacked/usr/$dir/"
      rm -rf "${unpacked:?}/$dir"
    fi
  done
  rm -rf "$unpacked"/usr/share/{doc,man,locale,info,lintian,bug,bash-completion,zsh} "$unpacked"/usr/lib/udev/hwdb.d
  rm -f "$unpacked"/usr/share/dbus-1/system-services/*.service
  cp -a "$unpacked/." "$root/"
  missing=$(find "$root/usr" -type f \( -perm -u+x -o -name '*.so*' \) -print0 | xargs -0 sh -c 'readelf -d /dev/null "$@" 2> /dev/null; true' sh |
    awk -v names="$(find "$root/usr/lib" -printf '%f\n')" '
      BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) have[list[i]] = 1 }
      /^File: / { file = $2 }
      /\(NEEDED\)/ { lib = $NF; gsub(/[][]/, "", lib); if (!(lib in have)) printf " %s:%s", file, lib }')
  if [[ -n $missing ]]; then
    echo "board test: libraries the packages need but do not bring:$missing" >&2
    exit 1
  fi
}

# ignore_rule: the udev rule the README gives a board owner for telling
# ModemManager to leave the modem alone, as it is copied from there: the
# code (a span or a block) that sets ID_MM_DEVICE_IGNORE, its line breaks
# as spaces. The pages that give it must give the same rule.
ignore_rule() {
  local rules
  rules=$(cat "$here/../../README.md" "$here"/../../doc/*.md 2> /dev/null | tr '\n' ' ' |
    grep -o '`[^`]*ENV{ID_MM_DEVICE_IGNORE}="1"[^`]*`' | tr -d '`' | tr -s ' ' | sed 's/^ //; s/ $//' | sort -u) || true
  if [[ -z $rules || $(wc -l <<< "$rules") -ne 1 ]]; then
    echo "board test: not one rule setting ID_MM_DEVICE_IGNORE in the README and its pages: ${rules:-none}" >&2
    exit 1
  fi
  echo "$rules"
}

build_initramfs() {
  local root=$work/root
  rm -rf "$root" "$work/kernel"
  mkdir -p "$root"/{usr/bin,modules,proc,sys,dev,tmp} "$work/kernel"
  if [[ -n $modemmanager ]]; then
    mkdir -p "$root"/usr/{sbin,lib} "$root/run"
    ln -s usr/bin "$root/bin"
    ln -s usr/sbin "$root/sbin"
    ln -s usr/lib "$root/lib"
    install_modemmanager "$root"
  else
    mkdir "$root/bin"
  fi
  dpkg-deb -x "$(compgen -G "$work/debs/linux-image-*.deb")" "$work/kernel"
  dpkg-deb -x "$(compgen -G "$work/debs/busybox-static_*.deb")" "$work/busybox"
  # Debian 12's busybox-static ships it in /bin, Debian 13's in /usr/bin.
  find "$work/busybox" -path '*bin/busybox' -exec cp {} "$root/bin/" \;
  ln -s busybox "$root/bin/sh"  # for /init; the other applets are linked at boot
  local modules builtin
  # Under lib/ (Debian 12) or usr/lib/ (Debian 13).
  if ! modules=$(compgen -G "$work/kernel/lib/modules/*/kernel" || compgen -G "$work/kernel/usr/lib/modules/*/kernel"); then
    echo "board test: no lib/modules or usr/lib/modules in the kernel package" >&2
    exit 1
  fi
  builtin=$modules/../modules.builtin
  # Debian's package has no modules.dep: the guest loads them in this order,
  # which follows `modinfo -F depends`. One built into the kernel is not loaded.
  : > "$root/modules/load-order"
  for module in configfs usb-common usbcore udc-core libcomposite dummy_hcd u_serial usb_f_serial usbserial usb_wwan option \
    crc-ccitt slhc ppp_generic ppp_async; do
    if grep -q "/$module.ko$" "$builtin" 2> /dev/null; then
      continue
    fi
    # Plain (Debian 12) or xz-compressed (Debian 13); the guest's insmod takes plain ones.
    find "$modules" -name "$module.ko" -exec cp {} "$root/modules/" \;
    find "$modules" -name "$module.ko.xz" -exec sh -c 'xz -dc "$1" > "$2"' sh {} "$root/modules/$module.ko" \;
    [[ -f $root/modules/$module.ko ]] || { echo "board test: module $module not in the kernel package" >&2; exit 1; }
    echo "$module" >> "$root/modules/load-order"
  done
  # No C library in the guest: every program put here must be static.
  local binary
  for binary in "${guest_programs[@]}"; do
    if readelf -d "$binary" | grep -q NEEDED || readelf -l "$binary" | grep -q 'program interpreter'; then
      echo "board test: $binary is not static" >&2
      exit 1
    fi
  done
  cp "${guest_programs[@]}" "$root/usr/bin/"
  install -m 755 "$here/init.sh" "$root/init"
  if [[ -n $modemmanager ]]; then
    install -m 644 "$here/modemmanager.sh" "$root/modemmanager.sh"
    ignore_rule > "$root/modemfind-ignore.rules"
  fi
  # Modes that do not follow the build's umask: the unprivileged cases run
  # the shell and the programs as nobody.
  chmod -R u=rwX,go=rX "$root"
  (cd "$root" && find . | cpio -o -H newc -R 0:0 --quiet | gzip -1) > "$work/initrd.gz"
}

boot() {
  local tree=()
  rm -f "$work/console.log"
  if [[ -n $dtb ]]; then
    tree=(-dtb "$(find "$work/kernel" -name "$dtb" -print -quit)")
  fi
  timeout --kill-after=5 "$boot_limit" "$emulator" "${machine[@]}" "${tree[@]}" \
    -nic none -display none -monitor none -serial "file:$work/console.log" -no-reboot \
    -kernel "$(compgen -G "$work/kernel/boot/vmlinuz-*")" -initrd "$work/initrd.gz" \
    -append "$append" < /dev/null &
  qemu=$!
  trap 'kill "$qemu" 2> /dev/null || true' EXIT
  local status=0
  wait "$qemu" || status=$?
  trap - EXIT
  if [[ $status -ne 0 ]]; then
    echo "board test: QEMU ended with status $status (124: it ran past ${boot_limit}s)" >&2
  fi
}

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

stamp='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
stamp_date="" # where set, what every stamp begins with

# check_run NAME MIN_SECONDS MAX_SECONDS [STATUS]: shows the case; exit
# status STATUS (default 0), elapsed time in bounds, every line stamped.
# Leaves the lines in $run_stamped, and with their stamps removed in $run_lines.
check_run() {
  local name=$1 low=$2 high=$3 expected_status=${4:-0} header lines status elapsed
  run_lines=""
  run_stamped=""
  header=$(grep -m1 "^@@@ case $name " <<< "$console") || { fail "$name: did not run"; return 1; }
  lines=$(awk -v n="$name" '$0 == "@@@ end " n { p = 0 } p { print } $0 ~ "^@@@ case " n " " { p = 1 }' <<< "$console")
  echo "== $name (${header#"@@@ case $name "})"
  echo "$lines"
  read -r _ status _ elapsed <<< "${header#"@@@ case $name "}"
  [[ $status == "$expected_status" ]] || fail "$name: exit status $status, expected $expected_status"
  awk -v e="$elapsed" -v lo="$low" -v hi="$high" 'BEGIN { exit !(e >= lo && e <= hi) }' ||
    fail "$name: took ${elapsed}s, not within ${low}s..${high}s"
  if grep -qvE "$stamp" <<< "$lines"; then
    fail "$name: a line without its date-time stamp"
  elif [[ -n $stamp_date ]] && grep -qv "^$stamp_date" <<< "$lines"; then
    fail "$name: a stamp that does not read $stamp_date"
  fi
  run_stamped=$lines
  run_lines=$(sed -E "s#$stamp##" <<< "$lines")
}

# check_case NAME MIN_SECONDS MAX_SECONDS LINE...: check_run, and the
# program's exact log lines.
check_case() {
  local name=$1
  check_run "$1" "$2" "$3" || return
  shift 3
  diff <(printf '%s\n' "$@") <(printf '%s\n' "$run_lines") > "$work/$name.diff" ||
    fail "$name: log lines differ (expected <, seen >):"$'\n'"$(cat "$work/$name.diff")"
}

# check_received NAME PORT TEXT...: what the simulated modem on PORT received
# is one of the TEXTs (with printf escapes).
check_received() {
  local name=$1 port=$2 seen text
  shift 2
  seen=$(grep -m1 "^@@@ received $name $port" <<< "$console" | awk '{ print $5 }') || true
  for text in "$@"; do
    [[ $seen == "$(printf '%b' "$text" | od -An -tx1 -v | tr -d ' \n')" ]] && return
  done
  fail "$name: $port received '${seen}', expected one of: $*"
}

fetch_packages
[[ -z $modemmanager ]] || fetch_modemmanager
build_initramfs
started=$SECONDS
boot
console=$(tr -d '\r' < "$work/console.log")
echo "== booted and ran in $((SECONDS - started))s; console in $work/console.log"
grep -E 'attached to ttyUSB|now disconnected from ttyUSB|^@@@ (set-up failed|speed)' <<< "$console" || true
if ! grep -q '^@@@ done$' <<< "$console"; then
  echo "FAILED: the guest did not finish its cases; the console's last lines:"
  tail -n 40 <<< "$console"
  exit 1
fi

# report_bench: the benchmark's figures, the program's beside each floor's,
# from the same interleaved rounds: the floor making the program's look-ups
# for lock files, then the one looking under the kernel name alone.
report_bench() {
  local program floor n=0
  for name in floor_run floor_kernel_name; do
    n=$((n + 1))
    program=$(grep '^@@@ bench /usr/bin/modemfind ' <<< "$console" | sed -n "${n}p")
    floor=$(grep -m1 "^@@@ bench /usr/bin/$name " <<< "$console")
    [[ -n $program && -n $floor ]] || { echo "FAILED: no figures beside $name"; exit 1; }
    echo "board benchmark, $board, $rounds rounds interleaved, beside $name (medians; memory and calls from one run stopped at its exit):"
    paste <(tr ' ' '\n' <<< "${program#@@@ bench /usr/bin/modemfind }" | paste - -) \
      <(tr ' ' '\n' <<< "${floor#@@@ bench /usr/bin/$name }" | paste - -) |
      awk '{ printf "  %-8s modemfind %8s  floor %8s  ratio %.3f\n", $1, $2, $4, ($4 > 0 ? $2 / $4 : 0) }'
  done
}
if [[ -n $rounds ]]; then
  report_bench
  exit 0
fi
# finish: the verdict.
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "== $failures failed; the console's last lines:"
    tail -n 40 <<< "$console"
    exit 1
  fi
  echo "board test: every case passed"
}

# mm_said NAME WHAT: what modemmanager.sh showed as "@@@ mm NAME WHAT: TEXT".
mm_said() { grep -m1 "^@@@ mm $1 $2: " <<< "$console" | sed "s/^@@@ mm $1 $2: //" || true; }
# holding NAME WHEN: the ttys ModemManager had open then.
holding() { grep -m1 "^@@@ holds $1 $2: " <<< "$console" | sed "s/^@@@ holds $1 $2: //;s/ *$//" || true; }
# line NAME PORT WHEN: the port's settings and mark then.
line() { grep -m1 "^@@@ line $1 $2 $3: " <<< "$console" | sed "s/^@@@ line $1 $2 $3: //" || true; }

# check_modemmanager_cases: the cases beside ModemManager (modemmanager.sh).
check_modemmanager_cases() {
  local said port seen name
  # The README's rule: udev shows it on the AT port, ModemManager lists no
  # modem and has none to enable, and the program has the modem to itself.
  said=$(mm_said ignored udev)
  [[ $said == *"ID_MM_DEVICE_IGNORE=1"* ]] || fail "ignored: udevadm info /dev/ttyUSB2 shows no ID_MM_DEVICE_IGNORE=1: $said"
  said=$(mm_said ignored list)
  [[ $said == "No modems were found"* ]] || fail "ignored: mmcli -L: $said"
  said=$(mm_said ignored enable)
  [[ $said == *"couldn't find modem"* ]] || fail "ignored: mmcli -m any -e: $said"
  check_case ignored 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" "Found modem on port: ttyUSB2" "END"

  # ModemManager opened ttyUSB2 while the program waited there, and what the
  # program left at its end is what ModemManager had set, its mark included,
  # read while ModemManager still held the port. The run ends at its read's
  # bound, or at once where it was held past it.
  local stopped
  stopped=$(grep -m1 '^@@@ stopped probing ' <<< "$console" | awk '{ print $4 }') || true
  check_case probing 2.0 "$(awk -v s="${stopped:-0}" 'BEGIN { print 2.8 + s }')" \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" \
    "MAIN finished with error: soft port search: ping error: make serial request: port read: no reply within 2s" "END"
  [[ $(line probing ttyUSB2 "after the run") == "mark set "* ]] ||
    fail "probing: ModemManager's mark gone from ttyUSB2 once the program ended: $(line probing ttyUSB2 "after the run")"
  [[ $(holding probing "after the run") == *ttyUSB2* ]] ||
    fail "probing: ModemManager no longer held ttyUSB2 when the program had ended: the look shows nothing"
  [[ $(line probing ttyUSB2 "after the run") == "$(line probing ttyUSB2 "both open")" ]] ||
    fail "probing: the program's end undid ModemManager's line: '$(line probing ttyUSB2 "both open")', then '$(line probing ttyUSB2 "after the run")'"
  grep -q '^@@@ waited probing to list the modem again ' <<< "$console" ||
    fail "probing: ModemManager did not list the modem again ($(mm_said probing "gave up"))"

  [[ -z $(holding disabled "before the run") ]] || fail "disabled: ModemManager held $(holding disabled "before the run")"
  check_case disabled 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" "Found modem on port: ttyUSB2" "END"

  # Enabled: held with the mark, busy for root and for the ordinary user,
  # nothing of the program's on either AT port (ModemManager's commands end
  # in CR alone, the program's in CR LF), no timeout in ModemManager's log
  # after one poll at least, and the modem still enabled.
  [[ $(holding enabled "before the runs") == "ttyUSB2 ttyUSB3" ]] ||
    fail "enabled: ModemManager held '$(holding enabled "before the runs")', not ttyUSB2 and ttyUSB3"
  for port in ttyUSB2 ttyUSB3; do
    [[ $(line enabled $port "before the runs") == "mark set "* ]] || fail "enabled: $port without ModemManager's mark"
  done
  for name in enabled_root enabled_unprivileged; do
    check_case $name 0 10 "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" \
      "MAIN finished with error: soft port search: connect: open port: Serial port busy" "END"
  done
  for port in ttyGS2 ttyGS3; do
    seen=$(grep -m1 "^@@@ received enabled $port " <<< "$console" | awk '{ print $5 }') || true
    [[ -n $seen ]] || fail "enabled: $port received nothing, not even ModemManager's commands"
    # Counted to the end: grep -q would close the pipe early, and pipefail
    # would then read fold's SIGPIPE as no match.
    [[ $(fold -w2 <<< "$seen" | grep -cx 0a) -eq 0 ]] || fail "enabled: $port received the program's commands:" \
      "$(printf '%b' "$(sed 's/../\\x&/g' <<< "$seen")" | awk 'BEGIN { RS = "\r" } /^\n/ { print previous } { sub(/^\n/, ""); previous = $0 }' | tr '\n' ' ')"
  done
  [[ $(mm_said enabled polls) -ge 1 ]] || fail "enabled: ModemManager polled no signal during the case"
  if grep -q "^@@@ mm enabled log: " <<< "$console"; then
    fail "enabled: ModemManager's log tells of a timeout: $(grep "^@@@ mm enabled log: " <<< "$console")"
  fi
  [[ $(mm_said enabled state) =~ ^(enabled|searching|registered)$ ]] || fail "enabled: mmcli -m any reads $(mm_said enabled state)"
  [[ $(holding enabled "after the runs") == "ttyUSB2 ttyUSB3" ]] ||
    fail "enabled: ModemManager held '$(holding enabled "after the runs")' after the runs"
  grep '^@@@ waited ' <<< "$console"
}
if [[ -n $modemmanager ]]; then
  check_modemmanager_cases
  finish
  exit 0
fi

# check_cases SUFFIX MARK: the cases named NAME and SUFFIX (init.sh's
# board_cases), on a kernel that tells of the exclusive-use mark (MARK
# "readable") or not.
check_cases() {
  local s=$1 held at_end
  check_case found_on_ttyUSB1$s 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Found modem on port: ttyUSB1" "END"
  check_received found_on_ttyUSB1$s ttyGS1 'AT\r\nAT+CGMM\r\n'
  check_received found_on_ttyUSB1$s ttyGS2 ''
  # option ports keep their own speed: 115200 is accepted but reads back as 9600.
  grep -qx "@@@ speed found_on_ttyUSB1$s 9600" <<< "$console" || fail "found_on_ttyUSB1$s: speed not read back as 9600"

  check_case gps_port_silent$s 2.0 3.5 \
    "VORN forever!!!" "Checking port:  ttyUSB1" \
    "MAIN finished with error: soft port search: ping error: make serial request: port read: no reply within 2s" "END"
  check_received gps_port_silent$s ttyGS1 'AT\r\n'
  check_received gps_port_silent$s ttyGS2 ''

  check_case other_model_then_ttyUSB2$s 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" "Found modem on port: ttyUSB2" "END"
  check_received other_model_then_ttyUSB2$s ttyGS1 'AT\r\nAT+CGMM\r\n'
  check_received other_model_then_ttyUSB2$s ttyGS2 'AT\r\nAT+CGMM\r\n'
  check_received other_model_then_ttyUSB2$s ttyGS3 ''

  check_case found_through_listing$s 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" "Checking port:  ttyUSB3" \
    "Search for ports..." "Checking port:  ttyUSB3" "Checking port:  ttyUSB2" "Checking port:  ttyUSB1" \
    "Checking port:  ttyUSB0" "Found modem on port: ttyUSB0" "END"
  check_received found_through_listing$s ttyGS0 'AT\r\nAT+CGMM\r\n'
  check_received found_through_listing$s ttyGS1 'AT\r\nAT+CGMM\r\nAT\r\nAT+CGMM\r\n'

  # Ended by the listing's 5 s bound: a monotonic clock that reads nothing
  # would never end it, or end it at once.
  check_case listing_hangs$s 5.0 6.5 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "Checking port:  ttyUSB2" "Checking port:  ttyUSB3" \
    "Search for ports..." "MAIN finished with error: not soft port search: execute ls command: ls did not end within 5s" "END"
  check_received listing_hangs$s ttyGS0 ''

  check_case busy_unprivileged$s 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "MAIN finished with error: soft port search: connect: open port: Serial port busy" "END"
  check_received busy_unprivileged$s ttyGS1 ''

  # Root is not refused by the mark: only where the kernel tells of it is the
  # port left alone. Either way the mark outlasts the run.
  if [[ $2 == readable ]]; then
    check_case busy_root$s 0 10 \
      "VORN forever!!!" "Checking port:  ttyUSB1" "MAIN finished with error: soft port search: connect: open port: Serial port busy" "END"
    check_received busy_root$s ttyGS1 ''
  else
    check_case busy_root$s 0 10 \
      "VORN forever!!!" "Checking port:  ttyUSB1" "Found modem on port: ttyUSB1" "END"
    check_received busy_root$s ttyGS1 'AT\r\nAT+CGMM\r\n'
  fi
  grep -qx "@@@ mark busy_root$s set" <<< "$console" || fail "busy_root$s: the holder's mark did not outlast the run"

  # Who reads first is up to the scheduler: the verdict may be any of these, but
  # it comes within the bound and nothing but the two probes reaches the modem.
  if check_run competing_reader$s 0 3.5; then
    [[ $(tail -n1 <<< "$run_lines") == END ]] || fail "competing_reader$s: the run did not end with END"
    grep -qE '^MAIN finished with error: soft port search: (ping error: make serial request: port read: no reply within 2s|make serial request: port read: no reply within 2s|modem does not ping)$|^Found modem on port: ttyUSB1$' <<< "$run_lines" ||
      fail "competing_reader$s: an unexpected verdict"
  fi
  check_received competing_reader$s ttyGS1 'AT\r\n' 'AT\r\nAT+CGMM\r\n'

  check_case ppp_discipline$s 0 10 \
    "VORN forever!!!" "Checking port:  ttyUSB1" "MAIN finished with error: soft port search: connect: open port: Serial port busy" "END"
  check_received ppp_discipline$s ttyGS1 ''
  held=$(grep -m1 "^@@@ line ppp_discipline$s held: " <<< "$console" | sed 's/^[^:]*: //') || true
  at_end=$(grep -m1 "^@@@ line ppp_discipline$s at the end: " <<< "$console" | sed 's/^[^:]*: //') || true
  [[ $held == "discipline 3 "* ]] || fail "ppp_discipline$s: the holder did not set the PPP discipline (${held:-nothing})"
  [[ $at_end == "$held" ]] || fail "ppp_discipline$s: the line changed under its holder: '$held', then '$at_end'"

  check_case cable_pulled$s 0.9 1.9 \
    "VORN forever!!!" "Checking port:  ttyUSB1" \
    "MAIN finished with error: soft port search: ping error: make serial request: port read: Port has been closed" "END"
  check_received cable_pulled$s ttyGS1 'AT\r\n'

  # Without the bound the close waits the driver's 30 s and the case's 20 s limit ends it.
  check_case stuck_modem$s 2.0 2.8 \
    "VORN forever!!!" "Checking port:  ttyUSB1" \
    "MAIN finished with error: soft port search: ping error: make serial request: port read: no reply within 2s" "END"
  grep -qx "@@@ queued stuck_modem$s 4" <<< "$console" ||
    fail "stuck_modem$s: \"AT\\r\\n\" did not stay queued in the driver ($(grep "^@@@ queued stuck_modem$s" <<< "$console"))"
  check_received stuck_modem$s ttyGS2 ''

  # 143: ended by SIGTERM. Without the program's own bounded close, the close at
  # its end would wait the driver's 30 s.
  if check_run stuck_modem_terminated$s 0.9 1.8 143; then
    [[ $run_lines == $'VORN forever!!!\nChecking port:  ttyUSB1' ]] ||
      fail "stuck_modem_terminated$s: log lines differ: $run_lines"
  fi
}

check_cases "" readable

check_case past_2038 0 10 \
  "VORN forever!!!" "Checking port:  ttyUSB1" "Found modem on port: ttyUSB1" "END"
if grep -vq '^2040/06/01 12:00:[0-9][0-9] ' <<< "$run_stamped"; then
  fail "past_2038: a stamp that does not read 2040/06/01 12:00"
fi
check_received past_2038 ttyGS1 'AT\r\nAT+CGMM\r\n'
restored=$(grep -m1 '^@@@ clock past_2038 ' <<< "$console" | awk '{ print $4 }')
[[ -n $restored && $restored -lt 2147483647 ]] || fail "past_2038: the clock was not put back (${restored:-none})"

# What a board pays for a run: the memory the program alone holds at exit
# (heap, stack, data), at most 16 KiB over the floor's; and its text, at most
# 1.20 times the floor's size. Resident memory, mostly text pages that the
# kernel can drop and read again, is shown beside them.
figure() { grep -m1 "^@@@ memory /usr/bin/$1 " <<< "$console" | awk -v f="$2" '{ for (i = 4; i < NF; i++) if ($i == f) print $(i + 1) }'; }
program_private=$(figure modemfind private_kib)
floor_private=$(figure floor_run private_kib)
if [[ -z $program_private || -z $floor_private ]]; then
  fail "memory: not measured"
elif ((program_private > floor_private + 16)); then
  fail "memory: $program_private KiB private at exit, more than the floor's $floor_private KiB and 16"
else
  echo "memory: $program_private KiB private at exit, the floor's $floor_private KiB" \
    "(resident $(figure modemfind rss_kib) KiB, the floor's $(figure floor_run rss_kib))"
fi
program_bytes=$(stat -c %s "${guest_programs[0]}")
floor_bytes=$(stat -c %s "$(printf '%s\n' "${guest_programs[@]}" | grep -m1 '/floor_run$')")
if ((program_bytes * 100 > floor_bytes * 120)); then
  fail "size: $program_bytes bytes, more than 1.20 times the floor's $floor_bytes"
else
  echo "size: $program_bytes bytes, the floor's $floor_bytes"
fi

# The same cases behind old_kernel (init.sh), the clock set to 2037-06-01
# 12:00 UTC: kernels without the 64-bit time calls (ENOSYS) and profiles that
# refuse them (EPERM), each without TIOCGEXCL.
stamp_date="2037/06/01 12:"
for kernel in "${old_kernels[@]}"; do
  check_cases ".$kernel" unreadable
done

finish
