# Two test hosts joined by an emulated link (netlab-link): namespaces qlk1 and qlk2, each with
# a TAP device tap0 (10.235.0.1/24 and 10.235.0.2/24) and no other way out. Their default
# route points at 10.235.0.254, which nobody has, so broadcasts leave through tap0 as on a
# LAN and nothing gets further than the other host. Sourced, not run; needs root.
#
#   link_up NETLAB_LINK_BINARY --delay-ms MS --rate-mbit MBIT [--loss-percent P] ...
#   link_up_shape NETLAB_LINK_BINARY NAME [OPTION...]
#                              the link NAME (wired, wifi, slow-wifi) with its round trip as
#                              ping sees it at idle, not as netlab-link adds it (see there)
#   link_host 1 COMMAND...     runs COMMAND on host 1
#   link_down                  the link and both hosts gone (also when half made); leaves
#                              what netlab-link moved and dropped in LINK_SUMMARY
#   link_loopback_up / link_loopback_down   host 0 (qlk0): loopback alone, for a program that
#                              must not reach the real network even from 127.0.0.1
#   link_shape NAME            round trip (ms), rate (Mbit/s) and loss (%) of a named link
#   link_idle_rtt_ms           ping's median round trip from host 2 to host 1 at idle

LINK_SUBNET=10.235.0
LINK_WORK=""
LINK_PID=""
LINK_SUMMARY=""

link_address() { echo "$LINK_SUBNET.$1"; }
link_host() { local n=$1; shift; ip netns exec "qlk$n" "$@"; }

link_shape() {
  case $1 in
    # A switched gigabit LAN.
    wired) echo "0.5 1000 0" ;;
    # Good Wi-Fi near the access point.
    wifi) echo "4 300 0" ;;
    # Far from it, through a wall.
    slow-wifi) echo "20 50 0.1" ;;
    *) echo "no link shape $1 (wired, wifi, slow-wifi)" >&2; return 1 ;;
  esac
}

link_namespace() { # number
  ip netns add "qlk$1"
  link_host "$1" ip link set lo up
  # Router solicitations and the like would only add frames nobody asked for.
  link_host "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
}

link_up() { # binary, then its options
  local binary=$1; shift
  link_down
  LINK_WORK=$(mktemp -d /tmp/quorvel-link.XXXXXX)
  link_namespace 1 && link_namespace 2
  "$binary" "$@" qlk1/tap0 qlk2/tap0 > "$LINK_WORK/link.out" 2> "$LINK_WORK/link.err" &
  LINK_PID=$!
  for _ in $(seq 100); do grep -qx ready "$LINK_WORK/link.out" && break; sleep 0.05; done
  if ! grep -qx ready "$LINK_WORK/link.out"; then
    echo "netlab-link did not start: $(cat "$LINK_WORK/link.err")" >&2
    return 1
  fi
  for n in 1 2; do
    link_host "$n" ip addr add "$(link_address "$n")/24" dev tap0
    link_host "$n" ip link set tap0 up
    link_host "$n" ip route add default via "$(link_address 254)" dev tap0
  done
}

link_stop_namespace() { # number
  ip netns pids "qlk$1" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "qlk$1" 2>/dev/null || true
}

link_down() {
  if [ -n "$LINK_PID" ]; then
    kill "$LINK_PID" 2>/dev/null || true
    wait "$LINK_PID" 2>/dev/null || true
    LINK_PID=""
  fi
  if [ -n "$LINK_WORK" ]; then
    LINK_SUMMARY=$(cat "$LINK_WORK/link.err" 2>/dev/null || true)
    rm -rf "$LINK_WORK"
    LINK_WORK=""
  fi
  link_stop_namespace 1
  link_stop_namespace 2
}

link_loopback_up() {
  link_loopback_down
  link_namespace 0
}
link_loopback_down() { link_stop_namespace 0; }

# 60 pings over 3 s: on a shared machine the median of fewer moves by 5 % and more between
# samples on the wired link.
link_idle_rtt_ms() {
  link_host 2 ping -n -c 60 -i 0.05 "$(link_address 1)" |
    awk -F'time=' '/time=/ {split($2, t, " "); print t[1]}' | sort -g |
    awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]; else print "none"}'
}

# A round trip between the two hosts takes more than the link adds: their own stacks and the
# wake-ups of netlab-link and of the kernel, 0.1 to 0.3 ms at idle on this virtual machine,
# which is most of a gigabit LAN's 0.5 ms. A named link stands for the round trip ping shows,
# so its delay is what is left of that: measured with the shape's delay, taken off by what
# ping saw too much, until ping is within 2 % (three tries). Leaves LINK_RTT_MS (the shape's),
# LINK_DELAY_MS (one way, what netlab-link adds) and LINK_IDLE_RTT_MS (what ping saw).
link_up_shape() { # binary, shape name, more netlab-link options
  local binary=$1 name=$2; shift 2
  local rtt rate loss delay measured
  read -r rtt rate loss <<< "$(link_shape "$name")"
  delay=$(python3 -c "print($rtt / 2)")
  for try in 1 2 3; do
    link_up "$binary" --delay-ms "$delay" --rate-mbit "$rate" --loss-percent "$loss" "$@"
    measured=$(link_idle_rtt_ms)
    [ "$measured" != none ] || { echo "ping found no way from host 2 to host 1" >&2; return 1; }
    [ "$try" = 3 ] && break
    python3 -c "import sys; sys.exit(abs($measured - $rtt) <= 0.02 * $rtt)" || break
    delay=$(python3 -c "print(f'{max(0.0, $delay - ($measured - $rtt) / 2):.4f}')")
  done
  LINK_RTT_MS=$rtt LINK_DELAY_MS=$delay LINK_IDLE_RTT_MS=$measured
}
