import asyncio
import datetime
import json
import urllib.parse

from backend_emulator import stomp

from . import support


def years_ago(years: int) -> str:
    today = datetime.date.today()
    return f"{today.year - years:04d}-{today.month:02d}-{min(today.day, 28):02d}T00:00:00.000Z"


class Pvq(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("pvq/reset")
        self.auth = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="Kid-1", deployment="d-1")}

    def call(self, method, path, document=None, auth=None):
        body = json.dumps(document).encode() if document is not None else None
        status, _, data = support.request(method, "/pvq" + path, body=body, headers=self.auth if auth is None else auth)
        return status, json.loads(data) if data else None

    def test_create_request_and_read_permissions(self):
        status, info = self.call("POST", "/v1/users/kid-1", {"parentEmail": "p@example.test", "dateOfBirth": years_ago(10)})
        self.assertEqual(status, 200)
        self.assertEqual((info["qnvUserId"], info["isMinor"], info["permissions"]), ("kid-1", True, {}))
        self.assertEqual(self.call("POST", "/v1/users/kid-1/permissions/request", {"permissions": ["chat", "voice"]})[0], 204)
        self.emulator.service("pvq/permission", {"userId": "kid-1", "permission": "chat", "status": "granted"})
        self.assertEqual(self.call("POST", "/v1/users/kid-1/permissions/request", {"permissions": ["chat"]})[0], 204)
        status, info = self.call("GET", "/v1/users/KID-1/permissions")
        self.assertEqual((status, info["permissions"]), (200, {"chat": "GRANTED", "voice": "PENDING"}))
        # A new parent email for a minor; the date of birth stays.
        status, info = self.call("POST", "/v1/users/kid-1", {"parentEmail": "q@example.test"})
        self.assertEqual(status, 200)
        self.assertEqual(info["dateOfBirth"], years_ago(10))

    def test_errors_of_the_user_routes(self):
        self.emulator.service("pvq/seed", {"userId": "kid-1", "deployment": "d-1", "dateOfBirth": years_ago(30)})
        cases = [
            ("POST", "/v1/users/kid-1", {"parentEmail": ""}, 400, "errors.com.zelkgames.pvq.integration.parent_email_missing"),
            ("POST", "/v1/users/kid-1", {"parentEmail": "new@example.test"}, 409,
             "errors.com.zelkgames.pvq.integration.parent_email_update_conflict"),
            ("POST", "/v1/users/kid-1", {"parentEmail": "x", "dateOfBirth": "soon"}, 400,
             "errors.com.zelkgames.pvq.integration.invalid_parameters"),
            ("POST", "/v1/users/kid-1/permissions/request", {"permissions": [""]}, 400,
             "errors.com.zelkgames.pvq.integration.invalid_permissions_requested"),
            ("GET", "/v1/users/other/permissions", None, 403, "errors.com.zelkgames.forbidden"),
        ]
        for method, path, document, status, code in cases:
            with self.subTest(path=path, document=document):
                got, body = self.call(method, path, document)
                self.assertEqual((got, body["errorCode"]), (status, code))
        self.emulator.service("pvq/reset")
        self.assertEqual(self.call("GET", "/v1/users/kid-1/permissions")[1]["errorCode"],
                         "error.com.zelkgames.identity.pvq.integration.user_not_found")
        self.assertEqual(self.call("POST", "/v1/users/kid-1", {"parentEmail": "p"})[0], 400)
        self.assertEqual(self.call("GET", "/v1/users/kid-1/permissions", auth={})[0], 401)

    def test_age_gate(self):
        self.assertEqual(self.call("GET", "/v1/country/ageGateInfo"), (200, {"country": "US", "consentAgeForCountry": 13}))
        self.emulator.service("pvq/country", {"country": "DE"})
        date = urllib.parse.quote(years_ago(14), safe="")
        self.assertEqual(self.call("GET", "/v1/country/ageGateInfo?dateOfBirth=" + date),
                         (200, {"country": "DE", "consentAgeForCountry": 16, "age": 14, "isMinor": True}))
        client = {"Authorization": "Bearer " + self.emulator.mint_token("client")}
        self.assertEqual(self.call("GET", "/v1/country/ageGateInfo?dateOfBirth=x", auth=client)[0], 400)
        status, body = self.call("GET", "/v1/country/ageGateInfo?dateOfBirth=2999-01-01T00%3A00%3A00.000Z", auth=client)
        self.assertEqual((status, body["errorCode"]), (400, "errors.com.zelkgames.pvq.integration.invalid_parameters"))

    def test_a_new_user_with_a_body_the_service_refuses(self):
        good = {"parentEmail": "p@example.test", "dateOfBirth": years_ago(10)}
        invalid = "errors.com.zelkgames.pvq.integration.invalid_parameters"
        cases = [
            ("a date of birth in the future", dict(good, dateOfBirth="2999-01-01T00:00:00.000Z"), invalid),
            ("a parent email that is no address", dict(good, parentEmail="parent"), invalid),
            ("a parent email with two at signs", dict(good, parentEmail="p@q@example.test"), invalid),
            ("a parent email without a domain", dict(good, parentEmail="p@example"), invalid),
            ("a parent email with a space", dict(good, parentEmail="p q@example.test"), invalid),
            ("an unknown member", dict(good, isMinor=False), invalid),
            ("a blank parent email", dict(good, parentEmail=" "), "errors.com.zelkgames.pvq.integration.parent_email_missing"),
        ]
        for label, document, code in cases:
            with self.subTest(label):
                status, body = self.call("POST", "/v1/users/kid-1", document)
                self.assertEqual((status, body["errorCode"]), (400, code))
        self.assertEqual(self.emulator.service("pvq/users", method="GET")["users"], [])
        self.assertEqual(self.call("POST", "/v1/users/kid-1", good)[0], 200)
        status, body = self.call("POST", "/v1/users/kid-1", {"parentEmail": "q@example.test", "dateOfBirth": "2999-01-01T00:00:00Z"})
        self.assertEqual((status, body["errorCode"]), (400, invalid))

    def test_permission_requests_beyond_the_limits_are_refused(self):
        self.assertEqual(self.call("POST", "/v1/users/kid-1", {"parentEmail": "p@example.test", "dateOfBirth": years_ago(10)})[0], 200)
        refused = "errors.com.zelkgames.pvq.integration.invalid_permissions_requested"
        cases = [
            ("a key of 100,000 characters", ["k" * 100000], refused),
            ("a key one past the limit", ["k" * 33], refused),
            ("17 keys", [f"k{index}" for index in range(17)], refused),
            ("a key that is no text", [7], refused),
        ]
        for label, keys, code in cases:
            with self.subTest(label):
                status, body = self.call("POST", "/v1/users/kid-1/permissions/request", {"permissions": keys})
                self.assertEqual((status, body["errorCode"]), (400, code))
        status, info = self.call("GET", "/v1/users/kid-1/permissions")
        self.assertEqual(info["permissions"], {})
        keys = ["k" * 32] + [f"k{index}" for index in range(15)]
        self.assertEqual(self.call("POST", "/v1/users/kid-1/permissions/request", {"permissions": keys})[0], 204)

    def test_a_user_is_reached_only_with_a_token_of_its_deployment(self):
        self.emulator.service("pvq/seed", {"userId": "kid-1", "deployment": "d-1", "dateOfBirth": years_ago(10)})
        cases = [
            ("another deployment", {"deployment": "d-2"}),
            ("good for another deployment than its grant named", {"deployment": "d-1", "grant_deployment": "d-0"}),
        ]
        for label, fields in cases:
            auth = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="kid-1", **fields)}
            for method, path, document in (("GET", "/v1/users/kid-1/permissions", None),
                                           ("POST", "/v1/users/kid-1/permissions/request", {"permissions": ["chat"]}),
                                           ("POST", "/v1/users/kid-1", {"parentEmail": "p@example.test"})):
                with self.subTest(label, path=path, method=method):
                    status, body = self.call(method, path, document, auth=auth)
                    self.assertEqual((status, body["errorCode"]), (403, "errors.com.zelkgames.forbidden"))
        self.assertEqual(self.call("GET", "/v1/users/kid-1/permissions")[1]["permissions"], {})
        # A user created through the route lives in its creator's deployment.
        elsewhere = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="kid-3", deployment="d-2")}
        self.assertEqual(self.call("POST", "/v1/users/kid-3", {"parentEmail": "p@example.test", "dateOfBirth": years_ago(9)},
                                   auth=elsewhere)[0], 200)
        here = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="kid-3", deployment="d-1")}
        self.assertEqual(self.call("GET", "/v1/users/kid-3/permissions", auth=here)[0], 403)
        self.assertEqual(self.call("GET", "/v1/users/kid-3/permissions", auth=elsewhere)[0], 200)


class PvqPushes(support.StompClientTestCase):
    async def test_a_parents_answer_and_a_push_reach_the_users_connection_trusted(self):
        self.emulator.service("pvq/reset")
        self.emulator.service("pvq/seed", {"userId": "Kid-2", "deployment": "d-1", "dateOfBirth": years_ago(10), "permissions": {"voice": "PENDING"}})
        ws = await self.subscribed_user("Kid-2")
        answer = self.emulator.service("pvq/permission", {"userId": "kid-2", "permission": "chat", "status": "granted"})
        self.assertEqual(answer["sent"], 1)
        frame = stomp.decode((await asyncio.wait_for(ws.receive(), 5.0)).data.encode("utf-8"))
        self.assertEqual(frame.header("x-zelk-source"), "trusted")
        body = json.loads(frame.body)
        self.assertEqual((body["to"], body["type"]), ("Kid-2", "pvq_permissionupdate"))
        self.assertEqual(list(body["payload"]), ["pvqUserId", "dateOfBirth", "isMinor", "permissions"])
        self.assertEqual(body["payload"]["permissions"], {"voice": "PENDING", "chat": "GRANTED"})
        self.assertEqual((body["payload"]["dateOfBirth"], body["payload"]["isMinor"]), (years_ago(10), True))
        self.assertEqual(self.emulator.service("pvq/push", {"userId": "kid-2", "payload": []})["sent"], 1)
        frame = stomp.decode((await asyncio.wait_for(ws.receive(), 5.0)).data.encode("utf-8"))
        self.assertEqual(json.loads(frame.body)["payload"], [])
        await ws.close()
