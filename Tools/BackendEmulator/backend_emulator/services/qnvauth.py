"""The product-user authentication service "QNVAuth".

  POST   /auth/v1/oauth/token            form grant; Basic client credentials
  POST   /auth/v1/users                  empty form body; Bearer continuation token
  POST   /auth/v1/accounts               form continuation_token; Bearer user token
  DELETE /auth/v1/accounts/self          Bearer user token
  POST   /auth/v1/accounts/deviceid      form deviceModel; Basic client credentials
  DELETE /auth/v1/accounts/deviceid      Bearer device-ID token
  POST   /auth/v1/account-transfers      form transfer_type, product_user_id, deviceid_user_token; Bearer user token
  GET    /auth/v1/oauth/jwks             no authorisation
  POST   /auth/v1/turn/credentials       query service=turn, username; no body; Bearer user token
  POST   /user/v1/accounts/search        JSON {"identityProviderId", "accountIds"}; Bearer
  POST   /user/v8/product-users/search   JSON {"productUserIds"}; Bearer

Tokens, product users, continuation tokens, device ids and external-account mappings live for
the emulator's run (until qnvauth/reset).

The token grant takes only the Basic value of a client the account service registered
(services/oauth.py; 401 "errors.com.zelkgames.qnv.auth.client_not_found" otherwise). An external
grant names its external account by its credential:
  zelkgames_access_token   an access token the account service issued: the account's id (a token
                           it never issued, revoked or expired is refused)
  zelkgames_id_token       an ID token signed with the account service's current key, not expired:
                           its "sub"
  deviceid_access_token    a device-ID token this module issued: the token (any other is refused)
  any other type           the token's text
A refused credential answers 400 "errors.com.zelkgames.account.ext_auth.invalid_external_auth_token".
An external account mapped to no product user answers 400 "errors.com.zelkgames.qnv.auth.user_not_found"
with "continuation_token" and the request's "nonce" beside the standard members; Create turns that
into a product user linked to the account, in the deployment of the grant that issued it (a
continuation works once, for Create or Link). Every grant answer echoes the request's "nonce".

At start (and after qnvauth/reset) the account service's test account is linked to a product user,
so that a login with its token finds one.

Control operations (POST /__control/service/<name>, JSON object in and out):
  qnvauth/map     {"provider", "id", "user"?}  maps the external account to the product user (a new
                                               one without "user") -> {"user"}
  qnvauth/unmap   {"provider", "id"}           -> {"unmapped": bool}
  qnvauth/answer  knobs of every later token answer, kept until qnvauth/reset:
                  "client_expires_in", "user_expires_in" (seconds, default 3600; the token lives
                  that long), "features" (array of texts, default ["AntiCheat", "Connect"]; null:
                  none), "nso" (bool; absent by default), "without_product_user_id",
                  "without_id_token" (true: the member is left out), "continuation_nonce" (the
                  "nonce" of a user_not_found body instead of the request's), "empty_continuation"
                  (true: its "continuation_token" is ""), "token_deployment" (the deployment an
                  issued user token is good for, in place of the grant's, which the answer still
                  names; null: the grant's again), "client_token_deployment" (the same for client
                  tokens). A token records the deployment its grant named too ("grant_deployment"):
                  the routes that name no deployment refuse a token good for another one (403)
  qnvauth/device-ids/mint  {} -> {"token"}  a device-ID token, linked to no product user
  qnvauth/device-ids/models {} -> {"models"} the device models of the device-ID accounts created
                                             and not deleted, in creation order
  qnvauth/users/accounts   {"user"} -> {"accounts": [{"provider", "id"}, ...]}  the product user's
                                             linked external accounts
  qnvauth/accounts {"user", "accounts": [{"accountId", "identityProviderId", "displayName"?,
                   "lastLogin"?}, ...]}  the product user's accounts ("deviceid" ones included) in
                   place of those it had; both searches answer from them -> {"user"}
  qnvauth/id-tokens/...  the ID tokens of this module, below
  qnvauth/turn    knobs of every later TURN answer, kept until qnvauth/reset: "secret" (the secret
                  a relay shares for REST credentials, default "qnv-turn-secret"), "ttl" (the
                  "ttl" member in milliseconds, default 86400: 86 s; the name's expiry is that
                  far ahead),
                  "without" (array of member names left out of the answer)
  qnvauth/reset   {}  back to the start: no product user but the test account's, no knob, the
                  first signing key, no deployment
Failures of any route come from the script queue of the control interface (and so does a
"SearchAccounts" answer about another provider than asked).

ID tokens. A user token answer for a deployment registered with qnvauth/id-tokens/deployment
carries "id_token": a compact JSON Web Token signed RS256 with this module's current key (header
{"alg": "RS256", "typ": "JWT", "kid"}), claims "iss" (the QNVAuth base URL the client called),
"sub" (the product user), "aud" (the client id of the grant's Basic value), "pfpid", "pfsid",
"pfdid" (the deployment as registered), "iat", "exp" (whole seconds: now and the access token's
expiry) and "act" {"eat": provider, "eaid": external account id, "pltfm", "dty"} of the external
account the login used. Without a registered deployment the answer has no "id_token".
GET /auth/v1/oauth/jwks publishes the current key with its "kid", and a "Date" header.
  qnvauth/id-tokens/deployment {"deployment", "product", "sandbox"}  registers a deployment
  qnvauth/id-tokens/rotate     {} -> {"kid"}  a new current key; the key set publishes only it
  qnvauth/id-tokens/key-set    knobs kept until the reset: "unusable" (true: the keys lack "n" and
                               one more has an empty "kid"), "date" (epoch seconds of the "Date"
                               header; null: the clock), "without_date" (true: no "Date" header)
  qnvauth/id-tokens/mint       {"user", "deployment", "issuer", "client"? (default the test client),
                                "alg"? ("RS256", "none", "HS256"), "header_alg"?, "kid"? (the header
                                names this key id, still signed with the current key),
                                "expires_in"? (seconds from now, default 3600, may be negative),
                                "account"? {"provider", "id"} (default the user's first account),
                                "claims"? (members that replace the standard claims; null removes
                                one)} -> {"token", "kid", "claims"}
"""

import base64
import datetime
import email.utils
import hashlib
import hmac
import itertools
import json
import time
from urllib.parse import parse_qsl

from .. import issued_tokens
from .. import keys
from .. import routes as r
from . import idtokens, oauth
from .backend_errors import bearer, error, header, invalid_request, unauthorized

FORM_TYPE = "application/x-www-form-urlencoded"
PROVIDERS = ("amazon", "apple", "deviceid", "discord", "zelkgames", "gog", "google", "itchio", "nintendo",
             "oculus", "openid", "psn", "steam", "uplay", "xbl")
CREDENTIAL_PROVIDER = {
    "amazon_access_token": "amazon", "apple_id_token": "apple", "deviceid_access_token": "deviceid",
    "discord_access_token": "discord", "zelkgames_access_token": "zelkgames", "zelkgames_exchange_code": "zelkgames",
    "zelkgames_id_token": "zelkgames", "gog_encrypted_sessionticket": "gog", "google_id_token": "google",
    "itchio_jwt": "itchio", "itchio_key": "itchio", "nintendo_nsa_id_token": "nintendo", "nintendo_id_token": "nintendo",
    "oculus_userid_nonce": "oculus", "openid_access_token": "openid", "steam_access_token": "steam",
    "steam_encrypted_appticket": "steam", "steam_session_ticket": "steam", "uplay_access_token": "uplay",
    "xbl_xsts_token": "xbl", "psn_id_token": "psn"}

_counter = itertools.count(1)
# continuation token -> (provider, external account id)
_continuations = {}
# product user id -> list of {"accountId", "identityProviderId", "displayName", "lastLogin"}
_users = {}
# (provider, external account id) -> product user id
_mappings = {}
# device-id access token -> {"model": the device model, None for a minted one}
_device_ids = {}
# The answer knobs (qnvauth/answer).
_answer = {}
DEFAULT_FEATURES = ["AntiCheat", "Connect"]


def _next(prefix: str) -> str:
    return f"{prefix}{next(_counter):06d}"


def _form(call: r.Call, allow_empty: bool = False):
    """The form pairs of the body; raises ValueError for another content type or a malformed body."""
    content_type = (header(call, "Content-Type") or "").split(";")[0].strip().lower()
    if content_type != FORM_TYPE:
        raise ValueError(f"the body must be {FORM_TYPE}")
    text = call.body.decode("utf-8", errors="strict")
    if not text:
        if allow_empty:
            return []
        raise ValueError("the form is empty")
    return parse_qsl(text, keep_blank_values=True, strict_parsing=True)


def _pairs_or_error(call: r.Call, allow_empty: bool = False):
    try:
        return _form(call, allow_empty), None
    except (ValueError, UnicodeDecodeError) as failure:
        return None, invalid_request(f"malformed form: {failure}")


def _token_record(call: r.Call, kinds):
    # Records: {"kind": "client" | "user", "user": product user id or None, "deployment": ...}
    return issued_tokens.find_bearer(call, kinds)


def _iso(moment: datetime.datetime) -> str:
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def _token_answer(kind: str, user, deployment: str, created: bool = False, nonce=None, call=None, client=None,
                  account=None) -> r.Answer:
    # account: the external account (provider, id) the grant named; the token remembers it (an
    # unlink removes that one) and the ID token's "act" names it.
    life = _answer.get("client_expires_in" if kind == "client" else "user_expires_in", 3600)
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=life)
    good_for = _answer.get("token_deployment" if kind == "user" else "client_token_deployment") or deployment
    token = issued_tokens.issue(kind, prefix="qnvtok-", user=user, deployment=good_for, grant_deployment=deployment,
                                expires_at=expires.timestamp(), linked=list(account) if account else None)
    body = {
        "access_token": token,
        "token_type": "bearer",
        "expires_at": _iso(expires),
        "expires_in": life,
        "organization_id": "org-emulator",
        "product_id": "product-emulator",
        "sandbox_id": "sandbox-emulator",
        "deployment_id": deployment,
    }
    features = _answer.get("features", DEFAULT_FEATURES)
    if features is not None:
        body["features"] = list(features)
    if nonce is not None:
        body["nonce"] = nonce
    if "nso" in _answer:
        body["nso"] = _answer["nso"]
    if user is not None:
        if not _answer.get("without_product_user_id"):
            body["product_user_id"] = user
        body["product_user_id_created"] = created
        if not _answer.get("without_id_token") and call is not None and deployment in _id_tokens.deployments:
            body["id_token"] = idtokens.sign(_id_token_claims(idtokens.issuer(call), client, user, deployment, int(time.time()),
                                                              int(expires.timestamp()), account), key=_id_tokens.current_key())
    return r.json_answer(body)


def _id_token_subject(token: str):
    """The "sub" of an ID token signed RS256 with the account service's current key and not
    expired; None for any other text."""
    claims = idtokens.verified_claims(token)
    subject = claims.get("sub") if claims is not None else None
    if not isinstance(subject, str) or not subject:
        return None
    return subject


def _external_account(kind: str, token: str):
    """The external account a credential names, or None when the credential is refused."""
    if kind == "zelkgames_access_token":
        record = issued_tokens.find(token, ("account",))
        return record.get("account") if record else None
    if kind == "zelkgames_id_token":
        return _id_token_subject(token)
    if kind == "deviceid_access_token":
        return token if token in _device_ids else None
    return token


async def token_grant(call: r.Call) -> r.Answer:
    if oauth.basic_client(call) is None:
        return error(401, "errors.com.zelkgames.qnv.auth.client_not_found", "the Basic value names no registered client")
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    if len(form) != len(pairs):
        return invalid_request("a form name is repeated")
    deployment = form.get("deployment_id")
    if not deployment:
        return invalid_request("deployment_id is required")
    grant = form.get("grant_type")
    if grant == "client_credentials":
        return _token_answer("client", None, deployment, nonce=form.get("nonce"))
    if grant != "external_auth":
        return error(400, "errors.com.zelkgames.common.oauth.unsupported_grant_type", f"grant_type {grant!r}")
    kind = form.get("external_auth_type", "")
    provider = CREDENTIAL_PROVIDER.get(kind)
    credential = form.get("external_auth_token")
    if provider is None or not credential:
        return invalid_request("external_auth_type and external_auth_token are required")
    external = _external_account(kind, credential)
    if external is None:
        return error(400, "errors.com.zelkgames.account.ext_auth.invalid_external_auth_token", f"the {kind} is not valid", 1008)
    user = _mappings.get((provider, external))
    if user is None:
        continuation = "" if _answer.get("empty_continuation") else _next("cont-")
        if continuation:
            _continuations[continuation] = (provider, external, form.get("display_name"), deployment)
        answer = error(400, "errors.com.zelkgames.qnv.auth.user_not_found", "no product user for this account", 3)
        body = json.loads(answer.body)
        body["continuation_token"] = continuation
        nonce = _answer.get("continuation_nonce", form.get("nonce"))
        if nonce is not None:
            body["nonce"] = nonce
        answer.body = json.dumps(body).encode("utf-8")
        return answer
    return _token_answer("user", user, deployment, nonce=form.get("nonce"), call=call, client=oauth.basic_client(call),
                         account=(provider, external))


# --- Product-user creation, account links, device-ID accounts and their transfer ---------------
#
# A user token records the external account its grant named ("linked": [provider, id]); Unlink
# removes that account only. Device-ID accounts are created with the Basic value of a registered
# client and deleted with their own token ("Bearer <device token>"), after which a login with it is
# refused. A transfer takes a user's Bearer, "deviceid_user_token" (a user token of a product user
# that has a device-ID account) and "product_user_id" (one of the two users), moves the device
# account to that user and answers a token for it.


def _new_user(provider: str, external: str, display_name) -> str:
    user = _next("puid")
    _users[user] = [{"accountId": external, "identityProviderId": provider, "displayName": display_name,
                     "lastLogin": _iso(datetime.datetime.now(datetime.timezone.utc))}]
    _mappings[(provider, external)] = user
    return user


def _attach(user: str, provider: str, external: str, display_name=None, last_login=None) -> None:
    """Links the external account to the user, away from any user it was linked to."""
    previous = _mappings.get((provider, external))
    if previous is not None and previous != user:
        _detach(previous, provider, external)
    accounts = _users.setdefault(user, [])
    if not any((a["identityProviderId"], a["accountId"]) == (provider, external) for a in accounts):
        accounts.append({"accountId": external, "identityProviderId": provider, "displayName": display_name,
                         "lastLogin": last_login})
    _mappings[(provider, external)] = user


def _detach(user: str, provider: str, external: str) -> bool:
    if _mappings.get((provider, external)) != user:
        return False
    del _mappings[(provider, external)]
    _users[user] = [a for a in _users.get(user, []) if (a["identityProviderId"], a["accountId"]) != (provider, external)]
    return True


async def create_user(call: r.Call) -> r.Answer:
    pairs, failure = _pairs_or_error(call, allow_empty=True)
    if failure:
        return failure
    if pairs:
        return invalid_request("the body must be empty")
    # A continuation works once, whatever comes of it.
    continuation = _continuations.pop(bearer(call) or "", None)
    if continuation is None:
        return unauthorized("a continuation token is required")
    provider, external, display_name, deployment = continuation
    user = _new_user(provider, external, display_name)
    return _token_answer("user", user, deployment, created=True, account=(provider, external))


async def link_account(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    if len(form) != len(pairs) or set(form) != {"continuation_token"}:
        return invalid_request("the form is continuation_token alone")
    continuation = _continuations.pop(form["continuation_token"], None)
    if continuation is None:
        return error(400, "errors.com.zelkgames.qnv.auth.user_account_link_failed", "unknown continuation token")
    provider, external, display_name, _ = continuation
    _attach(record["user"], provider, external, display_name)
    return r.Answer(status=204)


async def unlink_account(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    if call.body:
        return invalid_request("no body is expected")
    linked = record.get("linked")
    if not linked or not _detach(record["user"], *linked):
        return error(400, "errors.com.zelkgames.qnv.auth.user_account_link_failed", "the token's account is not linked to its user")
    return r.Answer(status=204)


async def create_device_id(call: r.Call) -> r.Answer:
    if oauth.basic_client(call) is None:
        return error(401, "errors.com.zelkgames.qnv.auth.client_not_found", "the Basic value names no registered client")
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    if len(form) != len(pairs) or set(form) != {"deviceModel"} or not form["deviceModel"]:
        return invalid_request("the form is a non-empty deviceModel alone")
    token = _next("devtok-")
    _device_ids[token] = {"model": form["deviceModel"]}
    return r.json_answer({"access_token": token})


async def delete_device_id(call: r.Call) -> r.Answer:
    token = bearer(call)
    if not token or token not in _device_ids:
        return unauthorized("a device-ID token this service issued is required")
    if call.body:
        return invalid_request("no body is expected")
    del _device_ids[token]
    user = _mappings.get(("deviceid", token))
    if user is not None:
        _detach(user, "deviceid", token)
    return r.Answer(status=204)


def _device_account(user: str):
    for account in _users.get(user, []):
        if account["identityProviderId"] == "deviceid":
            return account["accountId"]
    return None


async def account_transfer(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    if len(form) != len(pairs) or set(form) != {"transfer_type", "product_user_id", "deviceid_user_token"}:
        return invalid_request("the form is transfer_type, product_user_id and deviceid_user_token")
    if form["transfer_type"] != "deviceid":
        return invalid_request("transfer_type must be deviceid")
    device_record = issued_tokens.find(form["deviceid_user_token"], ("user",))
    if device_record is None:
        return error(400, "errors.com.zelkgames.qnv.auth.invalid_deviceid_user_token", "deviceid_user_token is no user token")
    primary, device_user = record["user"], device_record["user"]
    device = _device_account(device_user)
    if device is None or primary == device_user:
        return error(400, "errors.com.zelkgames.qnv.auth.invalid_deviceid_user_token",
                     "deviceid_user_token names no other product user with a device-ID account")
    preserved = form["product_user_id"]
    if preserved not in (primary, device_user):
        return invalid_request("product_user_id must be one of the two product users")
    _attach(preserved, "deviceid", device)
    return _token_answer("user", preserved, record["deployment"], account=("deviceid", device))


async def control_user_accounts(payload: dict) -> dict:
    user = _control_text(payload, "user")
    return {"accounts": [{"provider": a["identityProviderId"], "id": a["accountId"]} for a in _users.get(user, [])]}


async def control_device_models(payload: dict) -> dict:
    return {"models": [device["model"] for device in _device_ids.values() if device["model"] is not None]}


def _register_accounts(table: r.RouteTable) -> None:
    table.add("POST", "/auth/v1/users", create_user)
    table.add("POST", "/auth/v1/accounts", link_account)
    table.add("DELETE", "/auth/v1/accounts/self", unlink_account)
    table.add("POST", "/auth/v1/accounts/deviceid", create_device_id)
    table.add("DELETE", "/auth/v1/accounts/deviceid", delete_device_id)
    table.add("POST", "/auth/v1/account-transfers", account_transfer)
    table.add_control("POST", "qnvauth/users/accounts", control_user_accounts)
    table.add_control("POST", "qnvauth/device-ids/models", control_device_models)


# --- end of creation, links and device-ID accounts -------------------------------------------




# The knobs of qnvauth/turn; empty after a reset.
_turn = {}


async def turn_credentials(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    if call.body:
        return invalid_request("no body is expected")
    if call.query_values("service") != ["turn"] or len(call.query_values("username")) != 1:
        return invalid_request("service=turn and one username are required")
    # REST credentials a relay checks with the shared secret: "<expiry>:<id>" and the Base64
    # HMAC-SHA1 of it. The id is the asked name, or the product user for an empty one. "ttl" is
    # in milliseconds, as the client reads it: the expiry is that far ahead, in whole seconds.
    ttl = _turn.get("ttl", 86400)
    identity = call.query_value("username") or record["user"] or "anonymous"
    username = f"{int(time.time()) + max(int(ttl), 0) // 1000}:{identity}"
    secret = _turn.get("secret", "qnv-turn-secret").encode("utf-8")
    password = base64.b64encode(hmac.new(secret, username.encode("utf-8"), hashlib.sha1).digest()).decode("ascii")
    answer = {"username": username, "password": password, "ttl": ttl, "uris": ["turn:127.0.0.1:3478?transport=udp"]}
    for member in _turn.get("without", []):
        answer.pop(member, None)
    return r.json_answer(answer)


async def control_turn(payload: dict) -> dict:
    for name in ("secret", "ttl", "without"):
        if name in payload:
            _turn[name] = payload[name]
    return dict(_turn)


def _json_body(call: r.Call):
    content_type = (header(call, "Content-Type") or "").split(";")[0].strip().lower()
    if content_type != "application/json":
        raise ValueError("the body must be application/json")
    value = json.loads(call.body.decode("utf-8"))
    if not isinstance(value, dict):
        raise ValueError("the body must be a JSON object")
    return value


async def search_accounts(call: r.Call) -> r.Answer:
    if _token_record(call, ("client", "user")) is None:
        return unauthorized()
    try:
        body = _json_body(call)
    except ValueError as failure:
        return invalid_request(str(failure))
    provider = body.get("identityProviderId")
    ids = body.get("accountIds")
    if provider not in PROVIDERS or not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
        return invalid_request("identityProviderId and accountIds are required")
    found = {account: _mappings[(provider, account)] for account in ids if (provider, account) in _mappings}
    return r.json_answer({"identityProviderId": provider, "ids": found})


async def search_product_users(call: r.Call) -> r.Answer:
    if _token_record(call, ("client", "user")) is None:
        return unauthorized()
    try:
        body = _json_body(call)
    except ValueError as failure:
        return invalid_request(str(failure))
    ids = body.get("productUserIds")
    if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
        return invalid_request("productUserIds is required")
    users = {}
    for user in ids:
        if user in _users:
            users[user] = {"accounts": [{k: v for k, v in account.items() if v is not None} for account in _users[user]]}
    return r.json_answer({"productUsers": users})


def is_product_user(user) -> bool:
    """Whether the module knows the product user (created, mapped or linked since the reset)."""
    return isinstance(user, str) and user in _users


def _link_test_account() -> None:
    account = oauth.store().start_account["id"]
    if ("zelkgames", account) not in _mappings:
        _new_user("zelkgames", account, oauth.store().start_account.get("display_name"))


def _control_text(payload: dict, name: str) -> str:
    value = payload.get(name)
    if not isinstance(value, str) or not value:
        raise ValueError(f"{name} is a non-empty text")
    return value


async def control_map(payload: dict) -> dict:
    provider = _control_text(payload, "provider")
    if provider not in PROVIDERS:
        raise ValueError(f"provider is one of {', '.join(PROVIDERS)}")
    external = _control_text(payload, "id")
    user = payload.get("user")
    if user is None:
        return {"user": _new_user(provider, external, None)}
    if not isinstance(user, str) or not user:
        raise ValueError("user is a non-empty text")
    _users.setdefault(user, []).append({"accountId": external, "identityProviderId": provider, "displayName": None,
                                        "lastLogin": None})
    _mappings[(provider, external)] = user
    return {"user": user}


async def control_unmap(payload: dict) -> dict:
    key = (_control_text(payload, "provider"), _control_text(payload, "id"))
    user = _mappings.pop(key, None)
    if user is not None:
        _users[user] = [a for a in _users.get(user, []) if (a["identityProviderId"], a["accountId"]) != key]
    return {"unmapped": user is not None}


ANSWER_KNOBS = {"client_expires_in": int, "user_expires_in": int, "features": (list, type(None)), "nso": bool,
                "without_product_user_id": bool, "without_id_token": bool, "continuation_nonce": str,
                "empty_continuation": bool, "token_deployment": (str, type(None)),
                "client_token_deployment": (str, type(None))}


async def control_answer(payload: dict) -> dict:
    for name, value in payload.items():
        kinds = ANSWER_KNOBS.get(name)
        if kinds is None:
            raise ValueError(f"unknown knob {name}; known: {', '.join(ANSWER_KNOBS)}")
        if not isinstance(value, kinds) or (kinds is int and isinstance(value, bool)):
            raise ValueError(f"{name} has the wrong kind")
        if name == "features" and value is not None and not all(isinstance(f, str) for f in value):
            raise ValueError("features is an array of texts")
    _answer.update(payload)
    return dict(_answer)


async def control_mint_device_id(payload: dict) -> dict:
    token = _next("devtok-")
    _device_ids[token] = {"model": None}
    return {"token": token}


async def control_reset(payload: dict) -> dict:
    _continuations.clear()
    _users.clear()
    _mappings.clear()
    _device_ids.clear()
    _answer.clear()
    _turn.clear()
    _id_tokens.reset()
    _link_test_account()
    return {"reset": True}


# --- ID tokens of this module and the product users' accounts -------------------------------------

# The first signing key, the run's (see keys.py); None until first needed. A rotation makes a
# fresh one of this emulator's own.
_first_key = None


def _first_signing_key():
    global _first_key
    if _first_key is None:
        _first_key = oauth.SigningKey(keys.rsa_key("idtoken-signing"))
    return _first_key


_id_tokens = idtokens.Issuer(_first_signing_key, ("unusable", "without_date"))


def _id_token_claims(issued_by: str, client, user: str, deployment: str, issued_at: int, expires_at: int, account) -> dict:
    registered = _id_tokens.deployments[deployment]
    claims = {"iss": issued_by, "sub": user, "aud": client["id"] if client else "", "pfpid": registered["product"],
              "pfsid": registered["sandbox"], "pfdid": deployment, "iat": issued_at, "exp": expires_at}
    if account is not None:
        provider, external = account
        claims["act"] = {"eat": provider, "eaid": external, "pltfm": idtokens.PLATFORMS.get(provider, "PC"), "dty": "desktop"}
    return claims


async def public_keys(call: r.Call) -> r.Answer:
    key = _id_tokens.current_key().jwk()
    keys = [key]
    if _id_tokens.key_set.get("unusable"):
        # Both kinds a client skips: an empty modulus and an empty key id.
        key["n"] = ""
        keys.append({"kty": "RSA", "e": "AQAB", "kid": "", "n": _id_tokens.current_key().n})
    answer = r.json_answer({"keys": keys})
    if _id_tokens.key_set.get("without_date"):
        # The server's framing always adds a "Date": this answer is written as raw bytes instead.
        head = (f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {len(answer.body)}\r\n"
                "Connection: close\r\n\r\n").encode("ascii")
        return r.Answer(action=r.RAW, raw=[r.RawPiece(head + answer.body)])
    date = _id_tokens.key_set.get("date")
    answer.headers.append(["Date", email.utils.formatdate(time.time() if date is None else date, usegmt=True)])
    return answer


def _account_record(value) -> dict:
    if not isinstance(value, dict):
        raise ValueError("each account is a JSON object")
    unknown = set(value) - {"accountId", "identityProviderId", "displayName", "lastLogin"}
    if unknown:
        raise ValueError(f"unknown account members: {sorted(unknown)}")
    if value.get("identityProviderId") not in PROVIDERS:
        raise ValueError(f"identityProviderId is one of {', '.join(PROVIDERS)}")
    if not isinstance(value.get("accountId"), str) or not value["accountId"]:
        raise ValueError("accountId is a non-empty text")
    for name in ("displayName", "lastLogin"):
        if name in value and value[name] is not None and not isinstance(value[name], str):
            raise ValueError(f"{name} is a text or null")
    return {"accountId": value["accountId"], "identityProviderId": value["identityProviderId"],
            "displayName": value.get("displayName"), "lastLogin": value.get("lastLogin")}


async def control_accounts(payload: dict) -> dict:
    user = _control_text(payload, "user")
    accounts = payload.get("accounts")
    if not isinstance(accounts, list):
        raise ValueError("accounts is an array")
    records = [_account_record(value) for value in accounts]
    for key in [key for key, mapped in _mappings.items() if mapped == user]:
        del _mappings[key]
    _users[user] = records
    for record in records:
        _mappings[(record["identityProviderId"], record["accountId"])] = user
    return {"user": user}


async def control_id_token_mint(payload: dict) -> dict:
    user = _control_text(payload, "user")
    options = _id_tokens.mint_options(payload)
    account = payload.get("account")
    if account is not None:
        if not isinstance(account, dict):
            raise ValueError("account is {\"provider\", \"id\"}")
        account = (_control_text(account, "provider"), _control_text(account, "id"))
    elif _users.get(user):
        first = _users[user][0]
        account = (first["identityProviderId"], first["accountId"])
    now = int(time.time())
    return _id_tokens.mint(_id_token_claims(_control_text(payload, "issuer"), options["client"], user, options["deployment"], now,
                                            now + options["expires_in"], account), options)


# --- end of the ID tokens and accounts region ------------------------------------------------------


def register(table: r.RouteTable) -> None:
    table.add("POST", "/auth/v1/oauth/token", token_grant)
    _register_accounts(table)
    table.add("GET", "/auth/v1/oauth/jwks", public_keys)
    table.add("POST", "/auth/v1/turn/credentials", turn_credentials)
    table.add("POST", "/user/v1/accounts/search", search_accounts)
    table.add("POST", "/user/v8/product-users/search", search_product_users)
    table.add_control("POST", "qnvauth/map", control_map)
    table.add_control("POST", "qnvauth/unmap", control_unmap)
    table.add_control("POST", "qnvauth/answer", control_answer)
    table.add_control("POST", "qnvauth/turn", control_turn)
    table.add_control("POST", "qnvauth/device-ids/mint", control_mint_device_id)
    table.add_control("POST", "qnvauth/reset", control_reset)
    table.add_control("POST", "qnvauth/accounts", control_accounts)
    table.add_control("POST", "qnvauth/id-tokens/deployment", _id_tokens.control_deployment)
    table.add_control("POST", "qnvauth/id-tokens/rotate", _id_tokens.control_rotate)
    table.add_control("POST", "qnvauth/id-tokens/key-set", _id_tokens.control_key_set)
    table.add_control("POST", "qnvauth/id-tokens/mint", control_id_token_mint)
    _link_test_account()
