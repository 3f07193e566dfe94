"""The data-collection endpoint of the service "Metrics": the metrics client's event stream.

  POST /api/v1/public/data/clients?AppID=&AppVersion=&AppEnvironment=&UploadType=&SessionID=
       JSON {"Events": [{"EventName", optional members...}...]}

The client sends these as basic-authorised requests whose "Authorization" is its own session id,
not an issued token: the value must be exactly the query's "SessionID" (401 with an error body
otherwise, a request without one included). The five query parameters must all be present, an empty value included, and
the body must be an object whose "Events" is an array of objects each holding a text "EventName"
(400 otherwise). An accepted upload is kept, in order, for the tests to read, and answered with
{"createdSessions": [...]}: one {"backendSessionId": a fresh id} per "GameCreatePlayerSession"
event, in the events' order (an empty array when the upload holds none). The ids given are kept.

Controls (/__control/service/<name>):
  GET  metrics/uploads      {"uploads": [{"query": {parameter: value}, "raw_query", "headers": {name: value},
                             "events": [...], "answer": {...}}...], "sessions": [ids given, in order]}
  POST metrics/summary      {"text": one line per upload ("POST AppID=...&... | Authorization=... | Content-Type=..."
                             with the headers of SUMMARY_HEADERS that came, the query as sent) followed by one line per event ("  Name: key=value key=value",
                             members in the order sent, texts bare, other values as JSON)}
  POST metrics/next-create  {"answer": "no-id" | "number" | "empty"}: the next upload holding a
                             creation event is answered {"createdSessions": [{}]},
                             [{"backendSessionId": 7}] or [] instead (once)
  POST metrics/reset        forgets every upload, given id and scripted answer
"""

import json
import uuid
from urllib.parse import parse_qs

from .. import routes as r
from .backend_errors import header, invalid_request, unauthorized

PARAMETERS = ("AppID", "AppVersion", "AppEnvironment", "UploadType", "SessionID")
CREATE_EVENT = "GameCreatePlayerSession"
SCRIPTED = {"no-id": [{}], "number": [{"backendSessionId": 7}], "empty": []}
_uploads = []
_sessions = []
_next_create = []


async def send_backend_event(call: r.Call) -> r.Answer:
    if not header(call, "Authorization"):
        return unauthorized("an Authorization value is required")
    query = parse_qs(call.query, keep_blank_values=True)
    missing = [name for name in PARAMETERS if len(query.get(name, [])) != 1]
    if missing:
        return invalid_request(f"each of {', '.join(missing)} is given once")
    if header(call, "Authorization") != query["SessionID"][0]:
        return unauthorized("the Authorization is the upload's SessionID")
    try:
        body = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return invalid_request("the body is JSON")
    events = body.get("Events") if isinstance(body, dict) else None
    if not isinstance(events, list) or not all(isinstance(e, dict) and isinstance(e.get("EventName"), str) for e in events):
        return invalid_request('the body is {"Events": [{"EventName": text, ...}...]}')
    creations = sum(1 for event in events if event["EventName"] == CREATE_EVENT)
    if creations and _next_create:
        created = SCRIPTED[_next_create.pop(0)]
    else:
        created = []
        for _ in range(creations):
            session = uuid.uuid4().hex
            _sessions.append(session)
            created.append({"backendSessionId": session})
    answer = {"createdSessions": created}
    _uploads.append({"query": {name: query[name][0] for name in PARAMETERS}, "raw_query": call.query,
                     "headers": {name: value for name, value in call.headers}, "events": events, "answer": answer})
    return r.json_answer(answer)


async def _control_uploads(payload) -> dict:
    return {"uploads": _uploads, "sessions": _sessions}


SUMMARY_HEADERS = ("Authorization", "Content-Type", "Accept", "X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version")


def _event_line(event: dict) -> str:
    members = [f"{key}={value if isinstance(value, str) else json.dumps(value)}"
               for key, value in event.items() if key != "EventName"]
    return "  " + " ".join([f"{event.get('EventName')}:"] + members)


async def _control_summary(payload) -> dict:
    lines = []
    for upload in _uploads:
        query = upload["raw_query"]
        received = {name.lower(): value for name, value in upload["headers"].items()}
        headers = " | ".join(f"{name}={received[name.lower()]}" for name in SUMMARY_HEADERS if name.lower() in received)
        lines.append(f"POST {query} | {headers}")
        lines.extend(_event_line(event) for event in upload["events"])
    return {"text": "\n".join(lines)}


async def _control_next_create(payload) -> dict:
    answer = payload.get("answer")
    if answer not in SCRIPTED:
        raise ValueError(f'"answer" is one of {", ".join(SCRIPTED)}')
    _next_create.append(answer)
    return {"scripted": answer}


async def _control_reset(payload) -> dict:
    _uploads.clear()
    _sessions.clear()
    _next_create.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", "/api/v1/public/data/clients", send_backend_event)
    table.add_control("GET", "metrics/uploads", _control_uploads)
    table.add_control("POST", "metrics/summary", _control_summary)
    table.add_control("POST", "metrics/next-create", _control_next_create)
    table.add_control("POST", "metrics/reset", _control_reset)
