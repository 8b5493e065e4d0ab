#!/usr/bin/env bash
# Runs a command inside a private network namespace: loopback plus one veth pair
# carrying the test subnet 10.77.0.0/24 (broadcast 10.77.0.255). Nothing sent in
# here can reach the machine's real interfaces.
#
#   scripts/in-test-netns.sh COMMAND [ARGS...]
set -euo pipefail

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

if [ "${TESSARUNE_IN_TEST_NETNS:-}" = "1" ]; then
    exec "$@"
fi

# Without a display of its own, JUCE falls back to :0, where another user's X server may run
# and go away mid-test; a display number that no server has keeps such a run headless.
export DISPLAY="${DISPLAY:-:4095}"

exec unshare --net --fork -- /usr/bin/env TESSARUNE_IN_TEST_NETNS=1 bash -c '
    set -euo pipefail
    ip link set lo up
    ip link add tsr0 type veth peer name tsr1
    ip addr add 10.77.0.1/24 broadcast 10.77.0.255 dev tsr0
    ip link set tsr0 up
    ip link set tsr1 up
    exec "$@"
' in-test-netns "$@"
