import json
import urllib.parse

from . import support

SPECS = [{"name": "weekly", "rankBy": {"stat": "score", "aggregation": "max"}, "start": "2026-01-01T00:00:00Z",
          "end": "2026-01-08T00:00:00Z"},
         {"name": "fastest", "rankBy": {"stat": "time", "aggregation": "MIN"}, "start": "2026-02-01T00:00:00Z",
          "end": "2026-03-01T00:00:00Z"}]


class Leaderboards(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("leaderboards/reset")
        self.emulator.service("leaderboards/seed", {"deployment": "dep", "leaderboards": SPECS})
        self.auth = {"Authorization": "Bearer " + self.emulator.mint_token("client", deployment="dep")}

    def get(self, path):
        status, _, body = support.request("GET", "/leaderboards" + path, headers=self.auth)
        return status, json.loads(body)

    def test_definitions_and_their_window(self):
        status, answer = self.get("/v1/dep/definitions/leaderboards")
        self.assertEqual(status, 200)
        self.assertEqual([s["name"] for s in answer["leaderboards"]], ["weekly", "fastest"])
        self.assertEqual(answer["leaderboards"][0]["rankBy"]["aggregation"], "MAX")
        before = urllib.parse.quote("2026-01-15T00:00:00.000Z", safe="")
        self.assertEqual([s["name"] for s in self.get("/v1/dep/definitions/leaderboards?startsBefore=" + before)[1]["leaderboards"]],
                         ["weekly"])
        self.assertEqual([s["name"] for s in self.get("/v1/dep/definitions/leaderboards?endsAfter=" + before)[1]["leaderboards"]],
                         ["fastest"])
        # The token is good in its own deployment only.
        status, refused = self.get("/v1/other/definitions/leaderboards")
        self.assertEqual((status, refused["errorCode"]), (403, "errors.com.zelkgames.forbidden"))
        self.assertEqual(self.emulator.service("leaderboards/queries", method="GET")["queries"][1]["dates"],
                         {"startsBefore": "2026-01-15T00:00:00.000Z"})

    def test_state_ranks_best_first(self):
        players = [{"playerId": "a", "value": 3}, {"playerId": "b", "value": 7.5}, {"playerId": "c", "value": 1}]
        for name in ("weekly", "fastest"):
            self.emulator.service("leaderboards/players", {"deployment": "dep", "name": name, "players": players})
        status, state = self.get("/v1/dep/leaderboards/weekly")
        self.assertEqual(status, 200)
        self.assertEqual(state["spec"]["name"], "weekly")
        self.assertEqual([p["playerId"] for p in state["players"]], ["b", "a", "c"])
        self.assertEqual([p["playerId"] for p in self.get("/v1/dep/leaderboards/fastest")[1]["players"]], ["c", "a", "b"])
        self.assertEqual(self.get("/v1/dep/leaderboards/none")[0], 404)

    def test_without_players_set_the_store_ranks_by_the_leaderboards_aggregation_and_window(self):
        self.emulator.service("statsachievements/reset")
        for player, amount, when in (("a", 5, "2026-01-02T00:00:00Z"), ("a", 9, "2026-01-03T00:00:00Z"),
                                     ("b", 7, "2026-01-04T00:00:00Z"), ("c", 100, "2026-02-01T00:00:00Z")):
            self.emulator.service("statsachievements/increment", {"player": player, "stat": "score", "amount": amount,
                                                                  "timestamp": when})
        # weekly: MAX of "score" within January's first week; c's increment is outside it.
        self.assertEqual(self.get("/v1/dep/leaderboards/weekly")[1]["players"],
                         [{"playerId": "a", "value": 9}, {"playerId": "b", "value": 7}])
        self.emulator.service("leaderboards/players", {"deployment": "dep", "name": "weekly",
                                                        "players": [{"playerId": "z", "value": 1}]})
        self.assertEqual(self.get("/v1/dep/leaderboards/weekly")[1]["players"], [{"playerId": "z", "value": 1}])

    def test_players_may_hold_booleans_fractions_and_any_id(self):
        players = [{"playerId": "", "value": True}, {"playerId": "x" * 300, "value": 0.5}, {"playerId": "c", "value": False}]
        self.emulator.service("leaderboards/players", {"deployment": "dep", "name": "weekly", "players": players})
        self.assertEqual(self.get("/v1/dep/leaderboards/weekly")[1]["players"], players)
        with self.assertRaises(Exception):
            self.emulator.service("leaderboards/players", {"deployment": "dep", "name": "weekly",
                                                           "players": [{"playerId": "a", "value": "7"}]})

    def test_bad_dates_and_tokens_are_refused(self):
        for query in ("start=yesterday", "start=2026-02-01T00:00:00Z&end=2026-01-01T00:00:00Z", "start=2026-01-01T00:00:00"):
            with self.subTest(query=query):
                self.assertEqual(self.get("/v1/dep/leaderboards/weekly?" + query)[0], 400)
        status, _, _ = support.request("GET", "/leaderboards/v1/dep/leaderboards/weekly")
        self.assertEqual(status, 401)
        with self.assertRaises(Exception):
            self.emulator.service("leaderboards/seed", {"deployment": "dep", "leaderboards": [dict(SPECS[0], rankBy={"stat": "s",
                                                                                                                "aggregation": "AVG"})]})
