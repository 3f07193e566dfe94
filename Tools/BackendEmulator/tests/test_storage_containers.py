import base64
import struct
import unittest

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from backend_emulator import storage_containers as containers
from backend_emulator.control import ControlError

from . import support

APP_KEY = bytes(range(32))
VECTOR = bytes.fromhex("0102030405060708090a0b0c")


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode("ascii")


class Codec(unittest.TestCase):
    def test_player_container_layout_and_user_key(self):
        container = containers.encode_player(APP_KEY, "ab", b"hello", VECTOR)
        self.assertEqual(container[:2], b"\x8b\x1f")
        magic, version, vector, tag, size = struct.unpack_from("<Hh16s16sq", container)
        self.assertEqual((magic, version, vector, size, len(container)), (8075, 2, VECTOR + bytes(4), 5, 49))
        # Only the first two key bytes change, by the id's characters.
        key = bytes([APP_KEY[0] ^ ord("a"), APP_KEY[1] ^ ord("b")]) + APP_KEY[2:]
        self.assertEqual(AESGCM(key).decrypt(VECTOR, container[44:] + tag, None), b"hello")

    def test_title_container_layout_with_extra_header_bytes(self):
        container = containers.encode_title(APP_KEY, b"level", VECTOR, header_size=50)
        self.assertEqual(container[:2], b"\x9c\x78")
        magic, version, header_size, vector, tag, size = struct.unpack_from("<hhh12s16sq", container)
        self.assertEqual((magic, version, header_size, vector, size, len(container)), (30876, 1, 50, VECTOR, 5, 55))
        self.assertEqual(AESGCM(APP_KEY).decrypt(VECTOR, container[50:] + tag, None), b"level")
        self.assertEqual(containers.decode_title(APP_KEY, container)["payload"], b"level")

    def test_refusals(self):
        good = containers.encode_player(APP_KEY, "u1", b"data", VECTOR)
        flipped = bytearray(good)
        flipped[-1] ^= 1
        cases = [
            ("another user's key", lambda: containers.decode_player(APP_KEY, "u2", good), "tag"),
            ("flipped ciphertext", lambda: containers.decode_player(APP_KEY, "u1", bytes(flipped)), "tag"),
            ("cut short", lambda: containers.decode_player(APP_KEY, "u1", good[:-1]), "payload size"),
            ("header only", lambda: containers.decode_player(APP_KEY, "u1", good[:43]), "at least 44"),
            ("newer version", lambda: containers.decode_player(APP_KEY, "u1", good[:2] + b"\x03\x00" + good[4:]), "newer"),
            ("wrong magic", lambda: containers.decode_player(APP_KEY, "u1", bytes(2) + good[2:]), "magic"),
            ("short key", lambda: containers.encode_player(APP_KEY[:31], "u1", b""), "32"),
            ("title header beyond file", lambda: containers.decode_title(
                APP_KEY, containers.encode_title(APP_KEY, b"", VECTOR)[:4] + b"\x41\x00" + bytes(58)), "header size"),
        ]
        for name, call, message in cases:
            with self.subTest(name), self.assertRaisesRegex(containers.ContainerError, message):
                call()
        # Without verification the flipped byte decrypts, flipped, and the tag is reported as broken.
        decoded = containers.decode_player(APP_KEY, "u1", bytes(flipped), verify=False)
        self.assertEqual((decoded["payload"], decoded["tagVerified"]), (b"datb"[:3] + bytes([ord("a") ^ 1]), False))
        self.assertTrue(containers.decode_player(APP_KEY, "u1", good, verify=False)["tagVerified"])


class Controls(support.EmulatorTestCase):
    def test_encode_then_decode_through_the_control_interface(self):
        for fmt, extra in (("player", {"user": "0002aabbccdd"}), ("title", {"headerSize": 64})):
            with self.subTest(fmt):
                encoded = self.emulator.service("containers/encode", dict(
                    {"format": fmt, "key": APP_KEY.hex(), "base64": b64(b"\x00payload\xff")}, **extra))
                decoded = self.emulator.service("containers/decode", dict(
                    {"format": fmt, "key": APP_KEY.hex(), "base64": encoded["base64"]}, **extra))
                self.assertEqual((base64.b64decode(decoded["base64"]), decoded["payloadSize"], decoded["tagVerified"]),
                                 (b"\x00payload\xff", 9, True))

    def test_bad_input_answers_400(self):
        for payload in ({"format": "player", "key": APP_KEY.hex(), "text": "x"},       # no user
                        {"format": "zip", "key": APP_KEY.hex(), "text": "x"},
                        {"format": "title", "key": "zz", "text": "x"},
                        {"format": "title", "key": APP_KEY.hex(), "base64": b64(b"short")}):
            with self.subTest(payload), self.assertRaises(ControlError) as raised:
                self.emulator.service("containers/encode" if "text" in payload else "containers/decode", payload)
            self.assertEqual(raised.exception.status, 400)
