import ssl
import unittest
import warnings

from cryptography import x509
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa

from . import support

# Listener -> check that its leaf carries the key kind the client's pin filter expects there.
LEAF_KEYS = {
    "rsa2048": lambda k: isinstance(k, rsa.RSAPublicKey) and k.key_size == 2048,
    "rsa3072": lambda k: isinstance(k, rsa.RSAPublicKey) and k.key_size == 3072,
    "p256": lambda k: isinstance(k, ec.EllipticCurvePublicKey) and k.curve.name == "secp256r1",
    "ed25519": lambda k: isinstance(k, ed25519.Ed25519PublicKey),
}


class TlsListeners(unittest.TestCase):
    def setUp(self):
        self.emulator = support.emulator()

    def test_every_trusted_listener_verifies_for_both_names_and_serves_its_reported_pin(self):
        self.assertEqual(set(self.emulator.ports), set(LEAF_KEYS) | {"untrusted", "wrongname"})
        self.assertEqual(self.emulator.port, self.emulator.ports["rsa2048"])
        for name, is_expected_key in LEAF_KEYS.items():
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(listener=name, host=host):
                    with support.tls_socket(self.emulator.ports[name],
                                            self.emulator.ssl_context(), host) as tls:
                        der = tls.getpeercert(binary_form=True)
                    key = x509.load_der_x509_certificate(der).public_key()
                    self.assertTrue(is_expected_key(key), type(key))
                    self.assertEqual(support.spki_pin_of_der_certificate(der),
                                     self.emulator.pins[name])
            with self.subTest(listener=name, request=True):
                status, _, body = support.request("GET", "/test/status/200?body=ok", listener=name)
                self.assertEqual((status, body), (200, b"ok"))

    def test_untrusted_listener_fails_verification_yet_serves_its_reported_pin(self):
        port = self.emulator.ports["untrusted"]
        with self.assertRaises(ssl.SSLCertVerificationError):
            support.tls_socket(port, self.emulator.ssl_context()).close()
        unverified = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        unverified.check_hostname = False
        unverified.verify_mode = ssl.CERT_NONE
        with support.tls_socket(port, unverified) as tls:
            der = tls.getpeercert(binary_form=True)
        self.assertEqual(support.spki_pin_of_der_certificate(der), self.emulator.pins["untrusted"])
        self.assertEqual(len(set(self.emulator.pins.values())), len(self.emulator.pins))

    def test_a_name_the_certificate_does_not_carry_fails_verification(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            support.tls_socket(self.emulator.port, self.emulator.ssl_context(),
                               "other.invalid").close()

    def test_only_tls_1_2_and_later_are_accepted(self):
        cases = [(ssl.TLSVersion.TLSv1, None), (ssl.TLSVersion.TLSv1_1, None),
                 (ssl.TLSVersion.TLSv1_2, "TLSv1.2"), (ssl.TLSVersion.TLSv1_3, "TLSv1.3")]
        for version, negotiated in cases:
            with self.subTest(version=version), warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.load_verify_locations(self.emulator.ca_cert)
                # Lets this client offer the old versions at all, so a refusal is the server's.
                context.set_ciphers("DEFAULT:@SECLEVEL=0")
                context.minimum_version = context.maximum_version = version
                if negotiated is None:
                    with self.assertRaises(ssl.SSLError) as raised:
                        support.tls_socket(self.emulator.port, context).close()
                    self.assertNotEqual(raised.exception.reason, "NO_PROTOCOLS_AVAILABLE")
                else:
                    with support.tls_socket(self.emulator.port, context) as tls:
                        self.assertEqual(tls.version(), negotiated)
