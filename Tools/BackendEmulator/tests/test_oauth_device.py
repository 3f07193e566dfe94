import time
from urllib.parse import quote

from backend_emulator.control import ControlError

from .test_oauth import OAuthTestCase, basic, post_form

DEVICE_PATH = "/zelk/oauth/v2/deviceAuthorization"
TOKEN_PATH = "/zelk/oauth/v2/token"


class DeviceCodeLogin(OAuthTestCase):
    def authorize(self, extra=""):
        status, _, answer = post_form(DEVICE_PATH, f"client_id={self.client['id']}&scope=basic_profile+offline_access+openid{extra}")
        self.assertEqual(status, 200, answer)
        return answer

    def poll(self, device_code: str):
        return post_form(TOKEN_PATH, f"grant_type=device_code&device_code={device_code}&deployment_id=d", self.basic)

    def approve(self, answer, account=None):
        return self.emulator.service("oauth/device/approve", {"user_code": answer["user_code"],
                                                              "account": account or self.account["id"]})

    def test_a_grant_without_device_code_continues_as_a_device_authorisation(self):
        status, _, answer = post_form(TOKEN_PATH, "grant_type=device_code&scope=openid&deployment_id=d", self.basic)
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.oauth.corrective_action_required"))
        self.assertTrue(answer["continuationUrl"].startswith("https://"))
        continuation = answer["continuation"]
        self.authorize(f"&continuation_token={quote(continuation)}")
        # A continuation serves once.
        status, _, refused = post_form(DEVICE_PATH, f"client_id={self.client['id']}&continuation_token={quote(continuation)}")
        self.assertEqual((status, refused["errorCode"]), (400, "errors.com.zelkgames.common.oauth.invalid_request"))

    def test_pending_until_approved_then_a_token_with_the_authorised_scope_once(self):
        authorised = self.authorize()
        self.assertEqual((authorised["expires_in"], authorised["interval"]), (600, 5))
        self.assertEqual(authorised["verification_uri_complete"],
                         authorised["verification_uri"] + "?userCode=" + authorised["user_code"])
        for _ in range(2):
            status, _, answer = self.poll(authorised["device_code"])
            self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.account.oauth.authorization_pending"))
        self.approve(authorised)
        status, _, token = self.poll(authorised["device_code"])
        self.assertEqual(status, 200, token)
        self.assertEqual(token["account_id"], self.account["id"])
        self.assertEqual(token["scope"], "basic_profile offline_access openid")
        status, _, answer = self.poll(authorised["device_code"])
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.account.oauth.device_code_not_found"))

    def test_knobs_make_short_codes_that_expire(self):
        self.assertEqual(self.emulator.service("oauth/device/answer", {"expires_in": 1, "interval": 1}),
                         {"answer": {"expires_in": 1, "interval": 1}})
        authorised = self.authorize()
        self.assertEqual((authorised["expires_in"], authorised["interval"]), (1, 1))
        time.sleep(1.1)
        status, _, answer = self.poll(authorised["device_code"])
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.account.oauth.expired_device_code"))
        with self.assertRaises(ControlError):
            self.approve(authorised)
        for bad in ({"expires_in": 0}, {"interval": 1.5}, {"colour": 1}):
            with self.subTest(bad=bad), self.assertRaises(ControlError):
                self.emulator.service("oauth/device/answer", bad)
        self.emulator.service("oauth/reset")
        self.assertEqual(self.authorize()["expires_in"], 600)

    def test_refusals(self):
        other = self.emulator.service("oauth/clients/add")
        authorised = self.authorize()
        status, _, answer = post_form(TOKEN_PATH, f"grant_type=device_code&device_code={authorised['device_code']}",
                                      basic(other["id"], other["secret"]))
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.oauth.device_code_not_found")
        status, _, answer = post_form(DEVICE_PATH, f"client_id={self.client['id']}&continuation_token=made-up")
        self.assertEqual((status, answer["errorCode"]), (400, "errors.com.zelkgames.common.oauth.invalid_request"))
        for payload in ({"user_code": "NOPE", "account": self.account["id"]},
                        {"user_code": authorised["user_code"], "account": "nobody"}):
            with self.subTest(payload=payload), self.assertRaises(ControlError):
                self.emulator.service("oauth/device/approve", payload)
        self.approve(authorised)
        with self.assertRaises(ControlError):
            self.approve(authorised)

    def test_an_external_continuation_links_the_external_account_to_the_approving_account(self):
        external = "grant_type=external_auth&external_auth_type=psnToken&external_auth_token=psn-device"
        status, _, answer = post_form(TOKEN_PATH, external, self.basic)
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.account.external_auth_not_found")
        continuation = answer["continuation"]
        authorised = self.authorize(f"&continuation_token={quote(continuation)}")
        # The continuation went to the device authorisation: linking it elsewhere is refused.
        token = self.account_token()
        self.assertEqual(post_form("/zelk/id/v2/externalAuths", f"continuation={continuation}", f"Bearer {token}")[0], 400)
        other = self.emulator.service("oauth/accounts/add")
        self.approve(authorised, other["id"])
        self.assertEqual(self.poll(authorised["device_code"])[2]["account_id"], other["id"])
        status, _, answer = post_form(TOKEN_PATH, external, self.basic)
        self.assertEqual((status, answer["account_id"]), (200, other["id"]))

    def test_approving_a_corrective_continuation_clears_the_accounts_corrective_action(self):
        self.emulator.service("oauth/accounts/error", {"account": self.account["id"], "error": "corrective_action"})
        password = (f"grant_type=password&username={quote(self.account['username'])}"
                    f"&password={quote(self.account['password'])}")
        status, _, answer = post_form(TOKEN_PATH, password, self.basic)
        self.assertEqual(answer["errorCode"], "errors.com.zelkgames.oauth.corrective_action_required")
        authorised = self.authorize(f"&continuation_token={quote(answer['continuation'])}")
        self.approve(authorised)
        self.assertEqual(self.poll(authorised["device_code"])[0], 200)
        self.assertEqual(post_form(TOKEN_PATH, password, self.basic)[0], 200)
