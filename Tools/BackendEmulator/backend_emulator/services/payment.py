"""The payment service "Payment" (configuration "PaymentZelkId"), served under /payment, and the
purchase page a checkout opens with its token, served at /purchase-page (the address a settings file
names as "EComClient" "PurchaseZelkIdUrl").

  GET /payment/v1/purchaseToken?namespace=&offers=...&offers=...&locale=
      Bearer: an account token the emulator issued (401 with the backend's token error otherwise).
      "namespace" once and not empty, "offers" at least once, none empty and none twice (ignoring
      ASCII case), "locale" once (empty allowed); anything else answers 400. A namespace without a catalog in the ecommerce service,
      or an offer its catalog does not hold, answers 404 "errors.com.zelkgames.common.not_found":
      no token is issued for what cannot be bought. Answers {"purchaseToken": "..."}: a fresh random
      token bound to the account, the namespace, the offers in order and the locale.

  GET /purchase-page?purchaseToken=&lang=
      What the page does once loaded, for a token issued above and not used yet (the load uses it):
      a JSON list of steps, each a page call {"method": "receipt" | "requestclose", "arguments":
      [...]} or a page state {"state": n}. By default two calls: "receipt" with
        {"TransactionId": "tx-...", "TransactionState": "purchased",
         "Offers": [{"OfferNamespace", "OfferId", "Items": [{"ItemId", "EntitlementId",
                                                             "EntitlementName"}]}]}
      (one offer per offer of the token, in order, each with the items its seeded catalog offer of
      the ecommerce service lists; every EntitlementId new),
      then "requestclose" with ["purchased"]. A receipt in the state "purchased" or "wassuccessful"
      (any letter case) grants its entitlements in the ecommerce service's store for the account.
      A token never issued or already used answers 404: the page fails to load.

Controls (state lives for the run; reset forgets it):

  POST /__control/service/payment/next-page   what the next page load answers instead of the
      default; every member optional:
        {"state": n}                 the page reports the state n and makes no call
        {"receipt": false}           no "receipt" call
        {"receipt": "malformed"}     the receipt lacks its "Offers" (nothing is granted)
        {"transactionId": "..."}     the receipt's id
        {"transactionState": "..."}  the receipt's state
        {"reason": "..." | null}     "requestclose"'s argument; null sends the call without one
        {"endState": n}              after the receipt the page reports the state n in place of
                                     its "requestclose" call
        {"entitlementIds": [...]}    the receipt's EntitlementIds in order (new random ids after
                                     the list's end)
  GET  /__control/service/payment/tokens      {"tokens": [{"token", "account", "namespace",
                                              "offers", "locale", "used"}]} in the order issued
  POST /__control/service/payment/reset       forgets the tokens and the next page
"""

import secrets

from .. import issued_tokens
from .. import routes as r
from . import ecommerce, wire
from .backend_errors import error, invalid_request, unauthorized

PREFIX = "/payment"
PAGE_PATH = "/purchase-page"
PURCHASED_STATES = ("purchased", "wassuccessful")
_tokens = []
_state = {"next_page": None}


def _single(call: r.Call, name: str, allow_empty: bool) -> str:
    values = call.query_values(name)
    if len(values) != 1 or (not allow_empty and not values[0]):
        raise ValueError(f"{name} must be sent once" + ("" if allow_empty else " and not be empty"))
    return values[0]


async def get_purchase_token(call: r.Call) -> r.Answer:
    token = issued_tokens.find_bearer(call, ("account",))
    if token is None or not token.get("account"):
        return unauthorized()
    try:
        namespace = _single(call, "namespace", allow_empty=False)
        offers = call.query_values("offers")
        if not offers or not all(offers):
            raise ValueError("offers must be sent at least once, none empty")
        # One purchase buys an offer once: the offer ids are compared as the catalog finds them.
        if len({offer.lower() for offer in offers}) != len(offers):
            raise ValueError("offers names an offer more than once")
        locale = _single(call, "locale", allow_empty=True)
    except ValueError as failure:
        return invalid_request(str(failure))
    if not ecommerce.has_catalog(namespace) or any(ecommerce.find_offer(namespace, offer) is None for offer in offers):
        return wire.not_found("errors.com.zelkgames.common.not_found", "no such offer in that namespace")
    purchase_token = "pt-" + secrets.token_urlsafe(24)
    _tokens.append({"token": purchase_token, "account": token["account"], "namespace": namespace, "offers": offers,
                    "locale": locale, "used": False})
    return r.json_answer({"purchaseToken": purchase_token})


def _receipt_offers(record: dict, entitlement_ids: list) -> list:
    offers = []
    given = iter(entitlement_ids)
    for offer_id in record["offers"]:
        seeded = ecommerce.find_offer(record["namespace"], offer_id) or {}
        items = [{"ItemId": item.get("id", ""), "EntitlementId": next(given, None) or "ent-" + secrets.token_hex(8),
                  "EntitlementName": item.get("entitlementName", "")}
                 for item in seeded.get("items", []) if isinstance(item, dict)]
        offers.append({"OfferNamespace": record["namespace"], "OfferId": offer_id, "Items": items})
    return offers


def _grant(record: dict, receipt: dict) -> None:
    granted = wire.iso(wire.now())
    ecommerce.grant(record["account"], [
        {"id": item["EntitlementId"], "entitlementName": item["EntitlementName"], "catalogItemId": item["ItemId"],
         "namespace": offer["OfferNamespace"], "entitlementType": "ENTITLEMENT", "status": "ACTIVE", "redeemed": False,
         "grantDate": granted}
        for offer in receipt["Offers"] for item in offer["Items"]])


async def get_purchase_page(call: r.Call) -> r.Answer:
    try:
        purchase_token = _single(call, "purchaseToken", allow_empty=False)
        _single(call, "lang", allow_empty=True)
    except ValueError as failure:
        return invalid_request(str(failure))
    record = next((entry for entry in _tokens if entry["token"] == purchase_token), None)
    if record is None or record["used"]:
        return error(404, "errors.com.zelkgames.payment.purchase_token_not_found", "no such purchase token", 1004)
    record["used"] = True
    page = _state["next_page"] or {}
    _state["next_page"] = None
    if "state" in page:
        return r.json_answer([{"state": page["state"]}])
    steps = []
    receipt_kind = page.get("receipt", True)
    if receipt_kind is not False:
        receipt = {"TransactionId": page.get("transactionId", "tx-" + secrets.token_hex(8)),
                   "TransactionState": page.get("transactionState", "purchased"),
                   "Offers": _receipt_offers(record, page.get("entitlementIds", []))}
        if receipt_kind == "malformed":
            del receipt["Offers"]
        elif receipt["TransactionState"].lower() in PURCHASED_STATES:
            _grant(record, receipt)
        steps.append({"method": "receipt", "arguments": [receipt]})
    if "endState" in page:
        steps.append({"state": page["endState"]})
        return r.json_answer(steps)
    reason = page.get("reason", "purchased")
    steps.append({"method": "requestclose", "arguments": [] if reason is None else [reason]})
    return r.json_answer(steps)


async def _control_next_page(payload: dict) -> dict:
    page = {}
    for name in ("state", "endState"):
        if name in payload:
            if not isinstance(payload[name], int) or isinstance(payload[name], bool):
                raise ValueError(name + " is an integer")
            page[name] = payload[name]
    if "entitlementIds" in payload:
        ids = wire.member(payload, "entitlementIds", list)
        if not all(isinstance(entry, str) and entry for entry in ids):
            raise ValueError("entitlementIds is a list of non-empty strings")
        page["entitlementIds"] = ids
    if "receipt" in payload:
        if payload["receipt"] not in (False, "malformed"):
            raise ValueError('receipt is false or "malformed"')
        page["receipt"] = payload["receipt"]
    for name in ("transactionId", "transactionState"):
        if name in payload:
            page[name] = wire.member(payload, name, str)
    if "reason" in payload:
        if payload["reason"] is not None and not isinstance(payload["reason"], str):
            raise ValueError("reason is a string or null")
        page["reason"] = payload["reason"]
    _state["next_page"] = page
    return {"next": page}


async def _control_tokens(payload=None) -> dict:
    return {"tokens": [dict(entry) for entry in _tokens]}


async def _control_reset(payload=None) -> dict:
    _tokens.clear()
    _state["next_page"] = None
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v1/purchaseToken", get_purchase_token)
    table.add("GET", PAGE_PATH, get_purchase_page)
    table.add_control("POST", "payment/next-page", _control_next_page)
    table.add_control("GET", "payment/tokens", _control_tokens)
    table.add_control("POST", "payment/reset", _control_reset)
