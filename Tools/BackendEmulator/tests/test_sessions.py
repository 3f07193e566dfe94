"""The session service: its tokens, the session model it takes, locks, players, joins, invites
(with the trusted message they push) and the filter shared with the lobby service."""

import asyncio
import json
import unittest
from urllib.parse import quote

import aiohttp

from backend_emulator import stomp
from tests import support
from tests.support import LOOPBACK, EmulatorTestCase

DEPLOYMENT = "sess-dep"
BASE = f"/sessions/v1/{DEPLOYMENT}"
ERR = "errors.com.zelkgames.sessiontracker."


def model(session_id="", max_players=4, advertise=True, presence=True, invites=True, in_progress=False, **extra):
    value = {"deployment": DEPLOYMENT, "id": session_id, "bucket": "mode:1",
             "settings": {"maxPublicPlayers": max_players, "allowInvites": invites, "shouldAdvertise": advertise,
                          "allowReadById": advertise or presence, "allowJoinViaPresence": presence,
                          "allowJoinInProgress": in_progress, "allowConferenceRoom": False, "checkSanctions": False,
                          "allowMigration": False, "rejoinAfterKick": ""},
             "totalPlayers": 0, "openPublicPlayers": max_players, "publicPlayers": [], "started": False,
             "attributes": {"level_l": 3, "map_s": "north"}}
    value.update(extra)
    return value


class SessionsCase(EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("sessions/reset")
        # Product users the authentication service knows, as the invite route asks.
        self.owner, self.guest = (self.emulator.service("qnvauth/map", {"provider": "openid", "id": name})["user"]
                                  for name in ("sessions-owner", "sessions-guest"))
        self.tokens = {user: self.emulator.mint_token("user", user=user, deployment=DEPLOYMENT)
                       for user in (self.owner, self.guest)}

    def call(self, method, path, body=None, user=None, token=None, lock=None, query=""):
        headers = {"Authorization": f"Bearer {token or self.tokens[user or self.owner]}"}
        if lock is not None:
            headers["x-zelk-locks"] = lock
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        if data is not None:
            headers["Content-Type"] = "application/json"
        status, _, answer = support.request(method, path + query, body=data, headers=headers)
        return status, json.loads(answer) if answer else None

    def create(self, **kwargs):
        status, document = self.call("POST", f"{BASE}/sessions", model(**kwargs))
        self.assertEqual(status, 200, document)
        return document["publicData"]["id"], document["privateData"]["lock"]


class Documents(SessionsCase):
    def test_create_keeps_the_id_draws_a_lock_and_names_the_owner(self):
        status, document = self.call("POST", f"{BASE}/sessions", model("room/1?x"))
        self.assertEqual(status, 200, document)
        self.assertEqual((document["publicData"]["id"], document["publicData"]["owner"]), ("room/1?x", self.owner))
        lock = document["privateData"]["lock"]
        self.assertTrue(lock)
        self.assertEqual(self.call("POST", f"{BASE}/sessions", model("room/1?x"))[1]["errorCode"], ERR + "session_exists")
        # The id is one segment of the route, escaped.
        status, read = self.call("GET", f"{BASE}/sessions/{quote('room/1?x', safe='')}", user=self.guest)
        self.assertEqual((status, read["publicData"]["id"]), (200, "room/1?x"))
        self.assertNotIn("privateData", read)
        self.assertNotEqual(self.create()[0], "")

    def test_tokens_and_bodies_are_checked(self):
        client = self.emulator.mint_token("client", client="server-client", deployment=DEPLOYMENT)
        account = self.emulator.mint_token("account", account="acc")
        broken = model()
        del broken["settings"]["allowMigration"]
        cases = [("a made-up token", model(), "made-up", 401), ("an account's token", model(), account, 401),
                 ("the client's token", model(), client, 200), ("not JSON", b"{", None, 400),
                 ("a settings member missing", broken, None, 400), ("a player a number", model(publicPlayers=[1]), None, 400),
                 ("platforms a number", model(settings=dict(model()["settings"], platforms=3)), None, 400)]
        for name, body, token, expected in cases:
            with self.subTest(name):
                status, answer = self.call("POST", f"{BASE}/sessions", body, token=token)
                self.assertEqual(status, expected, answer)
                if expected == 400:
                    self.assertEqual(answer["errorCode"], ERR + "bad_request")

    def test_a_token_of_another_deployment_is_refused_on_every_route(self):
        session_id, lock = self.create()
        elsewhere = self.emulator.mint_token("user", user=self.owner, deployment="other-dep")
        session = f"{BASE}/sessions/{session_id}"
        routes = [("POST", f"{BASE}/sessions", model()), ("GET", session, None), ("PUT", session, model(session_id)),
                  ("POST", session + "/lastupdated", None), ("POST", f"{session}/publicplayers/{self.owner}", None),
                  ("GET", f"{BASE}/invites/{self.owner}", None), ("POST", f"{BASE}/filter", {"criteria": [], "maxResults": 5}),
                  ("GET", f"{BASE}/filter/players/{self.owner}", None), ("DELETE", session, None)]
        for method, route, body in routes:
            with self.subTest(f"{method} {route}"):
                status, answer = self.call(method, route, body, token=elsewhere, lock=lock)
                self.assertEqual((status, answer["errorCode"]), (403, "errors.com.zelkgames.forbidden"))
        self.assertEqual(self.call("GET", session)[0], 200, "nothing was changed")

    def test_owner_routes_take_only_the_lock(self):
        session_id, lock = self.create()
        path = f"{BASE}/sessions/{session_id}"
        routes = [("PUT", path, model(session_id)), ("POST", path + "/lastupdated", None), ("POST", path + "/started", None),
                  ("DELETE", path + "/started", None),
                  ("POST", f"/sessions/v2/{DEPLOYMENT}/sessions/{session_id}/publicplayers", {"addPlayers": True, "players": ["p"]}),
                  ("DELETE", path, None)]
        for method, route, body in routes:
            with self.subTest(f"{method} {route}"):
                for wrong in (None, "", lock + "x"):
                    status, answer = self.call(method, route, body, lock=wrong)
                    self.assertEqual((status, answer["errorCode"]), (409, ERR + "invalid_lock"))
                self.assertIn(self.call(method, route, body, lock=lock)[0], (200, 204))
        self.assertEqual(self.call("GET", path)[1]["errorCode"], ERR + "session_not_found")
        self.assertEqual(self.call("POST", path + "/lastupdated", lock=lock)[0], 404)

    def test_an_upsert_of_an_unknown_id_recreates_it_under_its_lock(self):
        status, document = self.call("PUT", f"{BASE}/sessions/lost", model("lost"), lock="kept-lock")
        self.assertEqual(status, 200, document)
        self.assertEqual(document["privateData"]["lock"], "kept-lock")
        self.assertEqual(self.emulator.service("sessions/get", {"deployment": DEPLOYMENT, "sessionId": "lost"})["owner"], self.owner)
        self.assertEqual(self.call("POST", f"{BASE}/sessions/lost/lastupdated", lock="kept-lock")[0], 204)
        self.assertTrue(self.call("GET", f"{BASE}/sessions/lost")[1]["publicData"]["lastUpdated"])

    def test_players_are_counted_and_limited(self):
        session_id, lock = self.create(max_players=2)
        route = f"/sessions/v2/{DEPLOYMENT}/sessions/{session_id}/publicplayers"
        status, answer = self.call("POST", route, {"addPlayers": True, "players": ["p1", "p2"]}, lock=lock)
        self.assertEqual((status, answer), (200, {"addedPlayers": ["p1", "p2"], "removedPlayers": [], "sanctionedPlayers": []}))
        self.assertEqual(self.call("POST", route, {"addPlayers": True, "players": ["p3"]}, lock=lock)[1]["errorCode"],
                         ERR + "too_many_players")
        self.assertEqual(self.call("POST", route, {"addPlayers": False, "players": ["p1", "p9"]}, lock=lock)[1]["removedPlayers"], ["p1"])
        public = self.call("GET", f"{BASE}/sessions/{session_id}")[1]["publicData"]
        self.assertEqual((public["publicPlayers"], public["totalPlayers"], public["openPublicPlayers"]), (["p2"], 1, 1))


    def test_sanctioned_players_are_listed_not_added_and_cannot_join(self):
        checked = model(max_players=4)
        checked["settings"]["checkSanctions"] = True
        status, document = self.call("POST", f"{BASE}/sessions", checked)
        self.assertEqual(status, 200, document)
        session_id, lock = document["publicData"]["id"], document["privateData"]["lock"]
        unchecked, unchecked_lock = self.create()
        self.assertEqual(self.emulator.service("sessions/sanction", {"players": ["P-BAD", self.guest]})["sanctioned"],
                         sorted(["p-bad", self.guest.lower()]))
        route = f"/sessions/v2/{DEPLOYMENT}/sessions/{session_id}/publicplayers"
        status, answer = self.call("POST", route, {"addPlayers": True, "players": ["p1", "p-bad"]}, lock=lock)
        self.assertEqual((status, answer), (200, {"addedPlayers": ["p1"], "removedPlayers": [], "sanctionedPlayers": ["p-bad"]}))
        self.assertEqual(self.call("GET", f"{BASE}/sessions/{session_id}")[1]["publicData"]["publicPlayers"], ["p1"])
        join = f"{BASE}/sessions/{session_id}/publicplayers/{self.guest}"
        status, answer = self.call("POST", join, user=self.guest)
        self.assertEqual((status, answer["errorCode"]), (403, ERR + "players_sanctioned"))
        # A session that does not check sanctions takes them.
        route = f"/sessions/v2/{DEPLOYMENT}/sessions/{unchecked}/publicplayers"
        self.assertEqual(self.call("POST", route, {"addPlayers": True, "players": ["p-bad"]}, lock=unchecked_lock)[1]["addedPlayers"],
                         ["p-bad"])
        self.assertEqual(self.call("POST", f"{BASE}/sessions/{unchecked}/publicplayers/{self.guest}", user=self.guest)[0], 204)
        # A reset forgets the sanctions.
        self.emulator.service("sessions/reset")
        self.assertEqual(self.emulator.service("sessions/sanction", {"players": ["x"]})["sanctioned"], ["x"])


class JoinsAndInvites(SessionsCase):
    def join(self, session_id, user):
        return self.call("POST", f"{BASE}/sessions/{session_id}/publicplayers/{user}", user=user)

    def test_join_rules(self):
        full, _ = self.create(max_players=0)
        started, lock = self.create()
        self.call("POST", f"{BASE}/sessions/{started}/started", lock=lock)
        private, _ = self.create(advertise=False, presence=False)
        for name, session_id, code in [("full", full, "too_many_players"), ("started", started, "session_in_progress"),
                                       ("invite only", private, "operation_not_allowed")]:
            with self.subTest(name):
                self.assertEqual(self.join(session_id, self.guest)[1]["errorCode"], ERR + code)
        self.assertEqual(self.call("GET", f"{BASE}/sessions/{private}", user=self.guest)[1]["errorCode"], ERR + "operation_not_allowed")
        self.assertEqual(self.call("POST", f"{BASE}/sessions/{private}/publicplayers/{self.owner}", user=self.guest)[0], 403)

        self.emulator.service("sessions/invite", {"deployment": DEPLOYMENT, "sessionId": private, "toAccountId": self.guest})
        self.assertEqual(self.call("GET", f"{BASE}/sessions/{private}", user=self.guest)[0], 200)
        self.assertEqual(self.join(private, self.guest)[0], 204)
        self.assertEqual(self.call("GET", f"{BASE}/invites/{self.guest}", user=self.guest)[1], {"invites": []})

    def test_invites_push_a_trusted_message_and_are_read_by_their_user(self):
        async def scenario():
            async with aiohttp.ClientSession() as session:
                ws = await session.ws_connect(f"wss://{LOOPBACK}:{self.emulator.port}/messaging/v1/user/stomp",
                                              protocols=("v12.stomp",), ssl=self.emulator.ssl_context(),
                                              headers={"Authorization": f"Bearer {self.tokens[self.guest]}"})
                await ws.send_str("CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n\0")
                await asyncio.wait_for(ws.receive(), 5.0)
                await ws.send_str(f"SUBSCRIBE\nid:1\ndestination:/{DEPLOYMENT}/account/{self.guest}\nreceipt:r1\n\n\0")
                await asyncio.wait_for(ws.receive(), 5.0)
                status, answer = await asyncio.to_thread(self.call, "POST", f"{BASE}/sessions/{session_id}/invites/{self.guest}",
                                                         query=f"?from={self.owner}")
                self.assertEqual(status, 204, answer)
                frame = stomp.decode((await asyncio.wait_for(ws.receive(), 5.0)).data.encode("utf-8"))
                await ws.close()
                return frame

        session_id, lock = self.create(invites=True)
        frame = asyncio.run(scenario())
        self.assertEqual(frame.header("x-zelk-source"), "trusted")
        message = json.loads(frame.body)
        self.assertEqual((message["type"], message["from"], message["to"]), ("matchmakinginvite", self.owner, self.guest))
        invites = self.call("GET", f"{BASE}/invites/{self.guest}", user=self.guest)[1]["invites"]
        self.assertEqual([(i["sessionId"], i["fromAccountId"], i["inviteId"]) for i in invites],
                         [(session_id, self.owner, message["payload"]["inviteId"])])
        status, public = self.call("GET", f"{BASE}/invites/{self.guest}/{invites[0]['inviteId']}", user=self.guest)
        self.assertEqual((status, public["id"]), (200, session_id))
        self.assertEqual(self.call("GET", f"{BASE}/invites/{self.guest}")[0], 403)
        # A player the authentication service does not know is no one to invite.
        invite = f"{BASE}/sessions/{session_id}/invites/"
        status, answer = self.call("POST", invite + "0002ffff0000000000000000000000f9", query=f"?from={self.owner}")
        self.assertEqual((status, answer["errorCode"]), (400, ERR + "player_id_invalid"))
        self.assertEqual(self.call("GET", f"{BASE}/invites/{self.guest}/nope", user=self.guest)[1]["errorCode"], ERR + "invite_not_found")
        self.assertEqual(self.call("DELETE", f"{BASE}/sessions/{session_id}/invites/{self.guest}", user=self.guest)[0], 204)
        self.assertEqual(self.call("DELETE", f"{BASE}/sessions/{session_id}/invites/{self.guest}", user=self.guest)[1]["errorCode"],
                         ERR + "invite_not_found")

    def test_invite_refusals(self):
        closed, _ = self.create(invites=False)
        open_id, lock = self.create()
        route = f"{BASE}/sessions/{{}}/invites/{self.owner}"
        # (case, session, caller, "from", lock header, status)
        cases = [("from another user", open_id, self.owner, self.guest, None, 403),
                 ("sender not in the session", open_id, self.guest, self.guest, None, 403),
                 ("invites not allowed", closed, self.owner, self.owner, None, 403),
                 ("a wrong lock", open_id, self.owner, self.owner, "bad", 409),
                 ("no sender", open_id, self.owner, "", None, 400),
                 ("the right lock", open_id, self.owner, self.owner, lock, 204)]
        for name, session_id, caller, sender, given_lock, expected in cases:
            with self.subTest(name):
                status, answer = self.call("POST", route.format(session_id), user=caller, lock=given_lock, query=f"?from={sender}")
                self.assertEqual(status, expected, answer)


class Filter(SessionsCase):
    def test_attributes_players_and_advertising(self):
        first, lock = self.create(advertise=True)
        self.call("POST", f"/sessions/v2/{DEPLOYMENT}/sessions/{first}/publicplayers", {"addPlayers": True, "players": [self.guest]}, lock=lock)
        self.create(advertise=True, attributes={"level_l": 9, "map_s": "south"})
        self.create(advertise=False, attributes={"level_l": 3})

        def found(*criteria):
            status, answer = self.call("POST", f"{BASE}/filter", {"criteria": list(criteria), "maxResults": 10})
            self.assertEqual(status, 200, answer)
            return sorted(s["id"] == first for s in answer["sessions"])

        self.assertEqual(found({"key": "attributes.level_l", "op": "EQUAL", "value": 3}), [True])
        self.assertEqual(found({"key": "attributes.level_l", "op": "GREATER_THAN", "value": 1}), [False, True])
        self.assertEqual(found({"key": "publicPlayers", "op": "ONE_OF", "value": self.guest}), [True])
        self.assertEqual(found({"key": "bucket", "op": "EQUAL", "value": "mode:1"}), [False, True])
        self.assertEqual(self.call("POST", f"{BASE}/filter", {"criteria": [{"key": "x", "op": "NEAR", "value": 1}], "maxResults": 1})[0], 400)
        by_player = self.call("GET", f"{BASE}/filter/players/{self.guest}")[1]
        self.assertEqual([s["id"] for s in by_player["sessions"]], [first])


if __name__ == "__main__":
    unittest.main()
