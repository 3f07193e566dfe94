from urllib.parse import parse_qsl, quote, urlsplit

from backend_emulator.control import ControlError

from . import support
from .test_oauth import OAuthTestCase, basic, post_form

PAGE = "/account-portal/authorize"
REDIRECT = "qnv.test://auth/callback"


class AccountPortalTestCase(OAuthTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("accountportal/reset")

    def page(self, client_id=None, redirect_uri=REDIRECT, extra="", headers=None):
        query = f"client_id={quote(client_id or self.client['id'], safe='')}&scope=basic_profile%20openid"
        if redirect_uri is not None:
            query += f"&redirect_uri={quote(redirect_uri, safe='')}"
        return support.request("GET", f"{PAGE}?{query}{extra}", headers=headers)

    def location(self, **kwargs) -> str:
        status, headers, _ = self.page(**kwargs)
        self.assertEqual(status, 302)
        locations = support.header_values(headers, "Location")
        self.assertEqual(len(locations), 1)
        return locations[0]

    def code(self, **kwargs) -> str:
        location = self.location(**kwargs)
        return dict(parse_qsl(urlsplit(location).query))["code"]

    def grant(self, code: str, redirect_uri=REDIRECT, authorization=None):
        body = f"grant_type=authorization_code&code={quote(code, safe='')}"
        if redirect_uri is not None:
            body += f"&redirect_uri={quote(redirect_uri, safe='')}"
        return post_form("/zelk/oauth/v2/token", body + "&deployment_id=d1", authorization or self.basic)


class SignInPage(AccountPortalTestCase):
    def test_the_page_redirects_with_a_code_that_logs_the_test_account_in_once(self):
        location = self.location()
        self.assertTrue(location.startswith(REDIRECT + "?code="), location)
        code = dict(parse_qsl(urlsplit(location).query))["code"]
        status, _, answer = self.grant(code)
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["account_id"], self.account["id"])
        status, _, answer = self.grant(code)
        self.assertEqual((status, answer["errorCode"]),
                         (400, "errors.com.zelkgames.account.oauth.authorization_code_not_found"))

    def test_a_chosen_code_is_percent_encoded_in_the_location_and_a_query_gets_an_ampersand(self):
        self.emulator.service("accountportal/answer", {"code": "a+b"})
        self.assertEqual(self.location(redirect_uri=REDIRECT + "?x=1"), REDIRECT + "?x=1&code=a%2Bb")
        self.assertEqual(self.grant("a+b", redirect_uri=REDIRECT + "?x=1")[0], 200)

    def test_the_state_of_the_page_comes_back_with_a_code_or_an_error(self):
        self.emulator.service("accountportal/answer", {"code": "c1"})
        self.assertEqual(self.location(extra="&state=a%20b"), REDIRECT + "?code=c1&state=a%20b")
        self.emulator.service("accountportal/answer", {"outcome": "error"})
        self.assertEqual(self.location(extra="&state=s"), REDIRECT + "?error=cancelled&state=s")

    def test_the_knobs_choose_an_error_or_no_code(self):
        cases = [({"outcome": "error"}, REDIRECT + "?error=cancelled"),
                 ({"outcome": "error", "error": "temporarily_unavailable"}, REDIRECT + "?error=temporarily_unavailable"),
                 ({"outcome": "no_code"}, REDIRECT + "?state=none")]
        for knobs, expected in cases:
            with self.subTest(knobs=knobs):
                self.emulator.service("accountportal/answer", knobs)
                self.assertEqual(self.location(), expected)

    def test_the_code_only_works_with_its_redirect_and_its_client(self):
        other = self.emulator.service("oauth/clients/add", {})
        for redirect_uri, authorization, expected in [
                (REDIRECT + "/other", None, "errors.com.zelkgames.common.oauth.invalid_grant"),
                (None, None, "errors.com.zelkgames.common.oauth.invalid_grant"),
                (REDIRECT, basic(other["id"], other["secret"]),
                 "errors.com.zelkgames.account.oauth.authorization_code_not_for_your_client")]:
            with self.subTest(redirect_uri=redirect_uri):
                code = self.code()
                status, _, answer = self.grant(code, redirect_uri=redirect_uri, authorization=authorization)
                self.assertEqual((status, answer["errorCode"]), (400, expected))
                # Spent by the refused attempt.
                self.assertEqual(self.grant(code)[0], 400)

    def test_the_page_refuses_unknown_clients_and_a_missing_redirect(self):
        self.assertEqual(self.page(client_id="nobody")[0], 401)
        self.assertEqual(self.page(redirect_uri=None)[0], 400)
        self.assertEqual(self.page(extra="&response_type=token")[0], 400)
        self.assertEqual(self.page(headers={"Authorization": "Bearer x"})[0], 400)

    def test_knobs_are_checked_and_a_reset_forgets_codes(self):
        for knobs in ({"outcome": "maybe"}, {"colour": "red"}, {"code": ""}, {"account": "nobody"}):
            with self.subTest(knobs=knobs):
                with self.assertRaises(ControlError):
                    self.emulator.service("accountportal/answer", knobs)
        code = self.code()
        self.emulator.service("accountportal/reset")
        self.assertEqual(self.grant(code)[0], 400)

    def test_a_chosen_account_is_logged_in(self):
        added = self.emulator.service("oauth/accounts/add", {})
        self.emulator.service("accountportal/answer", {"account": added["id"]})
        status, _, answer = self.grant(self.code())
        self.assertEqual((status, answer["account_id"]), (200, added["id"]))
