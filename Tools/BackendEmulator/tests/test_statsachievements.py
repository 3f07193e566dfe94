"""The achievements side of "StatsAchievements": definitions with icon links, a player's progress
from stat increments, unlocks with their checks, the one trusted message each unlock pushes, and
the controls."""

import asyncio
import json
import threading
import unittest

from backend_emulator import stomp
from tests import support
from tests.support import StompClientTestCase



def text(default: str, **data) -> dict:
    return {"default": default, "data": data} if data else {"default": default}


def definition(name: str, thresholds: dict, hidden=False) -> dict:
    return {"name": name, "unlockedDisplayName": text(name + " won", fr=name + " gagné"), "unlockedDescription": text("won"),
            "lockedDisplayName": text("locked"), "lockedDescription": text("locked"), "hidden": hidden,
            "unlockedIconId": text(name + "-on"), "lockedIconId": text(name + "-off"), "statThresholds": thresholds,
            "flavorText": text("flavor")}


class StatsAchievementsServiceTest(StompClientTestCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        self.emulator.service("statsachievements/reset")
        self.player = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "achiever"})["user"]
        self.other = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "onlooker"})["user"]
        self.token = self.emulator.mint_token("user", user=self.player, deployment="d")
        self.emulator.service("statsachievements/definitions", {"definitions": [
            definition("first", {"kills": 2}), definition("second", {"kills": 3, "wins": 1}), definition("secret", {"wins": 5}, True)]})

    async def pushed(self, ws) -> tuple:
        frame = stomp.decode((await asyncio.wait_for(ws.receive(), 5.0)).data.encode("utf-8"))
        return frame.header("x-zelk-source"), json.loads(frame.body)

    def get(self, path: str, token=None):
        status, _, answer = support.request("GET", "/statsachievements" + path,
                                            headers={"Authorization": f"Bearer {token or self.token}", "Accept": "application/json"})
        return status, json.loads(answer) if answer else None

    def unlock(self, value, token=None, player=None, content_type="application/json", raw=None):
        data = raw if raw is not None else json.dumps(value, separators=(",", ":")).encode()
        headers = {"Authorization": f"Bearer {token or self.token}"}
        if content_type:
            headers["Content-Type"] = content_type
        status, _, answer = support.request("POST", f"/statsachievements/v1/d/achievements/{player or self.player}/unlock", body=data,
                                            headers=headers)
        return status, json.loads(answer) if answer else None

    def test_definitions_carry_icon_links_back_at_the_emulator_and_the_request_is_logged(self):
        status, answer = self.get("/v2/d/definitions/achievements?locale=fr&iconLinks=true")
        self.assertEqual(status, 200, answer)
        self.assertEqual([item["achievement"]["name"] for item in answer], ["first", "second", "secret"])
        links = answer[0]["iconLinks"]
        self.assertEqual(sorted(links), ["first-off", "first-on"])
        self.assertTrue(links["first-on"]["readLink"].endswith("/statsachievements/icons/first-on"))
        request = self.emulator.service("statsachievements/requests")["requests"][-1]
        self.assertEqual((request["query"], request["accept"], request["authorization"]),
                         ("locale=fr&iconLinks=true", "application/json", f"user:{self.player}"))
        self.assertNotIn(self.token, json.dumps(self.emulator.service("statsachievements/requests")))

    def test_tokens_are_checked_on_every_route(self):
        client = self.emulator.mint_token("client", client="game", deployment="d")
        other_deployment = self.emulator.mint_token("user", user=self.player, deployment="e")
        cases = [
            ("made-up token", "made-up", 401),
            ("another deployment", other_deployment, 403),
            ("a client token", client, 200),
        ]
        for name, token, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.get("/v2/d/definitions/achievements?locale=&iconLinks=true", token)[0], expected)
                self.assertEqual(self.get(f"/v1/d/achievements/{self.player}", token)[0], expected)

    async def test_an_unlock_answers_known_ids_keeps_the_first_date_and_pushes_once(self):
        ws = await self.subscribed_user(self.player)
        status, answer = self.unlock(["first", "nothing", "first", "secret"])
        self.assertEqual(status, 200, answer)
        self.assertEqual([element["name"] for element in answer], ["first", "secret"])
        source, message = await self.pushed(ws)
        self.assertEqual(source, "trusted")
        self.assertEqual(message["type"], "achievementsunlocked")
        self.assertEqual([(a["name"], a["playerId"], a["deploymentId"], a["progress"]) for a in message["payload"]["achievements"]],
                         [("first", self.player, "d", 1.0), ("secret", self.player, "d", 1.0)])
        # Unlocked again: the first date stays, and nothing is pushed: the next message is the
        # next unlock's.
        status, again = self.unlock(["first"])
        self.assertEqual(again[0]["unlockDate"], answer[0]["unlockDate"])
        self.unlock(["second"])
        _, message = await self.pushed(ws)
        self.assertEqual([a["name"] for a in message["payload"]["achievements"]], ["second"])
        status, progress = self.get(f"/v1/d/achievements/{self.player}")
        self.assertEqual(progress["info"]["first"]["achievement"]["unlockDate"], answer[0]["unlockDate"])
        self.assertEqual(progress["info"]["secret"]["achievement"]["progress"], 1.0)
        await ws.close()

    def test_an_unlock_is_refused_for_another_user_and_for_a_bad_body(self):
        client = self.emulator.mint_token("client", client="game", deployment="d")
        other = self.emulator.mint_token("user", user=self.other, deployment="d")
        cases = [
            ("another user's token", ["first"], other, "application/json", None, 403),
            ("a client token", ["first"], client, "application/json", None, 200),
            ("no content type", ["first"], None, None, None, 400),
            ("an object", {"ids": ["first"]}, None, "application/json", None, 400),
            ("a number in the array", ["first", 1], None, "application/json", None, 400),
            ("not JSON", None, None, "application/json", b"[", 400),
        ]
        for name, value, token, content_type, raw, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.unlock(value, token=token, content_type=content_type, raw=raw)[0], expected)

    async def test_an_increment_crossing_two_definitions_pushes_one_message(self):
        ws = await self.subscribed_user(self.player)
        self.assertEqual(self.emulator.service("statsachievements/increment", {"player": self.player, "stat": "wins", "amount": 1})["unlocked"], [])
        _, progress = self.get(f"/v1/d/achievements/{self.player}")
        self.assertEqual(progress["info"]["second"]["stats"]["wins"], {"curValue": 1, "thresholdValue": 1})
        self.assertEqual(progress["info"]["second"]["achievement"]["progress"], 0.5)
        unlocked = self.emulator.service("statsachievements/increment", {"player": self.player, "stat": "kills", "amount": 3})["unlocked"]
        self.assertEqual(unlocked, ["first", "second"])
        _, message = await self.pushed(ws)
        self.assertEqual([a["name"] for a in message["payload"]["achievements"]], ["first", "second"])
        _, progress = self.get(f"/v1/d/achievements/{self.player}")
        self.assertIn("unlockDate", progress["info"]["second"]["achievement"])
        self.assertEqual(progress["info"]["first"]["stats"]["kills"], {"curValue": 2, "thresholdValue": 2})
        await ws.close()

    def test_a_queued_failure_answers_before_any_check(self):
        self.emulator.service("statsachievements/fail", {"status": 503, "count": 1})
        self.assertEqual(self.get("/v2/d/definitions/achievements", "made-up")[0], 503)
        self.assertEqual(self.get("/v2/d/definitions/achievements")[0], 200)

    def bulk(self, value, content_type="application/json"):
        headers = {"Authorization": f"Bearer {self.token}"}
        if content_type:
            headers["Content-Type"] = content_type
        status, _, answer = support.request("POST", "/statsachievements/v1/d/stats", body=json.dumps(value).encode(), headers=headers)
        return status, json.loads(answer) if answer else None

    def seed(self, player: str, stat: str, amount: int, timestamp: str):
        self.emulator.service("statsachievements/increment", {"player": player, "stat": stat, "amount": amount, "timestamp": timestamp})

    def test_each_stat_aggregates_by_its_own_rule_within_the_window(self):
        for aggregation in ("MIN", "MAX", "LATEST"):
            self.emulator.service("statsachievements/aggregation", {"stat": aggregation.lower(), "aggregation": aggregation})
        for stat in ("sum", "min", "max", "latest"):
            self.seed(self.player, stat, 5, "2030-01-01T00:00:00.000Z")
            self.seed(self.player, stat, 9, "2030-01-02T00:00:00.000Z")
            self.seed(self.player, stat, 7, "2030-01-03T00:00:00.000Z")
        cases = [
            ("every increment", "", {"sum": 21, "min": 5, "max": 9, "latest": 7},
             ("2030-01-01T00:00:00.000Z", "2030-01-03T00:00:00.000Z")),
            ("the first two", "&endTime=2030-01-02T00:00:00.000Z", {"sum": 14, "min": 5, "max": 9, "latest": 9},
             ("2030-01-01T00:00:00.000Z", "2030-01-02T00:00:00.000Z")),
            ("a window's bounds", "&startTime=2029-12-01T00:00:00.000Z&endTime=2030-01-01T12:00:00.000Z",
             {"sum": 5, "min": 5, "max": 5, "latest": 5}, ("2029-12-01T00:00:00.000Z", "2030-01-01T12:00:00.000Z")),
        ]
        for name, window, values, dates in cases:
            with self.subTest(name):
                status, answer = self.get(f"/v1/d/stats/{self.player}?stats=latest,max,min,sum,none{window}")
                self.assertEqual(status, 200, answer)
                self.assertEqual([m["statName"] for m in answer["stats"]], ["latest", "max", "min", "sum"])
                self.assertEqual({m["statName"]: m["value"] for m in answer["stats"]}, values)
                self.assertEqual({(m["startDate"], m["endDate"]) for m in answer["stats"]}, {dates})
        status, answer = self.get(f"/v1/d/stats/{self.player}?startTime=2031-01-01T00:00:00.000Z")
        self.assertEqual((status, answer), (200, {"stats": []}))
        status, answer = self.get(f"/v1/d/stats/{self.player}?startTime=2030-01-02T00:00:00.000Z&endTime=2030-01-01T00:00:00.000Z")
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.common.oauth.invalid_request"))
        _, every = self.get(f"/v1/d/stats/{self.player}")
        self.assertEqual([m["statName"] for m in every["stats"]], ["sum", "min", "max", "latest"])

    def test_the_bulk_read_answers_every_player_and_refuses_a_bad_body(self):
        self.seed(self.player, "kills", 4, "2030-01-01T00:00:00.000Z")
        self.seed(self.other, "kills", 2, "2030-01-02T00:00:00.000Z")
        status, answer = self.bulk({"puids": [self.player, self.other, "nobody"], "stats": ["kills", "wins"],
                                    "startTime": "2030-01-01T12:00:00.000Z"})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["stats"], {self.player: [], "nobody": [], self.other: [
            {"statName": "kills", "startDate": "2030-01-01T12:00:00.000Z", "endDate": "2030-01-02T00:00:00.000Z", "value": 2}]})
        cases = [
            ("no content type", {"puids": [], "stats": []}, None),
            ("puids missing", {"stats": []}, "application/json"),
            ("a number among the stats", {"puids": [], "stats": [1]}, "application/json"),
            ("an unknown member", {"puids": [], "stats": [], "players": []}, "application/json"),
            ("a bad time", {"puids": [], "stats": [], "endTime": "soon"}, "application/json"),
            ("a start after the end", {"puids": [], "stats": [], "startTime": "2030-01-02T00:00:00.000Z",
                                       "endTime": "2030-01-01T00:00:00.000Z"}, "application/json"),
        ]
        for name, value, content_type in cases:
            with self.subTest(name):
                self.assertEqual(self.bulk(value, content_type)[0], 400)

    def test_the_most_requests_in_flight_at_once_are_told(self):
        # Each answer is held until all three are in flight, however late the last thread starts.
        self.emulator.script("GET", "/statsachievements/v1/d/stats/{puid}", [{"status": 200, "json": {"stats": []}, "in_flight": 3}] * 3)
        threads = [threading.Thread(target=self.get, args=(f"/v1/d/stats/p{i}",)) for i in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(self.emulator.peak_in_flight()["GET /statsachievements/v1/d/stats/{puid}"], 3)
        self.get("/v1/d/stats/alone")
        self.assertEqual(self.emulator.peak_in_flight()["GET /statsachievements/v1/{deployment}/stats/{puid}"], 1)

if __name__ == "__main__":
    unittest.main()
