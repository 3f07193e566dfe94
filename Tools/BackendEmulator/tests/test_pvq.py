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
        self.auth = {"Authorization": "Bearer " + self.emulator.mint_token("user", user="Kid-1")}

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
        self.emulator.service("pvq/seed", {"userId": "kid-1", "dateOfBirth": years_ago(30)})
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


class PvqPushes(support.StompClientTestCase):
    async def test_a_parents_answer_and_a_push_reach_the_users_connection_trusted(self):
        self.emulator.service("pvq/reset")
        self.emulator.service("pvq/seed", {"userId": "Kid-2", "dateOfBirth": years_ago(10), "permissions": {"voice": "PENDING"}})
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
