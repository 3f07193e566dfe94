import base64
import datetime
import email.utils
import json
import os
import stat
import time
from urllib.parse import quote

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

from backend_emulator.control import ControlError

from . import support

FORM_TYPE = "application/x-www-form-urlencoded"


def unbase64url(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def public_key_of(jwk: dict):
    numbers = rsa.RSAPublicNumbers(int.from_bytes(unbase64url(jwk["e"]), "big"),
                                   int.from_bytes(unbase64url(jwk["n"]), "big"))
    return numbers.public_key()


class KeySet(support.EmulatorTestCase):
    def fetch(self):
        status, headers, body = support.request("GET", "/zelk/oauth/v2/.well-known/jwks.json")
        self.assertEqual(status, 200)
        return headers, json.loads(body)

    def test_one_rsa_signing_key_with_kid_and_a_date(self):
        headers, document = self.fetch()
        self.assertEqual(len(document["keys"]), 1)
        key = document["keys"][0]
        self.assertEqual({k: key[k] for k in ("kty", "use", "alg")}, {"kty": "RSA", "use": "sig", "alg": "RS256"})
        self.assertTrue(key["kid"])
        self.assertNotIn("=", key["n"] + key["e"])
        self.assertEqual(public_key_of(key).key_size, 2048)
        dates = support.header_values(headers, "Date")
        self.assertEqual(len(dates), 1)
        self.assertIsNotNone(email.utils.parsedate_to_datetime(dates[0]))

    def test_the_key_outlives_a_reset(self):
        _, before = self.fetch()
        self.emulator.reset()
        _, after = self.fetch()
        self.assertEqual(before, after)


class Minting(support.EmulatorTestCase):
    def test_a_minted_token_verifies_with_the_published_key(self):
        claims = {"sub": "abc", "iat": 1700000000, "aud": ["a", "b"]}
        status, _, body = support.request("POST", "/test/jwt/mint", body=json.dumps(claims).encode())
        self.assertEqual(status, 200)
        header_part, payload_part, signature_part = body.decode("ascii").split(".")
        _, _, document = support.request("GET", "/zelk/oauth/v2/.well-known/jwks.json")
        key = json.loads(document)["keys"][0]
        self.assertEqual(json.loads(unbase64url(header_part)), {"alg": "RS256", "typ": "JWT", "kid": key["kid"]})
        self.assertEqual(json.loads(unbase64url(payload_part)), claims)
        public_key = public_key_of(key)
        signing_input = f"{header_part}.{payload_part}".encode("ascii")
        public_key.verify(unbase64url(signature_part), signing_input, padding.PKCS1v15(), hashes.SHA256())
        with self.assertRaises(InvalidSignature):
            public_key.verify(unbase64url(signature_part), signing_input + b"x", padding.PKCS1v15(), hashes.SHA256())

    def test_claims_must_be_a_json_object(self):
        for body in (b"[]", b"\"x\"", b"not json", b"\xff"):
            with self.subTest(body=body):
                status, _, _ = support.request("POST", "/test/jwt/mint", body=body)
                self.assertEqual(status, 400)


FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def basic(client_id: str, secret: str) -> str:
    return "Basic " + base64.b64encode(f"{client_id}:{secret}".encode()).decode()


def post_form(path: str, body: str, authorization=None, content_type="application/x-www-form-urlencoded"):
    headers = {"Content-Type": content_type} if content_type else {}
    if authorization is not None:
        headers["Authorization"] = authorization
    status, headers, data = support.request("POST", path, body=body.encode(), headers=headers)
    return status, headers, (json.loads(data) if data else None)


def get_accounts(query: str, authorization=None):
    headers = {} if authorization is None else {"Authorization": authorization}
    status, _, data = support.request("GET", "/zelk/id/v2/sdk/accounts" + (f"?{query}" if query else ""),
                                      headers=headers)
    return status, json.loads(data)


class OAuthTestCase(support.EmulatorTestCase):
    """Every test starts from the module's start state: the test client and account only."""

    def setUp(self):
        super().setUp()
        self.emulator.service("oauth/reset")
        self.start = self.emulator.state["services"]["oauth"]
        self.client = self.start["client"]
        self.account = self.start["account"]
        self.basic = basic(self.client["id"], self.client["secret"])

    def account_token(self, account_id=None) -> str:
        return self.emulator.mint_token("account", account=account_id or self.account["id"])


class StartState(OAuthTestCase):
    def test_the_state_file_names_a_client_and_an_account_with_random_secrets(self):
        self.assertEqual(set(self.client), {"id", "secret"})
        self.assertEqual(set(self.account), {"id", "username", "password", "display_name"})
        self.assertGreaterEqual(len(self.client["secret"]), 24)
        self.assertGreaterEqual(len(self.account["password"]), 16)
        with open(support.emulator_state_path()) as f:
            self.assertEqual(json.load(f)["services"]["oauth"], self.start)

    def test_the_state_file_is_private_to_its_owner(self):
        path = support.emulator_state_path()
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)


class TokenRouteChecks(OAuthTestCase):
    def test_client_credentials_are_checked_first(self):
        # A Bearer is the jwt-bearer grant's (test_idtokens).
        for authorization in (None, "", basic(self.client["id"], "wrong"), basic("", self.client["secret"]),
                              "Basic !!!", "Basic " + base64.b64encode(b"no-colon").decode()):
            with self.subTest(authorization=authorization):
                status, _, body = post_form("/zelk/oauth/v2/token", "grant_type=password", authorization)
                self.assertEqual(status, 401)
                self.assertEqual(body["errorCode"], "errors.com.zelkgames.account.invalid_client_credentials")

    def test_forms_are_checked(self):
        cases = [("grant_type=password", "application/json"), ("grant_type=password", None),
                 ("grant_type=password&grant_type=password", FORM_TYPE), ("grant_type=password&colour=red", FORM_TYPE),
                 ("grant_type=%FF", FORM_TYPE), ("=x", FORM_TYPE), ("", FORM_TYPE)]
        for body, content_type in cases:
            with self.subTest(body=body, content_type=content_type):
                status, _, answer = post_form("/zelk/oauth/v2/token", body, self.basic, content_type)
                self.assertEqual(status, 400)
                self.assertEqual(answer["errorCode"], "errors.com.zelkgames.common.oauth.invalid_request")

    def test_grant_types_not_served_are_refused(self):
        for grant in ("client_credentials", "continuation_token", "jwt-bearer", "magic"):
            with self.subTest(grant=grant):
                status, _, answer = post_form("/zelk/oauth/v2/token", f"grant_type={grant}", self.basic)
                self.assertEqual(status, 400)
                self.assertEqual(answer["errorCode"], "errors.com.zelkgames.common.oauth.unsupported_grant_type")

    def test_an_added_client_is_known_and_a_reset_forgets_it(self):
        added = self.emulator.service("oauth/clients/add", {"id": "abc", "secret": "xyz"})
        self.assertEqual(added, {"id": "abc", "secret": "xyz"})
        status, _, answer = post_form("/zelk/oauth/v2/token", "grant_type=jwt-bearer", basic("abc", "xyz"))
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.common.oauth.unsupported_grant_type")
        with self.assertRaises(ControlError):
            self.emulator.service("oauth/clients/add", {"id": "abc"})
        self.emulator.service("oauth/reset")
        status, _, _ = post_form("/zelk/oauth/v2/token", "grant_type=jwt-bearer", basic("abc", "xyz"))
        self.assertEqual(status, 401)


class TokenInfoAndRevoke(OAuthTestCase):
    def test_token_info_answers_for_an_issued_token_with_its_own_lower_case_bearer(self):
        token = self.account_token()
        status, headers, info = post_form("/zelk/oauth/v2/tokenInfo", f"token={token}", f"bearer {token}")
        self.assertEqual(status, 200)
        self.assertTrue(info["active"])
        self.assertEqual(info["account_id"], self.account["id"])
        self.assertEqual(len(support.header_values(headers, "Date")), 1)

    def test_token_info_refusals(self):
        token = self.account_token()
        other = self.account_token()
        cases = [(f"token={token}", f"Bearer {token}", 401), (f"token={token}", f"bearer {other}", 401),
                 (f"token={token}", None, 401), ("token=forged", "bearer forged", 401),
                 (f"token={token}&token={token}", f"bearer {token}", 400), ("", "bearer ", 400),
                 (f"token={token}&grant_type=x", f"bearer {token}", 400)]
        for body, authorization, expected in cases:
            with self.subTest(body=body, authorization=authorization):
                status, _, _ = post_form("/zelk/oauth/v2/tokenInfo", body, authorization)
                self.assertEqual(status, expected)

    def test_revoke_invalidates_everywhere_and_takes_no_authorization(self):
        token = self.account_token()
        self.assertEqual(get_accounts(f"accountId={self.account['id']}", f"Bearer {token}")[0], 200)
        status, _, _ = post_form("/zelk/oauth/v2/revoke", f"token={token}", f"Bearer {token}")
        self.assertEqual(status, 400)
        status, _, body = post_form("/zelk/oauth/v2/revoke", f"token={token}&token_type_hint=access_token")
        self.assertEqual((status, body), (200, None))
        status, answer = get_accounts(f"accountId={self.account['id']}", f"Bearer {token}")
        self.assertEqual((status, answer["errorCode"]), (401, "errors.com.zelkgames.common.oauth.invalid_token"))
        # An unknown token is no error.
        self.assertEqual(post_form("/zelk/oauth/v2/revoke", "token=never-issued")[0], 200)
        self.assertEqual(post_form("/zelk/oauth/v2/revoke", "")[0], 400)

    def test_token_type_hint_orders_the_lookup_and_unknown_hints_are_refused(self):
        first = post_form("/zelk/oauth/v2/token", f"grant_type=password&username={quote(self.account['username'])}"
                          f"&password={quote(self.account['password'])}", self.basic)[2]
        refresh, access = first["refresh_token"], first["access_token"]
        status, _, answer = post_form("/zelk/oauth/v2/revoke", f"token={refresh}&token_type_hint=id_token")
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.common.oauth.unsupported_token_type"))
        # A wrong hint still finds the token: the other kind is searched too.
        self.assertEqual(post_form("/zelk/oauth/v2/revoke", f"token={refresh}&token_type_hint=access_token")[0], 200)
        status, _, answer = post_form("/zelk/oauth/v2/token", f"grant_type=refresh_token&refresh_token={refresh}", self.basic)
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.auth_token.invalid_refresh_token")
        self.assertEqual(post_form("/zelk/oauth/v2/tokenInfo", f"token={access}", f"bearer {access}")[0], 200)
        self.assertEqual(post_form("/zelk/oauth/v2/revoke", f"token={access}&token_type_hint=refresh_token")[0], 200)
        self.assertEqual(post_form("/zelk/oauth/v2/tokenInfo", f"token={access}", f"bearer {access}")[0], 401)

    def test_token_info_knobs_until_reset(self):
        token = self.account_token()
        self.emulator.service("oauth/token-info/answer", {"active": False})
        status, _, info = post_form("/zelk/oauth/v2/tokenInfo", f"token={token}", f"bearer {token}")
        self.assertEqual((status, info["active"]), (200, False))
        self.emulator.service("oauth/token-info/answer", {"parental_controls": True})
        status, _, answer = post_form("/zelk/oauth/v2/tokenInfo", f"token={token}", f"bearer {token}")
        self.assertEqual((status, answer["errorCode"]),
                         (403, "errors.com.zelkgames.account.oauth.parental_control.playing_forbidden"))
        for bad in ({"active": 1}, {"other": True}):
            with self.subTest(bad=bad), self.assertRaises(ControlError):
                self.emulator.service("oauth/token-info/answer", bad)
        self.emulator.service("oauth/reset")
        token = self.account_token()
        status, _, info = post_form("/zelk/oauth/v2/tokenInfo", f"token={token}", f"bearer {token}")
        self.assertEqual((status, info["active"]), (200, True))


class DeviceAuthorizationAndLinking(OAuthTestCase):
    def test_device_authorization_for_a_known_client(self):
        status, _, answer = post_form("/zelk/oauth/v2/deviceAuthorization",
                                      f"client_id={self.client['id']}&scope=basic_profile+openid")
        self.assertEqual(status, 200)
        self.assertEqual(set(answer), {"device_code", "user_code", "verification_uri", "verification_uri_complete",
                                       "expires_in", "interval", "client_id"})
        self.assertTrue(answer["verification_uri_complete"].startswith(answer["verification_uri"]))
        self.assertEqual(answer["client_id"], self.client["id"])

    def test_device_authorization_refusals(self):
        cases = [("client_id=unknown", None, 401), (f"client_id={self.client['id']}", self.basic, 400),
                 (f"client_id={self.client['id']}&device=x", None, 400), ("", None, 401)]
        for body, authorization, expected in cases:
            with self.subTest(body=body):
                self.assertEqual(post_form("/zelk/oauth/v2/deviceAuthorization", body, authorization)[0], expected)

    def test_linking_needs_an_issued_account_token_and_a_known_continuation(self):
        token = self.account_token()
        cases = [("continuation=unknown", f"Bearer {token}", 400), ("continuation=x", None, 401),
                 ("continuation=x", "Bearer forged", 401), ("", f"Bearer {token}", 400),
                 ("continuation=x&continuation=y", f"Bearer {token}", 400)]
        for body, authorization, expected in cases:
            with self.subTest(body=body, authorization=authorization):
                self.assertEqual(post_form("/zelk/id/v2/externalAuths", body, authorization)[0], expected)


class FetchAccounts(OAuthTestCase):
    def test_answers_from_the_store_for_issued_tokens_only(self):
        linked = self.emulator.service("oauth/accounts/add", {
            "display_name": "Linda", "linked_accounts": [{"identityProviderId": "steam", "accountId": "st-1"},
                                                         {"identityProviderId": "psn", "accountId": "ps-1"}]})
        token = f"Bearer {self.account_token()}"
        status, answer = get_accounts(f"accountId={self.account['id']}&accountId=nobody&accountId={linked['id']}", token)
        self.assertEqual(status, 200)
        self.assertEqual([a["accountId"] for a in answer], [self.account["id"], linked["id"]])
        self.assertEqual(answer[0]["displayName"], self.account["display_name"])
        self.assertNotIn("linkedAccounts", answer[0])
        self.assertEqual(len(answer[1]["linkedAccounts"]), 2)
        self.assertEqual([a["accountId"] for a in get_accounts("displayName=Linda", token)[1]], [linked["id"]])
        self.assertEqual([a["accountId"] for a in get_accounts("externalAccountId=st-1", token)[1]], [linked["id"]])
        self.assertEqual(get_accounts("externalAccountId=st-1&identityProviderId=psn", token)[1], [])
        self.assertEqual([a["accountId"] for a in get_accounts("externalAccountId=ps-1&identityProviderId=psn", token)[1]],
                         [linked["id"]])
        self.assertEqual(get_accounts("", token), (200, []))
        at_limit = "&".join([f"accountId={linked['id']}"] + [f"accountId=a{n}" for n in range(49)])
        self.assertEqual(get_accounts(at_limit, token), (200, [get_accounts(f"accountId={linked['id']}", token)[1][0]]))

    def test_refusals(self):
        token = f"Bearer {self.account_token()}"
        cases = [("", None, 401, "errors.com.zelkgames.common.oauth_authentication_required"),
                 ("", "Bearer made-up", 401, "errors.com.zelkgames.common.oauth.invalid_token"),
                 ("", f"Bearer {self.emulator.mint_token('user', user='u')}", 401,
                  "errors.com.zelkgames.common.oauth.invalid_token"),
                 ("identityProviderId=myspace", token, 400, "errors.com.zelkgames.common.oauth.invalid_request"),
                 ("accountId=", token, 400, "errors.com.zelkgames.common.oauth.invalid_request"),
                 ("&".join(f"accountId=a{n}" for n in range(51)), token, 400,
                  "errors.com.zelkgames.common.oauth.invalid_request")]
        for query, authorization, status, code in cases:
            with self.subTest(query=query, authorization=authorization):
                self.assertEqual(get_accounts(query, authorization), (status, get_accounts(query, authorization)[1]))
                self.assertEqual(get_accounts(query, authorization)[1]["errorCode"], code)

    def test_added_accounts_are_checked_and_forgotten_at_reset(self):
        added = self.emulator.service("oauth/accounts/add", {"id": "acc-1", "username": "u1", "password": "p1"})
        self.assertEqual(added["id"], "acc-1")
        for payload in ({"id": "acc-1"}, {"username": "u1"}, {"id": 5}, {"linked_accounts": [{"identityProviderId": "x"}]}):
            with self.subTest(payload=payload), self.assertRaises(ControlError):
                self.emulator.service("oauth/accounts/add", payload)
        self.emulator.service("oauth/reset")
        self.assertEqual(get_accounts("accountId=acc-1", f"Bearer {self.account_token()}"), (200, []))


class Grants(OAuthTestCase):
    def grant(self, body: str):
        return post_form("/zelk/oauth/v2/token", body, self.basic)

    def password_grant(self, scope="openid"):
        return self.grant(f"grant_type=password&scope={scope}&deployment_id=d&username={quote(self.account['username'])}"
                          f"&password={quote(self.account['password'])}")

    def test_password_grant_answers_a_token_that_every_route_takes(self):
        status, headers, answer = self.password_grant("basic_profile+openid")
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["account_id"], self.account["id"])
        self.assertEqual(answer["selected_account_id"], self.account["id"])
        self.assertEqual(answer["scope"], "basic_profile openid")
        self.assertEqual(answer["client_id"], self.client["id"])
        self.assertEqual((answer["token_type"], answer["expires_in"], answer["refresh_expires_in"]), ("bearer", 7200, 28800))
        for member in ("access_token", "refresh_token", "expires_at", "refresh_expires_at", "application_id"):
            self.assertTrue(answer[member], member)
        self.assertEqual(len(support.header_values(headers, "Date")), 1)
        token = answer["access_token"]
        status, accounts = get_accounts(f"accountId={self.account['id']}", f"Bearer {token}")
        self.assertEqual((status, accounts[0]["displayName"]), (200, self.account["display_name"]))
        status, _, info = post_form("/zelk/oauth/v2/tokenInfo", f"token={token}", f"bearer {token}")
        self.assertEqual((status, info["scope"], info["client_id"]), (200, "basic_profile openid", self.client["id"]))
        self.assertNotEqual(self.password_grant()[2]["access_token"], token)

    def test_wrong_passwords_and_missing_values(self):
        cases = [(f"grant_type=password&username={quote(self.account['username'])}&password=wrong",
                  "errors.com.zelkgames.account.invalid_account_credentials"),
                 (f"grant_type=password&username=nobody&password={quote(self.account['password'])}",
                  "errors.com.zelkgames.account.invalid_account_credentials"),
                 ("grant_type=password&password=x", "errors.com.zelkgames.common.oauth.invalid_request"),
                 ("grant_type=exchange_code", "errors.com.zelkgames.common.oauth.invalid_request"),
                 ("grant_type=refresh_token", "errors.com.zelkgames.common.oauth.invalid_request"),
                 ("grant_type=refresh_token&refresh_token=made-up", "errors.com.zelkgames.account.auth_token.invalid_refresh_token"),
                 ("grant_type=external_auth&external_auth_type=myspace&external_auth_token=t",
                  "errors.com.zelkgames.account.ext_auth.unknown_external_auth_type")]
        for body, code in cases:
            with self.subTest(body=body):
                status, _, answer = self.grant(body)
                self.assertEqual((status, answer["errorCode"]), (400, code))

    def test_exchange_codes_serve_once_and_expire(self):
        code = self.emulator.service("oauth/exchange-codes/mint", {"account": self.account["id"]})["code"]
        status, _, answer = self.grant(f"grant_type=exchange_code&exchange_code={code}")
        self.assertEqual((status, answer["account_id"]), (200, self.account["id"]))
        status, _, answer = self.grant(f"grant_type=exchange_code&exchange_code={code}")
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.oauth.exchange_code_not_found")
        expired = self.emulator.service("oauth/exchange-codes/mint", {"account": self.account["id"], "expires_in": 0})["code"]
        status, _, answer = self.grant(f"grant_type=exchange_code&exchange_code={expired}")
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.account.oauth.expired_exchange_code"))
        with self.assertRaises(ControlError):
            self.emulator.service("oauth/exchange-codes/mint", {"account": "nobody"})

    def test_refresh_tokens_it_issued_until_revoked(self):
        first = self.password_grant()[2]
        status, _, refreshed = self.grant(f"grant_type=refresh_token&refresh_token={first['refresh_token']}")
        self.assertEqual((status, refreshed["account_id"]), (200, self.account["id"]))
        self.assertNotEqual(refreshed["access_token"], first["access_token"])
        self.assertNotEqual(refreshed["refresh_token"], first["refresh_token"])
        # Rotation: the used refresh token ends and the new pair serves; the old access token lives on.
        status, _, answer = self.grant(f"grant_type=refresh_token&refresh_token={first['refresh_token']}")
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.auth_token.invalid_refresh_token")
        old_access = first["access_token"]
        self.assertEqual(post_form("/zelk/oauth/v2/tokenInfo", f"token={old_access}", f"bearer {old_access}")[0], 200)
        first = refreshed
        self.assertEqual(post_form("/zelk/oauth/v2/revoke", f"token={first['refresh_token']}")[0], 200)
        status, _, answer = self.grant(f"grant_type=refresh_token&refresh_token={first['refresh_token']}")
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.auth_token.invalid_refresh_token")
        # An access token is no refresh token.
        status, _, answer = self.grant(f"grant_type=refresh_token&refresh_token={first['access_token']}")
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.auth_token.invalid_refresh_token")
        # A refresh token whose lifetime ran out.
        self.emulator.service("oauth/grants/answer", {"refresh_expires_at_in": -1})
        stale = self.password_grant()[2]["refresh_token"]
        status, _, answer = self.grant(f"grant_type=refresh_token&refresh_token={stale}")
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.auth_token.invalid_refresh_token")

    def test_an_access_token_past_its_expiry_is_refused_and_reported_inactive(self):
        self.emulator.service("oauth/grants/answer", {"expires_in": 3600, "expires_at_in": -1})
        access = self.password_grant()[2]["access_token"]
        status, answer = get_accounts(f"accountId={self.account['id']}", f"Bearer {access}")
        self.assertEqual((status, answer["errorCode"]), (401, "errors.com.zelkgames.common.oauth.invalid_token"))
        status, _, info = post_form("/zelk/oauth/v2/tokenInfo", f"token={access}", f"bearer {access}")
        self.assertEqual((status, info["active"], info["expires_in"]), (200, False, 0))
        # A live one of the same grant knobs but a future expiry serves.
        self.emulator.service("oauth/grants/answer", {"expires_at_in": 3600})
        access = self.password_grant()[2]["access_token"]
        self.assertEqual(get_accounts(f"accountId={self.account['id']}", f"Bearer {access}")[0], 200)
        status, _, info = post_form("/zelk/oauth/v2/tokenInfo", f"token={access}", f"bearer {access}")
        self.assertEqual((status, info["active"]), (200, True))

    def test_the_delay_knob_is_checked_and_a_delayed_grant_still_answers(self):
        first = self.password_grant()[2]
        self.emulator.service("oauth/grants/answer", {"delay": 0.1})
        status, _, refreshed = self.grant(f"grant_type=refresh_token&refresh_token={first['refresh_token']}")
        self.assertEqual((status, refreshed["account_id"]), (200, self.account["id"]))
        for bad in ({"delay": -1}, {"delay": 61}, {"delay": "x"}):
            with self.subTest(bad=bad), self.assertRaises(ControlError):
                self.emulator.service("oauth/grants/answer", bad)

    def test_a_refresh_serves_only_its_client_and_deployment_and_keeps_the_original_scope(self):
        first = self.password_grant("basic_profile+offline_access")[2]
        other = self.emulator.service("oauth/clients/add")
        refused = [("another client", f"grant_type=refresh_token&refresh_token={first['refresh_token']}",
                    basic(other["id"], other["secret"])),
                   ("another deployment", f"grant_type=refresh_token&refresh_token={first['refresh_token']}&deployment_id=e",
                    self.basic)]
        for name, body, authorization in refused:
            with self.subTest(name):
                status, _, answer = post_form("/zelk/oauth/v2/token", body, authorization)
                self.assertEqual((status, answer["errorCode"]),
                                 (400, "errors.com.zelkgames.account.auth_token.invalid_refresh_token"))
        # Refusals leave the token as it was; a wider scope asked for is not granted.
        status, _, refreshed = self.grant(f"grant_type=refresh_token&scope=basic_profile+friends_list+openid"
                                          f"&refresh_token={first['refresh_token']}&deployment_id=d")
        self.assertEqual((status, refreshed["scope"]), (200, "basic_profile offline_access"), refreshed)
        # The rotated token keeps the deployment: a refresh without one, then one naming another.
        status, _, again = self.grant(f"grant_type=refresh_token&refresh_token={refreshed['refresh_token']}")
        self.assertEqual((status, again["scope"]), (200, "basic_profile offline_access"))
        status, _, answer = self.grant(f"grant_type=refresh_token&refresh_token={again['refresh_token']}&deployment_id=e")
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.auth_token.invalid_refresh_token")

    def test_external_auth_unmapped_gives_a_continuation_that_linking_maps(self):
        body = "grant_type=external_auth&external_auth_type=psnToken&external_auth_token=psn-ticket"
        status, _, answer = self.grant(body)
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.account.external_auth_not_found"))
        continuation = answer["continuation"]
        token = self.password_grant()[2]["access_token"]
        status, _, linked = post_form("/zelk/id/v2/externalAuths", f"continuation={continuation}", f"Bearer {token}")
        self.assertEqual((status, linked), (200, {}))
        status, _, answer = self.grant(body)
        self.assertEqual((status, answer["account_id"]), (200, self.account["id"]))
        # A continuation serves once.
        self.assertEqual(post_form("/zelk/id/v2/externalAuths", f"continuation={continuation}", f"Bearer {token}")[0], 400)
        other = self.emulator.service("oauth/accounts/add")
        self.emulator.service("oauth/external/map", {"type": "steam_session_ticket", "token": "st", "account": other["id"]})
        status, _, answer = self.grant("grant_type=external_auth&external_auth_type=steam_session_ticket&external_auth_token=st")
        self.assertEqual(answer["account_id"], other["id"])

    def test_scripted_account_errors(self):
        for kind, code in (("not_active", "errors.com.zelkgames.account.account_not_active"),
                           ("locked", "errors.com.zelkgames.account.account_locked"),
                           ("corrective_action", "errors.com.zelkgames.oauth.corrective_action_required")):
            with self.subTest(kind=kind):
                self.emulator.service("oauth/accounts/error", {"account": self.account["id"], "error": kind,
                                                               "continuation_url": "https://fix.example/x"})
                status, _, answer = self.password_grant()
                self.assertEqual((status, answer["errorCode"]), (400, code))
                if kind == "corrective_action":
                    self.assertEqual(answer["continuationUrl"], "https://fix.example/x")
                    self.assertTrue(answer["continuation"])
        self.emulator.service("oauth/accounts/error", {"account": self.account["id"], "error": None})
        self.assertEqual(self.password_grant()[0], 200)
        with self.assertRaises(ControlError):
            self.emulator.service("oauth/accounts/error", {"account": self.account["id"], "error": "sleepy"})

    def test_answer_knobs(self):
        self.emulator.service("oauth/grants/answer", {"expires_in": 3600, "expires_at_in": 60, "refresh_expires_in": None,
                                                      "scope": "presence", "selected_account_id": "sel-1", "date_offset": 50})
        before = time.time()
        status, headers, answer = self.password_grant("openid")
        self.assertEqual(status, 200)
        self.assertEqual((answer["expires_in"], answer["scope"], answer["selected_account_id"]), (3600, "presence", "sel-1"))
        for member in ("refresh_token", "refresh_expires_in", "refresh_expires_at"):
            self.assertNotIn(member, answer)
        expires_at = datetime.datetime.strptime(answer["expires_at"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
            tzinfo=datetime.timezone.utc).timestamp()
        self.assertAlmostEqual(expires_at - before, 60, delta=3)
        date = email.utils.parsedate_to_datetime(support.header_values(headers, "Date")[0]).timestamp()
        self.assertAlmostEqual(expires_at - date, 10, delta=3)
        self.emulator.service("oauth/grants/answer", {"scope": None, "selected_account_id": None, "date_text": "not a date"})
        status, headers, answer = self.password_grant("openid")
        self.assertNotIn("scope", answer)
        self.assertNotIn("selected_account_id", answer)
        self.assertEqual(support.header_values(headers, "Date"), ["not a date"])
        for payload in ({"colour": 1}, {"expires_in": "60"}, {"scope": 5}):
            with self.subTest(payload=payload), self.assertRaises(ControlError):
                self.emulator.service("oauth/grants/answer", payload)
        self.emulator.service("oauth/reset")
        status, headers, answer = self.password_grant("openid")
        self.assertEqual((answer["expires_in"], answer["scope"]), (7200, "openid"))
        self.assertNotEqual(support.header_values(headers, "Date"), ["not a date"])

    def test_a_reset_revokes_what_the_module_issued(self):
        token = self.password_grant()[2]["access_token"]
        self.emulator.service("oauth/reset")
        self.assertEqual(get_accounts("", f"Bearer {token}")[0], 401)
