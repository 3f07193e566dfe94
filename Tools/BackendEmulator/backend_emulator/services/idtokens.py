"""ID tokens of the account service "OAuth" (services/oauth.py): the "id_token" of a token answer,
the "jwt-bearer" grant that answers the ID token of another account, and the knobs of the signing
key and its published key set.

An ID token is a compact JSON Web Token signed RS256 with the current signing key, header
{"alg": "RS256", "typ": "JWT", "kid"}, with the claims
  "iss"    the OAuth base URL the client called ("https://127.0.0.1:<port>")
  "sub"    the account id;  "appid" the client's application;  "aud" the client id
  "pfpid", "pfsid", "pfdid"   the product, sandbox and deployment, as the deployment was registered
           with oauth/id-tokens/deployment
  "iat", "exp"   whole seconds since the epoch: now, and the access token's expiry
  "dn"     the account's display name
  and, for an account with a linked external account (the first one): "eat" its provider in capitals
  ("STEAM"), "eaid" its id, "eadn" its display name (when it has one), "pltfm" the provider's
  platform ("PSN", "XBOX", "SWITCH", "PC").
A token answer carries "id_token" when its granted scope holds "openid" and its "deployment_id" was
registered; a grant for a deployment never registered answers without one.

The jwt-bearer grant: POST /zelk/oauth/v2/token with "Authorization: Bearer <issued account token>"
(the local account's, in place of the client's Basic) and the form grant_type=jwt-bearer,
deployment_id (registered), account_id (the target, a stored account). It answers "access_token"
(a new token of the local account), "token_type", "expires_in", "expires_at", "scope" "openid",
"account_id" (the local account), "client_id", "application_id" of the token's client, "id_token"
of the target, and a "Date" header; the grants/answer knobs of oauth.py set the lifetimes and the
date. An unknown deployment or target answers 400 "errors.com.zelkgames.common.oauth.invalid_request"
or "errors.com.zelkgames.account.account_not_found"; a Bearer on any other grant type is an invalid
request.

Control operations (POST /__control/service/<name>):
  oauth/id-tokens/deployment  {"deployment", "product", "sandbox"}  registers a deployment
  oauth/id-tokens/rotate      {} -> {"kid"}  a new signing key; the key set publishes only it
  oauth/id-tokens/key-set     knobs of the key set, kept until the reset: "without_n" (true: its keys
                              lack "n"), "date" (epoch seconds for its "Date" header, null: the clock)
  oauth/id-tokens/mint        {"account", "deployment", "issuer" (the "iss" claim: the OAuth base
                               URL the client uses), "client"? (default the test client),
                               "alg"? ("RS256" default, "none": an empty signature, "HS256": HMAC
                               keyed with the published "n" text), "header_alg"? (the header's "alg"
                               text instead, the token still signed as "alg" says: "rs256" for a
                               signature that is RS256 under a name that is not), "kid"? (the header names this key id
                               instead, still signed with the current key), "expires_in"? (seconds
                               from now, default 3600, may be negative), "claims"? (members that
                               replace the standard claims; null removes one)}
                              -> {"token", "kid", "claims"}
  oauth/id-tokens/reset       {}  back to the start: the first signing key, no deployment, no knob
"""

import base64
import binascii
import email.utils
import hashlib
import hmac
import json
import time

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from .. import issued_tokens
from .. import routes as r
from . import oauth
from .backend_errors import error, invalid_request

PLATFORMS = {"psn": "PSN", "xbl": "XBOX", "nintendo": "SWITCH", "steam": "PC"}
ALGORITHMS = ("RS256", "none", "HS256")

class Issuer:
    """The ID-token state of one service: its registered deployments, its signing key (the first
    one, or the one after the last rotation) and the knobs of its published key set, with the
    control operations over them. `first_key` gives the service's first key; `flags` names the
    key set's true-or-false knobs beside "date"."""

    def __init__(self, first_key, flags):
        self._first_key = first_key
        self._flags = tuple(flags)
        self.rotated = None
        # deployment -> {"product", "sandbox"}
        self.deployments = {}
        self.key_set = {}

    def current_key(self):
        return self.rotated or self._first_key()

    def reset(self) -> None:
        self.rotated = None
        self.deployments.clear()
        self.key_set.clear()

    async def control_deployment(self, payload: dict) -> dict:
        deployment = _text(payload, "deployment")
        self.deployments[deployment] = {"product": _text(payload, "product"), "sandbox": _text(payload, "sandbox")}
        return {"deployment": deployment}

    async def control_rotate(self, payload: dict) -> dict:
        self.rotated = oauth.SigningKey()
        return {"kid": self.rotated.kid}

    async def control_key_set(self, payload: dict) -> dict:
        unknown = set(payload) - {"date", *self._flags}
        if unknown:
            raise ValueError(f"unknown knobs: {sorted(unknown)}")
        for name in self._flags:
            if name in payload and not isinstance(payload[name], bool):
                raise ValueError(f"{name} is true or false")
        if "date" in payload and payload["date"] is not None and type(payload["date"]) not in (int, float):
            raise ValueError("date is epoch seconds or null")
        self.key_set.update(payload)
        return {"key_set": dict(self.key_set)}

    def mint_options(self, payload: dict) -> dict:
        """The checked knobs of a mint control common to both services: "deployment" (registered),
        "client" (a stored client, default the test client), "alg", "kid", "header_alg",
        "expires_in" and "claims"."""
        deployment = payload.get("deployment")
        if deployment not in self.deployments:
            raise ValueError(f"deployment {deployment!r} is not registered")
        store = oauth.store()
        client = store.clients.get(payload.get("client", store.start_client["id"]))
        if client is None:
            raise ValueError(f"no client {payload.get('client')!r}")
        alg = payload.get("alg", "RS256")
        if alg not in ALGORITHMS:
            raise ValueError(f"alg is one of {list(ALGORITHMS)}")
        for name in ("kid", "header_alg"):
            if payload.get(name) is not None and not isinstance(payload[name], str):
                raise ValueError(f"{name} is a text")
        expires_in = payload.get("expires_in", 3600)
        if type(expires_in) not in (int, float):
            raise ValueError("expires_in is a number of seconds")
        overrides = payload.get("claims", {})
        if not isinstance(overrides, dict):
            raise ValueError("claims is a JSON object")
        return {"deployment": deployment, "client": client, "alg": alg, "kid": payload.get("kid"),
                "header_alg": payload.get("header_alg"), "expires_in": int(expires_in), "claims": overrides}

    def mint(self, claims: dict, options: dict) -> dict:
        """The mint control's answer: the claims with the options' replacements (null removes one),
        signed as the options say with the current key."""
        for name, value in options["claims"].items():
            if value is None:
                claims.pop(name, None)
            else:
                claims[name] = value
        key = self.current_key()
        return {"token": sign(claims, options["alg"], options["kid"], options["header_alg"], key=key), "kid": key.kid,
                "claims": claims}


def _text(payload: dict, name: str) -> str:
    value = payload.get(name)
    if not isinstance(value, str) or not value:
        raise ValueError(f"{name} is a non-empty text")
    return value


_issuer = Issuer(lambda: oauth.store().signing_key, ("without_n",))


def current_key():
    return _issuer.current_key()


def _encode(member: dict) -> str:
    return oauth.base64url(json.dumps(member, separators=(",", ":")).encode("utf-8"))


def sign(claims: dict, alg: str = "RS256", kid=None, header_alg=None, key=None) -> str:
    """The compact token of the claims with `key` (default: the current key); "alg", "kid" and
    "header_alg" as the mint knobs say."""
    key = key or current_key()
    header_part = {"alg": alg if header_alg is None else header_alg, "typ": "JWT", "kid": kid if kid is not None else key.kid}
    signing_input = _encode(header_part) + "." + _encode(claims)
    if alg == "none":
        return signing_input + "."
    if alg == "HS256":
        # The confusion an attacker tries: the public key's text used as an HMAC secret.
        digest = hmac.new(key.n.encode("ascii"), signing_input.encode("ascii"), hashlib.sha256).digest()
        return signing_input + "." + oauth.base64url(digest)
    signature = key.private_key.sign(signing_input.encode("ascii"), padding.PKCS1v15(), hashes.SHA256())
    return signing_input + "." + oauth.base64url(signature)


def verified_claims(token: str):
    """The claims of a token signed RS256 with the current key and not expired ("exp" a number
    after now); None for any other text. What a claim must hold beyond that is the caller's."""
    parts = token.split(".") if isinstance(token, str) else []
    if len(parts) != 3:
        return None
    try:
        header_part = json.loads(base64.urlsafe_b64decode(parts[0] + "=" * (-len(parts[0]) % 4)))
        claims = json.loads(base64.urlsafe_b64decode(parts[1] + "=" * (-len(parts[1]) % 4)))
        signature = base64.urlsafe_b64decode(parts[2] + "=" * (-len(parts[2]) % 4))
    except (binascii.Error, ValueError, UnicodeDecodeError):
        return None
    if not isinstance(header_part, dict) or header_part.get("alg") != "RS256" or not isinstance(claims, dict):
        return None
    try:
        current_key().private_key.public_key().verify(signature, (parts[0] + "." + parts[1]).encode("ascii"),
                                                      padding.PKCS1v15(), hashes.SHA256())
    except (InvalidSignature, ValueError):
        return None
    expires = claims.get("exp")
    if isinstance(expires, bool) or not isinstance(expires, (int, float)) or expires <= time.time():
        return None
    return claims


def issuer(call: r.Call) -> str:
    return f"{call.request.scheme}://{call.request.host}"


def claims_of(issued_by: str, client: dict, account: dict, deployment: str, issued_at: int, expires_at: int) -> dict:
    registered = _issuer.deployments[deployment]
    claims = {"iss": issued_by, "sub": account["id"], "appid": client["application"], "aud": client["id"],
              "pfpid": registered["product"], "pfsid": registered["sandbox"], "pfdid": deployment,
              "iat": issued_at, "exp": expires_at, "dn": account["display_name"]}
    if account["linked_accounts"]:
        linked = account["linked_accounts"][0]
        provider = linked["identityProviderId"]
        claims.update({"eat": provider.upper(), "eaid": linked["accountId"], "pltfm": PLATFORMS[provider]})
        if linked.get("displayName"):
            claims["eadn"] = linked["displayName"]
    return claims


def with_id_token(call: r.Call, answer: r.Answer, client: dict, account: dict, fields: dict) -> r.Answer:
    """A token answer with "id_token" added when its scope holds "openid" and its deployment is
    registered; any other answer as it is."""
    if answer.status != 200 or fields.get("deployment_id") not in _issuer.deployments:
        return answer
    body = json.loads(answer.body)
    if "openid" not in (body.get("scope") or "").split(" "):
        return answer
    now = int(time.time())
    body["id_token"] = sign(claims_of(issuer(call), client, account, fields["deployment_id"], now, now + int(body["expires_in"])))
    answer.body = json.dumps(body).encode("utf-8")
    return answer


def jwt_bearer_grant(call: r.Call) -> r.Answer:
    record = issued_tokens.find_bearer(call, ("account",))
    if record is None:
        return oauth.invalid_token()
    fields, failure = oauth.form(call, oauth.TOKEN_FORM)
    if failure:
        return failure
    if fields.get("grant_type") != "jwt-bearer":
        return invalid_request("a Bearer authorises only the jwt-bearer grant")
    deployment, target = fields.get("deployment_id"), fields.get("account_id")
    if deployment not in _issuer.deployments:
        return invalid_request(f"deployment_id {deployment!r} is not known")
    store = oauth.store()
    client = store.clients.get(record.get("client"))
    local = store.accounts.get(record.get("account"))
    if client is None or local is None:
        return invalid_request("the bearer token names no known client or account")
    account = store.accounts.get(target or "")
    if account is None:
        return error(400, "errors.com.zelkgames.account.account_not_found", "the target account is not known", 18007)
    now = time.time()
    expires_in = oauth.knob("expires_in", 7200)
    expires_at = now + oauth.knob("expires_at_in", expires_in)
    access = issued_tokens.issue("account", prefix="at-", account=local["id"], client=client["id"],
                                 application=client["application"], scope="openid", selected=local["id"],
                                 expires_at=expires_at)
    store.issued.add(access)
    body = {"access_token": access, "token_type": "bearer", "expires_in": expires_in, "expires_at": oauth.iso(expires_at),
            "scope": "openid", "account_id": local["id"], "client_id": client["id"], "application_id": client["application"],
            "id_token": sign(claims_of(issuer(call), client, account, deployment, int(now), int(expires_at)))}
    return oauth.server_date(r.json_answer(body))


def key_set_answer() -> r.Answer:
    key = current_key().jwk()
    if _issuer.key_set.get("without_n"):
        del key["n"]
    date = _issuer.key_set.get("date")
    answer = r.json_answer({"keys": [key]})
    answer.headers.append(["Date", email.utils.formatdate(time.time() if date is None else date, usegmt=True)])
    return answer


# Control operations.

async def control_mint(payload: dict) -> dict:
    account = oauth.store().accounts.get(payload.get("account"))
    if account is None:
        raise ValueError(f"no account {payload.get('account')!r}")
    options = _issuer.mint_options(payload)
    now = int(time.time())
    return _issuer.mint(claims_of(_text(payload, "issuer"), options["client"], account, options["deployment"], now,
                                  now + options["expires_in"]), options)


async def control_reset(payload: dict) -> dict:
    _issuer.reset()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add_control("POST", "oauth/id-tokens/deployment", _issuer.control_deployment)
    table.add_control("POST", "oauth/id-tokens/rotate", _issuer.control_rotate)
    table.add_control("POST", "oauth/id-tokens/key-set", _issuer.control_key_set)
    table.add_control("POST", "oauth/id-tokens/mint", control_mint)
    table.add_control("POST", "oauth/id-tokens/reset", control_reset)
