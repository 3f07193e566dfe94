import json

from . import support


class Sanctions(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("sanctions/reset")
        self.user = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="Reader-1")}
        self.client = {"Authorization": "Bearer " + self.emulator.mint_token("client")}

    def get(self, user, auth):
        status, _, data = support.request("GET", f"/sanctions/v1/productUser/{user}/active/", headers=auth)
        return status, data

    def test_seeded_answers_come_back_as_given_to_users_and_clients(self):
        document = {"elements": [{"action": "CHAT", "timestamp": None}], "paging": {"count": 1}}
        self.emulator.service("sanctions/seed", {"productUserId": "Target-1", "document": document})
        self.emulator.service("sanctions/seed", {"productUserId": "raw-1", "raw": "not json"})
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
