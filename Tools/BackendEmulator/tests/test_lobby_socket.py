"""The lobby WebSocket, driven by aiohttp's WebSocket client over TLS."""

import asyncio
import base64
import json
import unittest

import aiohttp

from backend_emulator import stomp
from backend_emulator.control import ControlError
from tests import support
from tests.support import LOOPBACK, EmulatorTestCase


class LobbySocketCase(EmulatorTestCase, unittest.IsolatedAsyncioTestCase):
    """The fixture of the socket tests: clients of the lobby socket over TLS."""

    async def asyncSetUp(self):
        self.session = aiohttp.ClientSession()
        self.emulator.service("lobby/reset")
        self.emulator.service("lobby/socket/reset")
        # The players of the scenarios are product users the authentication service knows.
        for user in ("u1", "u2", "u3", "u4"):
            self.emulator.service("qnvauth/map", {"provider": "openid", "id": "lobby-" + user, "user": user})

    async def asyncTearDown(self):
        await self.session.close()

    async def open(self, user=None, deployment="d1", token_deployment=None):
        headers = {}
        if user is not None:
            headers["Authorization"] = "Bearer " + self.emulator.mint_token("user", user=user, deployment=token_deployment or deployment)
        url = f"wss://{LOOPBACK}:{self.emulator.port}/lobby/v1/{deployment}/ws"
        return await self.session.ws_connect(url, protocols=("wss",), headers=headers, ssl=self.emulator.ssl_context())

    async def ask(self, ws, name, request_id, payload):
        await ws.send_str(json.dumps({"name": name, "requestId": request_id, "payload": payload}))
        return json.loads((await asyncio.wait_for(ws.receive(), 5.0)).data)

    async def receive(self, ws):
        return json.loads((await asyncio.wait_for(ws.receive(), 5.0)).data)

    async def lobby_of_two(self, options=None):
        owner, member = await self.open("u1"), await self.open("u2")
        created = await self.ask(owner, "create", "c1", {"options": options or {"maxPlayers": 2}})
        lobby, lock = created["payload"]["publicData"]["id"], created["payload"]["privateData"]["lock"]
        await self.ask(member, "join", "j1", {"lobbyId": lobby})
        self.assertEqual((await self.receive(owner))["name"], "memberjoined")
        return owner, member, lobby, lock

    def state(self, lobby):
        return self.emulator.service("lobby/socket/lobby", {"deployment": "d1", "lobbyId": lobby})

    def code(self, answer):
        return answer["payload"]["errorCode"].rsplit(".", 1)[-1] if answer["name"] == "error" else answer["name"]


class LobbySocketTest(LobbySocketCase):
    async def test_the_upgrade_needs_a_product_user_token_and_chooses_wss(self):
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.open()
        self.assertEqual(refused.exception.status, 401)
        ws = await self.open("u1")
        self.assertEqual(ws.protocol, "wss")
        await ws.close()
        log = self.emulator.service("lobby/socket/connections", method="GET")["connections"]
        headers = dict((k.lower(), v) for k, v in log[-1]["upgrade_headers"])
        self.assertEqual(headers["authorization"], "Bearer <u1>")
        self.assertEqual(log[-1]["path"], "/lobby/v1/d1/ws")

    async def test_members_join_and_an_answered_id_is_applied_once(self):
        owner, member = await self.open("u1"), await self.open("u2")
        created = await self.ask(owner, "create", "r1", {"options": {"maxPublicPlayers": 3}})
        self.assertEqual((created["name"], created["requestId"]), ("lobbyinfo", "r1"))
        lobby = created["payload"]["publicData"]["id"]
        self.assertIn("lock", created["payload"]["privateData"])
        joined = await self.ask(member, "join", "r2", {"lobbyId": lobby})
        self.assertEqual(joined["payload"]["publicData"]["publicPlayers"], ["u1", "u2"])
        self.assertNotIn("lock", joined["payload"]["privateData"])
        pushed = json.loads((await asyncio.wait_for(owner.receive(), 5.0)).data)
        self.assertEqual(pushed, {"name": "memberjoined", "payload": {"lobbyId": lobby, "puid": "u2"}})
        self.assertEqual(await self.ask(member, "join", "r2", {"lobbyId": lobby}), joined)
        again = await self.ask(member, "read", "r3", {"lobbyId": lobby})
        self.assertEqual(again["payload"]["publicData"]["totalPlayers"], 2)
        stale = await self.ask(owner, "heartbeat", "r4", {"lobbyId": lobby, "lock": "stale"})
        self.assertEqual(stale["payload"]["errorCode"], "errors.com.zelkgames.lobbies.invalid_lock")
        missing = await self.ask(owner, "heartbeat", "r5", {"lobbyId": "nope"})
        self.assertEqual(missing["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_not_found")
        await owner.close()
        await member.close()

    async def test_controls_withhold_fail_and_close(self):
        ws = await self.open("u1")
        self.emulator.service("lobby/socket/error", {"user": "u1", "name": "create", "count": 1,
                                                     "errorCode": "errors.com.zelkgames.lobbies.session_ask_timeout"})
        failed = await self.ask(ws, "create", "r1", {"options": {}})
        self.assertEqual(failed["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_ask_timeout")
        self.emulator.service("lobby/socket/withhold", {"user": "u1", "name": "create"})
        await ws.send_str(json.dumps({"name": "create", "requestId": "r2", "payload": {"options": {}}}))
        # The next answer is the next request's: the create's was withheld.
        self.assertEqual((await self.ask(ws, "heartbeat", "r3", {"lobbyId": "nope"}))["requestId"], "r3")
        # The withheld create was applied: asked again, it is answered as it was.
        answered = await self.ask(ws, "create", "r2", {"options": {}})
        self.assertEqual(answered["name"], "lobbyinfo")
        self.assertEqual(self.emulator.service("lobby/socket/close", {"user": "u1", "code": 4000, "reason": "bye"}), {"closed": 1})
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual((closing.type, closing.data, closing.extra), (aiohttp.WSMsgType.CLOSE, 4000, "bye"))

    async def test_a_cut_before_leaves_the_request_unapplied_and_one_after_applies_it_unanswered(self):
        lobbies = lambda: self.emulator.service("lobby/socket/lobbies", {"deployment": "d1"})["lobbies"]
        ws = await self.open("u1")
        self.emulator.service("lobby/socket/cut", {"user": "u1", "name": "create", "when": "before", "code": 4001, "reason": "early"})
        await ws.send_str(json.dumps({"name": "create", "requestId": "r1", "payload": {"options": {}}}))
        closing = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertEqual((closing.type, closing.data, closing.extra), (aiohttp.WSMsgType.CLOSE, 4001, "early"))
        self.assertEqual(lobbies(), [])
        ws = await self.open("u1")
        self.emulator.service("lobby/socket/cut", {"user": "u1", "name": "create", "when": "after", "abort": True})
        await ws.send_str(json.dumps({"name": "create", "requestId": "r1", "payload": {"options": {}}}))
        dropped = await asyncio.wait_for(ws.receive(), 5.0)
        self.assertIn(dropped.type, (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR))
        made = lobbies()
        self.assertEqual(len(made), 1)
        # The id asked again on a new connection: the answer the cut kept, nothing applied twice.
        ws = await self.open("u1")
        again = await self.ask(ws, "create", "r1", {"options": {}})
        self.assertEqual(again["payload"]["publicData"]["id"], made[0])
        self.assertEqual(lobbies(), made)
        await ws.close()
        log = self.emulator.service("lobby/socket/connections", method="GET")["connections"]
        self.assertEqual([c.get("aborted", False) for c in log], [False, True, False])
        with self.assertRaises(ControlError):
            self.emulator.service("lobby/socket/cut", {"user": "u1", "name": "create", "when": "during"})

    async def test_a_delayed_answer_comes_after_later_ones(self):
        ws = await self.open("u1")
        self.emulator.service("lobby/socket/delay", {"user": "u1", "name": "create", "seconds": 0.3})
        # Sent together, before any control call: the heartbeat's answer beats the delay by the
        # time the emulator takes between two frames it read at once, not by a control's round trip.
        await ws.send_str(json.dumps({"name": "create", "requestId": "r1", "payload": {"options": {}}}))
        await ws.send_str(json.dumps({"name": "heartbeat", "requestId": "r2", "payload": {"lobbyId": "nope"}}))
        self.assertEqual((await self.receive(ws))["requestId"], "r2")
        self.assertEqual(len(self.emulator.service("lobby/socket/lobbies", {"deployment": "d1"})["lobbies"]), 1)
        late = await self.receive(ws)
        self.assertEqual((late["name"], late["requestId"]), ("lobbyinfo", "r1"))
        await ws.close()
        with self.assertRaises(ControlError):
            self.emulator.service("lobby/socket/delay", {"user": "u1", "name": "create", "seconds": 31})

    async def test_answers_and_pushes_go_in_fragments(self):
        ws = await self.open("u1")
        self.emulator.service("lobby/socket/fragment", {"user": "u1", "name": "create", "fragments": [5, 40]})
        await ws.send_str(json.dumps({"name": "create", "requestId": "r1", "payload": {"options": {}}}))
        # The client joins the frames into one message; the log keeps the whole text.
        created = json.loads((await asyncio.wait_for(ws.receive(), 5.0)).data)
        self.assertEqual((created["name"], created["requestId"]), ("lobbyinfo", "r1"))
        lobby = created["payload"]["publicData"]["id"]
        pushed = self.emulator.service("lobby/socket/push", {"user": "u1", "name": "lobbydatachange", "fragments": [1],
                                                             "payload": {"lobbyId": lobby, "attributes": {"K_s": "\u00e9"}}})
        self.assertEqual(pushed, {"sent": 1})
        change = json.loads((await asyncio.wait_for(ws.receive(), 5.0)).data)
        self.assertEqual(change, {"name": "lobbydatachange", "payload": {"lobbyId": lobby, "attributes": {"K_s": "\u00e9"}}})
        log = self.emulator.service("lobby/socket/connections", method="GET")["connections"][0]["frames"]
        self.assertEqual(json.loads(log[-1]["text"]), change)
        await ws.close()
        with self.assertRaises(ControlError):
            self.emulator.service("lobby/socket/fragment", {"user": "u1", "name": "create", "fragments": []})

    async def test_a_forgotten_lobby_is_recovered_by_its_owner_with_its_lock(self):
        ws = await self.open("u1")
        created = await self.ask(ws, "create", "r1", {"options": {}})
        lobby, lock = created["payload"]["publicData"]["id"], created["payload"]["privateData"]["lock"]
        recover = {"lock": lock, "lobbyId": lobby, "options": {"maxPlayers": 5, "bucket": "b"},
                   "lobbyData": {"MODE_s": "x"}, "memberData": {"memberData": {"u1": {"data": {}}, "u2": {"data": {"K_l": 1}}}}}
        exists = await self.ask(ws, "recover", "r2", recover)
        self.assertEqual(exists["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_exists")
        self.assertEqual(self.emulator.service("lobby/socket/forget", {"deployment": "d1", "lobbyId": lobby}), {"forgotten": True})
        missing = await self.ask(ws, "heartbeat", "r3", {"lobbyId": lobby, "lock": lock})
        self.assertEqual(missing["payload"]["errorCode"], "errors.com.zelkgames.lobbies.session_not_found")
        recovered = await self.ask(ws, "recover", "r4", recover)
        self.assertEqual(recovered["name"], "lobbyinfo")
        self.assertEqual(recovered["payload"]["privateData"]["lock"], lock)
        self.assertEqual(recovered["payload"]["publicData"]["publicPlayers"], ["u1", "u2"])
        self.assertEqual(recovered["payload"]["publicData"]["settings"]["maxPublicPlayers"], 5)
        self.assertEqual((await self.ask(ws, "heartbeat", "r5", {"lobbyId": lobby, "lock": lock}))["name"], "success")
        await ws.close()


if __name__ == "__main__":
    unittest.main()


class LobbyRulesTest(LobbySocketCase):
    """The service's rules for owners, members, kicks, promotions and bounds."""

    async def test_a_token_of_another_deployment_is_refused_at_the_upgrade(self):
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.open("u1", token_deployment="d2")
        self.assertEqual(refused.exception.status, 403)
        log = self.emulator.service("lobby/socket/connections", method="GET")["connections"]
        self.assertEqual(log[-1]["closed"], {"refused": 403})

    async def test_an_invite_only_lobby_takes_only_the_invited(self):
        invite_only = {"maxPlayers": 3, "shouldAdvertise": False, "allowJoinViaPresence": False, "allowReadById": False}
        owner, uninvited, invited = await self.open("u1"), await self.open("u2"), await self.open("u3")
        lobby = (await self.ask(owner, "create", "c1", {"options": invite_only}))["payload"]["publicData"]["id"]
        self.assertEqual(self.code(await self.ask(uninvited, "join", "j1", {"lobbyId": lobby})), "operation_not_allowed")
        self.assertEqual(self.state(lobby)["members"], ["u1"])
        self.assertEqual(self.code(await self.ask(owner, "createinvite", "i1", {"lobbyId": lobby, "puid": "u3"})), "success")
        self.assertEqual(self.code(await self.ask(invited, "join", "j2", {"lobbyId": lobby})), "lobbyinfo")
        self.assertEqual(self.state(lobby)["members"], ["u1", "u3"])
        self.assertEqual((await self.receive(owner))["name"], "memberjoined")
        # Joinable through presence: the join by id is taken from anyone.
        presence = dict(invite_only, allowJoinViaPresence=True)
        second = (await self.ask(owner, "create", "c2", {"options": presence}))["payload"]["publicData"]["id"]
        self.assertEqual(self.code(await self.ask(uninvited, "join", "j3", {"lobbyId": second})), "lobbyinfo")
        for ws in (owner, uninvited, invited):
            await ws.close()

    async def test_a_create_never_replaces_a_stored_lobby(self):
        owner, other = await self.open("u1"), await self.open("u2")
        created = await self.ask(owner, "create", "c1", {"lobbyId": "fixed-id", "options": {}})
        self.assertEqual(created["payload"]["publicData"]["id"], "fixed-id")
        for ws, request_id in ((other, "c2"), (owner, "c3")):
            taken = await self.ask(ws, "create", request_id, {"lobbyId": "fixed-id", "options": {}})
            self.assertEqual((taken["payload"]["statusCode"], self.code(taken)), (409, "session_exists"))
        self.assertEqual((self.state("fixed-id")["owner"], self.state("fixed-id")["members"]), ("u1", ["u1"]))
        for ws in (owner, other):
            await ws.close()

    async def test_strangers_unknown_names_and_targets_are_refused(self):
        owner, member, lobby, lock = await self.lobby_of_two({"maxPlayers": 3})
        stranger = await self.open("u3")
        # (socket, name, payload, answer)
        cases = [(stranger, "read", {"lobbyId": lobby}, "operation_not_allowed"),
                 (stranger, "heartbeat", {"lobbyId": lobby}, "operation_not_allowed"),
                 (stranger, "memberdata", {"lobbyId": lobby, "data": {}}, "operation_not_allowed"),
                 (stranger, "leave", {"lobbyId": lobby}, "operation_not_allowed"),
                 (member, "heartbeat", {"lobbyId": lobby}, "success"),
                 (member, "heartbeet", {"lobbyId": lobby}, "bad_request"),
                 (owner, "deletelobby", {"lobbyId": lobby, "lock": lock}, "bad_request"),
                 (owner, "kick", {"lobbyId": lobby, "lock": lock, "puid": "u3"}, "player_id_invalid")]
        for number, (ws, name, payload, expected) in enumerate(cases):
            with self.subTest(name=name, expected=expected):
                self.assertEqual(self.code(await self.ask(ws, name, f"x{number}", payload)), expected)
        self.assertEqual(self.state(lobby)["members"], ["u1", "u2"])
        for ws in (owner, member, stranger):
            await ws.close()


    async def test_only_the_owner_with_the_lock_changes_the_lobby(self):
        owner, member, lobby, lock = await self.lobby_of_two()
        cases = [
            (member, "lobbydata", {"lock": "", "lobbyId": lobby, "lobbyData": {}}, "not_allowed_to_modify_players"),
            (member, "settings", {"lock": "", "lobbyId": lobby, "options": {}}, "not_allowed_to_modify_players"),
            (member, "kick", {"lock": "", "lobbyId": lobby, "puid": "u1"}, "not_allowed_to_modify_players"),
            (member, "delete", {"lock": "", "lobbyId": lobby}, "not_allowed_to_modify_players"),
            (owner, "lobbydata", {"lock": "stale", "lobbyId": lobby, "lobbyData": {}}, "invalid_lock"),
            (owner, "modifymember", {"lock": lock, "lobbyId": lobby, "puid": "u2", "muted": True}, "voice_not_enabled"),
            (owner, "lobbydata", {"lock": lock, "lobbyId": lobby, "lobbyData": {f"K{i}_l": i for i in range(65)}}, "invalid_memberdata"),
            (owner, "lobbydata", {"lock": lock, "lobbyId": lobby, "lobbyData": {"K" * 65 + "_l": 1}}, "invalid_memberdata"),
            (member, "memberdata", {"lobbyId": lobby, "data": {"T_s": "x" * 1001}}, "invalid_memberdata"),
        ]
        for number, (ws, name, payload, expected) in enumerate(cases):
            with self.subTest(name=name, expected=expected):
                self.assertEqual(self.code(await self.ask(ws, name, f"x{number}", payload)), expected)
        self.assertEqual(self.code(await self.ask(owner, "lobbydata", "ok", {"lock": lock, "lobbyId": lobby, "lobbyData": {"MODE_s": "r"}})),
                         "success")
        self.assertEqual(await self.receive(member), {"name": "lobbydatachange", "payload": {"lobbyId": lobby, "attributes": {"MODE_s": "r"}}})
        self.assertEqual(self.state(lobby)["attributes"], {"MODE_s": "r"})
        third = await self.open("u3")
        self.assertEqual(self.code(await self.ask(third, "join", "full", {"lobbyId": lobby})), "too_many_players")
        for ws in (owner, member, third):
            await ws.close()

    async def test_a_kick_keeps_the_kicked_out_of_an_invite_only_lobby(self):
        owner, member, lobby, lock = await self.lobby_of_two({"maxPlayers": 2, "rejoinAfterKick": "invite_only"})
        await owner.send_str(json.dumps({"name": "kick", "requestId": "k1", "payload": {"lock": lock, "lobbyId": lobby, "puid": "u2"}}))
        left = {"name": "memberleft", "payload": {"lobbyId": lobby, "puid": "u2", "reason": "kicked"}}
        self.assertEqual(await self.receive(member), left)
        # Both hear it, the owner before its answer.
        self.assertEqual(await self.receive(owner), left)
        self.assertEqual(self.code(await self.receive(owner)), "success")
        self.assertEqual(self.state(lobby)["members"], ["u1"])
        self.assertEqual(self.code(await self.ask(member, "join", "j2", {"lobbyId": lobby})), "not_allowed_to_modify_players")
        await owner.close()
        await member.close()

    async def test_a_promotion_is_proposed_then_accepted(self):
        owner, member, lobby, lock = await self.lobby_of_two()
        self.assertEqual(self.code(await self.ask(owner, "promotetoowner", "p1", {"lock": lock, "lobbyId": lobby, "puid": "u2"})), "success")
        proposed = await self.receive(member)
        self.assertEqual(proposed["name"], "proposeownership")
        fresh = proposed["payload"]["newLock"]
        self.assertNotEqual(fresh, lock)
        self.assertEqual(self.state(lobby)["owner"], "u1", "the owner stays until the target accepts")
        self.assertEqual(self.code(await self.ask(member, "acceptownership", "a1", {"lock": fresh, "lobbyId": lobby})), "success")
        self.assertEqual(await self.receive(owner), {"name": "ownershipchange", "payload": {"lobbyId": lobby, "owner": "u2"}})
        self.assertEqual((self.state(lobby)["owner"], self.state(lobby)["lockHolder"]), ("u2", "u2"))
        # The old owner's lock went stale; without it, it is a member like any other.
        self.assertEqual(self.code(await self.ask(owner, "lobbydata", "l1", {"lock": lock, "lobbyId": lobby, "lobbyData": {}})),
                         "invalid_lock")
        self.assertEqual(self.code(await self.ask(owner, "lobbydata", "l2", {"lock": fresh, "lobbyId": lobby, "lobbyData": {}})),
                         "not_allowed_to_modify_players")
        self.assertEqual(self.code(await self.ask(member, "delete", "d1", {"lock": fresh, "lobbyId": lobby})), "success")
        self.assertEqual(await self.receive(owner), {"name": "memberleft", "payload": {"lobbyId": lobby, "puid": "u2", "reason": "lobbyclosed"}})
        self.assertEqual(self.state(lobby), {"lobby": None})
        await owner.close()
        await member.close()


def _claims(token):
    payload = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))


class LobbyVoiceRoomTest(LobbySocketCase):
    """The voice room a lobby with "allowConferenceRoom" hands each member."""

    def room_of(self, answer):
        self.assertEqual(answer["name"], "lobbyinfo", answer)
        return answer["payload"].get("room")

    def token_of(self, room, user):
        return next(p for p in room["participants"] if p["puid"] == user).get("token")

    async def test_each_answer_carries_the_receivers_own_fresh_token(self):
        owner, member = await self.open("u1"), await self.open("u2")
        self.emulator.service("lobby/room", {"lifetime": 600})
        created = self.room_of(await self.ask(owner, "create", "c1", {"options": {"maxPlayers": 2, "allowConferenceRoom": True}}))
        lobby = created["roomId"][len("room-"):]
        self.assertEqual(created["clientBaseUrl"], f"wss://127.0.0.1:{self.emulator.port}/media/{created['roomId']}")
        claims = _claims(self.token_of(created, "u1"))
        self.assertEqual((claims["sub"], claims["roomId"], claims["exp"] - claims["iat"]), ("u1", created["roomId"], 600))
        joined = self.room_of(await self.ask(member, "join", "j1", {"lobbyId": lobby}))
        self.assertEqual([p["puid"] for p in joined["participants"]], ["u1", "u2"])
        self.assertIsNone(self.token_of(joined, "u1"), "another member's token is never handed out")
        self.assertEqual(_claims(self.token_of(joined, "u2"))["sub"], "u2")
        self.assertEqual((await self.receive(owner))["name"], "memberjoined")
        read = self.room_of(await self.ask(owner, "read", "r1", {"lobbyId": lobby}))
        self.assertNotEqual(self.token_of(read, "u1"), self.token_of(created, "u1"))
        for ws in (owner, member):
            await ws.close()

    async def test_the_rooms_url_and_token_join_its_conference(self):
        self.emulator.service("media/reset")
        self.addCleanup(self.emulator.service, "media/reset")
        # The first join would start the media plane, whose import alone outlasts the join's wait
        # on a loaded machine: it is started first, with a bound of its own.
        self.emulator.service("media/plane", timeout=120.0)
        owner, member, lobby, _ = await self.lobby_of_two({"maxPlayers": 2, "allowConferenceRoom": True})
        room = self.room_of(await self.ask(owner, "read", "r1", {"lobbyId": lobby}))
        own = self.token_of(room, "u1")
        for name, user, status in (("the receiver's own token", "u1", 0), ("in another's name", "u2", 3)):
            with self.subTest(name):
                media = await self.session.ws_connect(room["clientBaseUrl"], protocols=("wss",), ssl=self.emulator.ssl_context())
                self.assertEqual(media.protocol, "wss")
                await media.send_str(json.dumps(support.media_join(own, user)))
                answer = json.loads((await asyncio.wait_for(media.receive(), 5.0)).data)
                self.assertEqual((answer["type"], answer["status"]), ("join_res", status))
                await media.close()
        for ws in (owner, member):
            await ws.close()

    async def test_controls_take_the_token_away_or_spoil_its_times(self):
        owner = await self.open("u1")
        created = self.room_of(await self.ask(owner, "create", "c1", {"options": {"allowConferenceRoom": True}}))
        lobby = created["roomId"][len("room-"):]
        self.emulator.service("lobby/room", {"withoutToken": 1, "badTimes": 1})
        self.assertIsNone(self.token_of(self.room_of(await self.ask(owner, "read", "r1", {"lobbyId": lobby})), "u1"))
        spoiled = _claims(self.token_of(self.room_of(await self.ask(owner, "read", "r2", {"lobbyId": lobby})), "u1"))
        self.assertEqual(spoiled["exp"], spoiled["iat"])
        healthy = _claims(self.token_of(self.room_of(await self.ask(owner, "read", "r3", {"lobbyId": lobby})), "u1"))
        self.assertEqual(healthy["exp"] - healthy["iat"], 3600)
        plain = await self.ask(owner, "create", "c2", {"options": {}})
        self.assertNotIn("room", plain["payload"])
        with self.assertRaises(ControlError):
            self.emulator.service("lobby/room", {"lifetime": -1})
        await owner.close()

    async def test_modifymember_sets_hard_muted(self):
        owner, member, lobby, lock = await self.lobby_of_two({"maxPlayers": 2, "allowConferenceRoom": True})
        for number, (muted, expected) in enumerate(((True, "success"), ("yes", "bad_request"), (False, "success"))):
            answer = await self.ask(owner, "modifymember", f"m{number}", {"lock": lock, "lobbyId": lobby, "puid": "u2", "muted": muted})
            self.assertEqual(self.code(answer), expected)
            if expected == "success":
                room = self.room_of(await self.ask(member, "read", f"r{number}", {"lobbyId": lobby}))
                self.assertEqual(room["participants"][1]["hardMuted"], muted)
        for ws in (owner, member):
            await ws.close()


class LobbyInviteTest(LobbySocketCase):
    """Invites over the socket: stored from the inviting member, pushed to the target as a trusted
    "lobbyinvite" message, and deleted only by their own recipient."""

    async def subscribe(self, user):
        ws = await self.session.ws_connect(f"wss://{LOOPBACK}:{self.emulator.port}/messaging/v1/user/stomp", protocols=("v12.stomp",),
                                           ssl=self.emulator.ssl_context(),
                                           headers={"Authorization": "Bearer " + self.emulator.mint_token("user", user=user, deployment="d1")})
        await ws.send_str("CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n\0")
        await asyncio.wait_for(ws.receive(), 5.0)
        await ws.send_str(f"SUBSCRIBE\nid:1\ndestination:/d1/account/{user}\nreceipt:r1\n\n\0")
        await asyncio.wait_for(ws.receive(), 5.0)
        return ws

    def invites_of(self, user):
        token = self.emulator.mint_token("user", user=user, deployment="d1")
        status, _, answer = support.request("GET", f"/v1/d1/lobbies/invites/{user}", headers={"Authorization": "Bearer " + token})
        return status, json.loads(answer)

    async def test_an_invite_is_stored_pushed_trusted_and_deleted_by_its_recipient(self):
        owner, member, lobby, lock = await self.lobby_of_two({"maxPlayers": 3})
        guest = await self.open("u3")
        stomp_guest = await self.subscribe("u3")
        self.assertEqual(self.code(await self.ask(member, "createinvite", "i1", {"lobbyId": lobby, "puid": "u3"})), "success")
        frame = stomp.decode((await asyncio.wait_for(stomp_guest.receive(), 5.0)).data.encode("utf-8"))
        self.assertEqual(frame.header("x-zelk-source"), "trusted")
        message = json.loads(frame.body)
        self.assertEqual((message["type"], message["from"], message["to"]), ("lobbyinvite", "u2", "u3"))
        status, listed = self.invites_of("u3")
        self.assertEqual(status, 200)
        self.assertEqual([(i["sessionId"], i["fromAccountId"], i["inviteId"]) for i in listed["invites"]],
                         [(lobby, "u2", message["payload"]["inviteId"])])

        # Another user's invites are not the caller's to delete; the recipient's own go once.
        self.assertEqual(self.code(await self.ask(owner, "deleteinvite", "d1", {"lobbyId": lobby, "puid": "u3"})),
                         "not_allowed_to_modify_players")
        self.assertEqual(self.code(await self.ask(guest, "deleteinvite", "d2", {"lobbyId": lobby, "puid": "u3"})), "success")
        self.assertEqual(self.invites_of("u3")[1], {"invites": []})
        self.assertEqual(self.code(await self.ask(guest, "deleteinvite", "d3", {"lobbyId": lobby, "puid": "u3"})), "invite_not_found")
        for ws in (owner, member, guest, stomp_guest):
            await ws.close()

    async def test_invite_refusals(self):
        owner, member, lobby, lock = await self.lobby_of_two({"maxPlayers": 3})
        closed = (await self.ask(owner, "create", "c2", {"options": {"allowInvites": False}}))["payload"]["publicData"]["id"]
        outsider = await self.open("u4")
        # (case, socket, payload, answer)
        cases = [("a member as target", owner, {"lobbyId": lobby, "puid": "u2"}, "invite_failed"),
                 ("a lobby without invites", owner, {"lobbyId": closed, "puid": "u3"}, "invite_failed"),
                 ("a stale lock", owner, {"lobbyId": lobby, "lock": "stale", "puid": "u3"}, "invalid_lock"),
                 ("not a member", outsider, {"lobbyId": lobby, "puid": "u3"}, "operation_not_allowed"),
                 ("no target", owner, {"lobbyId": lobby}, "bad_request"),
                 ("no product user", owner, {"lobbyId": lobby, "puid": "u9"}, "player_id_invalid")]
        for number, (name, ws, payload, expected) in enumerate(cases):
            with self.subTest(name):
                self.assertEqual(self.code(await self.ask(ws, "createinvite", f"x{number}", payload)), expected)
        self.assertEqual(self.invites_of("u3")[1], {"invites": []})
        for ws in (owner, member, outsider):
            await ws.close()
