"""The configuration service "SDKConfig": the library's configuration documents.

  GET /v1/default                  query platformId; any non-empty "Authorization"
  GET /v1/product/{productId}      query platformId, deploymentId (once, not empty; else 400);
                                   Bearer client token issued by the emulator (else 401
                                   oauth_authentication_required) for that deployment (else 403)

Both answer {"client": {section: {key: value}}, "services": {entry: {...}}, "watermark": n}. The
product answer carries "ETag" = its watermark, and a request whose "If-None-Match" equals it gets
304 with no body. Unless a test set them, "services" holds an entry "<Name>Service" with
{"BaseUrl": the address the request came to} for every service-configuration name of the library,
so that every client reaches the emulator after the first document (followed by the path of the
services the emulator serves under a path of their own). Likewise "client" carries the push
connections' addresses, "Messaging.Stomp" and "Messaging.ZelkConnect" with "Url" at this emulator's
wss address (the product-user one with the sandbox and deployment placeholders), and "LobbyClient"
carries "LobbySocketURL" (with the deployment placeholder), "SDKAnalytics" "BaseUrl" the analytics
service's, "EComClient" "PurchaseZelkIdUrl" the purchase page's (payment.py) and "P2PClient"
"IceServers" ["stun:" the STUN server's address] (stunserver.py), unless a test set that key in that
section of either document: then only what the test set is served (an empty value leaves the
address empty).

Control (POST /__control/service/<name>):
  sdkconfig/set    {"document": "default" | "product", "client"?: {...}, "services"?: {...} | null,
                    "watermark"?: n}; members not given stay; "services": null leaves the member out
  sdkconfig/reset  both documents back to their start: no sections, own services, watermark 1
  sdkconfig/get    {"default": ..., "product": ...} as set (services "auto" when not set)

Errors, delays and dropped connections come from the script queue like any route's.
"""

import copy

from .. import issued_tokens
from .. import routes as r
from . import (analytics, custominvites, datastorage, ecommerce, friend, leaderboards, messaging, payment, presence,
               progressionsnapshot, pvq, reports, rtc, sanctions, sessions, statsachievements, statsingest, stunserver, telemetry,
               titlestorage, wire)
from .backend_errors import error, header, invalid_request

CONFIG_NAMES = ("StatsAchievements", "AccountsZelkId", "QNVAuth", "ECommerceZelkId", "PaymentZelkId", "FriendZelkId",
                "Leaderboards", "Lobby", "Metrics", "Telemetry", "RTC", "DataStorage", "TitleStorage", "Presence",
                "Reports", "SDKConfig", "Sanctions", "Sessions", "StatsIngest", "PVQ", "CustomInvites", "Sanitizer",
                "ProgressionSnapshot")
# The services served under a path of their own, so that their routes take no other service's.
SERVICE_PATHS = {"FriendZelkId": friend.PREFIX, "DataStorage": datastorage.PREFIX,
                 "Leaderboards": leaderboards.PREFIX, "PVQ": pvq.PREFIX, "Presence": presence.PREFIX,
                 "CustomInvites": custominvites.PREFIX, "StatsAchievements": statsachievements.PREFIX,
                 "StatsIngest": statsingest.PREFIX, "ProgressionSnapshot": progressionsnapshot.PREFIX,
                 "Sessions": sessions.PREFIX, "Sanctions": sanctions.PREFIX,
                 "Reports": reports.PREFIX, "RTC": rtc.PREFIX, "ECommerceZelkId": ecommerce.PREFIX, "PaymentZelkId": payment.PREFIX,
                 "TitleStorage": titlestorage.PREFIX, "SDKAnalytics": analytics.PREFIX, "Telemetry": telemetry.PREFIX}
AUTO = "auto"
_documents = {}


def _fresh() -> dict:
    # A watermark of 0 would answer the client's first product fetch ("If-None-Match: 0") with 304.
    return {"client": {}, "services": AUTO, "watermark": 1}


def reset() -> None:
    _documents["default"] = _fresh()
    _documents["product"] = _fresh()


def own_address(call: r.Call) -> str:
    return f"{call.request.scheme}://{call.request.host}"


def _body(name: str, call: r.Call) -> dict:
    document = _documents[name]
    body = {"client": _client(name, call), "watermark": document["watermark"]}
    services = document["services"]
    if services == AUTO:
        services = {f"{config}Service": {"BaseUrl": own_address(call) + SERVICE_PATHS.get(config, "")}
                    for config in CONFIG_NAMES}
    if services is not None:
        body["services"] = services
    return body


# The placeholders the client fills with the platform's sandbox and deployment ids, in mixed case as
# the backend writes them (the client compares them ignoring case).
USER_MESSAGING_QUERY = "?sandboxId=`SandboxId`&deploymentId=`DeploymentId`"


def _messaging_urls(call: r.Call) -> dict:
    own = own_address(call).replace("https://", "wss://", 1).replace("http://", "ws://", 1)
    return {"Messaging.Stomp": own + messaging.USER_PATH + USER_MESSAGING_QUERY,
            "Messaging.ZelkConnect": own + messaging.ACCOUNT_PATH}


# The lobby WebSocket's address, with the deployment placeholder the lobby client fills.
LOBBY_SOCKET_PATH = "/lobby/v1/`deploymentId/ws"


def _client(name: str, call: r.Call) -> dict:
    client = copy.deepcopy(_documents[name]["client"])
    own = own_address(call).replace("https://", "wss://", 1).replace("http://", "ws://", 1)
    addresses = [(section, "Url", url) for section, url in _messaging_urls(call).items()]
    addresses.append(("LobbyClient", "LobbySocketURL", own + LOBBY_SOCKET_PATH))
    # The analytics uploads stay on the emulator: its own endpoint, ending in "/" as the providers
    # append their paths directly.
    addresses.append(("SDKAnalytics", "BaseUrl", own_address(call) + SERVICE_PATHS["SDKAnalytics"]))
    addresses.append(("EComClient", "PurchaseZelkIdUrl", own_address(call) + payment.PAGE_PATH))
    addresses.append(("P2PClient", "IceServers", ["stun:" + stunserver.address()]))
    for section, key, url in addresses:
        if any(key in (document["client"].get(section) or {}) for document in _documents.values()):
            continue
        client.setdefault(section, {})[key] = url
    return client


def _authentication_required() -> r.Answer:
    return error(401, "errors.com.zelkgames.common.oauth_authentication_required", "authentication is required", 1032)


async def get_default(call: r.Call) -> r.Answer:
    if not header(call, "Authorization"):
        return _authentication_required()
    if not call.query_value("platformId"):
        return invalid_request("platformId is required")
    return r.json_answer(_body("default", call))


async def get_product(call: r.Call) -> r.Answer:
    token = issued_tokens.find_bearer(call, ("client",))
    if token is None:
        return _authentication_required()
    if not call.query_value("platformId"):
        return invalid_request("platformId is required")
    if not call.params["productId"]:
        return invalid_request("productId is required")
    # The product's document is a deployment's: a request that names none asks for nothing.
    if len(call.query_values("deploymentId")) != 1 or not call.query_value("deploymentId"):
        return invalid_request("deploymentId is required, once")
    # A client token is good only in the deployment it was issued for.
    refusal = wire.other_deployment(token, call, call.query_value("deploymentId"))
    if refusal is not None:
        return refusal
    etag = str(_documents["product"]["watermark"])
    if header(call, "If-None-Match") == etag:
        return r.Answer(status=304, headers=[["ETag", etag]])
    answer = r.json_answer(_body("product", call))
    answer.headers.append(["ETag", etag])
    return answer


async def _control_set(payload: dict) -> dict:
    name = payload.get("document")
    if name not in _documents:
        raise ValueError('"document" is "default" or "product"')
    document = _documents[name]
    if "client" in payload:
        if not isinstance(payload["client"], dict):
            raise ValueError('"client" is an object')
        document["client"] = copy.deepcopy(payload["client"])
    if "services" in payload:
        if payload["services"] is not None and not isinstance(payload["services"], dict):
            raise ValueError('"services" is an object or null')
        document["services"] = copy.deepcopy(payload["services"])
    if "watermark" in payload:
        document["watermark"] = payload["watermark"]
    return {"set": name}


async def _control_reset(payload=None) -> dict:
    reset()
    return {"reset": True}


async def _control_get(payload=None) -> dict:
    return copy.deepcopy(_documents)


def register(table: r.RouteTable) -> None:
    reset()
    table.add("GET", "/v1/default", get_default)
    table.add("GET", "/v1/product/{productId}", get_product)
    table.add_control("POST", "sdkconfig/set", _control_set)
    table.add_control("POST", "sdkconfig/reset", _control_reset)
    table.add_control("GET", "sdkconfig/get", _control_get)
