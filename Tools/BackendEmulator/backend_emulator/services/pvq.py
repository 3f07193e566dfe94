"""The parental-consent service "PVQ", served under /pvq (its base URL is the emulator's address
followed by "/pvq").

  POST /v1/users/{userId}/permissions/request  JSON {"permissions": ["key", ...]}: each key not
                                               granted becomes PENDING (a parent must answer); 204
  POST /v1/users/{userId}                      JSON {"parentEmail", "dateOfBirth"?}: creates the
                                               child's user, or changes its parent's email;
                                               the user info
  GET  /v1/users/{userId}/permissions          the user info
  GET  /v1/country/ageGateInfo                 query dateOfBirth?: {"country",
                                               "consentAgeForCountry", "age"?, "isMinor"?}

User info: {"qnvUserId", "pvqUserId", "dateOfBirth", "permissions": {key: GRANTED | REJECTED |
PENDING}, "isMinor"}; a user is a minor while younger than the consent age of the service's
country. The user routes take a Bearer token of kind "user" for that product user (ids compared
ignoring ASCII case), another user's token answers 403; the age gate takes a "user" or "client"
token. A user lives in the deployment of the token that created it (or the one seeded): a token of
another deployment answers 403 on its routes. Errors: an unknown user 404
("error.com.zelkgames.identity.pvq.integration.user_not_found"); an empty or blank parent email 400
("...pvq.integration.parent_email_missing"); a member the body does not name, a parent email that
is no address, a new user without a date of birth, or a date that does not parse or lies in the
future (the age gate's too), 400 ("...pvq.integration.invalid_parameters"); a new parent email for
a user who is no longer a minor 409 ("...pvq.integration.parent_email_update_conflict"); more than
MAX_KEYS permission keys, or a key empty or longer than MAX_KEY_LENGTH characters, 400
("...pvq.integration.invalid_permissions_requested").

A parent's answer reaches the user's product-user messaging connections as a trusted
"pvq_permissionupdate" whose payload is {"pvqUserId", "dateOfBirth", "isMinor", "permissions"} of the
user's record ({"sent": n} tells how many connections it reached).

Controls (state lives for the run; reset forgets users and sets the country back to "US"):

  POST /__control/service/pvq/seed        {"userId", "deployment", "dateOfBirth", "parentEmail"?,
                                          "permissions"?}
  POST /__control/service/pvq/permission  {"userId", "permission", "status"}: a parent's answer,
                                          pushed to the user as "pvq_permissionupdate"
  POST /__control/service/pvq/push        {"userId", "payload"?}: "pvq_permissionupdate" pushed to
                                          the user with the user's record, or with "payload" as
                                          given (any JSON value)
  POST /__control/service/pvq/country     {"country", "consentAge"?}: the caller's country
  GET  /__control/service/pvq/users       {"users": [user info with "parentEmail"]}
  POST /__control/service/pvq/reset
"""

import itertools
import re

from .. import routes as r
from . import messaging, wire
from .backend_errors import error

PREFIX = "/pvq"
STATUSES = ("GRANTED", "REJECTED", "PENDING")
CONSENT_AGES = {"US": 13, "GB": 13, "DE": 16, "FR": 15, "NL": 16, "KR": 14}
DEFAULT_CONSENT_AGE = 16
CODE = "errors.com.zelkgames.pvq.integration."
CREATE_MEMBERS = ("parentEmail", "dateOfBirth")
# The client's own limits on a request; the service refuses what breaks them.
MAX_KEYS = 16
MAX_KEY_LENGTH = 32
# One "@" between a local part and a domain with a dot, no spaces.
EMAIL = re.compile(r"[^@\s]+@[^@\s.]+(\.[^@\s.]+)+")

_counter = itertools.count(1)
# user id (lower case) -> {"qnvUserId", "pvqUserId", "deployment", "dateOfBirth": datetime, "parentEmail", "permissions"}
_users = {}
_country = {"country": "US", "consentAge": CONSENT_AGES["US"]}


def _age(born) -> int:
    today = wire.now().date()
    born = born.date()
    return today.year - born.year - ((today.month, today.day) < (born.month, born.day))


def _is_minor(born) -> bool:
    return _age(born) < _country["consentAge"]


def _info(user: dict) -> dict:
    return {"qnvUserId": user["qnvUserId"], "pvqUserId": user["pvqUserId"], "dateOfBirth": wire.iso(user["dateOfBirth"]),
            "permissions": dict(user["permissions"]), "isMinor": _is_minor(user["dateOfBirth"])}


UPDATE_TYPE = "pvq_permissionupdate"


def _update(user: dict) -> dict:
    """The pushed update's payload: the record's four members."""
    return {"pvqUserId": user["pvqUserId"], "dateOfBirth": wire.iso(user["dateOfBirth"]),
            "isMinor": _is_minor(user["dateOfBirth"]), "permissions": dict(user["permissions"])}


async def _push(user: dict, payload) -> int:
    return await messaging.push("user", user["qnvUserId"], UPDATE_TYPE, payload)


def _invalid(message: str) -> r.Answer:
    return error(400, CODE + "invalid_parameters", message, 32001)


def _user(call: r.Call, token: dict):
    """The path's user, or the 404 answer for a user never created, or the 403 answer for a token
    of another deployment than the user's."""
    user = _users.get(call.params["userId"].lower())
    if user is None:
        return None, wire.not_found("error.com.zelkgames.identity.pvq.integration.user_not_found", f"no user {call.params['userId']}")
    return user, wire.other_deployment(token, call, user["deployment"])


@wire.bearer_handler(("user",), owner=("user", "userId"))
async def request_permissions(call: r.Call, token: dict) -> r.Answer:
    user, refusal = _user(call, token)
    if refusal:
        return refusal
    keys = wire.member(wire.json_object(call), "permissions", list)
    if len(keys) > MAX_KEYS or not all(isinstance(key, str) and 0 < len(key) <= MAX_KEY_LENGTH for key in keys):
        return error(400, CODE + "invalid_permissions_requested",
                     f"at most {MAX_KEYS} permission keys, each a text of 1 to {MAX_KEY_LENGTH} characters", 32002)
    for key in keys:
        if user["permissions"].get(key) != "GRANTED":
            user["permissions"][key] = "PENDING"
    return wire.no_content()


@wire.bearer_handler(("user",), owner=("user", "userId"))
async def create_user(call: r.Call, token: dict) -> r.Answer:
    user = _users.get(call.params["userId"].lower())
    if user is not None:
        refusal = wire.other_deployment(token, call, user["deployment"])
        if refusal:
            return refusal
    document = wire.json_object(call)
    unknown = [name for name in document if name not in CREATE_MEMBERS]
    if unknown:
        return _invalid(f"unknown members {unknown}")
    email = wire.member(document, "parentEmail", str)
    if not email.strip():
        return error(400, CODE + "parent_email_missing", "a parent email is required", 32003)
    if not EMAIL.fullmatch(email):
        return _invalid("the parent email is no address")
    born_text = wire.member(document, "dateOfBirth", str, required=False)
    try:
        born = wire.not_future(wire.parse_iso(born_text, "dateOfBirth"), "dateOfBirth") if born_text is not None else None
    except ValueError as failure:
        return _invalid(str(failure))
    if user is None:
        if born is None:
            return _invalid("a new user needs a date of birth")
        user = {"qnvUserId": call.params["userId"], "pvqUserId": f"pvq-{next(_counter):06d}",
                "deployment": str(token.get("deployment") or ""), "dateOfBirth": born, "parentEmail": email, "permissions": {}}
        _users[call.params["userId"].lower()] = user
        return r.json_answer(_info(user))
    if not _is_minor(user["dateOfBirth"]) and email != user["parentEmail"]:
        return error(409, CODE + "parent_email_update_conflict", "the user is no longer a minor", 32004)
    user["parentEmail"] = email
    if born is not None:
        user["dateOfBirth"] = born
    return r.json_answer(_info(user))


@wire.bearer_handler(("user",), owner=("user", "userId"))
async def get_permissions(call: r.Call, token: dict) -> r.Answer:
    user, refusal = _user(call, token)
    if refusal:
        return refusal
    return r.json_answer(_info(user))


@wire.bearer_handler(("user", "client"))
async def age_gate(call: r.Call, token: dict) -> r.Answer:
    try:
        born = wire.not_future(wire.optional_query_date(call, "dateOfBirth"), "dateOfBirth")
    except ValueError as failure:
        return _invalid(str(failure))
    answer = {"country": _country["country"], "consentAgeForCountry": _country["consentAge"]}
    if born is not None:
        answer["age"] = _age(born)
        answer["isMinor"] = _is_minor(born)
    return r.json_answer(answer)


def _status(value) -> str:
    if not isinstance(value, str) or value.upper() not in STATUSES:
        raise ValueError(f"a status is one of {STATUSES}")
    return value.upper()


async def _control_seed(payload: dict) -> dict:
    user_id = wire.member(payload, "userId", str)
    permissions = wire.member(payload, "permissions", dict, required=False) or {}
    _users[user_id.lower()] = {
        "qnvUserId": user_id, "pvqUserId": f"pvq-{next(_counter):06d}", "deployment": wire.member(payload, "deployment", str),
        "dateOfBirth": wire.parse_iso(wire.member(payload, "dateOfBirth", str), "dateOfBirth"),
        "parentEmail": wire.member(payload, "parentEmail", str, required=False) or "parent@example.test",
        "permissions": {key: _status(value) for key, value in permissions.items()}}
    return {"seeded": user_id}


async def _control_permission(payload: dict) -> dict:
    user = _users.get(wire.member(payload, "userId", str).lower())
    if user is None:
        raise ValueError("no such user")
    user["permissions"][wire.member(payload, "permission", str)] = _status(payload.get("status"))
    return {"permissions": user["permissions"], "sent": await _push(user, _update(user))}


async def _control_push(payload: dict) -> dict:
    user = _users.get(wire.member(payload, "userId", str).lower())
    if user is None:
        raise ValueError("no such user")
    return {"sent": await _push(user, payload["payload"] if "payload" in payload else _update(user))}


async def _control_country(payload: dict) -> dict:
    country = wire.member(payload, "country", str)
    age = wire.member(payload, "consentAge", int, required=False)
    _country.update(country=country, consentAge=age if age is not None else CONSENT_AGES.get(country, DEFAULT_CONSENT_AGE))
    return dict(_country)


async def _control_users(payload) -> dict:
    return {"users": [dict(_info(user), parentEmail=user["parentEmail"]) for user in _users.values()]}


async def _control_reset(payload: dict) -> dict:
    _users.clear()
    _country.update(country="US", consentAge=CONSENT_AGES["US"])
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/v1/users/{userId}/permissions/request", request_permissions)
    table.add("POST", PREFIX + "/v1/users/{userId}", create_user)
    table.add("GET", PREFIX + "/v1/users/{userId}/permissions", get_permissions)
    table.add("GET", PREFIX + "/v1/country/ageGateInfo", age_gate)
    table.add_control("POST", "pvq/seed", _control_seed)
    table.add_control("POST", "pvq/permission", _control_permission)
    table.add_control("POST", "pvq/push", _control_push)
    table.add_control("POST", "pvq/country", _control_country)
    table.add_control("GET", "pvq/users", _control_users)
    table.add_control("POST", "pvq/reset", _control_reset)
