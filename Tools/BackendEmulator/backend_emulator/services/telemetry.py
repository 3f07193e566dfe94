"""The service "Telemetry": the uploads of the library's telemetry sessions, one product user each.

  POST /telemetry/data?AppID=&AppVersion=&AppEnvironment=&UserID=&UploadType=&SessionID=
       "Content-Type: application/json", "Authorization: Bearer <a user token>",
       JSON {"Events": [{"EventName": text, ...}...]}

The six query values must each be given once, in that order, an empty value included (400
otherwise). The token must be one the emulator issued for the product user that "UserID" names,
compared ignoring case (401 otherwise), good for the deployment its grant named (403 otherwise,
`wire.other_deployment`). The content type must be exactly "application/json" and the
body an object whose "Events" is an array of objects each holding a text "EventName" (400
otherwise). An accepted upload answers 204 and is kept, in order. Failures come from the script
queue.

Controls (/__control/service/<name>):
  GET  telemetry/uploads   {"uploads": [{"query": {name: value}, "owner": the token's user,
                            "headers": {name: value}, "events": [...]}...]}; the token itself is
                            never kept
  POST telemetry/summary   {"text": one line per upload ("POST <query as sent> | Authorization=Bearer
                            <user of the token> | Content-Type=..." with the headers of
                            SUMMARY_HEADERS that came) followed by one line per event ("  Name:
                            key=value ...", members in the order sent, texts bare, other values as
                            JSON)}
  POST telemetry/reset     forgets every upload
"""

import json
from urllib.parse import parse_qsl

from .. import issued_tokens
from .. import routes as r
from . import wire
from .backend_errors import header, invalid_request, unauthorized

PREFIX = "/telemetry"
PARAMETERS = ("AppID", "AppVersion", "AppEnvironment", "UserID", "UploadType", "SessionID")
CONTENT_TYPE = "application/json"
SUMMARY_HEADERS = ("Authorization", "Content-Type", "X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version")
_uploads = []


async def upload(call: r.Call) -> r.Answer:
    pairs = parse_qsl(call.query, keep_blank_values=True)
    if tuple(name for name, _ in pairs) != PARAMETERS:
        return invalid_request(f"the query is {', '.join(PARAMETERS)}, each once and in that order")
    values = dict(pairs)
    token = issued_tokens.find_bearer(call, ("user",))
    if token is None or str(token.get("user") or "").lower() != values["UserID"].lower():
        return unauthorized("a token issued for the UserID is required")
    refusal = wire.other_deployment(token, call)
    if refusal:
        return refusal
    if header(call, "Content-Type") != CONTENT_TYPE:
        return invalid_request(f'the content type is "{CONTENT_TYPE}"')
    try:
        body = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return invalid_request("the body is JSON")
    events = body.get("Events") if isinstance(body, dict) else None
    if not isinstance(events, list) or not all(isinstance(e, dict) and isinstance(e.get("EventName"), str) for e in events):
        return invalid_request('the body is {"Events": [{"EventName": text, ...}...]}')
    shown = {name: (f"Bearer <{token['user']}>" if name.lower() == "authorization" else value) for name, value in call.headers}
    _uploads.append({"query": values, "raw_query": call.query, "owner": token["user"], "headers": shown, "events": events})
    return r.Answer(204)


def _event_line(event: dict) -> str:
    members = [f"{key}={value if isinstance(value, str) else json.dumps(value)}"
               for key, value in event.items() if key != "EventName"]
    return "  " + " ".join([f"{event.get('EventName')}:"] + members)


async def _control_uploads(payload) -> dict:
    return {"uploads": [{key: value for key, value in entry.items() if key != "raw_query"} for entry in _uploads]}


async def _control_summary(payload) -> dict:
    lines = []
    for entry in _uploads:
        received = {name.lower(): value for name, value in entry["headers"].items()}
        headers = " | ".join(f"{name}={received[name.lower()]}" for name in SUMMARY_HEADERS if name.lower() in received)
        lines.append(f"POST {entry['raw_query']} | {headers}")
        lines.extend(_event_line(event) for event in entry["events"])
    return {"text": "\n".join(lines)}


async def _control_reset(payload) -> dict:
    _uploads.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/data", upload)
    table.add_control("GET", "telemetry/uploads", _control_uploads)
    table.add_control("POST", "telemetry/summary", _control_summary)
    table.add_control("POST", "telemetry/reset", _control_reset)
