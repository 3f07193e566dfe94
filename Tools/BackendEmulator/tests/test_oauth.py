import base64
import email.utils
import json

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from . import support


def unbase64url(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def public_key_of(jwk: dict):
    numbers = rsa.RSAPublicNumbers(int.from_bytes(unbase64url(jwk["e"]), "big"),
                                   int.from_bytes(unbase64url(jwk["n"]), "big"))
    return numbers.public_key()


class KeySet(support.EmulatorTestCase):
    def fetch(self):
        status, headers, body = support.request("GET", "/zelk/oauth/v2/.well-known/jwks.json")
        self.assertEqual(status, 200)
        return headers, json.loads(body)

    def test_one_rsa_signing_key_with_kid_and_a_date(self):
        headers, document = self.fetch()
        self.assertEqual(len(document["keys"]), 1)
        key = document["keys"][0]
        self.assertEqual({k: key[k] for k in ("kty", "use", "alg")}, {"kty": "RSA", "use": "sig", "alg": "RS256"})
        self.assertTrue(key["kid"])
        self.assertNotIn("=", key["n"] + key["e"])
        self.assertEqual(public_key_of(key).key_size, 2048)
        dates = support.header_values(headers, "Date")
        self.assertEqual(len(dates), 1)
        self.assertIsNotNone(email.utils.parsedate_to_datetime(dates[0]))

    def test_the_key_outlives_a_reset(self):
        _, before = self.fetch()
        self.emulator.reset()
        _, after = self.fetch()
        self.assertEqual(before, after)


class Minting(support.EmulatorTestCase):
    def test_a_minted_token_verifies_with_the_published_key(self):
        claims = {"sub": "abc", "iat": 1700000000, "aud": ["a", "b"]}
        status, _, body = support.request("POST", "/test/jwt/mint", body=json.dumps(claims).encode())
        self.assertEqual(status, 200)
        header_part, payload_part, signature_part = body.decode("ascii").split(".")
        _, _, document = support.request("GET", "/zelk/oauth/v2/.well-known/jwks.json")
        key = json.loads(document)["keys"][0]
        self.assertEqual(json.loads(unbase64url(header_part)), {"alg": "RS256", "typ": "JWT", "kid": key["kid"]})
        self.assertEqual(json.loads(unbase64url(payload_part)), claims)
        public_key = public_key_of(key)
        signing_input = f"{header_part}.{payload_part}".encode("ascii")
        public_key.verify(unbase64url(signature_part), signing_input, padding.PKCS1v15(), hashes.SHA256())
        with self.assertRaises(InvalidSignature):
            public_key.verify(unbase64url(signature_part), signing_input + b"x", padding.PKCS1v15(), hashes.SHA256())

    def test_claims_must_be_a_json_object(self):
        for body in (b"[]", b"\"x\"", b"not json", b"\xff"):
            with self.subTest(body=body):
                status, _, _ = support.request("POST", "/test/jwt/mint", body=body)
                self.assertEqual(status, 400)
