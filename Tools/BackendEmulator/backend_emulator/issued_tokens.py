"""The bearer tokens the emulator has issued, shared by every service module.

A service that issues a token (the QNVAuth and OAuth modules) records it here with what it stands
for; a service that takes a "Bearer" token looks it up here, so that a token made up by a client,
or one revoked, is refused everywhere alike. A record is a dict with at least "kind" ("client",
"user" for a product user, "account" for an account); issuers add their own fields ("account",
"user", "client", "deployment", ...).

Tests that need a token without going through a grant mint one through the control interface:

  POST /__control/service/tokens/mint   {"kind": "account", "account": "<id>", ...}
                                        -> {"token": "<token>"}

Tests that check a client never shows a token (in its log, in a program's output) ask for every
token issued during the run, revoked ones included:

  GET  /__control/service/tokens/issued   -> {"tokens": ["<token>", ...]} in the order issued

A record with "expires_at" (seconds since the epoch) stands for an access token that lives until
then: past it, `find` no longer finds it, so every route that takes a "Bearer" refuses it as one it
never issued (401 "errors.com.zelkgames.common.oauth.invalid_token"), as the backend does. Only a
route that reports on a token (tokenInfo) still looks an expired one up, with `include_expired`.

The registry lives for the emulator's run: a control reset leaves it alone, as it leaves the
services' accounts alone.
"""

import secrets
import time

from . import routes as r
from .services.backend_errors import bearer

_tokens = {}
# Every token issued during the run, in order; revoking one does not take it off.
_history = []


def issue(kind: str, prefix: str = "tok-", **fields) -> str:
    """A fresh random token standing for `fields`; the record is returned by `find`."""
    if not isinstance(kind, str) or not kind:
        raise ValueError("a token has a kind")
    token = prefix + secrets.token_urlsafe(24)
    _tokens[token] = dict(fields, kind=kind)
    _history.append(token)
    return token


def expired(record: dict) -> bool:
    """Whether the token's "expires_at" has passed."""
    expires_at = record.get("expires_at")
    return expires_at is not None and expires_at <= time.time()


def find(token, kinds=None, include_expired=False):
    """The record of an issued, unrevoked, unexpired token (of one of `kinds` when given); else
    None. With `include_expired` an expired one is found too."""
    record = _tokens.get(token) if token else None
    if record is None or (kinds is not None and record["kind"] not in kinds):
        return None
    if not include_expired and expired(record):
        return None
    return record


def find_bearer(call: r.Call, kinds=None):
    """The record of the call's "Authorization: Bearer <token>", as `find` gives it."""
    return find(bearer(call), kinds)


def revoke(token) -> bool:
    return _tokens.pop(token, None) is not None


async def _control_mint(payload: dict) -> dict:
    fields = dict(payload)
    kind = fields.pop("kind", None)
    if not isinstance(kind, str) or not kind:
        raise ValueError('mint takes {"kind": ..., other fields}')
    return {"token": issue(kind, **fields)}


async def _control_issued(payload: dict) -> dict:
    return {"tokens": list(_history)}


def register(table: r.RouteTable) -> None:
    table.add_control("POST", "tokens/mint", _control_mint)
    table.add_control("GET", "tokens/issued", _control_issued)
