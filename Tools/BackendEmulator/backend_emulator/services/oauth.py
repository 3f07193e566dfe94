"""The OAuth service's signing key and its published key set.

  GET  /zelk/oauth/v2/.well-known/jwks.json  the JSON Web Key Set: {"keys": [{"kty": "RSA",
                                             "use": "sig", "alg": "RS256", "kid", "n", "e"}]},
                                             with a "Date" header
  POST /test/jwt/mint                        a JSON object of claims in, the compact token out
                                             (text/plain), signed RS256 with the signing key and
                                             the header {"alg": "RS256", "typ": "JWT", "kid"}

The RSA-2048 signing key is made fresh when the emulator starts and kept for its life (a reset
does not change it), so no key is ever written to disk. "n" and "e" are the big-endian bytes of
the modulus and exponent in base64url without padding; "kid" is the first 16 hex digits of the
SHA-256 of the modulus' bytes.
"""

import base64
import email.utils
import hashlib
import json

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from .. import routes as r

JWKS_PATH = "/zelk/oauth/v2/.well-known/jwks.json"
MINT_PATH = "/test/jwt/mint"


def base64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _integer_bytes(value: int) -> bytes:
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


class SigningKey:
    def __init__(self):
        self.private_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        numbers = self.private_key.public_key().public_numbers()
        self.n = base64url(_integer_bytes(numbers.n))
        self.e = base64url(_integer_bytes(numbers.e))
        self.kid = hashlib.sha256(_integer_bytes(numbers.n)).hexdigest()[:16]

    def jwk(self) -> dict:
        return {"kty": "RSA", "use": "sig", "alg": "RS256", "kid": self.kid, "n": self.n, "e": self.e}

    def sign(self, claims: dict) -> str:
        header = {"alg": "RS256", "typ": "JWT", "kid": self.kid}
        signing_input = (base64url(json.dumps(header, separators=(",", ":")).encode("utf-8")) + "."
                         + base64url(json.dumps(claims, separators=(",", ":")).encode("utf-8")))
        signature = self.private_key.sign(signing_input.encode("ascii"), padding.PKCS1v15(), hashes.SHA256())
        return signing_input + "." + base64url(signature)


_key = None


def signing_key() -> SigningKey:
    global _key
    if _key is None:
        _key = SigningKey()
    return _key


async def jwks(call: r.Call) -> r.Answer:
    answer = r.json_answer({"keys": [signing_key().jwk()]})
    # The client measures key lifetimes against the server's clock.
    answer.headers.append(["Date", email.utils.formatdate(usegmt=True)])
    return answer


async def mint(call: r.Call) -> r.Answer:
    try:
        claims = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ValueError("the body is a JSON object of claims") from None
    if not isinstance(claims, dict):
        raise ValueError("the body is a JSON object of claims")
    return r.text_answer(signing_key().sign(claims))


def register(table) -> None:
    signing_key()
    table.add("GET", JWKS_PATH, jwks)
    table.add("POST", MINT_PATH, mint)
