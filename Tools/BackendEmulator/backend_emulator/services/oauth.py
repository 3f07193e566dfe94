"""The account service "OAuth": the account lookup the user-info service sends, and the signing
key whose public half the service publishes for ID tokens.

  GET /zelk/id/v2/sdk/accounts   query accountId, externalAccountId, displayName (each repeatable),
                                 identityProviderId (psn, xbl, nintendo, steam); Bearer token

The issuing account service is not emulated yet, so any non-empty Bearer token is taken. Accounts
are made up on first sight and kept for the run: an account id "a" is "Player a"; an account
whose id begins with "linked" also has a Steam account. A display name finds the account that
carries it, or a new one; an external account id (with its provider) finds the account linked
to it, or a new one.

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
from .backend_errors import bearer, error, invalid_request

PROVIDERS = ("psn", "xbl", "nintendo", "steam")
_accounts = {}


def _account(account_id: str, display_name=None) -> dict:
    if account_id not in _accounts:
        record = {"accountId": account_id, "displayName": display_name or f"Player {account_id}",
                  "preferredLanguage": "en", "country": "US"}
        if account_id.startswith("linked"):
            record["linkedAccounts"] = [{"identityProviderId": "steam", "accountId": f"steam-{account_id}",
                                         "displayName": f"Steam {account_id}"}]
        _accounts[account_id] = record
    return _accounts[account_id]


async def fetch_accounts(call: r.Call) -> r.Answer:
    if bearer(call) is None:
        return error(401, "errors.com.zelkgames.common.oauth_authentication_required", "a bearer token is required")
    providers = call.query_values("identityProviderId")
    if len(providers) > 1 or (providers and providers[0] not in PROVIDERS):
        return invalid_request("identityProviderId is one of psn, xbl, nintendo, steam")
    answer = []
    for account_id in call.query_values("accountId"):
        if not account_id:
            return invalid_request("an accountId is empty")
        answer.append(_account(account_id))
    for name in call.query_values("displayName"):
        match = next((a for a in _accounts.values() if a["displayName"] == name), None)
        answer.append(match or _account(f"named-{len(_accounts) + 1}", name))
    provider = providers[0] if providers else "steam"
    for external in call.query_values("externalAccountId"):
        match = next((a for a in _accounts.values()
                      for linked in a.get("linkedAccounts", [])
                      if linked["identityProviderId"] == provider and linked["accountId"] == external), None)
        if match is None:
            match = _account(f"ext-{len(_accounts) + 1}")
            match["linkedAccounts"] = [{"identityProviderId": provider, "accountId": external}]
        answer.append(match)
    return r.json_answer(answer)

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


def register(table: r.RouteTable) -> None:
    table.add("GET", "/zelk/id/v2/sdk/accounts", fetch_accounts)
    signing_key()
    table.add("GET", JWKS_PATH, jwks)
    table.add("POST", MINT_PATH, mint)
