import json
from urllib.parse import urlencode

from . import support

PATH = "/api/v1/public/data/clients"
QUERY = {"AppID": "app", "AppVersion": "1.0", "AppEnvironment": "dev", "UploadType": "eteventstream", "SessionID": "S1"}
CREATE = {"EventName": "GameCreatePlayerSession", "accountId": "p1"}


class Uploads(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("metrics/reset")

    def send(self, body, query=QUERY, authorization="S1"):
        headers = {"Content-Type": "application/json"}
        if authorization is not None:
            headers["Authorization"] = authorization
        raw = body if isinstance(body, bytes) else json.dumps(body).encode()
        status, _, answer = support.request("POST", PATH + "?" + urlencode(query), body=raw, headers=headers)
        return status, json.loads(answer)

    def state(self):
        return self.emulator.service("metrics/uploads", method="GET")

    def test_events_are_kept_in_order_with_the_answer_given(self):
        self.assertEqual(self.send({"Events": []}), (200, {"createdSessions": []}))
        events = [{"EventName": "GameHeartbeat"}, {"EventName": "B", "accountId": "acc", "controllerType": 2}]
        self.assertEqual(self.send({"Events": events}), (200, {"createdSessions": []}))
        uploads = self.state()["uploads"]
        self.assertEqual([(u["query"], u["raw_query"], u["events"]) for u in uploads], [(QUERY, urlencode(QUERY), []), (QUERY, urlencode(QUERY), events)])
        self.assertEqual(uploads[1]["headers"]["Authorization"], "S1")
        self.assertEqual(self.emulator.service("metrics/summary")["text"].splitlines(), [
            "POST AppID=app&AppVersion=1.0&AppEnvironment=dev&UploadType=eteventstream&SessionID=S1"
            " | Authorization=S1 | Content-Type=application/json",
            "POST AppID=app&AppVersion=1.0&AppEnvironment=dev&UploadType=eteventstream&SessionID=S1"
            " | Authorization=S1 | Content-Type=application/json",
            "  GameHeartbeat:", "  B: accountId=acc controllerType=2"])
        self.emulator.service("metrics/reset")
        self.assertEqual(self.state(), {"uploads": [], "sessions": []})

    def test_each_creation_gets_a_fresh_session_id_that_is_kept(self):
        status, first = self.send({"Events": [CREATE]})
        _, second = self.send({"Events": [CREATE, {"EventName": "GameHeartbeat"}, CREATE]})
        self.assertEqual(status, 200)
        given = [entry["backendSessionId"] for entry in first["createdSessions"] + second["createdSessions"]]
        self.assertEqual(len(given), 3)
        self.assertEqual(len(set(given)), 3)
        self.assertEqual(self.state()["sessions"], given)

    def test_the_next_creation_answer_can_be_scripted_once(self):
        for scripted, created in (("no-id", [{}]), ("number", [{"backendSessionId": 7}]), ("empty", [])):
            with self.subTest(scripted=scripted):
                self.emulator.service("metrics/next-create", {"answer": scripted})
                # An upload without a creation leaves the script for the next one.
                self.assertEqual(self.send({"Events": [{"EventName": "GameHeartbeat"}]}), (200, {"createdSessions": []}))
                self.assertEqual(self.send({"Events": [CREATE]}), (200, {"createdSessions": created}))
                _, answer = self.send({"Events": [CREATE]})
                self.assertIsInstance(answer["createdSessions"][0]["backendSessionId"], str)

    def test_refusals(self):
        for authorization in (None, "Basic anything", "s1", "S1 ", "Bearer S1"):
            with self.subTest(authorization=authorization):
                status, answer = self.send({"Events": []}, authorization=authorization)
                self.assertEqual(status, 401)
                self.assertEqual(answer["errorCode"], "errors.com.zelkgames.common.authentication.token_verification_failed")
        without_session = {k: v for k, v in QUERY.items() if k != "SessionID"}
        for body, query in (({"Events": []}, without_session), ({"events": []}, QUERY), ({"Events": [{}]}, QUERY),
                            ({"Events": [{"EventName": 1}]}, QUERY), (b"not json", QUERY), ([], QUERY)):
            with self.subTest(body=body, query=query):
                status, answer = self.send(body, query)
                self.assertEqual(status, 400)
                self.assertIn("errorCode", answer)
        self.assertEqual(self.state()["uploads"], [])
