#!/bin/sh
# /init of the board test's initramfs. Brings up a USB link with the modem's
# identity (a configfs gadget looped back by dummy_hcd, bound by the kernel's
# own `option` driver), plays the modem on the gadget side, runs the cases and
# powers off. The host reads everything from the console:
#   @@@ case NAME status N elapsed SECONDS, the program's standard error, @@@ end NAME
#   @@@ received NAME ttyGSn HEX   (what the simulated modem on that port received)
#   @@@ speed NAME VALUE           (the line speed read back after the run)
#   @@@ queued NAME COUNT          (bytes the device had not taken, 1 s into the run)
#   @@@ clock NAME SECONDS         (the wall clock after it was put back)
#   @@@ line NAME WHEN: STATE      (a holder's line discipline and settings)
#   @@@ mark NAME set|clear        (the exclusive-use mark of a holder, after the run)
#   @@@ memory PROGRAM wall_us N cpu_us N private_kib N rss_kib N calls N   (one run of each, its memory at exit)
#   @@@ bench PROGRAM wall_us N cpu_us N private_kib N rss_kib N calls N    (the benchmark, instead of the cases)
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin

fail() {
  echo "@@@ set-up failed: $*"
  poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /tmp /etc
echo 'root:x:0:0:root:/:/bin/sh' > /etc/passwd
echo 'nobody:x:65534:65534:nobody:/:/bin/sh' >> /etc/passwd
printf 'root:x:0:\nnogroup:x:65534:\n' > /etc/group

for module in $(cat /modules/load-order); do
  insmod "/modules/$module.ko" || fail "insmod $module"
done
mount -t configfs none /sys/kernel/config || fail "mount configfs"

# Four vendor-specific serial functions: dummy_hcd has eight bulk endpoints,
# enough for four ports, as the modem's diagnostics, NMEA and two AT ports.
gadget=/sys/kernel/config/usb_gadget/sim7600
mkdir "$gadget" || fail "make gadget"
echo 0x1e0e > "$gadget/idVendor"
echo 0x9001 > "$gadget/idProduct"
mkdir "$gadget/strings/0x409"
echo SIMCOM > "$gadget/strings/0x409/manufacturer"
echo SIMCOM_SIM7600E-H > "$gadget/strings/0x409/product"
mkdir "$gadget/configs/c.1"
for n in 0 1 2 3; do
  mkdir "$gadget/functions/gser.$n" || fail "make gser.$n"
  ln -s "$gadget/functions/gser.$n" "$gadget/configs/c.1/" || fail "link gser.$n"
done

# bind_gadget: plugs the gadget in and waits for the host's ports.
bind_gadget() {
  echo dummy_udc.0 > "$gadget/UDC" || fail "bind the gadget"
  for _ in $(seq 100); do
    [ -c /dev/ttyUSB3 ] && [ -c /dev/ttyGS3 ] && return
    sleep 0.2
  done
  fail "no /dev/ttyUSB3"
}

bind_gadget
dmesg | grep 'attached to ttyUSB'
# From here the kernel writes to its log only, not between the cases' lines.
dmesg -n 1

now() { cut -d' ' -f1 /proc/uptime; }

# await_output FILE: waits up to 5 s for a background process's first line.
await_output() {
  for _ in $(seq 50); do
    [ -s "$1" ] && return
    sleep 0.1
  done
}

# start_sims "N [OPTIONS]"...: one simulated modem per gadget port N.
sims=""
ports=""
start_sims() {
  for port in "$@"; do
    set -- $port
    n=$1
    shift
    rm -f "/tmp/gs$n.rec" "/tmp/gs$n.out"
    modemsim --device "/dev/ttyGS$n" --record "/tmp/gs$n.rec" "$@" > "/tmp/gs$n.out" &
    sims="$sims $!"
    ports="$ports $n"
  done
  for n in $ports; do
    await_output "/tmp/gs$n.out"
  done
}

# stop_sims NAME: ends the simulated modems and shows what each received.
stop_sims() {
  kill -TERM $sims
  wait $sims
  for n in $ports; do
    echo "@@@ received $1 ttyGS$n $(xxd -p "/tmp/gs$n.rec" | tr -d '\n')"
  done
  sims=""
  ports=""
}

# run_case NAME [COMMAND...]: one run of the program (by default as root),
# bounded in time.
run_case() {
  name=$1
  shift
  [ $# -gt 0 ] || set -- modemfind
  start=$(now)
  timeout 20 "$@" 2> "/tmp/$name.log"
  status=$?
  echo "@@@ case $name status $status elapsed $(echo "$(now) $start" | awk '{ printf "%.2f", $1 - $2 }')"
  cat "/tmp/$name.log"
  echo "@@@ end $name"
}

# The board benchmark instead of the cases: the program and the floor, each
# finding the modem on ttyUSB1, interleaved.
rounds=$(sed -n 's/.*modemfind\.bench=\([0-9]*\).*/\1/p' /proc/cmdline)
if [ -n "$rounds" ]; then
  mount -t debugfs none /sys/kernel/debug  # for the pages touched, where the kernel has it
  # Lock directories as Debian has them, for the look-ups to read.
  mkdir -p /run/lock /var && chmod 1777 /run/lock && ln -s /run/lock /var/lock
  start_sims "0 --silent" "1" "2" "3"
  measure "$rounds" /usr/bin/modemfind /usr/bin/floor_run || echo "@@@ set-up failed: measure"
  measure "$rounds" /usr/bin/modemfind /usr/bin/floor_kernel_name || echo "@@@ set-up failed: measure"
  stop_sims bench
  echo "@@@ done"
  poweroff -f
fi

# The cases beside ModemManager instead (modemmanager.sh).
if grep -qw modemfind.modemmanager /proc/cmdline; then
  . /modemmanager.sh
  echo "@@@ done"
  poweroff -f
fi

# held_case NAME HOLDER [COMMAND...]: one case (run_case) with the simulated
# modems on every port while HOLDER, a helper program, holds ttyUSB1; its
# output is left in /tmp/NAME.holder.
held_case() {
  name=$1
  helper=$2
  shift 2
  start_sims "0 --silent" "1" "2" "3"
  "$helper" /dev/ttyUSB1 > "/tmp/$name.holder" &
  holder=$!
  await_output "/tmp/$name.holder"
  run_case "$name" "$@"
  kill -TERM $holder
  wait $holder
  stop_sims "$name"
}

# An `ls` that hangs, for the cases to put first on PATH.
mkdir -p /tmp/hung_listing
printf '#!/bin/sh\nexec sleep 60 >&-\n' > /tmp/hung_listing/ls
chmod 755 /tmp/hung_listing /tmp/hung_listing/ls

# board_cases SUFFIX: the cases, each named NAME and SUFFIX, with the
# program found through PATH.
board_cases() {
  suffix=$1
  start_sims "0 --silent" "1" "2" "3"
  run_case found_on_ttyUSB1$suffix
  echo "@@@ speed found_on_ttyUSB1$suffix $(stty -F /dev/ttyUSB1 speed)"
  stop_sims found_on_ttyUSB1$suffix

  start_sims "0 --silent" "1 --silent" "2" "3"
  run_case gps_port_silent$suffix
  stop_sims gps_port_silent$suffix

  start_sims "0 --silent" "1 --model SIMCOM_SIM7600G-H" "2" "3"
  run_case other_model_then_ttyUSB2$suffix
  stop_sims other_model_then_ttyUSB2$suffix

  # None of the known ports is the modem: the search goes on through the
  # listing of /dev, the last name first, to ttyUSB0 (no tty sorts after
  # ttyUSB3 here).
  start_sims "0" "1 --model SIMCOM_SIM7600G-H" "2 --model SIMCOM_SIM7600G-H" "3 --model SIMCOM_SIM7600G-H"
  run_case found_through_listing$suffix
  stop_sims found_through_listing$suffix

  # The same search with an `ls` that never ends: its output closed at once,
  # so no poll's own timeout ends the wait, only the bound on its end,
  # measured on the monotonic clock.
  start_sims "0 --silent" "1 --model SIMCOM_SIM7600G-H" "2 --model SIMCOM_SIM7600G-H" "3 --model SIMCOM_SIM7600G-H"
  run_case listing_hangs$suffix env "PATH=/tmp/hung_listing:$PATH" modemfind
  stop_sims listing_hangs$suffix

  # Another process holds ttyUSB1 for exclusive use; root would ignore the mark.
  chmod 0666 /dev/ttyUSB1 /dev/ttyUSB2 /dev/ttyUSB3
  held_case busy_unprivileged$suffix hold_line su -s /bin/sh -c 'exec modemfind' nobody

  # The same holder while the program runs as root: root is not refused by the
  # mark, and the program must leave the port alone all the same (where the
  # kernel cannot tell it of the mark, leave the mark as it was).
  held_case busy_root$suffix hold_line
  echo "@@@ mark busy_root$suffix $(tail -n 1 "/tmp/busy_root$suffix.holder")"

  # Another reader on ttyUSB1 takes replies before the program can: every wait
  # must still end within its bound. Raw, so that its line echoes nothing back.
  start_sims "0 --silent" "1" "2" "3"
  stty -F /dev/ttyUSB1 raw -echo
  cat /dev/ttyUSB1 > /dev/null &
  reader=$!
  run_case competing_reader$suffix
  kill $reader
  wait $reader
  stop_sims competing_reader$suffix

  # A data call's PPP line discipline on ttyUSB1, with no lock and no mark, as
  # pppd leaves it: the port is busy, and nothing of it may change.
  held_case ppp_discipline$suffix ppp_line
  while read -r state; do
    echo "@@@ line ppp_discipline$suffix $state"
  done < "/tmp/ppp_discipline$suffix.holder"

  # The cable is pulled while the program waits for the reply to "AT\r\n".
  start_sims "0 --silent" "1 --silent" "2" "3"
  (
    sleep 1
    echo "" > "$gadget/UDC"
  ) &
  puller=$!
  run_case cable_pulled$suffix
  wait $puller
  stop_sims cable_pulled$suffix
  dmesg | grep 'now disconnected from ttyUSB'

  # The modem takes no byte, as a hung firmware: plugged in again, the gadget
  # drops nothing until its side of a port is opened, so on ttyUSB1, whose
  # side nobody opens, "AT\r\n" stays queued in the driver. The close after the
  # read's bound must not wait for it (the driver's closing_wait is 30 s).
  bind_gadget
  start_sims "0 --silent" "2" "3"
  (
    sleep 1
    output_queue /dev/ttyUSB1 > /tmp/queued
  ) &
  checker=$!
  run_case stuck_modem$suffix
  wait $checker
  echo "@@@ queued stuck_modem$suffix $(cat /tmp/queued)"
  stop_sims stuck_modem$suffix

  # The same, ended by SIGTERM while it waits for the reply: a dying process's
  # close cannot be cut short, so the program closes the port itself, bounded.
  start_sims "0 --silent" "2" "3"
  run_case stuck_modem_terminated$suffix sh -c 'modemfind & sleep 1; kill -TERM $!; wait $! 2> /dev/null'
  stop_sims stuck_modem_terminated$suffix
}

board_cases ""

# set_clock SECONDS: sets the wall clock, keeping what put_clock_back needs.
set_clock() {
  clock=$(wall_clock)
  set_at=$(now)
  wall_clock "$1"
}

# put_clock_back: the wall clock as it would read had it not been set.
# Rounded up: a board without a real-time clock starts at the epoch, and the
# kernel refuses a wall clock set before its time since boot.
put_clock_back() {
  wall_clock "$(echo "$clock $set_at $(now)" | awk '{ printf "%d", $1 + $3 - $2 + 1 }')"
}

# The cases again with the program behind old_kernel, for each TIME64-TIOCGEXCL
# the host asks for (modemfind.old_kernel=ENOSYS-ENOTTY,...), each named
# NAME.TIME64-TIOCGEXCL; the clock at 2037-06-01 12:00:00 UTC, before a
# 32-bit clock ends and on a date no clock here starts at; put back after.
for kernel in $(sed -n 's/.*modemfind\.old_kernel=\([^ ]*\).*/\1/p' /proc/cmdline | tr ',' ' '); do
  mkdir -p "/tmp/$kernel"
  printf '#!/bin/sh\nexec old_kernel %s %s /usr/bin/modemfind "$@"\n' "${kernel%-*}" "${kernel#*-}" > "/tmp/$kernel/modemfind"
  chmod 755 "/tmp/$kernel" "/tmp/$kernel/modemfind"
  set_clock 2127470400 || fail "set the clock to 2037-06-01 12:00:00 UTC"
  PATH=/tmp/$kernel:/usr/bin:/bin
  board_cases ".$kernel"
  PATH=/usr/bin:/bin
  put_clock_back
done

# The board's clock past 2038, where a 32-bit time_t ends; put back after.
start_sims "0 --silent" "1" "2" "3"
set_clock 2222164800 || fail "set the clock to 2040-06-01 12:00:00 UTC"
run_case past_2038
put_clock_back
echo "@@@ clock past_2038 $(wall_clock)"
stop_sims past_2038

# Memory at exit, one run beside one of the floor's.
start_sims "0 --silent" "1" "2" "3"
measure 1 /usr/bin/modemfind /usr/bin/floor_run | sed -n 's/^@@@ bench /@@@ memory /p'
stop_sims memory

echo "@@@ done"
poweroff -f
