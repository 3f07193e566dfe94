"""What the self-tests share: the emulator under test and small request helpers.

Under CTest the fixture has started the emulator and QNV_BACKEND_EMULATOR_STATE names its state
file. Run by hand without it, the tests start a private emulator through run_fixture.sh and stop it
when the test process ends.
"""

import atexit
import base64
import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import unittest

from backend_emulator.control import STATE_ENVIRONMENT, EmulatorControl

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(os.path.dirname(HERE), "run_fixture.sh")
LOOPBACK = "127.0.0.1"

_emulator = None
_state_file = None


def run_fixture(*args) -> subprocess.CompletedProcess:
    return subprocess.run([FIXTURE, *args], capture_output=True, text=True, timeout=60)


def emulator_state_path() -> str:
    emulator()
    return _state_file


def emulator() -> EmulatorControl:
    global _emulator, _state_file
    if _emulator is None:
        state_file = os.environ.get(STATE_ENVIRONMENT)
        if not state_file:
            state_dir = tempfile.mkdtemp(prefix="emulator-selftest-")
            atexit.register(shutil.rmtree, state_dir, ignore_errors=True)
            atexit.register(run_fixture, "stop", state_dir)  # runs first: last registered
            started = run_fixture("start", state_dir, "--http")
            if started.returncode != 0:
                raise RuntimeError(started.stdout + started.stderr)
            state_file = os.path.join(state_dir, "state.json")
        _emulator = EmulatorControl.from_state_file(state_file)
        _state_file = state_file
    return _emulator


def request(method: str, path: str, body=None, headers=None, listener="rsa2048", timeout=5.0):
    """One request on a fresh connection; returns (status, [(name, value)...], body bytes)."""
    connection = emulator().connection(listener, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        connection.close()


def header_values(headers, name: str) -> list:
    return [v for n, v in headers if n.lower() == name.lower()]


def spki_pin_of_der_certificate(der: bytes) -> str:
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    key = x509.load_der_x509_certificate(der).public_key()
    spki = key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(hashlib.sha256(spki).digest()).decode("ascii")


def tls_socket(port: int, context: ssl.SSLContext, server_hostname=LOOPBACK, timeout=5.0):
    """A TLS connection to 127.0.0.1:port presenting `server_hostname`."""
    raw = socket.create_connection((LOOPBACK, port), timeout=timeout)
    try:
        return context.wrap_socket(raw, server_hostname=server_hostname)
    except BaseException:
        raw.close()
        raise


class EmulatorTestCase(unittest.TestCase):
    """Mixin: every test starts from a reset emulator."""

    def setUp(self):
        self.emulator = emulator()
        self.emulator.reset()
