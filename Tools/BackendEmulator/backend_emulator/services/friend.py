"""The friends service "Friend" (configuration "FriendZelkId"), served under /friend: its base URL is
the emulator's address followed by "/friend", so that its one-segment route takes no other
service's requests.

  GET /v1/{accountId}            the account's summary: {"friends": [{"accountId", "nickname"?,
                                 "created", "favorite"}], "incoming": [{"accountId", "created"}],
                                 "outgoing": [...], "blockList": [{"accountId"}], "settings"?}
  GET /v1/{accountId}/blocklist  the block list alone, the array itself: [{"accountId"}, ...]

Both take a Bearer token of kind "account" issued for that account (ids compared ignoring ASCII
case, as the library compares them); another account's token answers 403. An account never
seeded has no friends: every list is empty and "settings" is left out.

Controls (state lives for the run; reset forgets it):

  POST /__control/service/friend/seed   {"accountId", "friends": [{"accountId", "nickname"?,
                                        "created"?, "favorite"?}], "incoming": [{"accountId",
                                        "created"?}], "outgoing": [...], "blockList": ["id", ...],
                                        "settings": {...}?}  replaces the account's state;
                                        "created" defaults to the time of the seed
  POST /__control/service/friend/reset  forgets every account

Controls that change two accounts as the service would and push the service's messages, in the
account channel's envelope, to every connected push connection of each account concerned; each
answers {"sent": <how many connections it reached>}:

  POST .../friend/invite    {"from", "to"}  an invite: "from" hears FRIEND_INVITE_ENTRY_ADDED
                            OUTGOING, "to" hears it INCOMING
  POST .../friend/accept    {"from", "to"}  "to" accepts the invite of "from": both hear
                            FRIEND_ENTRY_ADDED
  POST .../friend/reject    {"from", "to"}  "to" rejects it: both hear FRIEND_INVITE_ENTRY_REMOVED
  POST .../friend/remove    {"from", "to"}  the friendship ends: both hear FRIEND_ENTRY_REMOVED
  POST .../friend/nickname  {"account", "friend", "nickname"}  the account renames its friend
                            (null clears): the account hears FRIEND_ENTRY_UPDATED
  POST .../friend/block     {"account", "target"}  the account hears BLOCK_LIST_ENTRY_ADDED
  POST .../friend/unblock   {"account", "target"}  the account hears BLOCK_LIST_ENTRY_REMOVED
  POST .../friend/push      {"account", "type", "payload"}  any payload value, as it is
"""

from .. import routes as r
from . import messaging, wire

PREFIX = "/friend"
_accounts = {}


def _key(account_id: str) -> str:
    return account_id.lower()


def _state(account_id: str) -> dict:
    return _accounts.get(_key(account_id), {"friends": [], "incoming": [], "outgoing": [], "blockList": []})


def friends_of(account_id: str) -> list:
    """The account ids that are the account's friends (not pending invites), in the state's order;
    the other services read friendships only through this."""
    return [entry["accountId"] for entry in _state(account_id)["friends"]]


@wire.bearer_handler(("account",), owner=("account", "accountId"))
async def get_summary(call: r.Call, token: dict) -> r.Answer:
    state = _state(call.params["accountId"])
    answer = {key: state[key] for key in ("friends", "incoming", "outgoing", "blockList")}
    if state.get("settings") is not None:
        answer["settings"] = state["settings"]
    return r.json_answer(answer)


@wire.bearer_handler(("account",), owner=("account", "accountId"))
async def get_block_list(call: r.Call, token: dict) -> r.Answer:
    return r.json_answer(_state(call.params["accountId"])["blockList"])


def _people(payload: dict, name: str, friend: bool) -> list:
    entries = wire.member(payload, name, list, required=False) or []
    seeded = wire.iso(wire.now())
    people = []
    for entry in entries:
        if not isinstance(entry, dict) or not isinstance(entry.get("accountId"), str):
            raise ValueError(f"each of {name} is an object with an accountId")
        person = {"accountId": entry["accountId"], "created": wire.iso(wire.parse_iso(entry.get("created", seeded), "created"))}
        if friend:
            if entry.get("nickname") is not None:
                person["nickname"] = wire.member(entry, "nickname", str)
            person["favorite"] = bool(entry.get("favorite", False))
        people.append(person)
    return people


async def _control_seed(payload: dict) -> dict:
    account_id = wire.member(payload, "accountId", str)
    blocked = wire.member(payload, "blockList", list, required=False) or []
    if not all(isinstance(entry, str) for entry in blocked):
        raise ValueError("blockList is a list of account ids")
    settings = wire.member(payload, "settings", dict, required=False)
    _accounts[_key(account_id)] = {
        "friends": _people(payload, "friends", True),
        "incoming": _people(payload, "incoming", False),
        "outgoing": _people(payload, "outgoing", False),
        "blockList": [{"accountId": entry} for entry in blocked],
        "settings": settings,
    }
    return {"seeded": account_id}


def _mutable(account_id: str) -> dict:
    return _accounts.setdefault(_key(account_id), {"friends": [], "incoming": [], "outgoing": [], "blockList": [],
                                                   "settings": None})


def _without(entries: list, account_id: str) -> list:
    return [entry for entry in entries if _key(entry["accountId"]) != _key(account_id)]


def _pair(payload: dict) -> tuple:
    return wire.member(payload, "from", str), wire.member(payload, "to", str)


async def _push(account_id: str, message_type: str, payload) -> int:
    return await messaging.push("account", account_id, "friends.v1." + message_type, payload)


async def _control_invite(payload: dict) -> dict:
    sender, target = _pair(payload)
    created = wire.iso(wire.now())
    _mutable(sender)["outgoing"] = _without(_mutable(sender)["outgoing"], target) + [{"accountId": target, "created": created}]
    _mutable(target)["incoming"] = _without(_mutable(target)["incoming"], sender) + [{"accountId": sender, "created": created}]
    sent = await _push(sender, "FRIEND_INVITE_ENTRY_ADDED", {"accountId": target, "created": created, "direction": "OUTGOING"})
    sent += await _push(target, "FRIEND_INVITE_ENTRY_ADDED", {"accountId": sender, "created": created, "direction": "INCOMING"})
    return {"sent": sent}


def _drop_invites(sender: str, target: str) -> None:
    _mutable(sender)["outgoing"] = _without(_mutable(sender)["outgoing"], target)
    _mutable(target)["incoming"] = _without(_mutable(target)["incoming"], sender)


async def _control_accept(payload: dict) -> dict:
    sender, target = _pair(payload)
    _drop_invites(sender, target)
    created = wire.iso(wire.now())
    sent = 0
    for account, other in ((sender, target), (target, sender)):
        state = _mutable(account)
        state["friends"] = _without(state["friends"], other) + [{"accountId": other, "created": created, "favorite": False}]
        sent += await _push(account, "FRIEND_ENTRY_ADDED", {"accountId": other, "created": created, "favorite": False})
    return {"sent": sent}


async def _control_reject(payload: dict) -> dict:
    sender, target = _pair(payload)
    _drop_invites(sender, target)
    sent = await _push(sender, "FRIEND_INVITE_ENTRY_REMOVED", {"accountId": target, "direction": "OUTGOING"})
    sent += await _push(target, "FRIEND_INVITE_ENTRY_REMOVED", {"accountId": sender, "direction": "INCOMING"})
    return {"sent": sent}


async def _control_remove(payload: dict) -> dict:
    sender, target = _pair(payload)
    sent = 0
    for account, other in ((sender, target), (target, sender)):
        _mutable(account)["friends"] = _without(_mutable(account)["friends"], other)
        sent += await _push(account, "FRIEND_ENTRY_REMOVED", {"accountId": other})
    return {"sent": sent}


async def _control_nickname(payload: dict) -> dict:
    account, friend = wire.member(payload, "account", str), wire.member(payload, "friend", str)
    nickname = payload.get("nickname")
    if nickname is not None and not isinstance(nickname, str):
        raise ValueError("nickname is a text or null")
    entry = next((e for e in _mutable(account)["friends"] if _key(e["accountId"]) == _key(friend)), None)
    if entry is None:
        raise ValueError("the account has no such friend")
    entry.pop("nickname", None)
    if nickname is not None:
        entry["nickname"] = nickname
    return {"sent": await _push(account, "FRIEND_ENTRY_UPDATED", dict(entry, nickname=nickname))}


async def _control_block(payload: dict) -> dict:
    account, target = wire.member(payload, "account", str), wire.member(payload, "target", str)
    state = _mutable(account)
    state["blockList"] = _without(state["blockList"], target) + [{"accountId": target}]
    return {"sent": await _push(account, "BLOCK_LIST_ENTRY_ADDED", {"accountId": target})}


async def _control_unblock(payload: dict) -> dict:
    account, target = wire.member(payload, "account", str), wire.member(payload, "target", str)
    state = _mutable(account)
    state["blockList"] = _without(state["blockList"], target)
    return {"sent": await _push(account, "BLOCK_LIST_ENTRY_REMOVED", {"accountId": target})}


async def _control_push(payload: dict) -> dict:
    account, message_type = wire.member(payload, "account", str), wire.member(payload, "type", str)
    return {"sent": await messaging.push("account", account, message_type, payload.get("payload"))}


async def _control_reset(payload: dict) -> dict:
    _accounts.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v1/{accountId}", get_summary)
    table.add("GET", PREFIX + "/v1/{accountId}/blocklist", get_block_list)
    table.add_control("POST", "friend/seed", _control_seed)
    table.add_control("POST", "friend/reset", _control_reset)
    for name, control in (("invite", _control_invite), ("accept", _control_accept), ("reject", _control_reject),
                          ("remove", _control_remove), ("nickname", _control_nickname), ("block", _control_block),
                          ("unblock", _control_unblock), ("push", _control_push)):
        table.add_control("POST", "friend/" + name, control)
