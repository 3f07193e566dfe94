"""The commerce service "Ecommerce" (configuration "ECommerceZelkId"), served under /ecommerce: its
base URL is the emulator's address followed by "/ecommerce".

  GET /v2/identities/{identityId}/namespaces/{namespace}/offers?start=&count=&locale=
      one page of the namespace's catalog: {"elements": [offer...], "paging": {"count", "start",
      "total"}}; "count" is the number of elements answered, at most 100 whatever the count asked
  GET /v1/identities/{identityId}/entitlements?sandboxId=&entitlementName=...&start=&count=&includeRedeemed=
      one page (at most 100) of the account's entitlements in that sandbox (those whose "namespace"
      is the sandbox id, compared exactly), the array itself, filtered by the names given (any of
      them, ignoring ASCII case) and without redeemed ones unless includeRedeemed is true
  PUT /v1/identities/{identityId}/entitlements/redeem?returnRedeemResult=true
      body {"entitlementIds": [...], "sandboxId": "..."}: marks the account's entitlements of those
      ids in that sandbox redeemed and answers {"sandboxId", "redeemedEntitlementIds": [the ids it
      redeemed]}; an id the account has no entitlement of in that sandbox (another sandbox's
      included) refuses the whole request with 404 "errors.com.zelkgames.common.not_found" and
      redeems nothing; so does an id given twice (ignoring ASCII case), with 400
      "errors.com.zelkgames.ecommerce.integration.invalid_parameter"

Every route takes a Bearer token of kind "account" (401 with the backend's token error otherwise)
issued for the account that {identityId} names (ids compared ignoring ASCII case; another account's
token answers 403 "errors.com.zelkgames.forbidden", as every service answers another owner's path).
"start", "count", "sandboxId" and "includeRedeemed" are required where listed ("start" and "count"
non-negative integers); a missing or malformed one answers 400. Errors, malformed bodies and retries
come from the script queue.

Controls (state lives for the run; reset forgets it):

  POST /__control/service/ecommerce/seed-offers        {"namespace", "offers": [offer...]} replaces
                                                       the namespace's catalog (offers as the wire
                                                       writes them, with or without "priceInfo")
  POST /__control/service/ecommerce/seed-entitlements  {"accountId", "entitlements": [...]} replaces
                                                       the account's entitlements
  POST /__control/service/ecommerce/page-cap           {"cap": n or null} answers at most n elements
                                                       per page, whatever the count asked
  POST /__control/service/ecommerce/next-redeem        {"sandboxId"?, "redeemedEntitlementIds"?}
                                                       the next redeem answers these instead
  POST /__control/service/ecommerce/endless-pages      {"mode": "fresh" | "repeat" | null} test only:
                                                       every listing page (offers and entitlements)
                                                       is full, whatever was seeded: "fresh" with new
                                                       ids from the page's start on, "repeat" with
                                                       the same ids on every page; offers claim a
                                                       "total" of 2^31-1. null: the seeded data again
  POST /__control/service/ecommerce/reset              forgets everything
"""

from .. import routes as r
from . import wire
from .backend_errors import error

PREFIX = "/ecommerce"
# The most elements one page answers, whatever the count asked.
MAX_PAGE = 100
ENDLESS_TOTAL = 2 ** 31 - 1
_catalogs = {}
_entitlements = {}
_state = {"cap": None, "next_redeem": None, "endless": None}


def _key(text: str) -> str:
    return text.lower()


def _account_call(handler):
    @wire.bearer_handler(("account",), owner=("account", "identityId"))
    async def run(call: r.Call, token: dict) -> r.Answer:
        return await handler(call)
    return run


def _count_param(call: r.Call, name: str) -> int:
    values = call.query_values(name)
    if len(values) != 1 or not values[0].isdigit():
        raise ValueError(f"{name} must be one non-negative integer")
    return int(values[0])


def _page(items: list, call: r.Call) -> tuple:
    start = _count_param(call, "start")
    count = min(_count_param(call, "count"), MAX_PAGE)
    if _state["cap"] is not None:
        count = min(count, _state["cap"])
    return items[start:start + count], start


def _endless_ids(call: r.Call, prefix: str) -> list:
    """The ids of a page of an endless listing: a full page, new ids or the same ones again."""
    start = _count_param(call, "start")
    count = min(_count_param(call, "count"), MAX_PAGE)
    first = start if _state["endless"] == "fresh" else 0
    return [f"{prefix}-{index}" for index in range(first, first + count)], start


@_account_call
async def get_offers(call: r.Call) -> r.Answer:
    if len(call.query_values("locale")) != 1:
        raise ValueError("locale must be sent once")
    if _state["endless"] is not None:
        ids, start = _endless_ids(call, "endless-offer")
        page = [{"id": offer_id, "namespace": call.params["namespace"], "title": offer_id, "description": "", "items": [],
                 "priceInfo": {"currencyCode": "EUR", "originalPrice": 100}} for offer_id in ids]
        return r.json_answer({"elements": page, "paging": {"count": len(page), "start": start, "total": ENDLESS_TOTAL}})
    offers = _catalogs.get(call.params["namespace"], [])
    page, start = _page(offers, call)
    return r.json_answer({"elements": page, "paging": {"count": len(page), "start": start, "total": len(offers)}})


def _boolean_param(call: r.Call, name: str) -> bool:
    values = call.query_values(name)
    if len(values) != 1 or values[0] not in ("true", "false"):
        raise ValueError(f"{name} must be true or false")
    return values[0] == "true"


@_account_call
async def get_entitlements(call: r.Call) -> r.Answer:
    if len(call.query_values("sandboxId")) != 1:
        raise ValueError("sandboxId must be sent once")
    sandbox = call.query_values("sandboxId")[0]
    include_redeemed = _boolean_param(call, "includeRedeemed")
    names = {_key(name) for name in call.query_values("entitlementName")}
    if _state["endless"] is not None:
        ids, _ = _endless_ids(call, "endless-entitlement")
        return r.json_answer([{"id": entry_id, "entitlementName": "Endless", "catalogItemId": "item-" + entry_id, "namespace": sandbox}
                              for entry_id in ids])
    chosen = [entry for entry in _in_sandbox(call.params["identityId"], sandbox)
              if (include_redeemed or not entry.get("redeemed")) and (not names or _key(entry["entitlementName"]) in names)]
    page, _ = _page(chosen, call)
    return r.json_answer(page)


def _in_sandbox(account: str, sandbox: str) -> list:
    """The account's entitlements of the sandbox: those whose namespace is the sandbox id, exactly."""
    return [entry for entry in _entitlements.get(_key(account), []) if entry.get("namespace") == sandbox]


@_account_call
async def redeem(call: r.Call) -> r.Answer:
    if call.query_values("returnRedeemResult") != ["true"]:
        raise ValueError("returnRedeemResult must be true")
    body = wire.json_object(call)
    if list(body.keys()) != ["entitlementIds", "sandboxId"]:
        raise ValueError("the body holds entitlementIds and sandboxId, in that order")
    ids = wire.member(body, "entitlementIds", list)
    sandbox = wire.member(body, "sandboxId", str)
    if not ids or not all(isinstance(entry, str) and entry for entry in ids):
        raise ValueError("entitlementIds is a list of ids")
    wanted = {_key(entry) for entry in ids}
    if len(wanted) != len(ids):
        return error(400, "errors.com.zelkgames.ecommerce.integration.invalid_parameter",
                     "entitlementIds names an entitlement more than once", 1001)
    owned = _in_sandbox(call.params["identityId"], sandbox)
    if wanted - {_key(entry["id"]) for entry in owned}:
        return wire.not_found("errors.com.zelkgames.common.not_found", "no such entitlement of the account in that sandbox")
    redeemed = []
    for entry in owned:
        if _key(entry["id"]) in wanted and not entry.get("redeemed"):
            entry["redeemed"] = True
            entry["redeemedAt"] = wire.iso(wire.now())
            redeemed.append(entry["id"])
    answer = {"sandboxId": sandbox, "redeemedEntitlementIds": redeemed}
    if _state["next_redeem"] is not None:
        answer.update(_state["next_redeem"])
        _state["next_redeem"] = None
    return r.json_answer(answer)


def has_catalog(namespace: str) -> bool:
    """Whether a catalog was seeded for the namespace."""
    return namespace in _catalogs


def find_offer(namespace: str, offer_id: str):
    """The seeded offer of that id (ignoring ASCII case) in the namespace's catalog; None when absent."""
    for offer in _catalogs.get(namespace, []):
        if isinstance(offer.get("id"), str) and _key(offer["id"]) == _key(offer_id):
            return offer
    return None


def grant(account: str, entitlements: list) -> None:
    """Adds entitlements (as the wire writes them) to the account's, as a purchase grants them."""
    _entitlements.setdefault(_key(account), []).extend(dict(entry) for entry in entitlements)


async def _control_seed_offers(payload: dict) -> dict:
    offers = wire.member(payload, "offers", list)
    if not all(isinstance(offer, dict) for offer in offers):
        raise ValueError("offers is a list of objects")
    _catalogs[wire.member(payload, "namespace", str)] = offers
    return {"offers": len(offers)}


async def _control_seed_entitlements(payload: dict) -> dict:
    entries = wire.member(payload, "entitlements", list)
    if not all(isinstance(entry, dict) and isinstance(entry.get("id"), str) and isinstance(entry.get("entitlementName"), str)
               for entry in entries):
        raise ValueError("each entitlement is an object with an id and an entitlementName")
    _entitlements[_key(wire.member(payload, "accountId", str))] = [dict(entry) for entry in entries]
    return {"entitlements": len(entries)}


async def _control_page_cap(payload: dict) -> dict:
    cap = payload.get("cap")
    if cap is not None and (not isinstance(cap, int) or cap < 0):
        raise ValueError("cap is a non-negative integer or null")
    _state["cap"] = cap
    return {"cap": cap}


async def _control_endless_pages(payload: dict) -> dict:
    mode = payload.get("mode")
    if mode not in ("fresh", "repeat", None):
        raise ValueError('mode is "fresh", "repeat" or null')
    _state["endless"] = mode
    return {"mode": mode}


async def _control_next_redeem(payload: dict) -> dict:
    answer = {}
    if "sandboxId" in payload:
        answer["sandboxId"] = wire.member(payload, "sandboxId", str)
    if "redeemedEntitlementIds" in payload:
        answer["redeemedEntitlementIds"] = wire.member(payload, "redeemedEntitlementIds", list)
    _state["next_redeem"] = answer
    return {"next": answer}


async def _control_reset(payload: dict) -> dict:
    _catalogs.clear()
    _entitlements.clear()
    _state.update(cap=None, next_redeem=None, endless=None)
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v2/identities/{identityId}/namespaces/{namespace}/offers", get_offers)
    table.add("GET", PREFIX + "/v1/identities/{identityId}/entitlements", get_entitlements)
    table.add("PUT", PREFIX + "/v1/identities/{identityId}/entitlements/redeem", redeem)
    for name, control in (("seed-offers", _control_seed_offers), ("seed-entitlements", _control_seed_entitlements),
                          ("page-cap", _control_page_cap), ("next-redeem", _control_next_redeem),
                          ("endless-pages", _control_endless_pages), ("reset", _control_reset)):
        table.add_control("POST", "ecommerce/" + name, control)
