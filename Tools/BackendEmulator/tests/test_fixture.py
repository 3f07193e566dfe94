import os
import shutil
import signal
import subprocess
import sys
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
        # The emulator logs a request as it arrives: from then on it hangs there.
        deadline = time.monotonic() + 30
        while not any(entry["path"] == "/test/hang" for entry in second.requests()):
            self.assertLess(time.monotonic(), deadline, "the hanging request never arrived")
            time.sleep(0.02)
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


HERE = os.path.dirname(os.path.abspath(__file__))
WITH_EMULATOR = os.path.join(os.path.dirname(HERE), "with_emulator.sh")


def _token_info(emulator: EmulatorControl, token: str) -> dict:
    connection = emulator.connection(timeout=10)
    try:
        connection.request("POST", "/zelk/oauth/v2/tokenInfo", body=f"token={token}".encode(),
                           headers={"Content-Type": "application/x-www-form-urlencoded",
                                    "Authorization": f"bearer {token}"})
        response = connection.getresponse()
        return {"status": response.status, "body": response.read()}
    finally:
        connection.close()


class EmulatorsSideBySide(unittest.TestCase):
    """Every test program has an emulator of its own, and they run at the same time: two emulators
    started together with the run's shared keys see nothing of each other."""

    @classmethod
    def setUpClass(cls):
        cls.keys_dir = tempfile.mkdtemp(prefix="emulator-keys-")
        cls.key_cache = os.path.join(cls.keys_dir, "keys")
        made = subprocess.run([sys.executable, "-m", "backend_emulator.keys", cls.key_cache],
                              cwd=os.path.dirname(HERE), capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            shutil.rmtree(cls.keys_dir, ignore_errors=True)
            raise RuntimeError(made.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys_dir, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="emulator-pair-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def _start_pair(self):
        dirs = [os.path.join(self.work, name) for name in ("a", "b")]
        for state_dir in dirs:
            self.addCleanup(support.run_fixture, "stop", state_dir)
        # Both at once, as two test programs start theirs.
        starts = [subprocess.Popen([support.FIXTURE, "start", d, "--key-cache", self.key_cache],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for d in dirs]
        for start in starts:
            _, err = start.communicate(timeout=60)
            self.assertEqual(start.returncode, 0, err)
        return [EmulatorControl.from_state_file(os.path.join(d, "state.json")) for d in dirs]

    def test_two_emulators_share_no_port_ca_account_log_or_token(self):
        a, b = self._start_pair()
        self.assertFalse(set(a.ports.values()) & set(b.ports.values()))
        with open(a.ca_cert, "rb") as f, open(b.ca_cert, "rb") as g:
            self.assertNotEqual(f.read(), g.read())
        self.assertNotEqual(a.state["services"]["oauth"], b.state["services"]["oauth"])
        # The shared RSA keys serve both: the RSA listeners take TLS with each one's own CA.
        for emulator in (a, b):
            connection = emulator.connection("rsa3072", timeout=10)
            connection.request("GET", "/test/status/204")
            self.assertEqual(connection.getresponse().status, 204)
            connection.close()

        b.reset()
        self.assertIn("/test/status/204", [entry["path"] for entry in a.requests()],
                      "a reset of one emulator leaves the other's log")
        self.assertNotIn("/test/status/204", [entry["path"] for entry in b.requests()])

        token = a.mint_token("account", account=a.state["services"]["oauth"]["account"]["id"])
        self.assertEqual(_token_info(a, token)["status"], 200)
        self.assertNotEqual(_token_info(b, token)["status"], 200, "a token of one emulator means nothing to the other")

    def test_a_key_cache_named_relative_to_the_caller_is_found(self):
        state_dirs = [os.path.join(self.work, name) for name in ("absolute", "relative")]
        for state_dir in state_dirs:
            self.addCleanup(support.run_fixture, "stop", state_dir)
        for state_dir, key_cache, cwd in ((state_dirs[0], self.key_cache, None),
                                          (state_dirs[1], os.path.basename(self.key_cache), self.keys_dir)):
            started = subprocess.run([support.FIXTURE, "start", state_dir, "--key-cache", key_cache],
                                     cwd=cwd, capture_output=True, text=True, timeout=60)
            self.assertEqual(started.returncode, 0, started.stderr)
        pins = [EmulatorControl.from_state_file(os.path.join(d, "state.json")).state["pins"]["rsa2048"]
                for d in state_dirs]
        self.assertEqual(pins[0], pins[1], "both serve the cached RSA key, not a fresh one")

    def test_with_emulator_names_the_state_and_stops_the_emulator_whatever_the_command_does(self):
        script = ('import json, os, sys; state = json.load(open(os.environ["QNV_BACKEND_EMULATOR_STATE"]));'
                  'print(state["pid"]); sys.exit(int(sys.argv[1]))')
        for status in (0, 3):
            with self.subTest(status=status):
                ran = subprocess.run([WITH_EMULATOR, self.key_cache, "--", sys.executable, "-c", script, str(status)],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(ran.returncode, status, ran.stderr)
                pid = int(ran.stdout.split()[0])
                self.assertFalse(_alive(pid), "the emulator ends with its command")
                if status:
                    self.assertIn("backend emulator's log", ran.stderr)

    def test_an_emulator_whose_starter_is_killed_ends_by_itself(self):
        ran = subprocess.Popen([WITH_EMULATOR, self.key_cache, "--", "sh", "-c",
                                'sed -n "s/^  \\"pid\\": \\([0-9]*\\)$/\\1/p" "$QNV_BACKEND_EMULATOR_STATE"; exec sleep 60'],
                               stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(ran.stdout.close)
        self.addCleanup(lambda: ran.poll() is None and os.killpg(ran.pid, signal.SIGKILL))
        pid = int(ran.stdout.readline())
        self.assertTrue(_alive(pid))
        os.killpg(ran.pid, signal.SIGKILL)  # the script, its command: no trap runs
        ran.wait(timeout=10)
        deadline = time.monotonic() + 10
        while _alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(_alive(pid))
