import base64
import email.utils
import hashlib
import hmac
import json
import time

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding

from backend_emulator.control import ControlError

from . import support
from .test_oauth import FORM_TYPE, OAuthTestCase, post_form, public_key_of, unbase64url

TOKEN_PATH = "/zelk/oauth/v2/token"
JWKS_PATH = "/zelk/oauth/v2/.well-known/jwks.json"


def parts(token: str):
    header_part, payload_part, signature_part = token.split(".")
    return json.loads(unbase64url(header_part)), json.loads(unbase64url(payload_part)), signature_part


class IdTokenTestCase(OAuthTestCase):
    """The test client and account, a registered deployment, and the key set as it starts."""

    def setUp(self):
        super().setUp()
        self.emulator.service("oauth/id-tokens/reset")
        self.addCleanup(self.emulator.service, "oauth/id-tokens/reset")
        self.emulator.service("oauth/id-tokens/deployment", {"deployment": "dep-1", "product": "prod-1", "sandbox": "sand-1"})
        self.issuer = f"https://127.0.0.1:{self.emulator.state['port']}"

    def key_set(self):
        status, headers, body = support.request("GET", JWKS_PATH)
        self.assertEqual(status, 200)
        return headers, json.loads(body)

    def key(self):
        return self.key_set()[1]["keys"][0]

    def assert_signed_by(self, token: str, key: dict):
        header_part, payload_part, signature_part = token.split(".")
        public_key_of(key).verify(unbase64url(signature_part), f"{header_part}.{payload_part}".encode("ascii"),
                                  padding.PKCS1v15(), hashes.SHA256())

    def password_grant(self, scope: str, deployment="dep-1"):
        body = (f"grant_type=password&username={self.account['username']}&password={self.account['password']}"
                f"&scope={scope}" + (f"&deployment_id={deployment}" if deployment else ""))
        status, _, answer = post_form(TOKEN_PATH, body, self.basic)
        self.assertEqual(status, 200, answer)
        return answer

    def mint(self, **payload):
        payload.setdefault("account", self.account["id"])
        payload.setdefault("deployment", "dep-1")
        payload.setdefault("issuer", self.issuer)
        return self.emulator.service("oauth/id-tokens/mint", payload)


class GrantIdTokens(IdTokenTestCase):
    def test_an_openid_grant_carries_a_signed_id_token_with_the_claims(self):
        before = int(time.time())
        answer = self.password_grant("basic_profile+openid")
        header, claims, _ = parts(answer["id_token"])
        key = self.key()
        self.assertEqual(header, {"alg": "RS256", "typ": "JWT", "kid": key["kid"]})
        self.assert_signed_by(answer["id_token"], key)
        self.assertEqual({k: claims[k] for k in ("iss", "sub", "aud", "pfpid", "pfsid", "pfdid", "dn")},
                         {"iss": self.issuer, "sub": self.account["id"], "aud": self.client["id"], "pfpid": "prod-1",
                          "pfsid": "sand-1", "pfdid": "dep-1", "dn": self.account["display_name"]})
        self.assertTrue(claims["appid"])
        self.assertGreaterEqual(claims["iat"], before)
        self.assertEqual(claims["exp"] - claims["iat"], answer["expires_in"])
        self.assertFalse({"eat", "eaid", "eadn", "pltfm"} & set(claims))

    def test_no_id_token_without_openid_or_a_registered_deployment(self):
        for scope, deployment in (("basic_profile", "dep-1"), ("openid", "unknown"), ("openid", None)):
            with self.subTest(scope=scope, deployment=deployment):
                self.assertNotIn("id_token", self.password_grant(scope, deployment))

    def test_an_account_with_a_linked_account_names_it(self):
        added = self.emulator.service("oauth/accounts/add", {"linked_accounts": [
            {"identityProviderId": "steam", "accountId": "7656", "displayName": "Steamer"}]})
        _, claims, _ = parts(self.mint(account=added["id"])["token"])
        self.assertEqual({k: claims[k] for k in ("eat", "eaid", "eadn", "pltfm")},
                         {"eat": "STEAM", "eaid": "7656", "eadn": "Steamer", "pltfm": "PC"})


class JwtBearerGrant(IdTokenTestCase):
    def setUp(self):
        super().setUp()
        self.target = self.emulator.service("oauth/accounts/add", {})
        self.local_token = self.password_grant("openid")["access_token"]

    def jwt_bearer(self, body: str, authorization=None):
        return post_form(TOKEN_PATH, body, authorization or f"Bearer {self.local_token}")

    def test_the_local_bearer_gets_the_target_id_token(self):
        status, headers, answer = self.jwt_bearer(f"grant_type=jwt-bearer&deployment_id=dep-1&account_id={self.target['id']}")
        self.assertEqual(status, 200, answer)
        _, claims, _ = parts(answer["id_token"])
        self.assert_signed_by(answer["id_token"], self.key())
        self.assertEqual((claims["sub"], claims["dn"], claims["aud"]), (self.target["id"], self.target["display_name"], self.client["id"]))
        self.assertEqual(answer["account_id"], self.account["id"])
        self.assertNotEqual(answer["access_token"], self.local_token)
        self.assertEqual(len(support.header_values(headers, "Date")), 1)

    def test_refusals(self):
        cases = [
            (f"grant_type=jwt-bearer&deployment_id=dep-1&account_id={self.target['id']}", "Bearer forged", 401,
             "errors.com.zelkgames.common.oauth.invalid_token"),
            (f"grant_type=password&deployment_id=dep-1&account_id={self.target['id']}", None, 400,
             "errors.com.zelkgames.common.oauth.invalid_request"),
            (f"grant_type=jwt-bearer&deployment_id=other&account_id={self.target['id']}", None, 400,
             "errors.com.zelkgames.common.oauth.invalid_request"),
            ("grant_type=jwt-bearer&deployment_id=dep-1&account_id=nobody", None, 400,
             "errors.com.zelkgames.account.account_not_found"),
            ("grant_type=jwt-bearer&deployment_id=dep-1&colour=red", None, 400, "errors.com.zelkgames.common.oauth.invalid_request"),
        ]
        for body, authorization, status, code in cases:
            with self.subTest(body=body, authorization=authorization):
                got, _, answer = self.jwt_bearer(body, authorization)
                self.assertEqual((got, answer["errorCode"]), (status, code))


class KeySetKnobs(IdTokenTestCase):
    def test_rotation_publishes_only_the_new_key_and_signs_with_it(self):
        old = self.key()
        rotated = self.emulator.service("oauth/id-tokens/rotate")
        new = self.key()
        self.assertEqual(new["kid"], rotated["kid"])
        self.assertNotEqual(new["kid"], old["kid"])
        minted = self.mint()
        self.assertEqual(parts(minted["token"])[0]["kid"], new["kid"])
        self.assert_signed_by(minted["token"], new)
        with self.assertRaises(InvalidSignature):
            self.assert_signed_by(minted["token"], old)
        self.emulator.service("oauth/id-tokens/reset")
        self.assertEqual(self.key(), old)

    def test_a_key_set_without_n_and_with_a_fixed_date(self):
        self.emulator.service("oauth/id-tokens/key-set", {"without_n": True, "date": 1700000000})
        headers, document = self.key_set()
        self.assertNotIn("n", document["keys"][0])
        self.assertEqual(email.utils.parsedate_to_datetime(support.header_values(headers, "Date")[0]).timestamp(), 1700000000)
        self.emulator.service("oauth/id-tokens/reset")
        self.assertIn("n", self.key())
        for bad in ({"without_n": 1}, {"date": "soon"}, {"colour": "red"}):
            with self.subTest(bad=bad), self.assertRaises(ControlError):
                self.emulator.service("oauth/id-tokens/key-set", bad)


class Minting(IdTokenTestCase):
    def test_the_algorithm_kid_expiry_and_claim_knobs(self):
        key = self.key()
        none_header, _, none_signature = parts(self.mint(alg="none")["token"])
        self.assertEqual((none_header["alg"], none_signature), ("none", ""))
        hs = self.mint(alg="HS256")["token"]
        header_part, payload_part, signature_part = hs.split(".")
        expected = hmac.new(key["n"].encode(), f"{header_part}.{payload_part}".encode(), hashlib.sha256).digest()
        self.assertEqual(unbase64url(signature_part), expected)
        renamed = self.mint(header_alg="rs256")["token"]
        self.assertEqual(parts(renamed)[0]["alg"], "rs256")
        self.assert_signed_by(renamed, key)
        other_kid = self.mint(kid="another-kid")["token"]
        self.assertEqual(parts(other_kid)[0]["kid"], "another-kid")
        self.assert_signed_by(other_kid, key)
        _, past, _ = parts(self.mint(expires_in=-60)["token"])
        self.assertLess(past["exp"], time.time())
        _, changed, _ = parts(self.mint(claims={"pfpid": "other-product", "dn": None})["token"])
        self.assertEqual(changed["pfpid"], "other-product")
        self.assertNotIn("dn", changed)
        self.assertEqual(changed["iss"], self.issuer)

    def test_bad_mint_requests(self):
        for bad in ({"alg": "PS256"}, {"deployment": "unknown"}, {"account": "nobody"}, {"expires_in": "x"},
                    {"claims": []}, {"issuer": ""}, {"header_alg": 1}):
            with self.subTest(bad=bad), self.assertRaises(ControlError):
                self.mint(**bad)
