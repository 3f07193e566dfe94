"""python3 -m backend_emulator --work-dir DIR [--state-file PATH] [--http] [--max-lifetime SECONDS]
                               [--key-cache DIR] [--watch-pid PID] [--ready-fifo PATH]

Prints the state (ports, CA certificate path, pins) as one JSON line on stdout once every listener
accepts connections, and writes the same JSON, with the services' entries, to --state-file (mode
0600); then writes one line to the --ready-fifo named pipe, if given and held open by a reader.
Runs until SIGTERM or SIGINT.
"""

import argparse
import asyncio
import json
import os
import signal
import sys

from . import keys
from .server import Listeners

# How often a watched process is looked for.
WATCH_PERIOD_S = 0.5


def _write_state(path: str, state: dict) -> None:
    # Written beside and renamed into place so a waiting reader never sees half a file; readable
    # by its owner only, since services write test credentials into it.
    partial = path + ".part"
    try:
        os.remove(partial)
    except FileNotFoundError:
        pass
    with os.fdopen(os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        json.dump(state, f, indent=2)
        f.write("\n")
    os.replace(partial, path)


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _signal_ready(path: str) -> None:
    # The starter holds the pipe open and blocks on it instead of polling for the state file. Not
    # blocking here: a starter that has gone leaves no reader, and the emulator then runs on.
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return
    try:
        os.write(fd, b"ready\n")
    except OSError:
        pass
    finally:
        os.close(fd)


async def _stop_when_gone(pid: int, stop: asyncio.Event) -> None:
    # The process that started this emulator for a test may be killed outright (a test time-out
    # kills it with no chance to clean up): the emulator then ends by itself.
    while _alive(pid):
        await asyncio.sleep(WATCH_PERIOD_S)
    print(f"backend emulator: process {pid} is gone, stopping", file=sys.stderr)
    stop.set()


async def _run(args) -> None:
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    listeners = Listeners(os.path.abspath(args.work_dir), args.http)
    watcher = None
    try:
        state = await listeners.start()
        state["pid"] = os.getpid()
        if args.state_file:
            _write_state(args.state_file, state)
        # The services' entries hold test credentials: only the owner-only file carries them.
        print(json.dumps({k: v for k, v in state.items() if k != "services"}), flush=True)
        if args.ready_fifo:
            _signal_ready(args.ready_fifo)
        # Kept in a name: the loop holds only a weak reference to its tasks.
        watcher = loop.create_task(_stop_when_gone(args.watch_pid, stop)) if args.watch_pid else None
        try:
            await asyncio.wait_for(stop.wait(), timeout=args.max_lifetime)
        except asyncio.TimeoutError:
            print("backend emulator: maximum lifetime reached, stopping", file=sys.stderr)
    finally:
        if watcher is not None:
            watcher.cancel()
        await listeners.stop()
        if args.state_file:
            try:
                os.remove(args.state_file)
            except FileNotFoundError:
                pass


def main() -> int:
    parser = argparse.ArgumentParser(prog="python3 -m backend_emulator",
                                     description="Local backend emulator on 127.0.0.1.")
    parser.add_argument("--work-dir", required=True,
                        help="directory for the generated CA certificate (ca.pem)")
    parser.add_argument("--state-file", help="where to write the state JSON")
    parser.add_argument("--http", action="store_true", help="also serve plain HTTP")
    parser.add_argument("--max-lifetime", type=float, default=None,
                        help="stop by itself after this many seconds (a guard against a test "
                             "run that ends without stopping it)")
    parser.add_argument("--key-cache", help="directory of RSA keys made once for the test run "
                                             "(python3 -m backend_emulator.keys DIR)")
    parser.add_argument("--watch-pid", type=int, default=None,
                        help="stop by itself once this process has ended")
    parser.add_argument("--ready-fifo", help="named pipe to write one line to once ready")
    args = parser.parse_args()
    if args.key_cache:
        keys.use_cache(args.key_cache)
    asyncio.run(_run(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
