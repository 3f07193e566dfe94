import json
import urllib.parse

from . import support
from .test_oauth import basic, post_form

PRODUCT = "/v1/product/product-1?platformId=LINUX&deploymentId=d-1"


class SdkConfigDocuments(support.EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.emulator.service("sdkconfig/reset")
        self.client_token = self.emulator.mint_token("client", deployment="d-1")

    def get(self, path, headers=None):
        status, answer_headers, body = support.request("GET", path, headers=headers)
        return status, answer_headers, json.loads(body) if body else None

    def client_grant(self, deployment):
        """The access token of QNVAuth's client grant for `deployment`, as the library obtains it."""
        client = self.emulator.state["services"]["oauth"]["client"]
        status, _, body = post_form("/auth/v1/oauth/token", urllib.parse.urlencode(
            {"grant_type": "client_credentials", "deployment_id": deployment}), basic(client["id"], client["secret"]))
        self.assertEqual(status, 200, body)
        return body["access_token"]

    def product(self, token=None, **headers):
        return self.get(PRODUCT, dict(headers, Authorization=f"Bearer {token or self.client_token}"))

    def test_the_default_document_names_the_emulator_for_every_service(self):
        status, _, body = self.get("/v1/default?platformId=LINUX", {"Authorization": "some-guid"})
        self.assertEqual(status, 200)
        self.assertEqual(body["watermark"], 1)
        own = f"https://127.0.0.1:{self.emulator.ports['rsa2048']}"
        wss = f"wss://127.0.0.1:{self.emulator.ports['rsa2048']}"
        self.assertEqual(body["client"], {
            "Messaging.Stomp": {"Url": wss + "/messaging/v1/user/stomp?sandboxId=`SandboxId`&deploymentId=`DeploymentId`"},
            "Messaging.ZelkConnect": {"Url": wss + "/messaging/v1/account/stomp"},
            "LobbyClient": {"LobbySocketURL": wss + "/lobby/v1/`deploymentId/ws"},
            "SDKAnalytics": {"BaseUrl": own + "/analytics/"},
            "EComClient": {"PurchaseZelkIdUrl": own + "/purchase-page"},
            "P2PClient": {"IceServers": ["stun:" + self.emulator.service("stun/log", method="GET")["address"]]}})
        self.assertEqual(body["services"]["AccountsZelkIdService"], {"BaseUrl": own})
        self.assertEqual(body["services"]["SDKConfigService"], {"BaseUrl": own})
        self.assertEqual(len(body["services"]), 23)

    def test_the_default_document_needs_an_authorization_and_a_platform(self):
        self.assertEqual(self.get("/v1/default?platformId=LINUX")[0], 401)
        self.assertEqual(self.get("/v1/default", {"Authorization": "x"})[0], 400)

    def test_the_product_document_needs_an_issued_client_token(self):
        user_token = self.emulator.mint_token("user", user="puid-1")
        for token in ("made-up", user_token):
            with self.subTest(token=token):
                status, _, body = self.product(token)
                self.assertEqual(status, 401)
                self.assertEqual(body["errorCode"], "errors.com.zelkgames.common.oauth_authentication_required")
        status, headers, body = self.product()
        self.assertEqual(status, 200)
        self.assertEqual(support.header_values(headers, "ETag"), ["1"])

    def test_the_product_document_is_the_client_tokens_deployments_only(self):
        for name, fields, expected in (("another deployment", {"deployment": "d-2"}, 403),
                                       ("no deployment", {}, 403),
                                       ("the deployment asked for", {"deployment": "d-1"}, 200)):
            with self.subTest(name):
                status = self.product(self.emulator.mint_token("client", **fields))[0]
                self.assertEqual(status, expected)
        # A token QNVAuth grants for the deployment is good for it; one its answer makes good for
        # another deployment than the grant asked for is not.
        for knob, expected in ((None, 200), ("d-2", 403)):
            with self.subTest(client_token_deployment=knob):
                self.emulator.service("qnvauth/answer", {"client_token_deployment": knob})
                self.assertEqual(self.product(self.client_grant("d-1"))[0], expected)
        self.emulator.service("qnvauth/reset")

    def test_the_product_document_is_asked_for_one_deployment(self):
        for query in ("platformId=LINUX", "platformId=LINUX&deploymentId=", "platformId=LINUX&deploymentId=a&deploymentId=b"):
            with self.subTest(query=query):
                status = self.get("/v1/product/product-1?" + query, {"Authorization": f"Bearer {self.client_token}"})[0]
                self.assertEqual(status, 400)

    def test_an_unchanged_watermark_answers_304(self):
        self.emulator.service("sdkconfig/set", {"document": "product", "watermark": 1234,
                                                "client": {"Core.Log": {"LogQNV": "Verbose"}}})
        status, headers, body = self.product(**{"If-None-Match": "0"})
        self.assertEqual((status, body["watermark"], body["client"]["Core.Log"]), (200, 1234, {"LogQNV": "Verbose"}))
        status, headers, body = self.product(**{"If-None-Match": "1234"})
        self.assertEqual(status, 304)
        self.assertIsNone(body)
        self.assertEqual(support.header_values(headers, "ETag"), ["1234"])

    def test_a_url_set_in_either_document_replaces_the_messaging_address(self):
        self.emulator.service("sdkconfig/set", {"document": "product", "client": {
            "Messaging.Stomp": {"Url": "", "InitialRetryDelaySeconds": 1},
            "Messaging.ZelkConnect": {"FailedConnectionDelayIntervalSeconds": 1}}})
        default = self.get("/v1/default?platformId=LINUX", {"Authorization": "x"})[2]["client"]
        product = self.product()[2]["client"]
        self.assertNotIn("Messaging.Stomp", default)
        self.assertEqual(product["Messaging.Stomp"], {"Url": "", "InitialRetryDelaySeconds": 1})
        self.assertTrue(default["Messaging.ZelkConnect"]["Url"].startswith("wss://127.0.0.1:"))
        self.assertEqual(product["Messaging.ZelkConnect"]["FailedConnectionDelayIntervalSeconds"], 1)
        self.assertTrue(product["Messaging.ZelkConnect"]["Url"].endswith("/messaging/v1/account/stomp"))

    def test_set_services_and_reset(self):
        self.emulator.service("sdkconfig/set", {"document": "default", "services": None})
        self.assertNotIn("services", self.get("/v1/default?platformId=LINUX", {"Authorization": "x"})[2])
        self.emulator.service("sdkconfig/set", {"document": "default", "services": {"FooService": {"BaseUrl": "b"}}})
        self.assertEqual(self.get("/v1/default?platformId=LINUX", {"Authorization": "x"})[2]["services"],
                         {"FooService": {"BaseUrl": "b"}})
        self.emulator.service("sdkconfig/reset")
        self.assertEqual(len(self.get("/v1/default?platformId=LINUX", {"Authorization": "x"})[2]["services"]), 23)

    def test_an_encoded_product_id_is_one_segment(self):
        path = "/v1/product/" + urllib.parse.quote("a/b?c", safe="") + "?platformId=LINUX&deploymentId=d-1"
        status, _, _ = self.get(path, {"Authorization": f"Bearer {self.client_token}"})
        self.assertEqual(status, 200)
        self.assertEqual(self.emulator.requests()[-1]["path"], "/v1/product/a%2Fb%3Fc")

    def test_scripts_override_the_routes(self):
        self.emulator.script("GET", "/v1/default", [{"status": 500}])
        self.assertEqual(self.get("/v1/default?platformId=LINUX", {"Authorization": "x"})[0], 500)
