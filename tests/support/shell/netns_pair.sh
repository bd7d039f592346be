# Two network namespaces joined by a veth pair, for tests and benchmarks that
# put a peer on "another machine". Sourced, never run; needs root.
#
#   netns_pair_make REMOTE_NS CARD_NS IF_PREFIX REMOTE_IP CARD_IP
#       makes both namespaces with their loopback up, and the pair
#       IF_PREFIX-r (REMOTE_NS, REMOTE_IP/24) and IF_PREFIX-c (CARD_NS,
#       CARD_IP/24); false when any step fails
#   netns_pair_remove REMOTE_NS CARD_NS
#       removes both (the pair goes with them); quiet when already gone

netns_pair_make() {
  local remote=$1 card=$2 prefix=$3 remote_ip=$4 card_ip=$5
  ip netns add "$remote" && ip netns add "$card" &&
    ip link add "$prefix-r" type veth peer name "$prefix-c" &&
    ip link set "$prefix-r" netns "$remote" && ip link set "$prefix-c" netns "$card" &&
    ip -n "$remote" addr add "$remote_ip/24" dev "$prefix-r" && ip -n "$card" addr add "$card_ip/24" dev "$prefix-c" &&
    ip -n "$remote" link set "$prefix-r" up && ip -n "$card" link set "$prefix-c" up &&
    ip -n "$remote" link set lo up && ip -n "$card" link set lo up
}

netns_pair_remove() {
  ip netns del "$1" 2>/dev/null
  ip netns del "$2" 2>/dev/null
  return 0
}
