"""The data-collection endpoint of the service "Metrics".

  POST /api/v1/public/data/clients?AppID=&AppVersion=&AppEnvironment=&UploadType=&SessionID=
       JSON {"Events": [{"EventName", optional members...}...]}

Takes any token the emulator issued ("Authorization: Bearer"; 401 with an error body otherwise).
The five query parameters must all be present, an empty value included, and the body must be an
object whose "Events" is an array of objects each holding a text "EventName" (400 otherwise). An
accepted upload answers {} and is kept, in order, for the tests to read.

Controls (/__control/service/<name>):
  GET  metrics/uploads   {"uploads": [{"query": {parameter: value}, "events": [...]}...]}
  POST metrics/reset     forgets every upload
"""

import json
from urllib.parse import parse_qs

from .. import routes as r
from . import wire
from .backend_errors import invalid_request

PARAMETERS = ("AppID", "AppVersion", "AppEnvironment", "UploadType", "SessionID")
_uploads = []


@wire.bearer_handler(None)
async def send_backend_event(call: r.Call, token: dict) -> r.Answer:
    query = parse_qs(call.query, keep_blank_values=True)
    missing = [name for name in PARAMETERS if len(query.get(name, [])) != 1]
    if missing:
        return invalid_request(f"each of {', '.join(missing)} is given once")
    try:
        body = json.loads(call.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return invalid_request("the body is JSON")
    events = body.get("Events") if isinstance(body, dict) else None
    if not isinstance(events, list) or not all(isinstance(e, dict) and isinstance(e.get("EventName"), str) for e in events):
        return invalid_request('the body is {"Events": [{"EventName": text, ...}...]}')
    _uploads.append({"query": {name: query[name][0] for name in PARAMETERS}, "events": events})
    return r.json_answer({})


async def _control_uploads(payload) -> dict:
    return {"uploads": _uploads}


async def _control_reset(payload) -> dict:
    _uploads.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", "/api/v1/public/data/clients", send_backend_event)
    table.add_control("GET", "metrics/uploads", _control_uploads)
    table.add_control("POST", "metrics/reset", _control_reset)
