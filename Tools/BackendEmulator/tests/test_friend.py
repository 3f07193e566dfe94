import json

from . import support


class Friends(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("friend/reset")
        self.token = self.emulator.mint_token("account", account="Acct-1")

    def get(self, path, token=None):
        headers = {"Authorization": f"Bearer {token or self.token}"} if token != "" else {}
        status, _, body = support.request("GET", "/friend" + path, headers=headers)
        return status, json.loads(body) if body else None

    def test_an_account_never_seeded_has_empty_lists_and_no_settings(self):
        status, summary = self.get("/v1/acct-1")
        self.assertEqual(status, 200)
        self.assertEqual(summary, {"friends": [], "incoming": [], "outgoing": [], "blockList": []})
        self.assertEqual(self.get("/v1/acct-1/blocklist"), (200, []))

    def test_the_seeded_state_is_served(self):
        self.emulator.service("friend/seed", {
            "accountId": "acct-1",
            "friends": [{"accountId": "f1", "nickname": "Nick", "created": "2026-01-02T03:04:05Z", "favorite": True},
                        {"accountId": "f2"}],
            "incoming": [{"accountId": "i1", "created": "2026-03-01T00:00:00.5+01:00"}],
            "blockList": ["b1", "b2"],
            "settings": {"privacy": {"receiveInvites": "FRIEND_OF_FRIEND"}}})
        status, summary = self.get("/v1/ACCT-1")
        self.assertEqual(status, 200)
        self.assertEqual(summary["friends"][0], {"accountId": "f1", "nickname": "Nick", "created": "2026-01-02T03:04:05.000Z",
                                                 "favorite": True})
        self.assertNotIn("nickname", summary["friends"][1])
        self.assertFalse(summary["friends"][1]["favorite"])
        self.assertEqual(summary["incoming"], [{"accountId": "i1", "created": "2026-02-28T23:00:00.500Z"}])
        self.assertEqual(summary["outgoing"], [])
        self.assertEqual(summary["settings"], {"privacy": {"receiveInvites": "FRIEND_OF_FRIEND"}})
        self.assertEqual(self.get("/v1/acct-1/blocklist"), (200, [{"accountId": "b1"}, {"accountId": "b2"}]))

    def test_tokens_are_checked(self):
        for token, expected in (("", 401), ("forged", 401), (self.emulator.mint_token("user", user="acct-1"), 401),
                                (self.emulator.mint_token("account", account="other"), 403)):
            with self.subTest(token=token):
                status, body = self.get("/v1/acct-1", token)
                self.assertEqual(status, expected)
                self.assertIn("errorCode", body)

    def test_a_bad_seed_is_refused(self):
        for payload in ({}, {"accountId": "a", "friends": [{"nickname": "x"}]}, {"accountId": "a", "blockList": [1]},
                        {"accountId": "a", "friends": [{"accountId": "f", "created": "soon"}]}):
            with self.subTest(payload=payload):
                with self.assertRaises(Exception):
                    self.emulator.service("friend/seed", payload)

    def test_the_controls_change_both_accounts(self):
        other = self.emulator.mint_token("account", account="acct-2")
        self.assertEqual(self.emulator.service("friend/invite", {"from": "acct-1", "to": "acct-2"}), {"sent": 0})
        self.assertEqual([e["accountId"] for e in self.get("/v1/acct-1")[1]["outgoing"]], ["acct-2"])
        self.assertEqual([e["accountId"] for e in self.get("/v1/acct-2", other)[1]["incoming"]], ["acct-1"])
        self.emulator.service("friend/accept", {"from": "acct-1", "to": "acct-2"})
        first, second = self.get("/v1/acct-1")[1], self.get("/v1/acct-2", other)[1]
        self.assertEqual(([e["accountId"] for e in first["friends"]], first["outgoing"]), (["acct-2"], []))
        self.assertEqual(([e["accountId"] for e in second["friends"]], second["incoming"]), (["acct-1"], []))
        self.emulator.service("friend/nickname", {"account": "acct-1", "friend": "acct-2", "nickname": "Two"})
        self.assertEqual(self.get("/v1/acct-1")[1]["friends"][0]["nickname"], "Two")
        self.emulator.service("friend/block", {"account": "acct-1", "target": "acct-3"})
        self.assertEqual(self.get("/v1/acct-1/blocklist"), (200, [{"accountId": "acct-3"}]))
        self.emulator.service("friend/unblock", {"account": "acct-1", "target": "acct-3"})
        self.emulator.service("friend/remove", {"from": "acct-2", "to": "acct-1"})
        self.assertEqual(self.get("/v1/acct-1"), (200, {"friends": [], "incoming": [], "outgoing": [], "blockList": []}))
        self.assertEqual(self.emulator.service("friend/push", {"account": "acct-1", "type": "friends.v1.X", "payload": "text"}),
                         {"sent": 0})
