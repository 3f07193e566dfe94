import json
from urllib.parse import urlencode

from . import support

PATH = "/api/v1/public/data/clients"
QUERY = {"AppID": "app", "AppVersion": "1.0", "AppEnvironment": "dev", "UploadType": "backend", "SessionID": ""}


class Uploads(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("metrics/reset")
        self.token = self.emulator.mint_token("user", user="p1")

    def send(self, body, query=QUERY, token=None):
        headers = {"Authorization": f"Bearer {token or self.token}", "Content-Type": "application/json"}
        raw = body if isinstance(body, bytes) else json.dumps(body).encode()
        status, _, answer = support.request("POST", PATH + "?" + urlencode(query), body=raw, headers=headers)
        return status, json.loads(answer)

    def uploads(self):
        return self.emulator.service("metrics/uploads", method="GET")["uploads"]

    def test_events_are_kept_in_order_for_the_tests(self):
        self.assertEqual(self.send({"Events": []}), (200, {}))
        events = [{"EventName": "A"}, {"EventName": "B", "accountId": "acc", "controllerType": 2}]
        self.assertEqual(self.send({"Events": events}), (200, {}))
        self.assertEqual(self.uploads(), [{"query": QUERY, "events": []}, {"query": QUERY, "events": events}])
        self.emulator.service("metrics/reset")
        self.assertEqual(self.uploads(), [])

    def test_refusals(self):
        status, answer = self.send({"Events": []}, token="forged")
        self.assertEqual(status, 401)
        self.assertIn("errorCode", answer)
        without_session = {k: v for k, v in QUERY.items() if k != "SessionID"}
        for body, query in (({"Events": []}, without_session), ({"events": []}, QUERY), ({"Events": [{}]}, QUERY),
                            ({"Events": [{"EventName": 1}]}, QUERY), (b"not json", QUERY), ([], QUERY)):
            with self.subTest(body=body, query=query):
                status, answer = self.send(body, query)
                self.assertEqual(status, 400)
                self.assertIn("errorCode", answer)
        self.assertEqual(self.uploads(), [])
