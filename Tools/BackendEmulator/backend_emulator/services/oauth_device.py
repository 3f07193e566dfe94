"""The device-code login of the account service "OAuth" (the store lives in `oauth`).

  POST /zelk/oauth/v2/deviceAuthorization    form client_id, platform?, prompt?, scope?,
                                             continuation_token?; no Authorization
  POST /zelk/oauth/v2/token                  grant_type=device_code (joins the grants of `oauth`)

deviceAuthorization takes a known "client_id" and answers {"device_code", "user_code",
"verification_uri", "verification_uri_complete" (the address with "?userCode=<user code>"),
"expires_in", "interval", "client_id"}. A "continuation_token" must be one the service handed out
and not yet used: the "continuation" of an unmapped external login (the external account is then
linked to the account that approves the code), of a corrective action (approving clears that
account's scripted corrective action) or of a device_code grant without a device code; anything
else answers 400 "errors.com.zelkgames.common.oauth.invalid_request". Each continuation serves
once.

The device_code grant (Basic of a known client, as every grant):
  without "device_code"   400 "errors.com.zelkgames.oauth.corrective_action_required" with
                          "continuationUrl" and "continuation": the login continues as a device
                          authorisation carrying that continuation
  an unknown device code  400 "errors.com.zelkgames.account.oauth.device_code_not_found"; a code of
                          another client the same
  a code past expires_in  400 "errors.com.zelkgames.account.oauth.expired_device_code" (the code ends)
  not approved yet        400 "errors.com.zelkgames.account.oauth.authorization_pending"
  approved                the account's token, with the scope asked for at deviceAuthorization; the
                          code serves once

Control operations:
  oauth/device/answer   {"expires_in"?, "interval"?} (seconds, whole numbers, at least 1) of every
                        later deviceAuthorization answer, kept until oauth/reset (defaults 600, 5)
  oauth/device/approve  {"user_code" | "device_code", "account"} -> {"approved": true}: the user of
                        that account approved the code
"""

import secrets
import time

from .. import routes as r
from . import oauth
from .backend_errors import error, invalid_request

DEVICE_KNOBS = {"expires_in": 600, "interval": 5}


def _flow() -> dict:
    """The module's part of the account service's store; a reset of the store empties it."""
    flow = oauth.store().device_flow
    flow.setdefault("codes", {})
    flow.setdefault("continuations", set())
    flow.setdefault("knobs", {})
    return flow


def _knob(name: str) -> int:
    return _flow()["knobs"].get(name, DEVICE_KNOBS[name])


def _take_continuation(continuation: str):
    """What approving a code that carries the continuation does, or None for an unknown one; the
    continuation is used up."""
    store = oauth.store()
    if continuation in store.continuations:
        return {"external": store.continuations.pop(continuation)}
    if continuation in store.corrective:
        return {"corrective": store.corrective.pop(continuation)}
    if continuation in _flow()["continuations"]:
        _flow()["continuations"].discard(continuation)
        return {}
    return None


async def device_authorization(call: r.Call) -> r.Answer:
    fields, failure = oauth.form_without_authorization(call, oauth.DEVICE_FORM)
    if failure:
        return failure
    client = oauth.store().clients.get(fields.get("client_id") or "")
    if client is None:
        return oauth.invalid_client()
    continuation = fields.get("continuation_token")
    follow_up = {}
    if continuation is not None:
        follow_up = _take_continuation(continuation)
        if follow_up is None:
            return invalid_request("unknown continuation_token")
    device_code = secrets.token_urlsafe(24)
    user_code = secrets.token_hex(4).upper()
    expires_in, interval = _knob("expires_in"), _knob("interval")
    _flow()["codes"][device_code] = {"client": client["id"], "scope": fields.get("scope"), "user_code": user_code,
                                     "expires_at": time.time() + expires_in, "follow_up": follow_up, "account": None}
    verification = f"https://{call.request.host}/activate"
    return r.json_answer({"device_code": device_code, "user_code": user_code,
                          "verification_uri": verification,
                          "verification_uri_complete": f"{verification}?userCode={user_code}",
                          "expires_in": expires_in, "interval": interval, "client_id": client["id"]})


def grant_device_code(call: r.Call, fields: dict):
    device_code = fields.get("device_code")
    if not device_code:
        continuation = "dc-" + secrets.token_urlsafe(18)
        _flow()["continuations"].add(continuation)
        return None, oauth.error_with(400, "errors.com.zelkgames.oauth.corrective_action_required",
                                      "continue as a device authorisation", 18206, continuation=continuation,
                                      continuationUrl=f"https://{call.request.host}/activate")
    client = oauth.basic_client(call)
    record = _flow()["codes"].get(device_code)
    if record is None or client is None or record["client"] != client["id"]:
        return None, error(400, "errors.com.zelkgames.account.oauth.device_code_not_found", "the device code is unknown",
                           18056)
    if record["expires_at"] <= time.time():
        del _flow()["codes"][device_code]
        return None, error(400, "errors.com.zelkgames.account.oauth.expired_device_code", "the device code has expired",
                           18057)
    if record["account"] is None:
        return None, error(400, "errors.com.zelkgames.account.oauth.authorization_pending",
                           "the user has not approved the device yet", 1012)
    del _flow()["codes"][device_code]
    # The token answer takes the grant's "scope" field: the scope of the authorisation, not of the poll.
    fields["scope"] = record["scope"]
    return oauth.store().accounts.get(record["account"]), None


async def control_device_answer(payload: dict) -> dict:
    unknown = set(payload) - set(DEVICE_KNOBS)
    if unknown:
        raise ValueError(f"unknown knobs: {sorted(unknown)}")
    for name, value in payload.items():
        if type(value) is not int or value < 1:
            raise ValueError(f"{name} is a whole number of seconds, at least 1")
    _flow()["knobs"].update(payload)
    return {"answer": {name: _knob(name) for name in DEVICE_KNOBS}}


async def control_approve(payload: dict) -> dict:
    account_id = payload.get("account")
    if account_id not in oauth.store().accounts:
        raise ValueError(f"no account {account_id!r}")
    codes = _flow()["codes"]
    if "device_code" in payload:
        record = codes.get(payload["device_code"])
    else:
        record = next((c for c in codes.values() if c["user_code"] == payload.get("user_code")), None)
    if record is None or record["expires_at"] <= time.time():
        raise ValueError("no pending device code of that user_code or device_code")
    if record["account"] is not None:
        raise ValueError("the code is approved already")
    record["account"] = account_id
    follow_up = record["follow_up"]
    if "external" in follow_up:
        oauth.store().external[follow_up["external"]] = account_id
    scripted = oauth.store().account_errors.get(account_id)
    if follow_up.get("corrective") == account_id and scripted and scripted["error"] == "corrective_action":
        # The user took the corrective action on the page.
        del oauth.store().account_errors[account_id]
    return {"approved": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", "/zelk/oauth/v2/deviceAuthorization", device_authorization)
    oauth.GRANTS["device_code"] = grant_device_code
    table.add_control("POST", "oauth/device/answer", control_device_answer)
    table.add_control("POST", "oauth/device/approve", control_approve)
