import base64
import os
import socket
import ssl
import struct
import time

from backend_emulator import websockets as ws
from backend_emulator.control import ControlError

from . import support


class Client:
    """A minimal masking WebSocket client over TLS, enough to drive the routes."""

    def __init__(self, path: str, protocols=None, listener="rsa2048", headers=None):
        emulator = support.emulator()
        self.sock = support.tls_socket(emulator.ports[listener], emulator.ssl_context())
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: 127.0.0.1", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        if protocols:
            lines.append("Sec-WebSocket-Protocol: " + ", ".join(protocols))
        lines += [f"{n}: {v}" for n, v in (headers or {}).items()]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self._recv()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        self.status = int(head.split(b" ")[1])
        self.headers = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.decode().partition(":")
            self.headers[name.strip().lower()] = value.strip()
        self.expected_accept = ws._accept_key(key)

    def _recv(self) -> bytes:
        data = self.sock.recv(1 << 20)
        if not data:
            raise EOFError
        return data

    def send(self, opcode: int, payload: bytes, fin=True):
        mask = os.urandom(4)
        head = bytes([(0x80 if fin else 0) | opcode])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        else:
            head += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def frame(self):
        """(opcode, fin, payload) of the next frame from the server."""
        while True:
            if len(self.buffer) >= 2:
                size, offset = self.buffer[1] & 0x7F, 2
                if size == 126 and len(self.buffer) >= 4:
                    size, offset = struct.unpack_from("!H", self.buffer, 2)[0], 4
                elif size == 127 and len(self.buffer) >= 10:
                    size, offset = struct.unpack_from("!Q", self.buffer, 2)[0], 10
                if size < 126 or offset > 2:
                    if len(self.buffer) >= offset + size:
                        b0, payload = self.buffer[0], self.buffer[offset:offset + size]
                        self.buffer = self.buffer[offset + size:]
                        return b0 & 0x0F, bool(b0 & 0x80), payload
            self.buffer += self._recv()

    def close(self):
        self.sock.close()


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out")


class WebSockets(support.EmulatorTestCase):
    def connection(self, name):
        return wait_for(lambda: next((c for c in self.emulator.websockets() if c["name"] == name),
                                     None))

    def test_echo_logs_every_received_frame_and_echoes_whole_messages(self):
        client = Client("/test/ws/echo?name=e", protocols=["v11.stomp", "v12.stomp"],
                        headers={"X-Test": "1"})
        self.assertEqual(client.status, 101)
        self.assertEqual(client.headers["sec-websocket-accept"], client.expected_accept)
        self.assertEqual(client.headers["sec-websocket-protocol"], "v11.stomp")
        client.send(ws.TEXT, b"ab", fin=False)
        client.send(ws.CONTINUATION, "\u20ac".encode())
        self.assertEqual(client.frame(), (ws.TEXT, True, "ab\u20ac".encode()))
        client.send(ws.CLOSE, struct.pack("!H", 4001) + b"bye")
        self.assertEqual(client.frame(), (ws.CLOSE, True, struct.pack("!H", 4001)))
        client.close()
        record = wait_for(lambda: (lambda c: c if not c["open"] else None)(self.connection("e")))
        self.assertEqual([(f["opcode"], f["fin"], f["size"], f["text"]) for f in record["frames"]],
                         [(1, False, 2, "ab"), (0, True, 3, "\u20ac"), (8, True, 5, None)])
        self.assertEqual(record["close"], {"code": 4001, "reason": "bye"})
        upgrade = [r for r in self.emulator.requests() if r["path"] == "/test/ws/echo"]
        self.assertEqual(len(upgrade), 1)
        self.assertIn(["X-Test", "1"], upgrade[0]["headers"])

    def test_unknown_protocols_are_not_chosen(self):
        client = Client("/test/ws/echo", protocols=["chat"])
        self.assertEqual(client.status, 101)
        self.assertNotIn("sec-websocket-protocol", client.headers)
        client.close()

    def test_routes_that_send_at_once(self):
        cases = [
            ("/test/ws/close?code=4000&reason=bye", [(ws.CLOSE, True, struct.pack("!H", 4000) + b"bye")]),
            ("/test/ws/close?code=4002", [(ws.CLOSE, True, struct.pack("!H", 4002))]),
            ("/test/ws/close-empty", [(ws.CLOSE, True, b"")]),
            ("/test/ws/fragments?text=abc&count=3",
             [(ws.TEXT, False, b"a"), (ws.CONTINUATION, False, b"b"), (ws.CONTINUATION, True, b"c")]),
            ("/test/ws/fragments?text=%E2%82%AC&count=2&empty_final=1",
             [(ws.TEXT, False, b"\xe2"), (ws.CONTINUATION, False, b"\x82\xac"),
              (ws.CONTINUATION, True, b"")]),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                client = Client(path)
                self.assertEqual([client.frame() for _ in expected], expected)
                client.close()

    def test_large_frame_puts_the_character_across_the_given_byte(self):
        client = Client("/test/ws/large?prefix=65535&suffix=10")
        opcode, fin, payload = client.frame()
        self.assertEqual((opcode, fin, len(payload)), (ws.TEXT, True, 65535 + 3 + 10))
        self.assertEqual(payload[65535:65538].decode(), "\u20ac")
        client.close()

    def test_control_sends_closes_and_aborts_named_connections(self):
        client = Client("/test/ws/echo?name=c")
        self.emulator.websocket_send("c", [{"text": "x", "fin": False}, {"text": "y", "opcode": 0}])
        self.assertEqual([client.frame(), client.frame()], [(ws.TEXT, False, b"x"),
                                                            (ws.CONTINUATION, True, b"y")])
        self.emulator.websocket_close("c", 1001, "away")
        self.assertEqual(client.frame(), (ws.CLOSE, True, struct.pack("!H", 1001) + b"away"))
        self.emulator.websocket_abort("c")
        with self.assertRaises((EOFError, ConnectionError, ssl.SSLError)):
            client.frame()
        with self.assertRaises(ControlError) as raised:
            self.emulator.websocket_close("missing")
        self.assertEqual(raised.exception.status, 404)

    def test_control_sends_reserved_bits_and_raw_bytes(self):
        client = Client("/test/ws/echo?name=r")
        self.emulator.websocket_send("r", [{"text": "x", "rsv": 4},
                                           {"raw_base64": base64.b64encode(b"\x81\x05ab").decode()}])
        data = client.buffer
        while len(data) < 7:
            data += client._recv()
        self.assertEqual(data[:7], b"\xc1\x01x\x81\x05ab")
        for bad in ({"text": "x", "rsv": 8}, {"raw_base64": "not base64!"}):
            with self.subTest(frame=bad):
                with self.assertRaises(ControlError) as raised:
                    self.emulator.websocket_send("r", [bad])
                self.assertEqual(raised.exception.status, 400)
        client.close()

    def test_a_silenced_connection_logs_but_answers_nothing_until_it_speaks_again(self):
        client = Client("/test/ws/echo?name=s")
        self.emulator.websocket_silence("s")
        client.send(ws.PING, b"p1")
        client.send(ws.TEXT, b"unanswered")
        wait_for(lambda: len(self.connection("s")["frames"]) == 2)
        client.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            client.frame()
        client.sock.settimeout(5)
        self.emulator.websocket_silence("s", False)
        client.send(ws.PING, b"p2")
        self.assertEqual(client.frame(), (ws.PONG, True, b"p2"))
        record = self.connection("s")
        self.assertTrue(record["open"])
        self.assertEqual([(f["opcode"], f["size"]) for f in record["frames"]],
                         [(ws.PING, 2), (ws.TEXT, 10), (ws.PING, 2)])
        with self.assertRaises(ControlError) as raised:
            self.emulator._call("POST", "ws/s/silence", {"silent": "yes"})
        self.assertEqual(raised.exception.status, 400)
        client.close()

    def test_hanging_handshake_is_released_by_reset(self):
        emulator = support.emulator()
        sock = support.tls_socket(emulator.ports["rsa2048"], emulator.ssl_context())
        sock.sendall(b"GET /test/ws/hang-handshake HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"
                     b"Sec-WebSocket-Version: 13\r\n\r\n")
        sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            sock.recv(1)
        self.emulator.reset()
        sock.settimeout(5)
        self.assertEqual(sock.recv(1), b"")
        sock.close()

    def test_wrong_name_listener_fails_a_host_name_check(self):
        emulator = support.emulator()
        with self.assertRaises(ssl.SSLCertVerificationError):
            support.tls_socket(emulator.ports["wrongname"], emulator.ssl_context())
