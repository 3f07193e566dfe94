import json
from urllib.parse import quote

from backend_emulator.control import ControlError

from . import support

DEPLOYMENT = "dep-lobby"


def public(lobby_id, attributes=None, players=("p1",), advertise=True, total=1, open_players=3, deployment=DEPLOYMENT, **extra):
    record = {"deployment": deployment, "id": lobby_id, "bucket": "mode:eu",
              "settings": {"maxPublicPlayers": 4, "allowInvites": True, "shouldAdvertise": advertise, "allowReadById": True,
                           "allowJoinViaPresence": True, "allowJoinInProgress": False, "allowConferenceRoom": False,
                           "allowMigration": True, "rejoinAfterKick": "open"},
              "totalPlayers": total, "openPublicPlayers": open_players, "publicPlayers": list(players), "started": False,
              "attributes": attributes or {}}
    record.update(extra)
    return record


class LobbyCase(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("lobby/reset")
        self.token = self.user_token("p1")

    def user_token(self, user, deployment=DEPLOYMENT):
        return self.emulator.mint_token("user", user=user, deployment=deployment)

    def put(self, document):
        return self.emulator.service("lobby/put", {"document": document})

    def call(self, method, path, body=None, token=None):
        headers = {"Authorization": f"Bearer {token or self.token}"}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body).encode()
        status, _, answer = support.request(method, path, body=body, headers=headers)
        return status, json.loads(answer) if answer else None

    def filter(self, **body):
        body.setdefault("criteria", [])
        body.setdefault("maxResults", 100)
        status, answer = self.call("POST", f"/v1/{DEPLOYMENT}/lobbies/filter", body)
        self.assertEqual(status, 200, answer)
        return sorted(s["id"] for s in answer["sessions"]), answer["count"]


class Documents(LobbyCase):
    def test_a_stored_document_is_served_whole_by_its_encoded_id(self):
        document = {"publicData": public("a/{inviteId}"), "privateData": {"index": 0, "invites": [], "historicalPlayers": []},
                    "name": "info"}
        self.put(document)
        status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/{quote('a/{inviteId}', safe='')}")
        self.assertEqual((status, answer), (200, document))

    def test_unknown_lobby_and_other_deployment_are_not_found(self):
        self.put({"publicData": public("l1"), "name": "n"})
        for path, token in ((f"/v1/{DEPLOYMENT}/lobbies/l2", None), ("/v1/other/lobbies/l1", self.user_token("p1", "other"))):
            status, answer = self.call("GET", path, token=token)
            self.assertEqual(status, 404)
            self.assertEqual(answer["errorCode"], "errors.com.zelkgames.lobbies.session_not_found")

    def test_a_lobby_closed_to_reads_by_id_is_read_only_by_its_members_and_invited(self):
        private = {"index": 0, "lock": "the-lock", "invites": [], "historicalPlayers": []}
        closed = public("closed", players=("p1", "p2"), owner="p1")
        closed["settings"]["allowReadById"] = False
        self.put({"publicData": closed, "privateData": private, "name": "n"})
        self.put({"publicData": public("open", owner="p1"), "privateData": dict(private), "name": "n"})
        self.emulator.service("lobby/invite", {"deployment": DEPLOYMENT, "sessionId": "closed", "toAccountId": "p4"})
        # (reader, lobby, status, the lock seen)
        cases = [("p1", "closed", 200, True), ("p2", "closed", 200, False), ("p4", "closed", 200, False),
                 ("p3", "closed", 403, False), ("p3", "open", 200, False), ("p1", "open", 200, True)]
        for reader, lobby, expected, sees_lock in cases:
            with self.subTest(reader=reader, lobby=lobby):
                status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/{lobby}", token=self.user_token(reader))
                self.assertEqual(status, expected, answer)
                if status == 403:
                    self.assertEqual(answer["errorCode"], "errors.com.zelkgames.lobbies.operation_not_allowed")
                    continue
                self.assertEqual("lock" in answer["privateData"], sees_lock)

    def test_a_token_of_another_deployment_is_refused_on_every_route(self):
        self.put({"publicData": public("l1"), "name": "n"})
        elsewhere = self.user_token("p1", "other")
        for method, path, body in (("GET", f"/v1/{DEPLOYMENT}/lobbies/l1", None),
                                   ("POST", f"/v1/{DEPLOYMENT}/lobbies/filter", {"criteria": [], "maxResults": 1}),
                                   ("GET", f"/v1/{DEPLOYMENT}/lobbies/find/p1", None),
                                   ("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p1", None),
                                   ("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p1/i", None)):
            with self.subTest(path=path):
                status, answer = self.call(method, path, body, token=elsewhere)
                self.assertEqual((status, answer["errorCode"]), (403, "errors.com.zelkgames.forbidden"))

    def test_only_issued_user_tokens_are_taken(self):
        self.put({"publicData": public("l1"), "name": "n"})
        client = self.emulator.mint_token("client")
        for token in ("forged", client):
            for method, path, body in (("GET", f"/v1/{DEPLOYMENT}/lobbies/l1", None),
                                       ("POST", f"/v1/{DEPLOYMENT}/lobbies/filter", {"criteria": [], "maxResults": 1}),
                                       ("GET", f"/v1/{DEPLOYMENT}/lobbies/find/p1", None),
                                       ("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p1", None),
                                       ("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p1/i", None)):
                with self.subTest(token=token, path=path):
                    status, answer = self.call(method, path, body, token=token)
                    self.assertEqual(status, 401)
                    self.assertIn("errorCode", answer)

    def test_seeding_checks_its_input(self):
        for payload in ({}, {"document": {"name": "n"}}, {"document": {"publicData": {"deployment": "d"}}}):
            with self.subTest(payload=payload):
                with self.assertRaises(ControlError):
                    self.emulator.service("lobby/put", payload)


class Filter(LobbyCase):
    def setUp(self):
        super().setUp()
        self.put({"publicData": public("forest", {"LEVEL_s": "forest", "RANK_i": 5, "TAGS": ["a", "b"], "RANKED_b": True},
                                       total=2, open_players=2), "name": "n"})
        self.put({"publicData": public("desert", {"LEVEL_s": "desert", "RANK_i": 9, "TAGS": ["c"], "RANKED_b": False},
                                       players=("p1", "p2"), total=4, open_players=0), "name": "n"})
        self.put({"publicData": public("hidden", {"LEVEL_s": "forest", "RANK_i": 5}, advertise=False), "name": "n"})
        self.put({"publicData": public("elsewhere", {"LEVEL_s": "forest"}, deployment="other"), "name": "n"})

    def test_criteria_by_their_op_names(self):
        cases = [
            ([], ["desert", "forest"]),
            ([{"key": "attributes.LEVEL_s", "op": "EQUAL", "value": "forest"}], ["forest"]),
            ([{"key": "attributes.LEVEL_s", "op": "NOT_EQUAL", "value": "forest"}], ["desert"]),
            ([{"key": "attributes.RANK_i", "op": "LESS_THAN", "value": 9}], ["forest"]),
            ([{"key": "attributes.RANK_i", "op": "LESS_THAN_OR_EQUAL", "value": 9}], ["desert", "forest"]),
            ([{"key": "attributes.RANK_i", "op": "GREATER_THAN", "value": 5}], ["desert"]),
            ([{"key": "attributes.RANK_i", "op": "GREATER_THAN_OR_EQUAL", "value": 5.0}], ["desert", "forest"]),
            ([{"key": "attributes.LEVEL_s", "op": "ONE_OF", "value": ["desert", "swamp"]}], ["desert"]),
            ([{"key": "attributes.LEVEL_s", "op": "NOT_ONE_OF", "value": ["desert"]}], ["forest"]),
            ([{"key": "attributes.LEVEL_s", "op": "ONE_OF", "value": "desert"}], ["desert"]),
            ([{"key": "attributes.LEVEL_s", "op": "NOT_ONE_OF", "value": "desert"}], ["forest"]),
            ([{"key": "publicPlayers", "op": "ONE_OF", "value": "p2"}], ["desert"]),
            ([{"key": "publicPlayers", "op": "NOT_ONE_OF", "value": "p2"}], ["forest"]),
            ([{"key": "publicPlayers", "op": "ONE_OF", "value": ["p9", "p1"]}], ["desert", "forest"]),
            ([{"key": "attributes.TAGS", "op": "ANY_OF", "value": ["b", "z"]}], ["forest"]),
            ([{"key": "attributes.TAGS", "op": "NOT_ANY_OF", "value": ["b"]}], ["desert"]),
            ([{"key": "attributes.LEVEL_s", "op": "CONTAINS", "value": "ser"}], ["desert"]),
            ([{"key": "attributes.TAGS", "op": "CONTAINS", "value": "c"}], ["desert"]),
            ([{"key": "attributes.RANKED_b", "op": "EQUAL", "value": True}], ["forest"]),
            ([{"key": "attributes.RANKED_b", "op": "EQUAL", "value": 1}], []),
            ([{"key": "bucket", "op": "EQUAL", "value": "mode:eu"}], ["desert", "forest"]),
            # An attribute's member name alone names no member of the public part.
            ([{"key": "LEVEL_s", "op": "EQUAL", "value": "forest"}], []),
            ([{"key": "attributes.bucket", "op": "EQUAL", "value": "mode:eu"}], []),
            ([{"key": "attributes.MISSING", "op": "NOT_EQUAL", "value": 1}], []),
            ([{"key": "attributes.LEVEL_s", "op": "EQUAL", "value": "forest"},
              {"key": "attributes.RANK_i", "op": "GREATER_THAN", "value": 5}], []),
        ]
        for criteria, expected in cases:
            with self.subTest(criteria=criteria):
                self.assertEqual(self.filter(criteria=criteria), (expected, len(expected)))

    def test_players_visibility_limits_and_sorting(self):
        self.assertEqual(self.filter(seeAllSessions=True), (["desert", "forest", "hidden"], 3))
        self.assertEqual(self.filter(openPlayersRequired=1), (["forest"], 1))
        self.assertEqual(self.filter(maxCurrentPlayers=3), (["forest"], 1))
        self.assertEqual(self.filter(minCurrentPlayers=3), (["desert"], 1))
        status, answer = self.call("POST", f"/v1/{DEPLOYMENT}/lobbies/filter",
                                   {"criteria": [], "sortBy": {"key": "attributes.RANK_i", "op": "DISTANCE", "value": 10},
                                    "maxResults": 1, "count": True})
        self.assertEqual(status, 200)
        self.assertEqual(([s["id"] for s in answer["sessions"]], answer["count"]), (["desert"], 2))

    def test_malformed_filters_are_refused(self):
        for body in ({"criteria": []}, {"maxResults": 1}, {"criteria": {}, "maxResults": 1},
                     {"criteria": [{"key": "k", "op": "", "value": 1}], "maxResults": 1},
                     {"criteria": [{"key": "k", "op": "ANY_OF", "value": "x"}], "maxResults": 1},
                     {"criteria": [{"key": "k", "op": "EQUAL"}], "maxResults": 1},
                     {"criteria": [], "maxResults": -1}, {"criteria": [], "maxResults": 1, "seeAllSessions": "yes"},
                     {"criteria": [], "maxResults": 1, "sortBy": {"key": "k", "op": "NEAREST", "value": 1}}, [],
                     {"criteria": [], "maxResults": 1, "limit": 5},
                     {"criteria": [{"key": "k", "op": "EQUAL", "value": 1, "caseSensitive": True}], "maxResults": 1}):
            with self.subTest(body=body):
                status, answer = self.call("POST", f"/v1/{DEPLOYMENT}/lobbies/filter", body)
                self.assertEqual(status, 400)
                self.assertEqual(answer["errorCode"], "errors.com.zelkgames.lobbies.bad_request")


class PlayersAndInvites(LobbyCase):
    def test_find_a_players_lobbies(self):
        self.put({"publicData": public("l1", players=("p1", "p2")), "name": "n"})
        self.put({"publicData": public("l2", players=("p2",)), "name": "n"})
        status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/find/p1")
        self.assertEqual(status, 200)
        self.assertEqual(([s["id"] for s in answer["sessions"]], answer["count"]), (["l1"], 1))
        status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/find/nobody")
        self.assertEqual(answer, {"sessions": [], "count": 0})

    def test_invites_and_the_lobby_an_invite_names(self):
        self.put({"publicData": public("l1"), "name": "n"})
        first = self.emulator.service("lobby/invite", {"deployment": DEPLOYMENT, "sessionId": "l1", "toAccountId": "p2",
                                                       "fromAccountId": "p1", "partition": "part"})["inviteId"]
        self.emulator.service("lobby/invite", {"deployment": DEPLOYMENT, "sessionId": "gone", "toAccountId": "p2",
                                               "inviteId": "i-2"})
        p2 = self.user_token("p2")
        status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p2", token=p2)
        self.assertEqual(status, 200)
        self.assertEqual(answer["invites"], [
            {"sessionId": "l1", "fromAccountId": "p1", "toAccountId": "p2", "inviteId": first, "partition": "part"},
            {"sessionId": "gone", "toAccountId": "p2", "inviteId": "i-2", "partition": "default"}])
        self.assertEqual(self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p1")[1], {"invites": []})
        status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p2/{first}", token=p2)
        self.assertEqual((status, answer["id"]), (200, "l1"))
        self.assertNotIn("publicData", answer)
        for invite, code in (("i-2", "session_not_found"), ("i-3", "invite_not_found")):
            status, answer = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p2/{invite}", token=p2)
            self.assertEqual((status, answer["errorCode"]), (404, f"errors.com.zelkgames.lobbies.{code}"))
        # Another player's invites are not for this token; an invite is found only by the player it goes to.
        for path in (f"/v1/{DEPLOYMENT}/lobbies/invites/p2", f"/v1/{DEPLOYMENT}/lobbies/invites/p2/{first}"):
            self.assertEqual(self.call("GET", path)[0], 403)
        status, _ = self.call("GET", f"/v1/{DEPLOYMENT}/lobbies/invites/p1/{first}")
        self.assertEqual(status, 404)
