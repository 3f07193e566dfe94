import base64
import hashlib
import hmac
import json
import time
from urllib.parse import urlencode

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from backend_emulator.control import ControlError

from . import support
from .test_oauth import basic, post_form, public_key_of, unbase64url

TOKEN_PATH = "/auth/v1/oauth/token"


def form(**pairs) -> str:
    return urlencode(pairs)


class QnvAuthTestCase(support.EmulatorTestCase):
    """Every test starts from the module's start state and the account service's."""

    def setUp(self):
        super().setUp()
        self.emulator.service("oauth/reset")
        self.emulator.service("qnvauth/reset")
        self.emulator.service("oauth/id-tokens/reset")
        start = self.emulator.state["services"]["oauth"]
        self.account = start["account"]
        self.basic = basic(start["client"]["id"], start["client"]["secret"])

    def grant(self, authorization=None, **pairs):
        return post_form(TOKEN_PATH, form(**pairs), self.basic if authorization is None else authorization)

    def external(self, kind, token, nonce="n-1", **extra):
        return self.grant(grant_type="external_auth", external_auth_type=kind, external_auth_token=token,
                          deployment_id="deployment-1", nonce=nonce, **extra)


class ClientGrant(QnvAuthTestCase):
    def test_only_a_registered_clients_basic_value_is_taken(self):
        for authorization in (basic("client-id", "client-secret"), self.basic):
            with self.subTest(authorization=authorization):
                status, _, body = self.grant(authorization, grant_type="client_credentials", deployment_id="deployment-1")
                self.assertEqual(status, 200, body)
                self.assertEqual(body["expires_in"], 3600)
                self.assertNotIn("product_user_id", body)
        for authorization in ("", basic("client-id", "wrong"), basic("stranger", "client-secret"), "Basic !!!",
                              "Bearer x"):
            with self.subTest(authorization=authorization):
                status, _, body = self.grant(authorization, grant_type="client_credentials", deployment_id="deployment-1")
                self.assertEqual(status, 401)
                self.assertEqual(body["errorCode"], "errors.com.zelkgames.qnv.auth.client_not_found")

    def test_knobs_shape_the_answers_until_the_reset(self):
        self.emulator.service("qnvauth/answer", {"client_expires_in": 5, "features": None, "nso": False})
        _, _, body = self.grant(grant_type="client_credentials", deployment_id="d")
        self.assertEqual(body["expires_in"], 5)
        self.assertNotIn("features", body)
        self.assertIs(body["nso"], False)
        self.emulator.service("qnvauth/reset")
        _, _, body = self.grant(grant_type="client_credentials", deployment_id="d")
        self.assertEqual((body["expires_in"], body["features"]), (3600, ["AntiCheat", "Connect"]))
        for bad in ({"colour": 1}, {"user_expires_in": "5"}, {"features": [1]}, {"nso": 1}):
            with self.subTest(bad=bad):
                with self.assertRaises(ControlError):
                    self.emulator.service("qnvauth/answer", bad)


class ExternalGrant(QnvAuthTestCase):
    def test_the_test_account_is_linked_from_the_start_through_its_access_token(self):
        token = self.emulator.mint_token("account", account=self.account["id"])
        status, _, body = self.external("zelkgames_access_token", token, nonce="abc")
        self.assertEqual(status, 200, body)
        self.assertEqual(body["nonce"], "abc")
        user = body["product_user_id"]
        # The account's id is the external account: a second token of it finds the same user.
        again = self.emulator.mint_token("account", account=self.account["id"])
        self.assertEqual(self.external("zelkgames_access_token", again)[2]["product_user_id"], user)

    def test_credentials_the_services_never_issued_are_refused(self):
        expired = self.emulator.mint_token("account", account=self.account["id"], expires_at=time.time() - 1)
        for kind, token in (("zelkgames_access_token", "made-up"), ("zelkgames_access_token", expired),
                            ("zelkgames_id_token", "a.b.c"), ("deviceid_access_token", "devtok-forged")):
            with self.subTest(kind=kind, token=token):
                status, _, body = self.external(kind, token)
                self.assertEqual(status, 400)
                self.assertEqual(body["errorCode"], "errors.com.zelkgames.account.ext_auth.invalid_external_auth_token")

    def test_an_id_token_names_its_subject(self):
        self.emulator.service("oauth/id-tokens/deployment", {"deployment": "deployment-1", "product": "p", "sandbox": "s"})
        minted = self.emulator.service("oauth/id-tokens/mint", {"account": self.account["id"], "deployment": "deployment-1",
                                                                "issuer": "https://127.0.0.1"})
        status, _, body = self.external("zelkgames_id_token", minted["token"])
        self.assertEqual(status, 200, body)
        by_access = self.external("zelkgames_access_token", self.emulator.mint_token("account", account=self.account["id"]))
        self.assertEqual(body["product_user_id"], by_access[2]["product_user_id"])
        late = self.emulator.service("oauth/id-tokens/mint", {"account": self.account["id"], "deployment": "deployment-1",
                                                              "issuer": "https://127.0.0.1", "expires_in": -5})
        self.assertEqual(self.external("zelkgames_id_token", late["token"])[0], 400)
        unsigned = self.emulator.service("oauth/id-tokens/mint", {"account": self.account["id"], "deployment": "deployment-1",
                                                                  "issuer": "https://127.0.0.1", "alg": "none"})
        self.assertEqual(self.external("zelkgames_id_token", unsigned["token"])[0], 400)

    def test_an_unlinked_account_answers_a_continuation_with_the_requests_nonce(self):
        status, _, body = self.external("openid_access_token", "someone", nonce="nonce-22")
        self.assertEqual(status, 400)
        self.assertEqual(body["errorCode"], "errors.com.zelkgames.qnv.auth.user_not_found")
        self.assertTrue(body["continuation_token"].startswith("cont-"))
        self.assertEqual(body["nonce"], "nonce-22")
        self.emulator.service("qnvauth/answer", {"continuation_nonce": "other", "empty_continuation": True})
        _, _, body = self.external("openid_access_token", "someone", nonce="nonce-22")
        self.assertEqual((body["continuation_token"], body["nonce"]), ("", "other"))

    def test_map_and_unmap_and_minted_device_ids(self):
        user = self.emulator.service("qnvauth/map", {"provider": "openid", "id": "ext-1"})["user"]
        status, _, body = self.external("openid_access_token", "ext-1")
        self.assertEqual((status, body["product_user_id"]), (200, user))
        self.assertEqual(self.emulator.service("qnvauth/unmap", {"provider": "openid", "id": "ext-1"}), {"unmapped": True})
        self.assertEqual(self.external("openid_access_token", "ext-1")[0], 400)

        device = self.emulator.service("qnvauth/device-ids/mint")["token"]
        status, _, body = self.external("deviceid_access_token", device)
        self.assertEqual((status, body["errorCode"]), (400, "errors.com.zelkgames.qnv.auth.user_not_found"))
        self.emulator.service("qnvauth/map", {"provider": "deviceid", "id": device, "user": user})
        self.assertEqual(self.external("deviceid_access_token", device)[2]["product_user_id"], user)
        with self.assertRaises(ControlError):
            self.emulator.service("qnvauth/map", {"provider": "myspace", "id": "x"})

    def test_user_answer_knobs(self):
        self.emulator.service("qnvauth/answer", {"user_expires_in": 30, "without_product_user_id": True,
                                                 "without_id_token": True, "nso": True})
        token = self.emulator.mint_token("account", account=self.account["id"])
        _, _, body = self.external("zelkgames_access_token", token)
        self.assertEqual(body["expires_in"], 30)
        self.assertNotIn("product_user_id", body)
        self.assertNotIn("id_token", body)
        self.assertIs(body["nso"], True)

    def test_a_user_token_may_be_issued_for_another_deployment(self):
        self.emulator.service("qnvauth/answer", {"token_deployment": "deployment-2"})
        _, _, body = self.external("zelkgames_access_token", self.emulator.mint_token("account", account=self.account["id"]))
        self.assertEqual(body["deployment_id"], "deployment-1", "the answer names the grant's deployment")
        filter_body = json.dumps({"criteria": [], "maxResults": 1}).encode()
        headers = {"Authorization": "Bearer " + body["access_token"], "Content-Type": "application/json"}
        for deployment, expected in (("deployment-1", 403), ("deployment-2", 200)):
            with self.subTest(deployment=deployment):
                status, _, _ = support.request("POST", f"/v1/{deployment}/lobbies/filter", body=filter_body, headers=headers)
                self.assertEqual(status, expected)



def delete(path: str, authorization=None):
    headers = {} if authorization is None else {"Authorization": authorization}
    status, _, data = support.request("DELETE", path, headers=headers)
    return status, (json.loads(data) if data else None)


class AccountsAndDeviceIds(QnvAuthTestCase):
    """Creation, links, device-ID accounts and their transfer, with the authorisation each takes."""

    def continuation(self, kind, token, deployment="deployment-1"):
        status, _, body = self.grant(grant_type="external_auth", external_auth_type=kind, external_auth_token=token,
                                     deployment_id=deployment, nonce="n")
        self.assertEqual((status, body["errorCode"]), (400, "errors.com.zelkgames.qnv.auth.user_not_found"))
        return body["continuation_token"]

    def create(self, continuation):
        return post_form("/auth/v1/users", "", f"Bearer {continuation}")

    def accounts(self, user):
        return self.emulator.service("qnvauth/users/accounts", {"user": user})["accounts"]

    def test_creation_makes_the_user_in_the_grants_deployment_once(self):
        continuation = self.continuation("steam_session_ticket", "ticket-1", deployment="deployment-7")
        status, _, body = self.create(continuation)
        self.assertEqual(status, 200, body)
        self.assertEqual((body["deployment_id"], body["product_user_id_created"]), ("deployment-7", True))
        self.assertEqual(self.accounts(body["product_user_id"]), [{"provider": "steam", "id": "ticket-1"}])
        self.assertEqual(self.create(continuation)[0], 401, "a continuation works once")
        # A body is refused and leaves the continuation usable.
        other = self.continuation("steam_session_ticket", "ticket-2")
        self.assertEqual(post_form("/auth/v1/users", form(a="b"), f"Bearer {other}")[0], 400)
        self.assertEqual(self.create(other)[0], 200)

    def test_link_attaches_to_the_bearers_user_and_unlink_removes_only_the_tokens_account(self):
        _, _, first = self.create(self.continuation("openid_access_token", "first"))
        second = self.continuation("psn_id_token", "second")
        status, _, _ = post_form("/auth/v1/accounts", form(continuation_token=second), f"Bearer {first['access_token']}")
        self.assertEqual(status, 204)
        user = first["product_user_id"]
        self.assertEqual(len(self.accounts(user)), 2)
        self.assertEqual(post_form("/auth/v1/accounts", form(continuation_token=second), f"Bearer {first['access_token']}")[0],
                         400, "a continuation works once")
        self.assertEqual(delete("/auth/v1/accounts/self", f"Bearer {first['access_token']}")[0], 204)
        self.assertEqual(self.accounts(user), [{"provider": "psn", "id": "second"}])
        self.assertEqual(self.external("psn_id_token", "second")[2]["product_user_id"], user)
        self.assertEqual(delete("/auth/v1/accounts/self", f"Bearer {first['access_token']}")[0], 400, "already unlinked")
        self.assertEqual(delete("/auth/v1/accounts/self", "Bearer forged")[0], 401)

    def test_device_ids_take_the_clients_basic_value_and_are_deleted_with_their_own_token(self):
        _, _, client = self.grant(grant_type="client_credentials", deployment_id="d")
        for authorization in (f"Bearer {client['access_token']}", basic("stranger", "x"), None):
            with self.subTest(authorization=authorization):
                self.assertEqual(post_form("/auth/v1/accounts/deviceid", form(deviceModel="PC"), authorization)[0], 401)
        self.assertEqual(post_form("/auth/v1/accounts/deviceid", form(deviceModel=""), self.basic)[0], 400)
        status, _, body = post_form("/auth/v1/accounts/deviceid", form(deviceModel="Linux PC"), self.basic)
        self.assertEqual(status, 200, body)
        device = body["access_token"]
        self.assertEqual(self.emulator.service("qnvauth/device-ids/models"), {"models": ["Linux PC"]})
        _, _, created = self.create(self.continuation("deviceid_access_token", device))
        self.assertEqual(self.external("deviceid_access_token", device)[2]["product_user_id"], created["product_user_id"])
        for authorization in (f"Bearer {client['access_token']}", f"Bearer {created['access_token']}", self.basic):
            with self.subTest(authorization=authorization):
                self.assertEqual(delete("/auth/v1/accounts/deviceid", authorization)[0], 401)
        self.assertEqual(delete("/auth/v1/accounts/deviceid", f"Bearer {device}")[0], 204)
        self.assertEqual(self.emulator.service("qnvauth/device-ids/models"), {"models": []})
        self.assertEqual(self.external("deviceid_access_token", device)[0], 400)
        self.assertEqual(delete("/auth/v1/accounts/deviceid", f"Bearer {device}")[0], 401)

    def test_a_transfer_moves_the_device_account_to_the_preserved_user(self):
        _, _, primary = self.create(self.continuation("openid_access_token", "main"))
        _, _, device_body = post_form("/auth/v1/accounts/deviceid", form(deviceModel="PC"), self.basic)
        device = device_body["access_token"]
        _, _, device_user = self.create(self.continuation("deviceid_access_token", device))
        bearer_value = f"Bearer {primary['access_token']}"
        refused = (
            form(transfer_type="deviceid", product_user_id="puid-other", deviceid_user_token=device_user["access_token"]),
            form(transfer_type="other", product_user_id=primary["product_user_id"], deviceid_user_token=device_user["access_token"]),
            form(transfer_type="deviceid", product_user_id=primary["product_user_id"], deviceid_user_token=device),
            form(transfer_type="deviceid", product_user_id=primary["product_user_id"], deviceid_user_token=primary["access_token"]),
            form(transfer_type="deviceid", product_user_id=primary["product_user_id"]),
        )
        for body in refused:
            with self.subTest(body=body):
                status, _, answer = post_form("/auth/v1/account-transfers", body, bearer_value)
                self.assertEqual(status, 400)
                self.assertIn("errorCode", answer)
        ok = form(transfer_type="deviceid", product_user_id=primary["product_user_id"], deviceid_user_token=device_user["access_token"])
        self.assertEqual(post_form("/auth/v1/account-transfers", ok, "Bearer forged")[0], 401)
        status, _, answer = post_form("/auth/v1/account-transfers", ok, bearer_value)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["product_user_id"], primary["product_user_id"])
        self.assertIn({"provider": "deviceid", "id": device}, self.accounts(primary["product_user_id"]))
        self.assertEqual(self.accounts(device_user["product_user_id"]), [])
        self.assertEqual(self.external("deviceid_access_token", device)[2]["product_user_id"], primary["product_user_id"])


class IdTokensAndAccounts(QnvAuthTestCase):
    """This module's ID tokens, its key set and the product users' accounts."""

    def setUp(self):
        super().setUp()
        self.addCleanup(self.emulator.service, "qnvauth/reset")
        self.emulator.service("qnvauth/id-tokens/deployment", {"deployment": "deployment-1", "product": "p-1", "sandbox": "s-1"})

    def key_set(self):
        status, headers, body = support.request("GET", "/auth/v1/oauth/jwks")
        self.assertEqual(status, 200)
        return headers, json.loads(body)

    def test_a_logins_id_token_is_signed_by_the_published_key_with_the_logins_account(self):
        user = self.emulator.service("qnvauth/map", {"provider": "steam", "id": "steam-1"})["user"]
        _, _, body = self.external("steam_access_token", "steam-1")
        header_part, payload_part, signature = body["id_token"].split(".")
        header = json.loads(unbase64url(header_part))
        claims = json.loads(unbase64url(payload_part))
        headers, keys = self.key_set()
        self.assertEqual([key["kid"] for key in keys["keys"]], [header["kid"]])
        self.assertTrue(support.header_values(headers, "Date"))
        public_key_of(keys["keys"][0]).verify(unbase64url(signature), f"{header_part}.{payload_part}".encode("ascii"),
                                              padding.PKCS1v15(), hashes.SHA256())
        self.assertEqual((header["alg"], claims["sub"], claims["pfpid"], claims["pfsid"], claims["pfdid"]),
                         ("RS256", user, "p-1", "s-1", "deployment-1"))
        self.assertEqual(claims["act"], {"eat": "steam", "eaid": "steam-1", "pltfm": "PC", "dty": "desktop"})
        self.assertEqual(claims["exp"] - claims["iat"], 3600)
        self.assertTrue(claims["iss"].startswith("https://127.0.0.1:"))

        kid = self.emulator.service("qnvauth/id-tokens/rotate")["kid"]
        self.assertEqual([key["kid"] for key in self.key_set()[1]["keys"]], [kid])

    def test_no_id_token_without_a_registered_deployment(self):
        self.emulator.service("qnvauth/map", {"provider": "steam", "id": "steam-2"})
        status, _, body = self.grant(grant_type="external_auth", external_auth_type="steam_access_token",
                                     external_auth_token="steam-2", deployment_id="deployment-other")
        self.assertEqual(status, 200)
        self.assertNotIn("id_token", body)

    def test_key_set_knobs(self):
        self.emulator.service("qnvauth/id-tokens/key-set", {"unusable": True, "without_date": True})
        headers, keys = self.key_set()
        self.assertEqual(support.header_values(headers, "Date"), [])
        self.assertEqual([(key["kid"] == "", key["n"] == "") for key in keys["keys"]], [(False, True), (True, False)])
        self.emulator.service("qnvauth/id-tokens/key-set", {"unusable": False, "without_date": False, "date": 1000000000})
        headers, _ = self.key_set()
        self.assertEqual(support.header_values(headers, "Date"), ["Sun, 09 Sep 2001 01:46:40 GMT"])
        with self.assertRaises(ControlError):
            self.emulator.service("qnvauth/id-tokens/key-set", {"colour": "blue"})

    def test_mint_knobs(self):
        minted = self.emulator.service("qnvauth/id-tokens/mint", {
            "user": "puid-1", "deployment": "deployment-1", "issuer": "https://issuer", "alg": "none", "kid": "other",
            "expires_in": -5, "claims": {"act": "steam", "pfpid": None}})
        header_part, payload_part, signature = minted["token"].split(".")
        header = json.loads(unbase64url(header_part))
        claims = json.loads(unbase64url(payload_part))
        self.assertEqual((header["alg"], header["kid"], signature), ("none", "other", ""))
        self.assertEqual(claims["act"], "steam")
        self.assertNotIn("pfpid", claims)
        self.assertEqual(claims["exp"] - claims["iat"], -5)
        with self.assertRaises(ControlError):
            self.emulator.service("qnvauth/id-tokens/mint", {"user": "puid-1", "deployment": "unknown", "issuer": "x"})

    def test_both_searches_answer_from_the_accounts_a_control_sets(self):
        self.emulator.service("qnvauth/accounts", {"user": "puid-9", "accounts": [
            {"accountId": "steam-9", "identityProviderId": "steam", "displayName": "Nine", "lastLogin": "2020-01-01T00:00:00.000Z"},
            {"accountId": "dev-9", "identityProviderId": "deviceid"}]})
        client = self.grant(grant_type="client_credentials", deployment_id="deployment-1")[2]["access_token"]
        bearer = {"Authorization": f"Bearer {client}", "Content-Type": "application/json"}
        status, _, body = support.request("POST", "/user/v1/accounts/search", json.dumps(
            {"identityProviderId": "steam", "accountIds": ["steam-9", "nobody"]}), bearer)
        self.assertEqual((status, json.loads(body)), (200, {"identityProviderId": "steam", "ids": {"steam-9": "puid-9"}}))
        status, _, body = support.request("POST", "/user/v8/product-users/search", json.dumps({"productUserIds": ["puid-9"]}), bearer)
        accounts = json.loads(body)["productUsers"]["puid-9"]["accounts"]
        self.assertEqual([account["identityProviderId"] for account in accounts], ["steam", "deviceid"])
        with self.assertRaises(ControlError):
            self.emulator.service("qnvauth/accounts", {"user": "puid-9", "accounts": [{"accountId": "x", "identityProviderId": "myspace"}]})


class TurnCredentials(QnvAuthTestCase):
    """REST credentials a relay sharing the secret accepts, with the lifetime and members scripted."""

    def user_token(self):
        token = self.emulator.mint_token("account", account=self.account["id"])
        return self.external("zelkgames_access_token", token)[2]

    def turn(self, bearer, query="service=turn&username="):
        return post_form(f"/auth/v1/turn/credentials?{query}", "", f"Bearer {bearer}", content_type=None)

    def test_the_name_holds_the_expiry_and_the_user_and_the_password_its_hmac(self):
        grant = self.user_token()
        before = int(time.time())
        status, _, body = self.turn(grant["access_token"])
        self.assertEqual(status, 200, body)
        expiry, identity = body["username"].split(":", 1)
        self.assertEqual(identity, grant["product_user_id"])
        self.assertTrue(before + 86 <= int(expiry) <= int(time.time()) + 86, "ttl is in milliseconds")
        expected = base64.b64encode(hmac.new(b"qnv-turn-secret", body["username"].encode(), hashlib.sha1).digest()).decode()
        self.assertEqual(body["password"], expected)
        self.assertEqual(body["ttl"], 86400)
        self.assertEqual(self.turn(grant["access_token"], "service=turn&username=peer")[2]["username"].split(":", 1)[1], "peer")
        self.assertEqual(self.turn(grant["access_token"], "service=stun&username=")[0], 400)
        self.assertEqual(self.turn("not-a-token")[0], 401)

    def test_knobs_set_the_secret_lifetime_and_members_until_the_reset(self):
        grant = self.user_token()
        self.emulator.service("qnvauth/turn", {"secret": "s2", "ttl": 600000, "without": ["password", "uris"]})
        body = self.turn(grant["access_token"])[2]
        self.assertEqual(body["ttl"], 600000)
        self.assertNotIn("password", body)
        self.assertNotIn("uris", body)
        self.emulator.service("qnvauth/turn", {"without": []})
        body = self.turn(grant["access_token"])[2]
        self.assertEqual(body["password"],
                         base64.b64encode(hmac.new(b"s2", body["username"].encode(), hashlib.sha1).digest()).decode())
        self.emulator.service("qnvauth/reset")
        self.assertEqual(self.turn(self.user_token()["access_token"])[2]["ttl"], 86400)
