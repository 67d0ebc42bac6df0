# Sourced by /init (init.sh) with modemfind.modemmanager on the kernel's
# command line: the cases beside the release's own ModemManager, started as
# on a Debian board but without systemd (udev, the system bus, polkit, which
# enabling a modem asks, then ModemManager), one after the other in the
# order that needs one start of it and one replug:
#   ignored   the README's rule in place before ModemManager starts
#   probing   the rule gone and the modem plugged in again, ModemManager
#             probing it while the program does
#   disabled  the modem listed, nobody has enabled it
#   enabled   enabled with mmcli, ModemManager holding its AT ports
# Besides init.sh's lines, the console shows:
#   @@@ mm NAME WHAT: TEXT          (what udev, mmcli or ModemManager's log said)
#   @@@ holds NAME WHEN: PORTS      (the ttys ModemManager has open)
#   @@@ line NAME PORT WHEN: STATE  (line_state: the port's settings and mark)
#   @@@ waited NAME WHAT SECONDS    (how long ModemManager took to get there)
#   @@@ stopped NAME SECONDS        (how long the program was held in its wait)

# What the packages' maintainer scripts and systemd would have made: the
# daemons' users, the machine's id the bus needs, the ports' group dialout
# with the ordinary user in it as a board's user is, and /run.
echo 'messagebus:x:100:101::/nonexistent:/bin/false' >> /etc/passwd
echo 'polkitd:x:996:996::/nonexistent:/bin/false' >> /etc/passwd
printf 'dialout:x:20:nobody\nmessagebus:x:101:\npolkitd:x:996:\n' >> /etc/group
echo 4f8e2c1a9b7d4e3f8a6c5b2d1e0f9a8b > /etc/machine-id
mount -t tmpfs run /run
mkdir -p /run/lock /run/dbus /var
chmod 1777 /run/lock
ln -s /run /var/run
ln -s /run/lock /var/lock

mm_log=/run/ModemManager.log
rule=/etc/udev/rules.d/77-modemfind.rules # where the README puts it
other_model="1 --model SIMCOM_SIM7600G-H" # ttyUSB1 answers, so that the search goes on to ttyUSB2

# holding: the ttys ModemManager has open.
holding() {
  ls -l "/proc/$mm/fd" 2> /dev/null | sed -n 's#.* -> /dev/\(tty[^ ]*\)$#\1#p' | sort | tr '\n' ' '
}

# await WHAT SECONDS COMMAND...: waits up to SECONDS for COMMAND to succeed
# and says how long it took; where it never does, ModemManager's last words
# and the set-up fails (await_or_say: the case says so and the caller goes on).
await_or_say() {
  what=$1
  limit=$2
  shift 2
  since=$(now)
  while ! "$@" > /dev/null 2>&1; do
    if [ "$(echo "$(now) $since $limit" | awk '{ print ($1 - $2 > $3) }')" = 1 ]; then
      tail -n 40 "$mm_log"
      echo "@@@ mm $step gave up: $what: not within ${limit}s"
      return 1
    fi
    sleep 0.1
  done
  echo "@@@ waited $step $what $(echo "$(now) $since" | awk '{ printf "%.2f", $1 - $2 }')"
}
await() { await_or_say "$@" || fail "ModemManager: $1: not within ${2}s"; }

listed() { mmcli -L | grep -q /org/freedesktop/ModemManager1/Modem/; }
# modem_state PATTERN: the modem's state is one of PATTERN (an alternation).
modem_state() { mmcli -m any -K | grep -qE "^modem\.generic\.state +: ($1)\$"; }
# filtered PORT...: ModemManager's log tells that it left each PORT alone
# for the rule; decided PORT...: that it either left or took each.
filtered() {
  for port in "$@"; do
    grep -qF "(tty/$port): port filtered: device is blocklisted" "$mm_log" || return
  done
}
decided() {
  for port in "$@"; do
    grep -qE "\(tty/$port\):? port (filtered|allowed)" "$mm_log" || return
  done
}
holds() { holding | grep -qw "$1"; }
# line_other_than STATE: ttyUSB2's line is no longer STATE.
line_other_than() { [ "$(line_state /dev/ttyUSB2)" != "$1" ]; }

# The daemons in the order a Debian board starts them, ModemManager's log on
# every level.
start_modemmanager() {
  /lib/systemd/systemd-udevd --daemon || fail "start systemd-udevd"
  udevadm trigger --action=add
  udevadm settle || fail "udevadm settle"
  dbus-daemon --system --fork || fail "start dbus-daemon"
  /usr/lib/polkit-1/polkitd --no-debug > /run/polkitd.log 2>&1 &
  /usr/sbin/ModemManager --log-level=DEBUG --log-file="$mm_log" &
  mm=$!
}

# ignored: the README's rule in place before ModemManager sees the modem:
# every port of it filtered, no modem listed, none to enable, and the
# program finds it on ttyUSB2. udev shows the rule on the AT port.
step=ignored
cp /modemfind-ignore.rules "$rule"
start_sims "0 --silent" "$other_model" "2 --full" "3 --full"
start_modemmanager
await "to decide on ttyUSB2 and ttyUSB3" 30 decided ttyUSB2 ttyUSB3
# Taken in after all: what it then does (lists, enables, holds) is the case's.
if ! filtered ttyUSB2 ttyUSB3; then
  await "to list the modem" 30 listed
  await "to initialise the modem" 30 modem_state disabled
fi
echo "@@@ mm $step udev: $(udevadm info /dev/ttyUSB2 | grep ID_MM | tr '\n' ' ')"
echo "@@@ mm $step list: $(mmcli -L 2>&1 | tr '\n' ' ')"
echo "@@@ mm $step enable: $(mmcli -m any -e 2>&1 | tr '\n' ' ')"
run_case ignored
stop_sims ignored

# probing: the rule taken out and the modem plugged in again, the program
# started at once, udev holding the new ports' events back until it has
# reached ttyUSB2, so that ModemManager cannot be there first. The helper
# stop_waiting holds the program (SIGSTOP) in its wait for ttyUSB2's reply,
# which stays silent until the run has ended, until ModemManager, probing
# the new device, has opened the port too (root passes the mark) and set
# its own settings; then the program goes on. What it leaves when it ends
# must be ModemManager's settings and mark, read while ModemManager still
# has the port open. Then ttyUSB2 answers, and ModemManager, retrying its
# probe, lists the modem again.
step=probing
rm "$rule"
udevadm control --reload
echo "" > "$gadget/UDC"
udevadm settle
udevadm control --stop-exec-queue
bind_gadget
start_sims "0 --silent" "$other_model" "3 --full"
modemsim --device /dev/ttyGS2 --silent > /tmp/gs2.silent &
silent=$!
await_output /tmp/gs2.silent
run_case probing &
runner=$!
program=$(stop_waiting modemfind /dev/ttyUSB2) || fail "the program never waited for ttyUSB2's reply"
stopped=$(now)
ours=$(line_state /dev/ttyUSB2)
udevadm control --start-exec-queue
await "to open ttyUSB2 beside the program" 20 holds ttyUSB2
await "to set ttyUSB2's line after its open" 5 line_other_than "$ours"
echo "@@@ line $step ttyUSB2 both open: $(line_state /dev/ttyUSB2)"
kill -CONT "$program"
stopped=$(echo "$(now) $stopped" | awk '{ printf "%.2f", $1 - $2 }')
wait $runner
echo "@@@ stopped $step $stopped"
echo "@@@ holds $step after the run: $(holding)"
echo "@@@ line $step ttyUSB2 after the run: $(line_state /dev/ttyUSB2)"
kill -TERM $silent
wait $silent
start_sims "2 --full"
# A line left to echo what the modem sends back to it never lets the probe
# succeed: the cases that need the modem listed cannot run then.
if ! await_or_say "to list the modem again" 40 listed; then
  stop_sims probing
  return
fi
await "to initialise the modem" 40 modem_state disabled
stop_sims probing

# disabled: listed and initialised, nobody has enabled it: ModemManager
# holds nothing and the program finds the modem on ttyUSB2.
step=disabled
start_sims "0 --silent" "$other_model" "2 --full" "3 --full"
echo "@@@ holds $step before the run: $(holding)"
run_case disabled
stop_sims disabled

# enabled: ModemManager holds ttyUSB2 and ttyUSB3 and polls the signal
# every 3 s. The program, as root and as nobody, finds ttyUSB2 busy and
# writes to neither port: everything the modem receives is ModemManager's,
# whose commands end in CR alone, the program's in CR LF. One poll after
# the runs, ModemManager's log tells of no timeout and the modem is still
# enabled.
step=enabled
start_sims "0 --silent" "$other_model" "2 --full" "3 --full"
mmcli -m any -e > /dev/null || fail "mmcli -m any -e"
echo "@@@ holds $step before the runs: $(holding)"
echo "@@@ line $step ttyUSB2 before the runs: $(line_state /dev/ttyUSB2)"
echo "@@@ line $step ttyUSB3 before the runs: $(line_state /dev/ttyUSB3)"
lines_before=$(wc -l < "$mm_log")
run_case enabled_root
run_case enabled_unprivileged su -s /bin/sh -c 'exec modemfind' nobody
sleep 4
tail -n +$((lines_before + 1)) "$mm_log" | grep -iE 'timed out|timeout' | sed "s/^/@@@ mm $step log: /"
echo "@@@ mm $step polls: $(tail -n +$((lines_before + 1)) "$mm_log" | grep -c "> 'AT+CSQ<CR>'")"
echo "@@@ mm $step state: $(mmcli -m any -K | sed -n 's/^modem\.generic\.state *: //p')"
echo "@@@ holds $step after the runs: $(holding)"
stop_sims enabled
