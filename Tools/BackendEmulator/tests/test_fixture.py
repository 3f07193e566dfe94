import os
import shutil
import tempfile
import time
import unittest

from backend_emulator.control import EmulatorControl

from . import support


def _alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except FileNotFoundError:
        return False


class RunFixture(unittest.TestCase):
    """run_fixture.sh on a private state directory, apart from the shared emulator."""

    def setUp(self):
        self.state_dir = tempfile.mkdtemp(prefix="emulator-fixture-")
        self.addCleanup(shutil.rmtree, self.state_dir, ignore_errors=True)
        self.addCleanup(support.run_fixture, "stop", self.state_dir)
        self.state_file = os.path.join(self.state_dir, "state.json")
        self.pid_file = os.path.join(self.state_dir, "emulator.pid")

    def _start(self) -> EmulatorControl:
        started = support.run_fixture("start", self.state_dir)
        self.assertEqual(started.returncode, 0, started.stderr)
        emulator = EmulatorControl.from_state_file(self.state_file)
        with open(self.pid_file) as f:
            self.assertEqual(int(f.read()), emulator.pid)
        with open(emulator.ca_cert) as f:
            self.assertIn("BEGIN CERTIFICATE", f.read())
        return emulator

    def test_start_serves_stop_ends_it_even_while_a_request_hangs_and_repeats_safely(self):
        first = self._start()
        second = self._start()
        self.assertFalse(_alive(first.pid), "a second start replaces the first emulator")
        self.assertIsNone(second.http_port)

        hanging = second.connection(timeout=10)
        hanging.request("GET", "/test/hang")
        time.sleep(0.1)
        stopped = support.run_fixture("stop", self.state_dir)
        self.assertEqual(stopped.returncode, 0, stopped.stderr)
        self.assertFalse(_alive(second.pid))
        hanging.close()
        self.assertFalse(os.path.exists(self.state_file))
        self.assertFalse(os.path.exists(self.pid_file))
        self.assertEqual(support.run_fixture("stop", self.state_dir).returncode, 0)

    def test_stop_leaves_alone_a_process_that_is_not_its_emulator(self):
        # A stale pid file that now names an unrelated process (here: this test).
        with open(self.pid_file, "w") as f:
            f.write(str(os.getpid()))
        self.assertEqual(support.run_fixture("stop", self.state_dir).returncode, 0)
        self.assertFalse(os.path.exists(self.pid_file))

    def test_start_with_a_bad_option_fails_and_leaves_nothing_running(self):
        started = support.run_fixture("start", self.state_dir, "--no-such-option")
        self.assertNotEqual(started.returncode, 0)
        self.assertIn("--no-such-option", started.stderr)
        self.assertFalse(os.path.exists(self.pid_file))
        self.assertFalse(os.path.exists(self.state_file))
