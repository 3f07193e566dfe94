"""The deployment's STUN server (services/stunserver.py): Binding requests answered with the address
they came from, anything else dropped, and the silence control."""

import os
import socket
import struct

from backend_emulator.services import stunserver

from . import support

COOKIE = struct.pack("!I", stunserver.MAGIC_COOKIE)


def binding_request(transaction: bytes, body: bytes = b"", kind: int = 0x0001, length=None) -> bytes:
    return struct.pack("!HH", kind, len(body) if length is None else length) + COOKIE + transaction + body


class StunServerTest(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("stun/reset")
        host, port = self.emulator.service("stun/log", method="GET")["address"].rsplit(":", 1)
        self.server = (host, int(port))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(5.0)

    def tearDown(self):
        self.sock.close()
        self.emulator.service("stun/reset")
        super().tearDown()

    def exchange(self, datagram: bytes, answered: bool = True) -> bytes:
        self.sock.sendto(datagram, self.server)
        if not answered:
            self.sock.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                self.sock.recvfrom(2048)
            return b""
        return self.sock.recvfrom(2048)[0]

    def test_a_binding_request_is_answered_with_the_address_it_came_from(self):
        transaction = os.urandom(12)
        response = self.exchange(binding_request(transaction, b"\x80\x22\x00\x04test"))
        kind, length = struct.unpack("!HH", response[:4])
        self.assertEqual((kind, length, response[4:8], response[8:20]), (0x0101, 12, COOKIE, transaction))
        attribute, size, _, family, port = struct.unpack("!HHBBH", response[20:28])
        self.assertEqual((attribute, size, family), (0x0020, 8, 1))
        address = struct.unpack("!I", response[28:32])[0] ^ stunserver.MAGIC_COOKIE
        host, own_port = self.sock.getsockname()
        self.assertEqual((socket.inet_ntoa(struct.pack("!I", address)), port ^ 0x2112), (host, own_port))

    def test_anything_else_goes_unanswered(self):
        cases = [
            ("short", b"\x00\x01\x00\x00"),
            ("an answer, not a request", binding_request(os.urandom(12), kind=0x0101)),
            ("another method", binding_request(os.urandom(12), kind=0x0003)),
            ("no magic cookie", struct.pack("!HH", 1, 0) + b"\0\0\0\0" + os.urandom(12)),
            ("a length the datagram does not hold", binding_request(os.urandom(12), length=8)),
            ("a length not of whole words", binding_request(os.urandom(12), b"\0\0", length=2)),
        ]
        for name, datagram in cases:
            with self.subTest(name):
                self.exchange(datagram, answered=False)
        self.assertEqual(self.emulator.service("stun/log", method="GET")["stray"], len(cases))

    def test_a_silent_server_answers_nothing_until_the_reset(self):
        self.emulator.service("stun/silence", {})
        self.exchange(binding_request(os.urandom(12)), answered=False)
        self.emulator.service("stun/reset")
        self.sock.settimeout(5.0)
        self.assertEqual(self.exchange(binding_request(os.urandom(12)))[:2], b"\x01\x01")
