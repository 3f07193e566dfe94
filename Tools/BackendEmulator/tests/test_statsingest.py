"""The service "StatsIngest": a body read strictly, the player checked against a user token (a
client token names any), unknown stats refused whole, and increments landing in the stats store at
the body's "timestamp", where they unlock achievements."""

import json
import unittest

from tests import support
from tests.support import EmulatorTestCase

# 2030-01-01T00:00:00Z.
MOMENT = 1577836800


class StatsIngestServiceTest(EmulatorTestCase, unittest.TestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("statsachievements/reset")
        self.emulator.service("statsingest/reset")
        self.player = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "ingester"})["user"]
        self.other = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "bystander"})["user"]
        self.token = self.emulator.mint_token("user", user=self.player, deployment="d")
        self.emulator.service("statsachievements/aggregation", {"stat": "best", "aggregation": "MAX"})
        self.emulator.service("statsachievements/definitions", {"definitions": [{"name": "killer", "statThresholds": {"kills": 3}}]})

    def body(self, player=None, stats=None, deployment="d", timestamp=MOMENT) -> dict:
        return {"timestamp": timestamp, "deploymentId": deployment,
                "stats": [{"playerId": player or self.player, "stats": stats or [{"statName": "kills", "ingestAmount": 2}]}]}

    def post(self, value, token=None, raw=None, content_type="application/json"):
        headers = {"Authorization": f"Bearer {token or self.token}"}
        if content_type:
            headers["Content-Type"] = content_type
        data = raw if raw is not None else json.dumps(value).encode()
        status, _, answer = support.request("POST", "/statsingest/v1/d/stats", body=data, headers=headers)
        return status, answer

    def stats(self, player=None) -> dict:
        status, _, answer = support.request("GET", f"/statsachievements/v1/d/stats/{player or self.player}",
                                            headers={"Authorization": f"Bearer {self.token}"})
        self.assertEqual(status, 200, answer)
        return {m["statName"]: (m["value"], m["endDate"]) for m in json.loads(answer)["stats"]}

    def test_increments_land_at_the_timestamp_and_unlock(self):
        self.assertEqual(self.post(self.body(stats=[{"statName": "kills", "ingestAmount": 2}, {"statName": "best", "ingestAmount": 7}]))[0], 204)
        self.assertEqual(self.post(self.body(stats=[{"statName": "kills", "ingestAmount": 1}, {"statName": "best", "ingestAmount": 4}]))[0], 204)
        self.assertEqual(self.stats(), {"kills": (3, "2020-01-01T00:00:00.000Z"), "best": (7, "2020-01-01T00:00:00.000Z")})
        progress = json.loads(support.request("GET", f"/statsachievements/v1/d/achievements/{self.player}",
                                              headers={"Authorization": f"Bearer {self.token}"})[2])
        self.assertIn("unlockDate", progress["info"]["killer"]["achievement"])
        logged = self.emulator.service("statsingest/requests")["requests"]
        self.assertEqual([entry["authorization"] for entry in logged], [f"user:{self.player}"] * 2)
        self.assertNotIn(self.token, json.dumps(logged))

    def test_bad_bodies_players_and_stats_are_refused_and_add_nothing(self):
        client = self.emulator.mint_token("client", client="game", deployment="d")
        other = self.emulator.mint_token("user", user=self.other, deployment="d")
        reordered = self.body()
        reordered = {"deploymentId": "d", "timestamp": MOMENT, "stats": reordered["stats"]}
        cases = [
            ("another player's stats with a user token", self.body(player=self.other), None, None, 403),
            ("the player's own token", self.body(player=self.other), other, None, 204),
            ("a client token names any player", self.body(player="anyone"), client, None, 204),
            ("another deployment id", self.body(deployment="e"), None, None, 400),
            ("members out of order", reordered, None, None, 400),
            ("a timestamp as text", self.body(timestamp="now"), None, None, 400),
            ("a timestamp in 2999", self.body(timestamp=32472144000), None, None, 400),
            ("a timestamp past any date", self.body(timestamp=10 ** 20), None, None, 400),
            ("a timestamp before 1970", self.body(timestamp=-1), None, None, 400),
            ("an amount beyond 32 bits", self.body(stats=[{"statName": "kills", "ingestAmount": 2 ** 31}]), None, None, 400),
            ("an unknown stat among known ones", self.body(stats=[{"statName": "kills", "ingestAmount": 1},
                                                                   {"statName": "nothing", "ingestAmount": 1}]), None, None, 400),
            ("not JSON", None, None, b"{", 400),
        ]
        for name, value, token, raw, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.post(value, token=token, raw=raw)[0], expected)
        self.assertEqual(self.post(self.body(), content_type=None)[0], 400)
        self.assertEqual(self.stats(), {})
        self.assertEqual(self.stats(self.other), {"kills": (2, "2020-01-01T00:00:00.000Z")})
        self.assertEqual(self.post(self.body(), token="made-up")[0], 401)


if __name__ == "__main__":
    unittest.main()
