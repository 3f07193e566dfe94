import datetime
import json

from backend_emulator.services import wire

from . import support

GOOD = {"reportingPlayerId": "Reporter-1", "reportedPlayerId": "target", "reportingPlayerPlatform": "LINUX",
        "time": "2024-02-29T13:05:09.007Z", "reasonId": 7, "message": "m", "context": "{\"a\": 1}"}


class Reports(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("reports/reset")
        # The reported player is a product user the emulator knows.
        self.emulator.service("qnvauth/map", {"provider": "openid", "id": "reported", "user": GOOD["reportedPlayerId"]})
        self.user = "Bearer " + self.emulator.mint_token("user", user="reporter-1")
        self.client = "Bearer " + self.emulator.mint_token("client")

    def post(self, document, auth, content_type="application/json"):
        body = document if isinstance(document, bytes) else json.dumps(document).encode()
        return support.request("POST", "/reports/v1/report/", body=body,
                               headers={"Authorization": auth, "Content-Type": content_type})[0]

    def received(self):
        return self.emulator.service("reports/received", method="GET")["reports"]

    def test_takes_a_report_of_the_tokens_user_or_any_with_a_client_token(self):
        self.assertEqual(self.post(GOOD, self.user), 204)
        self.assertEqual(self.post(dict(GOOD, reportingPlayerId=""), self.client), 204)
        reports = self.received()
        self.assertEqual([json.loads(entry["body"]) for entry in reports], [GOOD, dict(GOOD, reportingPlayerId="")])
        self.assertIn(["Authorization", self.user], reports[0]["headers"])

    def test_refuses_bodies_that_break_the_table(self):
        cases = [
            ({**GOOD, "reportingPlayerId": "someone-else"}, self.user, 403),
            ({**GOOD, "reasonId": 0}, self.user, 400),
            ({**GOOD, "reasonId": "7"}, self.user, 400),
            ({**GOOD, "reasonId": True}, self.user, 400),
            ({**GOOD, "reportedPlayerId": ""}, self.user, 400),
            ({**GOOD, "reportedPlayerId": "0002ffffffffffffffffffffffff9999"}, self.user, 400),
            ({**GOOD, "time": "yesterday"}, self.user, 400),
            ({**GOOD, "message": "x" * 513}, self.user, 400),
            ({**GOOD, "message": "\U0001F600" * 257}, self.user, 400),
            ({**GOOD, "context": {"a": 1}}, self.user, 400),
            ({**GOOD, "context": "{a"}, self.user, 400),
            ({**GOOD, "extra": 1}, self.user, 400),
            ({**GOOD, "reportedPlayerId": "REPORTER-1"}, self.user, 400),
            ({**GOOD, "reportingPlayerId": "", "reportedPlayerId": ""}, self.client, 400),
            ({**GOOD, "time": "2999-01-01T00:00:00.000Z"}, self.user, 400),
            ({**GOOD, "time": "2999-01-01T00:00:00.000Z"}, self.client, 400),
            ({k: v for k, v in GOOD.items() if k != "time"}, self.user, 400),
            (b"[]", self.client, 400),
            (GOOD, "Bearer made-up", 401),
        ]
        for document, auth, status in cases:
            with self.subTest(document=document):
                self.assertEqual(self.post(document, auth), status)
        self.assertEqual(self.post(GOOD, self.user, content_type="text/plain"), 400)
        self.assertEqual(self.post({**GOOD, "message": "\U0001F600" * 256}, self.user), 204)
        self.assertEqual(len(self.received()), 1)

    def test_a_time_within_the_clock_skew_is_taken_and_a_later_one_refused(self):
        ahead = wire.now() + wire.CLOCK_SKEW
        self.assertEqual(self.post({**GOOD, "time": wire.iso(ahead - datetime.timedelta(seconds=30))}, self.user), 204)
        self.assertEqual(self.post({**GOOD, "time": wire.iso(ahead + datetime.timedelta(seconds=30))}, self.user), 400)
        self.assertEqual(len(self.received()), 1)

    def test_a_token_good_for_another_deployment_than_its_grant_named_is_refused(self):
        cases = [
            ("user", {"user": "reporter-1"}, GOOD),
            ("client", {}, dict(GOOD, reportingPlayerId="")),
        ]
        for kind, owner, document in cases:
            with self.subTest(kind=kind):
                elsewhere = self.emulator.mint_token(kind, deployment="d-2", grant_deployment="d-1", **owner)
                status, _, body = support.request(
                    "POST", "/reports/v1/report/", body=json.dumps(document).encode(),
                    headers={"Authorization": "Bearer " + elsewhere, "Content-Type": "application/json"})
                self.assertEqual(status, 403)
                self.assertEqual(json.loads(body)["errorCode"], "errors.com.zelkgames.forbidden")
                here = self.emulator.mint_token(kind, deployment="d-1", grant_deployment="d-1", **owner)
                self.assertEqual(self.post(document, "Bearer " + here), 204)
        self.assertEqual(len(self.received()), 2)
