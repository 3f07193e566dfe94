#!/usr/bin/env bash
# Starts or stops the backend emulator for a test run (a CTest fixture's setup and cleanup).
#
#   run_fixture.sh start STATE_DIR [emulator options, e.g. --http]
#   run_fixture.sh stop STATE_DIR
#
# start: stops whatever an earlier start left in STATE_DIR, launches the emulator in the
# background (STATE_DIR/emulator.pid, output in STATE_DIR/emulator.log) and returns once it reports
# that it accepts connections and STATE_DIR/state.json exists; fails (and stops it) otherwise.
# stop: ends the emulator started from STATE_DIR, if any, returns once it has ended (a zombie at
# most), and removes the pid and state files.
# Idempotent; it only ever signals the pid from the pid file, and only when that process is the
# emulator started for this STATE_DIR.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3
# The start returns as soon as the emulator reports ready; the limit only bounds a start that
# hangs. On a machine loaded far past its cores (a build beside the suite) a start took over 30 s.
start_timeout_s=120
stop_timeout_s=5
# A guard for runs that never reach their cleanup (an interrupted ctest): the emulator ends
# itself after this long.
max_lifetime_s=3600

usage() {
  echo "usage: $0 start|stop STATE_DIR [emulator options]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
command=$1
state_dir=$2
shift 2
if [ "$command" = stop ] && [ ! -d "$state_dir" ]; then
  exit 0
fi
mkdir -p "$state_dir"
state_dir=$(cd "$state_dir" && pwd)
pid_file=$state_dir/emulator.pid
state_file=$state_dir/state.json
log_file=$state_dir/emulator.log

# Read with the shell's own builtins: the stop polls it. A process that has ended but is not yet
# reaped has an empty command line, so it no longer counts.
is_our_emulator() {
  local pid=$1 arg args=()
  mapfile -d '' args < "/proc/$pid/cmdline" 2>/dev/null || return 1
  for arg in "${args[@]}"; do
    [ "$arg" = "$state_file" ] && return 0
  done
  return 1
}

# The process's start time (field 22 of /proc/PID/stat), which tells it apart from a later
# process given the same pid; fails when there is no such process.
start_time_of() {
  local stat fields
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 1
  read -r -a fields <<< "${stat##*) }"
  echo "${fields[19]}"
}

# Whether the process PID that started at START has not ended yet. Its command line empties as
# soon as its main thread lets go of its memory, while the process can still be closing its
# sockets and ending its other threads for a long while on a loaded machine: only a zombie, or no
# process at all, has ended.
still_running() {
  local stat fields
  read -r stat 2>/dev/null < "/proc/$1/stat" || return 1
  read -r -a fields <<< "${stat##*) }"
  [ "${fields[19]}" = "$2" ] && [ "${fields[0]}" != Z ] && [ "${fields[0]}" != X ]
}

# wait_until_ended PID START SECONDS: false when it still runs after SECONDS.
wait_until_ended() {
  local waited=0
  while still_running "$1" "$2"; do
    [ $waited -lt $(($3 * 50)) ] || return 1
    sleep 0.02
    waited=$((waited + 1))
  done
}

stop() {
  if [ -f "$pid_file" ]; then
    local pid started
    pid=$(cat "$pid_file")
    if [[ $pid =~ ^[0-9]+$ ]] && is_our_emulator "$pid" && started=$(start_time_of "$pid"); then
      kill -TERM "$pid" 2>/dev/null || true
      if ! wait_until_ended "$pid" "$started" "$stop_timeout_s"; then
        echo "backend emulator $pid did not stop on SIGTERM; killing it" >&2
        kill -KILL "$pid" 2>/dev/null || true
        wait_until_ended "$pid" "$started" "$stop_timeout_s" || echo "backend emulator $pid did not end on SIGKILL" >&2
      fi
    fi
  fi
  rm -f "$pid_file" "$state_file"
}

start() {
  stop
  # The emulator runs from this script's directory: a relative key cache is the caller's, so it is
  # made absolute first (else the emulator would miss it and make every key afresh).
  local args=() arg
  while [ $# -gt 0 ]; do
    arg=$1
    shift
    args+=("$arg")
    if [ "$arg" = --key-cache ] && [ $# -gt 0 ]; then
      args+=("$(realpath -m -- "$1")")
      shift
    fi
  done
  set -- "${args[@]}"
  cd "$here"
  # The emulator writes a line to this pipe once it accepts connections; the start blocks on it
  # rather than polling for the state file, which cost a process every few milliseconds for each of
  # the test run's many emulators. Opened for reading and writing, so that neither side blocks in
  # its open.
  local ready_pipe=$state_dir/ready
  rm -f "$ready_pipe"
  mkfifo -m 600 "$ready_pipe"
  local ready_fd
  exec {ready_fd}<>"$ready_pipe"
  PYTHONDONTWRITEBYTECODE=1 "$python" -m backend_emulator --work-dir "$state_dir/work" \
    --state-file "$state_file" --max-lifetime "$max_lifetime_s" --ready-fifo "$ready_pipe" "$@" \
    >"$log_file" 2>&1 </dev/null {ready_fd}<&- &
  local pid=$!
  echo "$pid" > "$pid_file"
  local started=$SECONDS line
  while [ $((SECONDS - started)) -lt $start_timeout_s ]; do
    if read -r -t 1 -u "$ready_fd" line && [ -f "$state_file" ]; then
      exec {ready_fd}<&-
      rm -f "$ready_pipe"
      echo "backend emulator $pid ready: $state_file"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      exec {ready_fd}<&-
      rm -f "$ready_pipe"
      echo "backend emulator exited during start:" >&2
      cat "$log_file" >&2
      stop
      return 1
    fi
  done
  exec {ready_fd}<&-
  rm -f "$ready_pipe"
  echo "backend emulator did not become ready in ${start_timeout_s}s:" >&2
  cat "$log_file" >&2
  stop
  return 1
}

case $command in
  start) start "$@" ;;
  stop) stop ;;
  *) usage ;;
esac
