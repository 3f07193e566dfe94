import json

from backend_emulator.control import ControlError

from . import support


class Sanctions(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("sanctions/reset")
        self.user = self.bearer("user", user="Reader-1", deployment="d-1")
        self.client = self.bearer("client", deployment="d-1")

    def bearer(self, kind, **fields):
        return {"Authorization": "Bearer " + self.emulator.mint_token(kind, **fields)}

    def get(self, user, auth):
        status, _, data = support.request("GET", f"/sanctions/v1/productUser/{user}/active/", headers=auth)
        return status, data

    def test_seeded_answers_come_back_as_given_to_users_and_clients(self):
        document = {"elements": [{"action": "CHAT", "timestamp": None}], "paging": {"count": 1}}
        self.emulator.service("sanctions/seed", {"deployment": "d-1", "productUserId": "Target-1", "document": document})
        self.emulator.service("sanctions/seed", {"deployment": "d-1", "productUserId": "raw-1", "raw": "not json"})
        for auth in (self.user, self.client):
            status, data = self.get("target-1", auth)
            self.assertEqual((status, json.loads(data)), (200, document))
            self.assertEqual(self.get("raw-1", auth), (200, b"not json"))
        status, data = self.get("other", self.user)
        self.assertEqual((status, json.loads(data)), (200, {"elements": [], "paging": {}}))

    def test_refuses_a_missing_or_foreign_token(self):
        self.assertEqual(self.get("target-1", {})[0], 401)
        self.assertEqual(self.get("target-1", {"Authorization": "Bearer made-up"})[0], 401)
        self.emulator.service("sanctions/reset")
        status, data = self.get("target-1", self.user)
        self.assertEqual(json.loads(data), {"elements": [], "paging": {}})

    def test_a_record_is_read_only_with_a_token_of_its_deployment(self):
        self.emulator.service("sanctions/seed", {"deployment": "d-1", "productUserId": "target-1", "document": {"elements": []}})
        cases = [
            ("a user token of another deployment", self.bearer("user", user="reader-1", deployment="d-2"), 403),
            ("a client token of another deployment", self.bearer("client", deployment="d-2"), 403),
            ("a token good for another deployment than its grant named",
             self.bearer("user", user="reader-1", deployment="d-1", grant_deployment="d-0"), 403),
            ("a token of the record's deployment", self.bearer("user", user="reader-1", deployment="d-1", grant_deployment="d-1"), 200),
        ]
        for label, auth, status in cases:
            with self.subTest(label):
                self.assertEqual(self.get("Target-1", auth)[0], status)
        status, data = self.get("target-1", self.bearer("user", user="reader-1", deployment="d-2", grant_deployment="d-1"))
        self.assertEqual((status, json.loads(data)["errorCode"]), (403, "errors.com.zelkgames.forbidden"))
        with self.assertRaises(ControlError):
            self.emulator.service("sanctions/seed", {"productUserId": "target-2", "document": {}})
