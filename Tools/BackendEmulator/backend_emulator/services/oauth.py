"""The account service "OAuth": accounts of the maker, their tokens, and the signing key whose
public half the service publishes for ID tokens.

  POST /zelk/oauth/v2/token                  form grant; Basic of a known client
  GET  /zelk/oauth/v2/.well-known/jwks.json  no authorisation
  POST /zelk/oauth/v2/tokenInfo              form token, token_type_hint?; "bearer <that token>"
  POST /zelk/oauth/v2/revoke                 form token, token_type_hint?; no Authorization
  POST /zelk/oauth/v2/deviceAuthorization    see services/oauth_device.py, with the device_code grant
  POST /zelk/id/v2/externalAuths             form continuation; Bearer of an issued account token
  GET  /zelk/id/v2/sdk/accounts              query accountId, externalAccountId, displayName (each
                                             repeatable; at most 50 accountId), identityProviderId
                                             (psn, xbl, nintendo, steam); Bearer of an issued
                                             account token

Every form route takes only "application/x-www-form-urlencoded" and refuses unknown or repeated
fields (400 "errors.com.zelkgames.common.oauth.invalid_request"). A wrong or unknown client gets
401 "errors.com.zelkgames.account.invalid_client_credentials"; a missing Bearer 401
"errors.com.zelkgames.common.oauth_authentication_required", a Bearer the emulator never issued
(or revoked) 401 "errors.com.zelkgames.common.oauth.invalid_token".

The store. At start the module makes one test client and one test account with random ids and
secrets (there is no built-in password) and writes them to the state file:

  "services": {"oauth": {"client": {"id", "secret"},
                         "account": {"id", "username", "password", "display_name"}}}

Besides that client, the client of the library's test platforms ("client-id", "client-secret") is
known from the start and after every reset.

Control operations (POST /__control/service/<name>, JSON object in and out):

  oauth/clients/add   {"id"?, "secret"?}                       -> {"id", "secret"}; the same id and
                                                                 secret again change nothing, another
                                                                 secret for a known id is refused
  oauth/accounts/add  {"id"?, "username"?, "password"?, "display_name"?, "preferred_language"?,
                       "country"?, "linked_accounts"?: [{"identityProviderId", "accountId",
                       "displayName"?}]}                       -> {"id", "username", "password",
                                                                   "display_name"}
  oauth/reset         {}  back to the start: only the two test clients and the test account, nothing scripted,
                          every token the module issued revoked

  oauth/accounts/error       {"account", "error": "not_active" | "locked" | "corrective_action" | null,
                              "continuation_url"?}    every later grant of the account answers that
                                                      error (null clears it)
  oauth/exchange-codes/mint  {"account", "expires_in"? (seconds, default 300; 0 or less: expired)}
                                                   -> {"code"}  single use
  oauth/external/map         {"type": one of the external auth types, "token", "account"}
  oauth/grants/answer        knobs of every later grant answer, kept until oauth/reset:
                             "expires_in" (default 7200), "expires_at_in" (seconds from now,
                             default expires_in), "refresh_expires_in" (default 28800; null: no
                             refresh token), "refresh_expires_at_in" (default refresh_expires_in),
                             "scope" (default the requested scope; null: none), "selected_account_id"
                             (default the account id; null: none), "date_offset" (seconds added to
                             the "Date" header of grants and tokenInfo), "date_text" (the raw
                             "Date" header instead), "delay" (seconds a grant's answer waits
                             before it is sent; the grant itself, rotation included, is made at
                             once: a refresh the client still waits for while it logs out)
  oauth/token-info/answer    knobs of every later tokenInfo answer of an issued token, kept until
                             oauth/reset: "active" (default true; false answers "active": false),
                             "parental_controls" (true answers 403
                             "errors.com.zelkgames.account.oauth.parental_control.playing_forbidden")

Grants (Basic of a known client first; the form as above):
  password        "username", "password" of a stored account, else 400
                  "errors.com.zelkgames.account.invalid_account_credentials"
  exchange_code   a minted, unused code; an expired one answers 400
                  "errors.com.zelkgames.account.oauth.expired_exchange_code", an unknown or used one
                  "...oauth.exchange_code_not_found"; no "exchange_code" at all (the SDK's
                  credential type 4) is refused as an invalid request
  refresh_token   a refresh token this module issued, unexpired and unrevoked, to the client of
                  the Basic authorisation it was issued to, and, when the form names a
                  "deployment_id", for the deployment it was issued for; else 400
                  "errors.com.zelkgames.account.auth_token.invalid_refresh_token" (a refusal leaves
                  the token as it was). It serves once: the grant rotates both tokens (a new pair;
                  the used refresh token ends, the old access token lives out its lifetime). The
                  new pair carries the original grant's scope (whatever scope the form asks for)
                  and deployment, so an "openid" grant's refresh answers an ID token too
  external_auth   an external token mapped to an account; an unmapped one answers 400
                  "errors.com.zelkgames.account.external_auth_not_found" with a "continuation",
                  which POST /zelk/id/v2/externalAuths links to the Bearer's account
  device_code     see services/oauth_device.py
  authorization_code  a code of the account portal's page (accountportal.py, which adds the grant)
Other grant types answer 400 "errors.com.zelkgames.common.oauth.unsupported_grant_type". A scripted
account error answers instead of a token: "...account.account_not_active",
"...account.account_locked", or "errors.com.zelkgames.oauth.corrective_action_required" with
"continuationUrl" and "continuation". A grant answers random opaque tokens (the access token goes
to the shared registry as kind "account" with the account id), "token_type" "bearer",
"expires_in", "expires_at", "refresh_token", "refresh_expires_in", "refresh_expires_at", "scope",
"account_id", "selected_account_id", "client_id", "application_id", and a "Date" header. An access
token lives until its "expires_at": past it every route refuses it as a Bearer (401
"errors.com.zelkgames.common.oauth.invalid_token") and tokenInfo answers it with "active": false; the
grant-answer knobs make short lives for tests of the upkeep. Revoking
an access or refresh token invalidates it; "token_type_hint" ("access_token" or "refresh_token",
anything else 400 "errors.com.zelkgames.common.oauth.unsupported_token_type") says which kind is
looked up first. Scripted refresh answers (1003, 1001, 1005, corrective action) come from
oauth/accounts/error, a revoked refresh token, or a script on the token route.

Missing ids, usernames and secrets are made up at random. FetchAccounts answers the stored
accounts among those asked for (unknown ids are left out); a display name finds the accounts
that carry it; an external account id (with its provider, "steam" by default) finds the account
linked to it.

The RSA-2048 signing key is made fresh when the emulator starts and kept for its life (a reset
does not change it), so no key is ever written to disk. The key set is {"keys": [{"kty": "RSA",
"use": "sig", "alg": "RS256", "kid", "n", "e"}]} with a "Date" header; "n" and "e" are the
big-endian bytes of the modulus and exponent in base64url without padding; "kid" is the first 16
hex digits of the SHA-256 of the modulus' bytes.

  POST /test/jwt/mint   a JSON object of claims in, the compact token out (text/plain), signed
                        RS256 with the signing key and the header {"alg": "RS256", "typ": "JWT",
                        "kid"}

ID tokens (the "id_token" of an "openid" grant, the "jwt-bearer" grant, key rotation and the key
set's knobs) are services/idtokens.py's.
"""

import base64
import binascii
import datetime
import email.utils
import hashlib
import hmac
import json
import secrets
import time
from urllib.parse import parse_qsl

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from .. import issued_tokens, keys
from .. import routes as r
from . import idtokens
from .backend_errors import bearer, error, header, invalid_request

FORM_TYPE = "application/x-www-form-urlencoded"
PROVIDERS = ("psn", "xbl", "nintendo", "steam")
GRANT_TYPES = ("client_credentials", "authorization_code", "refresh_token", "device_code",
               "exchange_code", "password", "external_auth", "continuation_token", "jwt-bearer")
EXTERNAL_AUTH_TYPES = ("steam_encrypted_appticket", "steam_session_ticket", "xbl_xtoken", "psnToken",
                       "nsa_id_token", "nintendo_id_token")
TOKEN_FORM = ("grant_type", "scope", "code", "redirect_uri", "refresh_token", "device_code",
              "exchange_code", "deployment_id", "username", "password", "external_auth_type",
              "external_auth_token", "continuation_token", "account_id", "code_verifier")
TOKEN_TEXT_FORM = ("token", "token_type_hint")
DEVICE_FORM = ("client_id", "platform", "prompt", "scope", "continuation_token")
LINK_FORM = ("continuation",)


# The client the library's test platforms are created with (TestSupport's ValidPlatformOptions):
# known from the start, so that their Connect client grant (services/qnvauth.py takes the clients
# registered here) is answered without each test adding it.
PLATFORM_TEST_CLIENT = {"id": "client-id", "secret": "client-secret", "application": "app-platform-tests"}


def _random_id() -> str:
    return secrets.token_hex(16)


class Store:
    """Clients, accounts and what the module issued, for the emulator's run."""

    def __init__(self):
        self.start_client = {"id": "client-" + secrets.token_hex(8), "secret": secrets.token_urlsafe(24),
                             "application": "app-" + secrets.token_hex(6)}
        tag = secrets.token_hex(4)
        self.start_account = {"id": _random_id(), "username": f"player-{tag}@example.invalid",
                              "password": secrets.token_urlsafe(18), "display_name": f"Player {tag}",
                              "preferred_language": "en", "country": "US", "linked_accounts": []}
        # Made once and kept for the emulator's life: a reset does not change it.
        self.signing_key = SigningKey(keys.rsa_key("oauth-signing"))
        self.issued = set()
        self.reset()

    def reset(self):
        for token in self.issued:
            issued_tokens.revoke(token)
        self.issued = set()
        self.clients = {self.start_client["id"]: dict(self.start_client),
                        PLATFORM_TEST_CLIENT["id"]: dict(PLATFORM_TEST_CLIENT)}
        self.accounts = {self.start_account["id"]: _copy_account(self.start_account)}
        # continuation -> (external auth type, external token), from unmapped external grants
        self.continuations = {}
        # (external auth type, external token) -> account id
        self.external = {}
        # the device-code login's codes, continuations and knobs (services/oauth_device.py)
        self.device_flow = {}
        # exchange code -> {"account", "expires_at"}
        self.exchange_codes = {}
        # refresh token -> {"account", "client", "scope", "deployment", "expires_at"}
        self.refresh_tokens = {}
        # account id -> {"error": "not_active" | "locked" | "corrective_action", "continuation_url"}
        self.account_errors = {}
        # continuation of a corrective action -> account id
        self.corrective = {}
        # The grant answer's knobs (see control_grant_answer); absent keys take their defaults.
        self.answer = {}
        # The tokenInfo answer's knobs (see control_token_info_answer).
        self.info_answer = {}

    def state_entry(self) -> dict:
        account = self.start_account
        return {"client": {"id": self.start_client["id"], "secret": self.start_client["secret"]},
                "account": {k: account[k] for k in ("id", "username", "password", "display_name")}}


def _copy_account(account: dict) -> dict:
    copy = dict(account)
    copy["linked_accounts"] = [dict(linked) for linked in account["linked_accounts"]]
    return copy


_store = None


def store() -> Store:
    global _store
    if _store is None:
        _store = Store()
    return _store


# Request checks.

def form(call: r.Call, allowed):
    """The form fields as a dict, or (None, error answer): the form content type, a well-formed
    UTF-8 body, and no unknown or repeated field."""
    content_type = (header(call, "Content-Type") or "").split(";")[0].strip().lower()
    if content_type != FORM_TYPE:
        return None, invalid_request(f"the body must be {FORM_TYPE}")
    try:
        text = call.body.decode("utf-8")
        pairs = parse_qsl(text, keep_blank_values=True, strict_parsing=True, errors="strict") if text else []
    except (UnicodeDecodeError, ValueError):
        return None, invalid_request("the form is malformed")
    names = [name for name, _ in pairs]
    unknown = sorted(set(names) - set(allowed))
    if unknown:
        return None, invalid_request(f"unknown form fields: {', '.join(unknown)}")
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        return None, invalid_request(f"repeated form fields: {', '.join(repeated)}")
    return dict(pairs), None


def basic_client(call: r.Call):
    """The client record of "Authorization: Basic base64(id:secret)", or None."""
    value = header(call, "Authorization") or ""
    if not value.startswith("Basic "):
        return None
    try:
        decoded = base64.b64decode(value[len("Basic "):], validate=True).decode("utf-8")
    except (binascii.Error, ValueError, UnicodeDecodeError):
        return None
    client_id, separator, secret = decoded.partition(":")
    client = store().clients.get(client_id) if separator else None
    if client is None or not hmac.compare_digest(client["secret"].encode("utf-8"), secret.encode("utf-8")):
        return None
    return client


def error_with(status: int, code: str, message: str, numeric: int, **members) -> r.Answer:
    """An error body with members of its own beside the three standard ones."""
    answer = error(status, code, message, numeric)
    answer.body = json.dumps(dict(json.loads(answer.body), **members)).encode("utf-8")
    return answer


def invalid_client() -> r.Answer:
    return error(401, "errors.com.zelkgames.account.invalid_client_credentials",
                 "the client id or secret is wrong", 1011)


def account_bearer(call: r.Call):
    """(record of an issued account token, None) or (None, the 401 answer)."""
    if bearer(call) is None:
        return None, error(401, "errors.com.zelkgames.common.oauth_authentication_required",
                           "a bearer token is required", 1032)
    record = issued_tokens.find_bearer(call, ("account",))
    if record is None:
        return None, invalid_token()
    return record, None


def invalid_token() -> r.Answer:
    return error(401, "errors.com.zelkgames.common.oauth.invalid_token", "the token is not valid", 1014)


def form_without_authorization(call: r.Call, allowed):
    """As `form`, for the routes that a client calls without any Authorization header."""
    if header(call, "Authorization") is not None:
        return None, invalid_request("this route takes no Authorization")
    return form(call, allowed)


# Answers.

def iso(moment: float) -> str:
    value = datetime.datetime.fromtimestamp(moment, datetime.timezone.utc)
    return value.strftime("%Y-%m-%dT%H:%M:%S.") + f"{value.microsecond // 1000:03d}Z"


def account_json(account: dict) -> dict:
    record = {"accountId": account["id"], "displayName": account["display_name"],
              "preferredLanguage": account["preferred_language"], "country": account["country"]}
    if account["linked_accounts"]:
        record["linkedAccounts"] = [dict(linked) for linked in account["linked_accounts"]]
    return record


# Grants.

ANSWER_KNOBS = {"expires_in", "expires_at_in", "refresh_expires_in", "refresh_expires_at_in", "scope",
                "selected_account_id", "date_offset", "date_text", "delay"}
ACCOUNT_ERRORS = {
    "not_active": ("errors.com.zelkgames.account.account_not_active", "the account is not active", 18006),
    "locked": ("errors.com.zelkgames.account.account_locked", "the account is locked", 18031),
    "corrective_action": ("errors.com.zelkgames.oauth.corrective_action_required", "a corrective action is required",
                          18206),
}


def knob(name: str, default):
    return store().answer.get(name, default)


def server_date(answer: r.Answer) -> r.Answer:
    """The "Date" header as the knobs make it: the clock shifted by "date_offset" seconds, or the
    raw "date_text"."""
    text = knob("date_text", None)
    if text is None:
        text = email.utils.formatdate(time.time() + knob("date_offset", 0), usegmt=True)
    answer.headers.append(["Date", text])
    return answer


def grant_answer(client: dict, account: dict, requested_scope, deployment=None) -> r.Answer:
    now = time.time()
    expires_in = knob("expires_in", 7200)
    expires_at = now + knob("expires_at_in", expires_in)
    scope = knob("scope", requested_scope)
    selected = knob("selected_account_id", account["id"])
    access = issued_tokens.issue("account", prefix="at-", account=account["id"], client=client["id"],
                                 application=client["application"], scope=scope, selected=selected,
                                 expires_at=expires_at)
    store().issued.add(access)
    body = {"access_token": access, "token_type": "bearer", "expires_in": expires_in, "expires_at": iso(expires_at)}
    refresh_expires_in = knob("refresh_expires_in", 28800)
    if refresh_expires_in is not None:
        refresh_at = now + knob("refresh_expires_at_in", refresh_expires_in)
        refresh = "rt-" + secrets.token_urlsafe(24)
        store().refresh_tokens[refresh] = {"account": account["id"], "client": client["id"], "scope": scope,
                                           "deployment": deployment, "expires_at": refresh_at}
        body.update({"refresh_token": refresh, "refresh_expires_in": refresh_expires_in,
                     "refresh_expires_at": iso(refresh_at)})
    if scope is not None:
        body["scope"] = scope
    body["account_id"] = account["id"]
    if selected is not None:
        body["selected_account_id"] = selected
    body.update({"client_id": client["id"], "application_id": client["application"]})
    return server_date(r.json_answer(body))


def account_refusal(call: r.Call, account: dict):
    """The scripted error of an account, or None."""
    scripted = store().account_errors.get(account["id"])
    if scripted is None:
        return None
    code, message, numeric = ACCOUNT_ERRORS[scripted["error"]]
    if scripted["error"] != "corrective_action":
        return error(400, code, message, numeric)
    continuation = "ca-" + secrets.token_urlsafe(18)
    store().corrective[continuation] = account["id"]
    return error_with(400, code, message, numeric, continuation=continuation,
                      continuationUrl=scripted.get("continuation_url") or f"https://{call.request.host}/corrective")


def grant_password(call, fields):
    username, password = fields.get("username"), fields.get("password")
    if not username or password is None:
        return None, invalid_request("username and password are required")
    account = next((a for a in store().accounts.values() if a["username"] == username), None)
    if account is None or not hmac.compare_digest(account["password"].encode("utf-8"), password.encode("utf-8")):
        return None, error(400, "errors.com.zelkgames.account.invalid_account_credentials",
                           "the username or password is wrong", 18031)
    return account, None


def grant_exchange_code(call, fields):
    code = fields.get("exchange_code")
    if not code:
        # An exchange-code grant without a code (the SDK's credential type 4) is refused.
        return None, invalid_request("exchange_code is required")
    record = store().exchange_codes.pop(code, None)
    if record is None:
        return None, error(400, "errors.com.zelkgames.account.oauth.exchange_code_not_found",
                           "the exchange code is unknown or used", 18057)
    if record["expires_at"] <= time.time():
        return None, error(400, "errors.com.zelkgames.account.oauth.expired_exchange_code",
                           "the exchange code has expired", 18128)
    return store().accounts.get(record["account"]), None


def grant_refresh_token(call, fields):
    token = fields.get("refresh_token")
    if not token:
        return None, invalid_request("refresh_token is required")
    record = store().refresh_tokens.get(token)
    client = basic_client(call)
    requested_deployment = fields.get("deployment_id")
    if (record is None or record["expires_at"] <= time.time() or record["account"] not in store().accounts
            or client is None or record["client"] != client["id"]
            or (requested_deployment is not None and requested_deployment != record["deployment"])):
        return None, error(400, "errors.com.zelkgames.account.auth_token.invalid_refresh_token",
                           "the refresh token is not valid", 18036)
    # Rotation: the refresh token serves once and the grant answers a new pair; the old access token
    # lives out its lifetime, as tokens a client already handed on do. The new pair keeps the
    # original grant's scope and deployment.
    del store().refresh_tokens[token]
    fields["scope"] = record["scope"]
    fields["deployment_id"] = record["deployment"]
    return store().accounts[record["account"]], None


def grant_external_auth(call, fields):
    kind, token = fields.get("external_auth_type"), fields.get("external_auth_token")
    if kind not in EXTERNAL_AUTH_TYPES:
        return None, error(400, "errors.com.zelkgames.account.ext_auth.unknown_external_auth_type",
                           "external_auth_type is not known", 1012)
    if not token:
        return None, invalid_request("external_auth_token is required")
    account_id = store().external.get((kind, token))
    if account_id is None or account_id not in store().accounts:
        continuation = "cont-" + secrets.token_urlsafe(18)
        store().continuations[continuation] = (kind, token)
        return None, error_with(400, "errors.com.zelkgames.account.external_auth_not_found",
                                "no account is linked to this external account", 18188, continuation=continuation)
    return store().accounts[account_id], None


GRANTS = {"password": grant_password, "exchange_code": grant_exchange_code,
          "refresh_token": grant_refresh_token, "external_auth": grant_external_auth}


# Routes.

async def token_grant(call: r.Call) -> r.Answer:
    if bearer(call) is not None:
        return idtokens.jwt_bearer_grant(call)
    client = basic_client(call)
    if client is None:
        return invalid_client()
    fields, failure = form(call, TOKEN_FORM)
    if failure:
        return failure
    grant = fields.get("grant_type")
    if not grant:
        return invalid_request("grant_type is required")
    handler = GRANTS.get(grant)
    if handler is None:
        return error(400, "errors.com.zelkgames.common.oauth.unsupported_grant_type",
                     f"grant_type {grant!r} is not supported", 1016)
    account, failure = handler(call, fields)
    if failure:
        return failure
    if account is None:
        return error(400, "errors.com.zelkgames.account.account_not_found", "the account is gone", 18007)
    answer = account_refusal(call, account) or grant_answer(client, account, fields.get("scope"), fields.get("deployment_id"))
    answer = idtokens.with_id_token(call, answer, client, account, fields)
    answer.delay = float(knob("delay", 0))
    return answer


async def token_info(call: r.Call) -> r.Answer:
    fields, failure = form(call, TOKEN_TEXT_FORM)
    if failure:
        return failure
    token = fields.get("token")
    if not token:
        return invalid_request("token is required")
    # The scheme word is lower-case here, and the token authorises its own inspection.
    if header(call, "Authorization") != "bearer " + token:
        return error(401, "errors.com.zelkgames.common.oauth_authentication_required",
                     "tokenInfo takes \"bearer <the token>\"", 1032)
    # An expired token is still reported on, as inactive.
    record = issued_tokens.find(token, ("account",), include_expired=True)
    if record is None:
        return invalid_token()
    if store().info_answer.get("parental_controls"):
        return error(403, "errors.com.zelkgames.account.oauth.parental_control.playing_forbidden",
                     "parental controls forbid playing", 18253)
    now = time.time()
    expires_at = record.get("expires_at", now)
    active = store().info_answer.get("active", True) and not issued_tokens.expired(record)
    body = {"active": active, "token_type": "bearer", "expires_in": max(0, int(expires_at - now)),
            "expires_at": iso(expires_at), "account_id": record.get("account", ""),
            "client_id": record.get("client", ""), "application_id": record.get("application", "")}
    for member, key in (("scope", "scope"), ("selected_account_id", "selected")):
        if record.get(key) is not None:
            body[member] = record[key]
    return server_date(r.json_answer(body))


async def revoke(call: r.Call) -> r.Answer:
    fields, failure = form_without_authorization(call, TOKEN_TEXT_FORM)
    if failure:
        return failure
    token = fields.get("token")
    if not token:
        return invalid_request("token is required")
    hint = fields.get("token_type_hint")
    if hint not in (None, "access_token", "refresh_token"):
        return error(400, "errors.com.zelkgames.common.oauth.unsupported_token_type",
                     f"token_type_hint {hint!r} is not supported", 1033)

    def revoke_access():
        if issued_tokens.find(token, ("account",)) is None:
            return False
        return issued_tokens.revoke(token)

    def revoke_refresh():
        return store().refresh_tokens.pop(token, None) is not None

    # The hint says where to look first; as the revocation standard asks, the other kind is searched
    # too, and an unknown token is no error.
    order = (revoke_refresh, revoke_access) if hint == "refresh_token" else (revoke_access, revoke_refresh)
    for attempt in order:
        if attempt():
            break
    return r.Answer(status=200)


async def link_external_auth(call: r.Call) -> r.Answer:
    record, failure = account_bearer(call)
    if failure:
        return failure
    fields, failure = form(call, LINK_FORM)
    if failure:
        return failure
    continuation = store().continuations.pop(fields.get("continuation") or "", None)
    if continuation is None:
        return invalid_request("unknown continuation")
    account = store().accounts.get(record.get("account"))
    if account is None:
        return invalid_request("the token's account is gone")
    store().external[continuation] = account["id"]
    return r.json_answer({})


# The account lookup's per-request limit of account ids.
MAX_FETCHED_ACCOUNT_IDS = 50


async def fetch_accounts(call: r.Call) -> r.Answer:
    _, failure = account_bearer(call)
    if failure:
        return failure
    providers = call.query_values("identityProviderId")
    if len(providers) > 1 or (providers and providers[0] not in PROVIDERS):
        return invalid_request("identityProviderId is one of psn, xbl, nintendo, steam")
    if len(call.query_values("accountId")) > MAX_FETCHED_ACCOUNT_IDS:
        return invalid_request(f"at most {MAX_FETCHED_ACCOUNT_IDS} accountId per request")
    accounts = store().accounts
    answer = []
    for account_id in call.query_values("accountId"):
        if not account_id:
            return invalid_request("an accountId is empty")
        if account_id in accounts:
            answer.append(account_json(accounts[account_id]))
    for name in call.query_values("displayName"):
        answer.extend(account_json(a) for a in accounts.values() if a["display_name"] == name)
    provider = providers[0] if providers else "steam"
    for external in call.query_values("externalAccountId"):
        answer.extend(account_json(a) for a in accounts.values()
                      if any(linked["identityProviderId"] == provider and linked.get("accountId") == external
                             for linked in a["linked_accounts"]))
    return r.json_answer(answer)


# Control operations.

def _text(payload: dict, name: str, default=None):
    value = payload.get(name, default)
    if value is not None and (not isinstance(value, str) or not value):
        raise ValueError(f"{name} is a non-empty text")
    return value


async def control_add_client(payload: dict) -> dict:
    client_id = _text(payload, "id") or "client-" + secrets.token_hex(8)
    held = store().clients.get(client_id)
    if held is not None and payload.get("secret") is not None and payload.get("secret") == held["secret"]:
        # Adding a client exactly as it is registered changes nothing.
        return {"id": held["id"], "secret": held["secret"]}
    if held is not None:
        raise ValueError(f"client {client_id} exists")
    client = {"id": client_id, "secret": _text(payload, "secret") or secrets.token_urlsafe(24),
              "application": _text(payload, "application") or "app-" + secrets.token_hex(6)}
    store().clients[client_id] = client
    return {"id": client["id"], "secret": client["secret"]}


async def control_add_account(payload: dict) -> dict:
    account_id = _text(payload, "id") or _random_id()
    if account_id in store().accounts:
        raise ValueError(f"account {account_id} exists")
    tag = secrets.token_hex(4)
    linked = payload.get("linked_accounts", [])
    if not isinstance(linked, list) or not all(
            isinstance(l, dict) and l.get("identityProviderId") in PROVIDERS and isinstance(l.get("accountId"), str)
            for l in linked):
        raise ValueError("linked_accounts is a list of {identityProviderId, accountId, displayName?}")
    account = {"id": account_id, "username": _text(payload, "username") or f"player-{tag}@example.invalid",
               "password": _text(payload, "password") or secrets.token_urlsafe(18),
               "display_name": _text(payload, "display_name") or f"Player {tag}",
               "preferred_language": _text(payload, "preferred_language") or "en",
               "country": _text(payload, "country") or "US",
               "linked_accounts": [dict(l) for l in linked]}
    if any(a["username"] == account["username"] for a in store().accounts.values()):
        raise ValueError(f"username {account['username']} is taken")
    store().accounts[account_id] = account
    return {k: account[k] for k in ("id", "username", "password", "display_name")}


def _account_id(payload: dict) -> str:
    account_id = payload.get("account")
    if account_id not in store().accounts:
        raise ValueError(f"no account {account_id!r}")
    return account_id


async def control_account_error(payload: dict) -> dict:
    account_id = _account_id(payload)
    kind = payload.get("error")
    if kind is None:
        store().account_errors.pop(account_id, None)
    elif kind in ACCOUNT_ERRORS:
        store().account_errors[account_id] = {"error": kind, "continuation_url": _text(payload, "continuation_url")}
    else:
        raise ValueError(f"error is null or one of {sorted(ACCOUNT_ERRORS)}")
    return {"account": account_id, "error": kind}


async def control_mint_exchange_code(payload: dict) -> dict:
    account_id = _account_id(payload)
    lifetime = payload.get("expires_in", 300)
    if type(lifetime) not in (int, float):
        raise ValueError("expires_in is a number of seconds (0 or less: already expired)")
    code = secrets.token_hex(16)
    store().exchange_codes[code] = {"account": account_id, "expires_at": time.time() + lifetime}
    return {"code": code}


async def control_map_external(payload: dict) -> dict:
    account_id = _account_id(payload)
    kind = payload.get("type")
    if kind not in EXTERNAL_AUTH_TYPES:
        raise ValueError(f"type is one of {list(EXTERNAL_AUTH_TYPES)}")
    token = _text(payload, "token")
    if token is None:
        raise ValueError("token is the external token")
    store().external[(kind, token)] = account_id
    return {"mapped": True}


async def control_grant_answer(payload: dict) -> dict:
    unknown = set(payload) - ANSWER_KNOBS
    if unknown:
        raise ValueError(f"unknown knobs: {sorted(unknown)}")
    for name in ("expires_in", "expires_at_in", "date_offset"):
        if name in payload and type(payload[name]) not in (int, float):
            raise ValueError(f"{name} is a number of seconds")
    if "delay" in payload and (type(payload["delay"]) not in (int, float) or not 0 <= payload["delay"] <= 60):
        raise ValueError("delay is a number of seconds from 0 to 60")
    for name in ("refresh_expires_in", "refresh_expires_at_in"):
        if name in payload and payload[name] is not None and type(payload[name]) not in (int, float):
            raise ValueError(f"{name} is a number of seconds or null")
    for name in ("scope", "selected_account_id", "date_text"):
        if name in payload and payload[name] is not None and not isinstance(payload[name], str):
            raise ValueError(f"{name} is a text or null")
    store().answer.update(payload)
    return {"answer": dict(store().answer)}


async def control_token_info_answer(payload: dict) -> dict:
    unknown = set(payload) - {"active", "parental_controls"}
    if unknown:
        raise ValueError(f"unknown knobs: {sorted(unknown)}")
    for name in ("active", "parental_controls"):
        if name in payload and not isinstance(payload[name], bool):
            raise ValueError(f"{name} is true or false")
    store().info_answer.update(payload)
    return {"answer": dict(store().info_answer)}


async def control_reset(payload: dict) -> dict:
    store().reset()
    return {"reset": True}


# The signing key.

JWKS_PATH = "/zelk/oauth/v2/.well-known/jwks.json"
MINT_PATH = "/test/jwt/mint"


def base64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _integer_bytes(value: int) -> bytes:
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


class SigningKey:
    def __init__(self, pair: keys.KeyPair = None):
        self._pair = pair or keys.pair_of(rsa.generate_private_key(public_exponent=65537, key_size=2048))
        self._private_key = None
        numbers = self._pair.public_key.public_numbers()
        self.n = base64url(_integer_bytes(numbers.n))
        self.e = base64url(_integer_bytes(numbers.e))
        self.kid = hashlib.sha256(_integer_bytes(numbers.n)).hexdigest()[:16]

    @property
    def private_key(self):
        if self._private_key is None:
            self._private_key = self._pair.private_key()
        return self._private_key

    def jwk(self) -> dict:
        return {"kty": "RSA", "use": "sig", "alg": "RS256", "kid": self.kid, "n": self.n, "e": self.e}

    def sign(self, claims: dict) -> str:
        header_part = {"alg": "RS256", "typ": "JWT", "kid": self.kid}
        signing_input = (base64url(json.dumps(header_part, separators=(",", ":")).encode("utf-8")) + "."
                         + base64url(json.dumps(claims, separators=(",", ":")).encode("utf-8")))
        signature = self.private_key.sign(signing_input.encode("ascii"), padding.PKCS1v15(), hashes.SHA256())
        return signing_input + "." + base64url(signature)


def signing_key() -> SigningKey:
    return idtokens.current_key()


async def jwks(call: r.Call) -> r.Answer:
    return idtokens.key_set_answer()


async def mint(call: r.Call) -> r.Answer:
    try:
        claims = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ValueError("the body is a JSON object of claims") from None
    if not isinstance(claims, dict):
        raise ValueError("the body is a JSON object of claims")
    return r.text_answer(signing_key().sign(claims))


def register(table: r.RouteTable) -> None:
    store()
    table.add("POST", "/zelk/oauth/v2/token", token_grant)
    table.add("GET", JWKS_PATH, jwks)
    table.add("POST", "/zelk/oauth/v2/tokenInfo", token_info)
    table.add("POST", "/zelk/oauth/v2/revoke", revoke)
    table.add("POST", "/zelk/id/v2/externalAuths", link_external_auth)
    table.add("GET", "/zelk/id/v2/sdk/accounts", fetch_accounts)
    table.add("POST", MINT_PATH, mint)
    table.add_control("POST", "oauth/clients/add", control_add_client)
    table.add_control("POST", "oauth/accounts/add", control_add_account)
    table.add_control("POST", "oauth/reset", control_reset)
    table.add_control("POST", "oauth/accounts/error", control_account_error)
    table.add_control("POST", "oauth/exchange-codes/mint", control_mint_exchange_code)
    table.add_control("POST", "oauth/external/map", control_map_external)
    table.add_control("POST", "oauth/grants/answer", control_grant_answer)
    table.add_control("POST", "oauth/token-info/answer", control_token_info_answer)
    table.add_state("oauth", store().state_entry)
