"""What the self-tests share: the emulator under test and small request helpers.

Under CTest the fixture has started the emulator and QNV_BACKEND_EMULATOR_STATE names its state
file. Run by hand without it, the tests start a private emulator through run_fixture.sh and stop it
when the test process ends.
"""

import asyncio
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

import aiohttp

from backend_emulator import stomp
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


STOMP_PROTOCOLS = ("v10.stomp", "v11.stomp", "v12.stomp")
STOMP_CONNECT = "CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n\0"


class StompClientTestCase(EmulatorTestCase, unittest.IsolatedAsyncioTestCase):
    """Mixin for tests that talk STOMP over the emulator's WebSockets: an aiohttp session per test
    and the steps every such test takes."""

    async def asyncSetUp(self):
        self.session = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.session.close()

    async def open_websocket(self, path: str, headers=None, protocols=STOMP_PROTOCOLS):
        return await self.session.ws_connect(f"wss://{LOOPBACK}:{self.emulator.port}{path}", protocols=protocols,
                                             headers=headers or {}, ssl=self.emulator.ssl_context(), autoping=True)

    async def receive_frame(self, ws, timeout=5.0) -> stomp.Frame:
        message = await asyncio.wait_for(ws.receive(), timeout)
        self.assertEqual(message.type, aiohttp.WSMsgType.TEXT, message)
        return stomp.decode(message.data.encode("utf-8"))

    async def subscribed_user(self, user: str, deployment="d"):
        """A product user's push connection (a user token of the deployment), subscribed to the
        user's own destination, the receipt read."""
        token = self.emulator.mint_token("user", user=user, deployment=deployment)
        ws = await self.open_websocket("/messaging/v1/user/stomp", {"Authorization": f"Bearer {token}"})
        await ws.send_str(STOMP_CONNECT)
        self.assertEqual((await self.receive_frame(ws)).command, "CONNECTED")
        await ws.send_str(f"SUBSCRIBE\nid:1\ndestination:/{deployment}/account/{user}\nreceipt:r1\n\n\0")
        self.assertEqual((await self.receive_frame(ws)).command, "RECEIPT")
        return ws


CONNECTION_ID = "0123456789ABCDEF0123456789ABCDEF"


def media_join(ticket: str, user: str, **changes) -> dict:
    """A media-service join as the library's client writes it; `changes` replace members."""
    message = {"type": "join", "ticket": ticket, "user_token": user,
               "options": ["subscribe", "rtcp_rsize", "new_audio_only_reasons", "v2", "stt", "sctp", "speaking"],
               "version": "1.15.3-21924193", "device": {"os": "Linux", "model": "x86_64", "manufacturer": "Unknown"},
               "status": {"is_muted": 1, "audio_muted_reason": 1, "is_audio_only": 1, "reason_enum": 6,
                          "is_screencast": 0},
               "connection_id": CONNECTION_ID, "data": {"reliable": True, "tlv": True},
               "video": {"width": 0, "height": 0, "codecs": []}}
    message.update(changes)
    return message
