"""The product-user authentication service "QNVAuth".

  POST   /auth/v1/oauth/token            form grant; Basic client credentials
  POST   /auth/v1/users                  empty form body; Bearer continuation token
  POST   /auth/v1/accounts               form continuation_token; Bearer user token
  DELETE /auth/v1/accounts/self          Bearer user token
  POST   /auth/v1/accounts/deviceid      form deviceModel; Bearer client token
  DELETE /auth/v1/accounts/deviceid      Bearer client or user token
  POST   /auth/v1/account-transfers      form transfer_type, product_user_id?, deviceid_user_token?; Bearer user token
  GET    /auth/v1/oauth/jwks             no authorisation
  POST   /auth/v1/turn/credentials       query service=turn, username; no body; Bearer user token
  POST   /user/v1/accounts/search        JSON {"identityProviderId", "accountIds"}; Bearer
  POST   /user/v8/product-users/search   JSON {"productUserIds"}; Bearer

Tokens, product users, continuation tokens, device ids and external-account mappings live for
the emulator's run. An unknown external account answers 400 with
"errors.com.zelkgames.qnv.auth.user_not_found" and a "continuation_token" member; Create turns
that into a product user linked to the account.
"""

import base64
import datetime
import itertools
import json
from urllib.parse import parse_qsl

from .. import issued_tokens
from .. import routes as r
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
# device-id access token -> product user id or None
_device_ids = {}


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


def _token_answer(kind: str, user, deployment: str, created: bool = False, nonce=None) -> r.Answer:
    expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
    token = issued_tokens.issue(kind, prefix="qnvtok-", user=user, deployment=deployment, expires_at=expires.timestamp())
    body = {
        "access_token": token,
        "token_type": "bearer",
        "expires_at": _iso(expires),
        "expires_in": 3600,
        "features": ["AntiCheat", "Connect"],
        "organization_id": "org-emulator",
        "product_id": "product-emulator",
        "sandbox_id": "sandbox-emulator",
        "deployment_id": deployment,
    }
    if nonce is not None:
        body["nonce"] = nonce
    if user is not None:
        body["product_user_id"] = user
        body["product_user_id_created"] = created
        body["id_token"] = "idtok." + base64.urlsafe_b64encode(user.encode()).decode().rstrip("=") + ".sig"
    return r.json_answer(body)


def _client_id(call: r.Call):
    value = header(call, "Authorization") or ""
    if not value.startswith("Basic "):
        return None
    try:
        decoded = base64.b64decode(value[len("Basic "):], validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None
    client, sep, _secret = decoded.partition(":")
    return client if sep and client else None


async def token_grant(call: r.Call) -> r.Answer:
    if _client_id(call) is None:
        return error(401, "errors.com.zelkgames.qnv.auth.client_not_found", "Basic client credentials are required")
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
    provider = CREDENTIAL_PROVIDER.get(form.get("external_auth_type", ""))
    external = form.get("external_auth_token")
    if provider is None or not external:
        return invalid_request("external_auth_type and external_auth_token are required")
    user = _mappings.get((provider, external))
    if user is None:
        continuation = _next("cont-")
        _continuations[continuation] = (provider, external, form.get("display_name"))
        answer = error(400, "errors.com.zelkgames.qnv.auth.user_not_found", "no product user for this account", 3)
        body = json.loads(answer.body)
        body["continuation_token"] = continuation
        answer.body = json.dumps(body).encode("utf-8")
        return answer
    return _token_answer("user", user, deployment, nonce=form.get("nonce"))


def _new_user(provider: str, external: str, display_name) -> str:
    user = _next("puid")
    _users[user] = [{"accountId": external, "identityProviderId": provider, "displayName": display_name,
                     "lastLogin": _iso(datetime.datetime.now(datetime.timezone.utc))}]
    _mappings[(provider, external)] = user
    return user


async def create_user(call: r.Call) -> r.Answer:
    continuation = _continuations.pop(bearer(call) or "", None)
    if continuation is None:
        return unauthorized("a continuation token is required")
    pairs, failure = _pairs_or_error(call, allow_empty=True)
    if failure:
        return failure
    if pairs:
        return invalid_request("the body must be empty")
    user = _new_user(*continuation)
    return _token_answer("user", user, "deployment-of-create", created=True)


async def link_account(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    continuation = _continuations.pop(form.get("continuation_token", ""), None)
    if continuation is None:
        return error(400, "errors.com.zelkgames.qnv.auth.user_account_link_failed", "unknown continuation token")
    provider, external, display_name = continuation
    _users.setdefault(record["user"], []).append({"accountId": external, "identityProviderId": provider,
                                                  "displayName": display_name, "lastLogin": None})
    _mappings[(provider, external)] = record["user"]
    return r.Answer(status=204)


async def unlink_account(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    for key in [key for key, user in _mappings.items() if user == record["user"]]:
        del _mappings[key]
    return r.Answer(status=204)


async def create_device_id(call: r.Call) -> r.Answer:
    if _token_record(call, ("client",)) is None:
        return unauthorized()
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    if not form.get("deviceModel"):
        return invalid_request("deviceModel is required")
    token = _next("devtok-")
    _device_ids[token] = None
    return r.json_answer({"access_token": token})


async def delete_device_id(call: r.Call) -> r.Answer:
    if _token_record(call, ("client", "user")) is None:
        return unauthorized()
    return r.Answer(status=204)


async def account_transfer(call: r.Call) -> r.Answer:
    record = _token_record(call, ("user",))
    if record is None:
        return unauthorized()
    pairs, failure = _pairs_or_error(call)
    if failure:
        return failure
    form = dict(pairs)
    if form.get("transfer_type") != "deviceid":
        return invalid_request("transfer_type must be deviceid")
    return _token_answer("user", form.get("product_user_id") or record["user"], record["deployment"])


async def public_keys(call: r.Call) -> r.Answer:
    return r.json_answer({"keys": [
        {"kty": "RSA", "e": "AQAB", "use": "sig", "kid": "emulator-key-1", "n": "sXchemulatormodulus"},
        {"kty": "RSA", "e": "AQAB", "kid": "emulator-key-2", "n": "tYdiemulatormodulus"}]})


async def turn_credentials(call: r.Call) -> r.Answer:
    if _token_record(call, ("user",)) is None:
        return unauthorized()
    if call.body:
        return invalid_request("no body is expected")
    if call.query_values("service") != ["turn"] or len(call.query_values("username")) != 1:
        return invalid_request("service=turn and one username are required")
    username = call.query_value("username")
    return r.json_answer({"username": f"{username}:relay", "password": _next("turnpw-"), "ttl": 86400,
                          "uris": ["turn:127.0.0.1:3478?transport=udp"]})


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


def register(table: r.RouteTable) -> None:
    table.add("POST", "/auth/v1/oauth/token", token_grant)
    table.add("POST", "/auth/v1/users", create_user)
    table.add("POST", "/auth/v1/accounts", link_account)
    table.add("DELETE", "/auth/v1/accounts/self", unlink_account)
    table.add("POST", "/auth/v1/accounts/deviceid", create_device_id)
    table.add("DELETE", "/auth/v1/accounts/deviceid", delete_device_id)
    table.add("POST", "/auth/v1/account-transfers", account_transfer)
    table.add("GET", "/auth/v1/oauth/jwks", public_keys)
    table.add("POST", "/auth/v1/turn/credentials", turn_credentials)
    table.add("POST", "/user/v1/accounts/search", search_accounts)
    table.add("POST", "/user/v8/product-users/search", search_product_users)
