"""The account portal's sign-in page and the "authorization_code" grant of the account service.

  GET /account-portal/authorize   query client_id (a known client), redirect_uri (required),
                                  scope?, response_type? ("code" when given), state?; no
                                  Authorization. The user "signs in" at once: the answer is 302 with
                                  "Location" = redirect_uri followed by "?" (or "&" when it already
                                  has a query) and the outcome the knobs choose:
                                    code     "code=<code>" (the code percent-encoded), a code that
                                             logs the chosen account in, valid for 600 s
                                    error    "error=<text>" ("cancelled", "temporarily_unavailable",
                                             any other)
                                    no_code  "state=<state or 'none'>", neither code nor error
                                  A given state follows a code or an error as "&state=<state>".
                                  An unknown client or a missing redirect_uri answers 400 and no
                                  redirect.

The library reads the page's address from "AuthorizeCodeEndpoint" of the "AuthClient" section,
which a test puts into the product's configuration document (sdkconfig/set), e.g.
"https://127.0.0.1:<port>/account-portal/authorize?client_id=`client_id&scope=`scope&redirect_uri=`redirect_uri".

The grant (POST /zelk/oauth/v2/token, Basic of a known client, the oauth module's form and answer):
  authorization_code   "code" and "redirect_uri": a code this page issued, used once, to the client
                       it was issued for, with the redirect_uri it was issued with. Unknown or used:
                       400 "errors.com.zelkgames.account.oauth.authorization_code_not_found";
                       another client: 400 "...oauth.authorization_code_not_for_your_client";
                       another or no redirect_uri: 400 "errors.com.zelkgames.common.oauth.invalid_grant"
                       (the code is spent either way); expired: 400
                       "...account.oauth.expired_authorization_code".

Control operations (POST /__control/service/<name>):
  accountportal/answer  knobs of every later page answer, kept until accountportal/reset:
                        "outcome" ("code" default, "error", "no_code"), "error" (the error text,
                        default "cancelled"), "code" (the text of the next code issued, once; else
                        random), "account" (whom the codes log in; default the oauth module's test
                        account)
  accountportal/reset   {}  no codes, default knobs
"""

import secrets
import time
from urllib.parse import quote

from .. import routes as r
from . import oauth
from .backend_errors import error, header, invalid_request

PAGE_PATH = "/account-portal/authorize"
CODE_LIFETIME = 600
OUTCOMES = ("code", "error", "no_code")
KNOBS = {"outcome", "error", "code", "account"}

# code -> {"account", "client", "redirect_uri", "expires_at"}
_codes = {}
_knobs = {}


def reset() -> None:
    _codes.clear()
    _knobs.clear()


def _location(redirect_uri: str, pair: str) -> str:
    return redirect_uri + ("&" if "?" in redirect_uri else "?") + pair


async def authorize(call: r.Call) -> r.Answer:
    if header(call, "Authorization") is not None:
        return invalid_request("the sign-in page takes no Authorization")
    client = oauth.store().clients.get(call.query_value("client_id") or "")
    if client is None:
        return oauth.invalid_client()
    redirect_uri = call.query_value("redirect_uri")
    if not redirect_uri:
        return invalid_request("redirect_uri is required")
    response_type = call.query_value("response_type")
    if response_type not in (None, "code"):
        return invalid_request("response_type is code")
    outcome = _knobs.get("outcome", "code")
    if outcome == "error":
        pair = "error=" + quote(_knobs.get("error", "cancelled"), safe="")
    elif outcome == "no_code":
        pair = "state=" + quote(call.query_value("state") or "none", safe="")
    else:
        code = _knobs.pop("code", None) or secrets.token_urlsafe(24)
        account = _knobs.get("account", oauth.store().start_account["id"])
        _codes[code] = {"account": account, "client": client["id"], "redirect_uri": redirect_uri,
                        "expires_at": time.time() + CODE_LIFETIME}
        pair = "code=" + quote(code, safe="")
    # The state comes back with a code or an error, as a client binds its redirect to its page by it.
    state = call.query_value("state")
    if state is not None and outcome != "no_code":
        pair += "&state=" + quote(state, safe="")
    return r.Answer(status=302, headers=[["Location", _location(redirect_uri, pair)]])


def grant_authorization_code(call: r.Call, fields: dict):
    """The oauth module's grant handler: (account, None) or (None, the error answer)."""
    code = fields.get("code")
    if not code:
        return None, invalid_request("code is required")
    record = _codes.pop(code, None)
    if record is None:
        return None, error(400, "errors.com.zelkgames.account.oauth.authorization_code_not_found",
                           "the authorization code is unknown or used", 18059)
    client = oauth.basic_client(call)
    if client is None or client["id"] != record["client"]:
        return None, error(400, "errors.com.zelkgames.account.oauth.authorization_code_not_for_your_client",
                           "the authorization code was issued to another client", 18060)
    if fields.get("redirect_uri") != record["redirect_uri"]:
        return None, error(400, "errors.com.zelkgames.common.oauth.invalid_grant",
                           "redirect_uri is not the one the code was issued with", 1017)
    if record["expires_at"] <= time.time():
        return None, error(400, "errors.com.zelkgames.account.oauth.expired_authorization_code",
                           "the authorization code has expired", 18061)
    return oauth.store().accounts.get(record["account"]), None


async def control_answer(payload: dict) -> dict:
    unknown = set(payload) - KNOBS
    if unknown:
        raise ValueError(f"unknown knobs: {sorted(unknown)}")
    if "outcome" in payload and payload["outcome"] not in OUTCOMES:
        raise ValueError(f"outcome is one of {list(OUTCOMES)}")
    for name in ("error", "code"):
        if name in payload and (not isinstance(payload[name], str) or not payload[name]):
            raise ValueError(f"{name} is a non-empty text")
    if "account" in payload and payload["account"] not in oauth.store().accounts:
        raise ValueError(f"no account {payload['account']!r}")
    _knobs.update(payload)
    return {"answer": dict(_knobs)}


async def control_reset(payload: dict) -> dict:
    reset()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PAGE_PATH, authorize)
    # The token route looks its grants up when a request comes, so the grant joins the table here.
    oauth.GRANTS["authorization_code"] = grant_authorization_code
    table.add_control("POST", "accountportal/answer", control_answer)
    table.add_control("POST", "accountportal/reset", control_reset)
