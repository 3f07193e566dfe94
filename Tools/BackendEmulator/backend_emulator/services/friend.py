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
"""

from .. import routes as r
from . import wire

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


async def _control_reset(payload: dict) -> dict:
    _accounts.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v1/{accountId}", get_summary)
    table.add("GET", PREFIX + "/v1/{accountId}/blocklist", get_block_list)
    table.add_control("POST", "friend/seed", _control_seed)
    table.add_control("POST", "friend/reset", _control_reset)
