"""The raw action: bytes written on the connection exactly as scripted, beneath the server's own
framing, so client tests can meet answers a well-behaved server library would never send."""

import json
import socket
import time
import unittest

from backend_emulator.control import raw_answer, raw_piece

from . import support


def exchange(port: int, request: bytes, timeout=5.0) -> bytes:
    """Sends one request on a plain connection and reads until the emulator closes it."""
    with socket.create_connection((support.LOOPBACK, port), timeout=timeout) as connection:
        connection.sendall(request)
        received = b""
        while True:
            chunk = connection.recv(1 << 16)
            if not chunk:
                return received
            received += chunk


GET = b"GET /raw HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


class RawAnswers(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        if self.emulator.http_port is None:
            self.skipTest("the emulator serves no plain HTTP")

    def test_pieces_arrive_byte_for_byte_then_the_connection_closes(self):
        cases = [
            ("NUL and bare CR in the header block",
             [b"HTTP/1.1 200 OK\r\nX-A: a\x00b\r\nX-B: c\rd\r\n\r\n"],
             b"HTTP/1.1 200 OK\r\nX-A: a\x00b\r\nX-B: c\rd\r\n\r\n"),
            ("every byte value", [bytes(range(256))], bytes(range(256))),
            ("repeated piece", [raw_piece(b"ab", repeat=40000), b"!"], b"ab" * 40000 + b"!"),
        ]
        for name, pieces, expected in cases:
            with self.subTest(name):
                self.emulator.script("GET", "/raw", [raw_answer(*pieces)])
                self.assertEqual(exchange(self.emulator.http_port, GET), expected)

    def test_a_large_repeat_is_written_under_flow_control(self):
        # 64 MiB through the transport while the reader is slow at first: the emulator does not
        # buffer it whole, and every byte arrives.
        self.emulator.script("GET", "/raw", [raw_answer(raw_piece(b"x" * 4096, repeat=16384))])
        with socket.create_connection((support.LOOPBACK, self.emulator.http_port), timeout=10) as c:
            c.sendall(GET)
            time.sleep(0.3)
            total = 0
            while True:
                chunk = c.recv(1 << 20)
                if not chunk:
                    break
                total += len(chunk)
        self.assertEqual(total, 64 << 20)

    def test_drip_paces_each_byte(self):
        self.emulator.script("GET", "/raw", [raw_answer(raw_piece(b"abcd", drip=0.1))])
        started = time.monotonic()
        self.assertEqual(exchange(self.emulator.http_port, GET), b"abcd")
        self.assertGreaterEqual(time.monotonic() - started, 0.4)

    def test_hang_keeps_the_connection_open_until_a_reset(self):
        self.emulator.script("GET", "/raw", [raw_answer(b"HTTP/1.1 200 OK\r\n", end="hang")])
        with socket.create_connection((support.LOOPBACK, self.emulator.http_port), timeout=5) as c:
            c.sendall(GET)
            self.assertEqual(c.recv(100), b"HTTP/1.1 200 OK\r\n")
            c.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                c.recv(100)
            self.emulator.reset()
            c.settimeout(5)
            self.assertEqual(c.recv(100), b"")

    def test_over_tls_too(self):
        self.emulator.script("GET", "/raw", [raw_answer(b"HTTP/1.1 299 Odd\r\nContent-Length: 2\r\n\r\nok")])
        status, _, body = support.request("GET", "/raw")
        self.assertEqual((status, body), (299, b"ok"))

    def test_malformed_raw_answers_are_refused_with_a_reason(self):
        cases = [
            ({"action": "raw"}, "non-empty list"),
            ({"action": "raw", "raw": []}, "non-empty list"),
            ({"action": "raw", "raw": [{"text": ""}]}, "at least one byte"),
            ({"action": "raw", "raw": [{"text": "\u0100"}]}, "U+00FF"),
            ({"action": "raw", "raw": [{"text": "a", "repeat": 0}]}, "repeat"),
            ({"action": "raw", "raw": [{"text": "a", "drip": -1}]}, "drip"),
            ({"action": "raw", "raw": [{"text": "a", "x": 1}]}, "a raw piece is"),
            ({"action": "raw", "raw": [{"text": "a"}], "raw_end": "wait"}, "raw_end"),
            ({"action": "raw", "raw": [{"text": "a"}], "body": "b"}, "raw, raw_end and delay only"),
            ({"raw": [{"text": "a"}]}, "belong to the raw action"),
        ]
        for answer, reason in cases:
            with self.subTest(answer=answer):
                connection = self.emulator.connection()
                try:
                    connection.request("POST", "/__control/script", body=json.dumps(
                        {"method": "GET", "path": "/raw", "answers": [answer]}).encode())
                    response = connection.getresponse()
                    status, body = response.status, response.read()
                finally:
                    connection.close()
                self.assertEqual(status, 400)
                self.assertIn(reason, json.loads(body)["error"])


if __name__ == "__main__":
    unittest.main()
