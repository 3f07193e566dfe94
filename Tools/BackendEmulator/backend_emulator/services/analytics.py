"""The analytics endpoint: the uploads of the library's analytics event providers.

  POST /analytics/deviraziro/api/v1/public/data?SessionID=&AppID=&AppVersion=&UserID=&AppEnvironment=&UploadType=
       "Content-Type: application/json; charset=utf-8", JSON {"Events": [{"EventName": text, ...}...]}
  GET  /analytics/SendEvent.1?SessionID=&AppID=&AppVersion=&UserID=&EventName=[&AttributeName<i>=&AttributeValue<i>=...]
       the legacy form: one event per request, no body

Both are served under /analytics/<area>/ too (one segment), so that a test can move the library's
upload base URL to another address of this emulator and see which base each upload reached.

The six query values (five for the legacy form) must each be given once, an empty value
included, and a POST must carry exactly that content type and a body whose "Events" is an array of
objects each holding a text "EventName" (400 otherwise). Uploads are anonymous unless they carry
an "Authorization": then it must be "Bearer <a client token the emulator issued>" (401 otherwise)
good for the deployment that the events' "DeploymentId" names, or with no such member for the
deployment its grant named (403 otherwise, `wire.other_deployment`).
An accepted upload answers 204 and is kept, in order. Failures come from the script queue.

Controls (/__control/service/<name>):
  GET  analytics/uploads   {"uploads": [{"method", "base": the path before the route's own,
                            "query": {name: value}, "headers": {name: value},
                            "events": [...]}...]}; an "Authorization" header appears as
                            "Bearer <client token>" (the token's owner), never the token itself
  POST analytics/summary   {"text": one line per upload ("POST AppID=...&... | Authorization=Bearer <client token>
                            | ... | at=/analytics/", the query in the client's order, the headers named in
                            SUMMARY_HEADERS, then the base the upload reached)
                            followed by one line per event ("  Name: key=value key=value", members in
                            the order sent, texts bare, other values as JSON)}
  POST analytics/reset     forgets every upload
"""

import json
from urllib.parse import parse_qs

from .. import issued_tokens
from .. import routes as r
from . import wire
from .backend_errors import bearer, header, invalid_request, unauthorized

PREFIX = "/analytics/"
PARAMETERS = ("SessionID", "AppID", "AppVersion", "UserID", "AppEnvironment", "UploadType")
LEGACY_PARAMETERS = ("SessionID", "AppID", "AppVersion", "UserID", "EventName")
CONTENT_TYPE = "application/json; charset=utf-8"
_uploads = []


def _shown_headers(call: r.Call) -> dict:
    shown = {}
    for name, value in call.headers:
        if name.lower() == "authorization":
            record = issued_tokens.find(bearer(call))
            value = f"Bearer <{record['kind']} token>" if record else "<not issued>"
        shown[name] = value
    return shown


def _client_token(call: r.Call):
    """(the record of the upload's client token or None for an anonymous one, the 401 answer for
    an "Authorization" that is no issued client token or None)."""
    if header(call, "Authorization") is None:
        return None, None
    token = issued_tokens.find_bearer(call, ("client",))
    return token, None if token is not None else unauthorized()


def _other_deployment(call: r.Call, token, events: list):
    """The 403 answer for a client token of another deployment than the events describe; None for
    an anonymous upload or a token of theirs."""
    if token is None:
        return None
    deployments = {event["DeploymentId"] for event in events if isinstance(event.get("DeploymentId"), str)}
    for deployment in sorted(deployments) or [None]:
        refusal = wire.other_deployment(token, call, deployment)
        if refusal:
            return refusal
    return None


def _base(call: r.Call) -> str:
    area = call.params.get("area")
    return PREFIX + (area + "/" if area else "")


def _query(call: r.Call, names) -> dict:
    query = parse_qs(call.query, keep_blank_values=True)
    missing = [name for name in names if len(query.get(name, [])) != 1]
    if missing:
        raise ValueError(f"each of {', '.join(missing)} is given once")
    return {name: query[name][0] for name in names}


async def upload(call: r.Call) -> r.Answer:
    token, refusal = _client_token(call)
    if refusal:
        return refusal
    try:
        values = _query(call, PARAMETERS)
    except ValueError as failure:
        return invalid_request(str(failure))
    if header(call, "Content-Type") != CONTENT_TYPE:
        return invalid_request(f'the content type is "{CONTENT_TYPE}"')
    try:
        body = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return invalid_request("the body is JSON")
    events = body.get("Events") if isinstance(body, dict) else None
    if not isinstance(events, list) or not all(isinstance(e, dict) and isinstance(e.get("EventName"), str) for e in events):
        return invalid_request('the body is {"Events": [{"EventName": text, ...}...]}')
    refusal = _other_deployment(call, token, events)
    if refusal:
        return refusal
    _uploads.append({"method": "POST", "base": _base(call), "query": values, "headers": _shown_headers(call), "events": events})
    return r.Answer(204)


async def legacy_event(call: r.Call) -> r.Answer:
    token, refusal = _client_token(call)
    if refusal:
        return refusal
    try:
        values = _query(call, LEGACY_PARAMETERS)
    except ValueError as failure:
        return invalid_request(str(failure))
    query = parse_qs(call.query, keep_blank_values=True)
    event = {"EventName": values["EventName"]}
    index = 0
    while f"AttributeName{index}" in query:
        event[query[f"AttributeName{index}"][0]] = query.get(f"AttributeValue{index}", [""])[0]
        index += 1
    refusal = _other_deployment(call, token, [event])
    if refusal:
        return refusal
    _uploads.append({"method": "GET", "base": _base(call), "query": values, "headers": _shown_headers(call), "events": [event]})
    return r.Answer(204)


async def _control_uploads(payload) -> dict:
    return {"uploads": _uploads}


SUMMARY_HEADERS = ("Content-Type", "Authorization", "x-routing-x-zelk-operational")


def _event_line(event: dict) -> str:
    members = [f"{key}={value if isinstance(value, str) else json.dumps(value)}"
               for key, value in event.items() if key != "EventName"]
    return "  " + " ".join([f"{event.get('EventName')}:"] + members)


async def _control_summary(payload) -> dict:
    lines = []
    for upload in _uploads:
        query = "&".join(f"{name}={value}" for name, value in upload["query"].items())
        received = {name.lower(): value for name, value in upload["headers"].items()}
        headers = " | ".join(f"{name}={received[name.lower()]}" for name in SUMMARY_HEADERS if name.lower() in received)
        lines.append(f"{upload['method']} {query} | {headers} | at={upload['base']}")
        lines.extend(_event_line(event) for event in upload["events"])
    return {"text": "\n".join(lines)}


async def _control_reset(payload) -> dict:
    _uploads.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    for base in (PREFIX, PREFIX + "{area}/"):
        table.add("POST", base + "deviraziro/api/v1/public/data", upload)
        table.add("GET", base + "SendEvent.1", legacy_event)
    table.add_control("GET", "analytics/uploads", _control_uploads)
    table.add_control("POST", "analytics/summary", _control_summary)
    table.add_control("POST", "analytics/reset", _control_reset)
