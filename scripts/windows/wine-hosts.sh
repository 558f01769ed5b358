# Hosts of a private test network for Windows programs under Wine; sourced by the scripts
# that run them.
#
# Wine makes a program's sockets in its prefix's wineserver, and that server lives in the
# network namespace where the prefix's first Wine call started it. So every host here is a
# network namespace with a Wine prefix of its own, whose server is started inside it, used
# only from inside it and ended there. The hosts hang off a bridge in a namespace of its
# own as well: nothing here touches the machine's own namespace, let alone its network.
#
#   wine_hosts_up COUNT      hosts 1..COUNT at 10.233.0.N/24 (default route via .254, nobody)
#   wine_host_run N CMD...   CMD on host N, with that host's WINEPREFIX and HOME
#   wine_host_wine N ARG...  a Windows program on host N (wine64 ARG...)
#   wine_hosts_down          ends every wineserver and process and removes the namespaces
#
# Every prefix is a copy of one template made on a host without any network and kept in the
# cache, so a host costs a copy instead of Wine's ten seconds of first start.

wine_bin=/usr/lib/wine/wine64
wineserver_bin=/usr/lib/wine/wineserver
[ -x "$wine_bin" ] || wine_bin=$(command -v wine64 || command -v wine || true)
[ -x "$wineserver_bin" ] || wineserver_bin=$(command -v wineserver || true)

wine_hosts_tag=qw$$
wine_hosts_dir=
wine_hosts_count=0

# Quiet, and no offer to install Mono or Gecko.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64

wine_hosts_up() {
  local count=$1 n switch=${wine_hosts_tag}sw
  [ -n "$wine_bin" ] && [ -n "$wineserver_bin" ] || { echo "wine64 is not installed" >&2; return 1; }
  wine_hosts_dir=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine.XXXXXX")
  ip netns add "$switch"
  ip -n "$switch" link add br0 type bridge
  ip -n "$switch" link set br0 up
  wine_hosts_template
  for n in $(seq 1 "$count"); do
    local ns=${wine_hosts_tag}h$n
    ip netns add "$ns"
    ip link add "${wine_hosts_tag}v$n" netns "$switch" type veth peer name eth0 netns "$ns"
    ip -n "$switch" link set "${wine_hosts_tag}v$n" master br0 up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "10.233.0.$n/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" route add default via 10.233.0.254 dev eth0
    mkdir -p "$wine_hosts_dir/host$n/home"
    cp -a "$wine_hosts_template_dir/prefix" "$wine_hosts_dir/host$n/prefix"
    wine_hosts_count=$n
  done
}

# The template: a prefix made once per Wine installation, on a host with no interface but loopback,
# and kept in the cache (no server of it runs on).
wine_hosts_template() {
  local cache=${QUORVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvel-send}
  # Wine itself is not asked for its version: nothing of it runs outside a host.
  wine_hosts_template_dir=$cache/wine-prefix-$(stat -L -c '%s-%Y' "$wine_bin")
  [ -f "$wine_hosts_template_dir/.made" ] && return 0
  local making=$wine_hosts_dir/template
  mkdir -p "$making/home"
  ip netns add "${wine_hosts_tag}t"
  if ! ip netns exec "${wine_hosts_tag}t" env WINEPREFIX="$making/prefix" HOME="$making/home" \
      sh -c '"$1" wineboot --init && "$2" -w' _ "$wine_bin" "$wineserver_bin" >"$making/wineboot.log" 2>&1; then
    ip netns del "${wine_hosts_tag}t"
    cat "$making/wineboot.log" >&2
    return 1
  fi
  ip netns del "${wine_hosts_tag}t"
  # Wine links the profile's Documents, Downloads and the like to the Unix home; plain
  # folders keep every host's files inside its own prefix.
  find "$making/prefix/drive_c/users" -maxdepth 2 -type l | while read -r link; do
    rm "$link" && mkdir "$link"
  done
  touch "$making/.made"
  mkdir -p "$cache"
  rm -rf "$wine_hosts_template_dir"
  mv "$making" "$wine_hosts_template_dir"
}

wine_host_run() {
  local n=$1; shift
  ip netns exec "${wine_hosts_tag}h$n" env WINEPREFIX="$wine_hosts_dir/host$n/prefix" HOME="$wine_hosts_dir/host$n/home" "$@"
}

wine_host_wine() {
  local n=$1; shift
  wine_host_run "$n" "$wine_bin" "$@"
}

wine_hosts_down() {
  local n ns
  for n in $(seq 1 "$wine_hosts_count"); do
    ns=${wine_hosts_tag}h$n
    wine_host_run "$n" "$wineserver_bin" -k 2>/dev/null || true
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  ip netns del "${wine_hosts_tag}sw" 2>/dev/null || true
  [ -n "$wine_hosts_dir" ] && rm -rf "$wine_hosts_dir"
  wine_hosts_count=0
}
