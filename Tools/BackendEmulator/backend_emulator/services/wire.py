"""What the JSON services of the emulator share: handlers that take an issued Bearer token,
backend error bodies for bad input, JSON request bodies and the ISO 8601 date-times of the wire.

A handler written as

    @wire.bearer_handler(("user",), owner=("user", "userId"))
    async def get_thing(call: r.Call, token: dict) -> r.Answer: ...

answers 401 with the backend's token error for a token the emulator never issued (or of another
kind), 403 for a token issued for another deployment than the path's {deployment} or, on a route
that names none, than its own grant named (see `other_deployment`), 403 for a token of another user than the path's {userId}, and 400 with the
"invalid_request" error for a ValueError it raises.
"""

import datetime
import functools
import json

from .. import issued_tokens
from .. import routes as r
from .backend_errors import error, invalid_request, unauthorized


def bearer_handler(kinds, owner=None):
    """`owner` = (token field, path parameter): the token must also be the one issued for the
    account or user that the path names (403 otherwise)."""
    def wrap(handler):
        @functools.wraps(handler)
        async def run(call: r.Call) -> r.Answer:
            token = issued_tokens.find_bearer(call, kinds)
            if token is None:
                return unauthorized()
            refusal = other_deployment(token, call)
            if refusal:
                return refusal
            if owner is not None:
                refusal = other_owner(token, owner[0], call.params[owner[1]])
                if refusal:
                    return refusal
            try:
                return await handler(call, token)
            except ValueError as failure:
                return invalid_request(str(failure))
        return run
    return wrap


def forbidden(message: str) -> r.Answer:
    return error(403, "errors.com.zelkgames.forbidden", message, 1023)


def other_deployment(token: dict, call: r.Call, deployment=None):
    """403 when the token was issued for another deployment than the one the request acts in
    (compared exactly, as the issuer recorded it); None otherwise. The one deployment check of every
    route: a token is good only in the deployment it was issued for.

    The deployment acted in is the route's {deployment}; a route that names none acts in
    `deployment`, that of the record it reads or writes (a player's sanctions, a PVQ user, the
    events of an upload), and with no such record in the deployment that the token's own grant
    named ("grant_deployment", which QNVAuth records: a token issued for another deployment than
    its login asked for is good in neither)."""
    expected = call.params.get("deployment", deployment)
    if expected is None:
        expected = token.get("grant_deployment")
    if expected is None or str(token.get("deployment") or "") == expected:
        return None
    return forbidden("the token belongs to another deployment")


def other_owner(token: dict, field: str, owner: str):
    """403 when the token was issued for another `field` (account, user) than `owner`, the ids
    compared ignoring ASCII case as the library compares them; None when it is the owner's."""
    if str(token.get(field) or "").lower() != owner.lower():
        return forbidden(f"the token belongs to another {field}")
    return None


def not_found(code: str, message: str) -> r.Answer:
    return error(404, code, message, 1004)


def no_content() -> r.Answer:
    return r.Answer(status=204)


def json_object(call: r.Call) -> dict:
    """The request's body as a JSON object; ValueError for anything else."""
    try:
        value = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise ValueError("the body is not JSON") from None
    if not isinstance(value, dict):
        raise ValueError("the body is not a JSON object")
    return value


def member(document: dict, name: str, kind, required: bool = True):
    """document[name] when it has the Python type `kind`; None when absent or null and not
    required; ValueError otherwise."""
    value = document.get(name)
    if value is None and not required:
        return None
    # bool is an int in Python: a boolean never passes for a number, nor a number for a boolean.
    if not isinstance(value, kind) or (kind in (int, float, (int, float)) and isinstance(value, bool)):
        raise ValueError(f'"{name}" is missing or of the wrong kind')
    return value


def utf16_length(text: str) -> int:
    """The length of a text in UTF-16 code units, as the library counts its limits."""
    return len(text.encode("utf-16-le")) // 2


def now() -> datetime.datetime:
    return datetime.datetime.now(datetime.timezone.utc)


# How far a client's clock may run ahead of the service's.
CLOCK_SKEW = datetime.timedelta(minutes=5)


def not_future(moment, name: str):
    """The moment as given (None included); ValueError when it lies in the future, later than now
    by more than CLOCK_SKEW: the services take no report, increment or birth dated ahead."""
    if moment is not None and moment > now() + CLOCK_SKEW:
        raise ValueError(f"{name} is in the future")
    return moment


def iso(moment: datetime.datetime) -> str:
    """"%Y-%m-%dT%H:%M:%S.%sZ": UTC with three-digit milliseconds."""
    moment = moment.astimezone(datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def parse_iso(text, name: str = "date") -> datetime.datetime:
    """An ISO 8601 date-time with a zone ("Z" or an offset); ValueError for anything else."""
    if not isinstance(text, str) or not text:
        raise ValueError(f"{name} is not an ISO 8601 date-time")
    try:
        moment = datetime.datetime.fromisoformat(text[:-1] + "+00:00" if text.endswith(("Z", "z")) else text)
    except ValueError:
        raise ValueError(f"{name} is not an ISO 8601 date-time: {text!r}") from None
    if moment.tzinfo is None:
        raise ValueError(f"{name} has no time zone: {text!r}")
    return moment.astimezone(datetime.timezone.utc)


def window(start, end, first: str = "startTime", second: str = "endTime"):
    """(start, end) as given, either None; ValueError when start comes after end."""
    if start is not None and end is not None and start > end:
        raise ValueError(f"{first} is after {second}")
    return start, end


def optional_query_date(call: r.Call, name: str):
    """The query parameter as a date-time, None when absent; ValueError when repeated or bad."""
    values = call.query_values(name)
    if not values:
        return None
    if len(values) > 1:
        raise ValueError(f"{name} is given more than once")
    return parse_iso(values[0], name)
