#!/usr/bin/env bash
# Installs what is missing, builds the shared library and the C demo in Release, and runs the demo
# against the local backend emulator (Tools/BackendEmulator, started on 127.0.0.1 for the run and
# stopped on every way out): two players log in, become friends, see each other's presence, meet
# in a lobby, exchange a packet peer to peer, B hears A in the lobby's voice room (a tone on
# A's virtual microphone, measured at B), then leave and log out (never a token shown); it exits with 0 only when every step
# gave the expected answer. Options go to the demo (--verbose: every library log line).
set -euo pipefail
source "$(dirname "$0")/common.sh"
"$root/Scripts/setup.sh"
configure build/release -DCMAKE_BUILD_TYPE=Release -DQNV_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j "$jobs"
echo "Shared library: $root/build/release/Source/libqnvsdk.so"
echo "Public headers: $root/Include"
exec "$root/Demo/run_against_emulator.sh" "$root/build/release/Demo/qnv_demo" "$@"
