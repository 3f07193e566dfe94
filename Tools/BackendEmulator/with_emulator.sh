#!/usr/bin/env bash
# Runs one command (a test program) against a backend emulator of its own.
#
#   with_emulator.sh KEY_CACHE_DIR -- COMMAND [ARGS...]
#
# Starts the emulator (plain HTTP too) in a fresh temporary state directory, with the RSA keys of
# KEY_CACHE_DIR (made once per test run: python3 -m backend_emulator.keys DIR; a missing key is
# made fresh), runs COMMAND with QNV_BACKEND_EMULATOR_STATE naming the emulator's state file and
# XDG_DATA_HOME naming a data directory of its own, and exits with COMMAND's status. The emulator
# is stopped and the directory removed on every way out; if this script is killed outright, the
# emulator notices that it is gone and ends by itself.
# When COMMAND fails, the end of the emulator's log follows its output.
#
# Each test program thus has an emulator that no other program resets or reads, so the programs
# run in parallel.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log_lines_on_failure=60

if [ $# -lt 3 ] || [ "$2" != -- ]; then
  echo "usage: $0 KEY_CACHE_DIR -- COMMAND [ARGS...]" >&2
  exit 2
fi
key_cache=$1
shift 2

state_dir=$(mktemp -d "${TMPDIR:-/tmp}/qnv-emulator.XXXXXX") || exit 1
cleanup() {
  "$here/run_fixture.sh" stop "$state_dir" >/dev/null 2>&1
  rm -rf "$state_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! "$here/run_fixture.sh" start "$state_dir" --http --key-cache "$key_cache" --watch-pid $$ >/dev/null; then
  echo "with_emulator.sh: the backend emulator did not start" >&2
  exit 1
fi

# The library keeps files per user (keychain, user defaults, sandbox): programs that run side by
# side each get a data directory of their own, as they get an emulator of their own.
mkdir -p "$state_dir/data"
QNV_BACKEND_EMULATOR_STATE=$state_dir/state.json XDG_DATA_HOME=$state_dir/data "$@"
status=$?
if [ $status -ne 0 ] && [ -f "$state_dir/emulator.log" ]; then
  echo "--- the last $log_lines_on_failure lines of the backend emulator's log" >&2
  tail -n "$log_lines_on_failure" "$state_dir/emulator.log" >&2
fi
exit $status
