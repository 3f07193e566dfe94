"""Throwaway certificates for the emulator's TLS listeners.

Every start makes a fresh test CA and one leaf per key kind, so that a client's pin filter can be
tried against each kind of server key; an extra leaf is signed by a second CA that nobody trusts.
Only the trusted CA's certificate is written out (PEM, for the client's CA file). Private keys
stay in memory apart from the moment the ssl module needs them as a file.
"""

import base64
import datetime
import hashlib
import ipaddress
import os
import ssl
import tempfile
from dataclasses import dataclass

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from . import keys

# Listener name -> how its leaf key is made (a keys.KeyPair). "untrusted" is the one signed by the
# foreign CA. The RSA keys are the test run's (see keys.py); the others are quick to make.
LEAF_KINDS = {
    "rsa2048": lambda: keys.rsa_key("leaf-rsa2048"),
    "rsa3072": lambda: keys.rsa_key("leaf-rsa3072"),
    "p256": lambda: keys.pair_of(ec.generate_private_key(ec.SECP256R1())),
    "ed25519": lambda: keys.pair_of(ed25519.Ed25519PrivateKey.generate()),
}
UNTRUSTED = "untrusted"
# Signed by the test CA, but for a name that is neither localhost nor 127.0.0.1: a client that
# checks the host against the certificate must refuse it.
WRONG_NAME = "wrongname"
WRONG_NAME_HOST = "wrong-host.invalid"
# The media server's host name of a run that has one (services/mediaservice.py) is ours too.
HOST_NAMES = ("localhost",) + tuple(name for name in (os.environ.get("QNV_EMULATOR_MEDIA_HOST"),) if name)
HOST_ADDRESSES = ("127.0.0.1",)


@dataclass
class Leaf:
    name: str
    cert_pem: bytes
    key_pem: bytes
    pin: str  # Base64 of the SHA-256 of the DER SubjectPublicKeyInfo


def spki_pin(public_key) -> str:
    der = public_key.public_bytes(serialization.Encoding.DER,
                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    return base64.b64encode(hashlib.sha256(der).digest()).decode("ascii")


def _validity():
    # Backdated a day so a client clock slightly behind ours still accepts the certificates.
    now = datetime.datetime.now(datetime.timezone.utc)
    return now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)


def _make_ca(common_name: str):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    not_before, not_after = _validity()
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=False, content_commitment=False,
                                         key_encipherment=False, data_encipherment=False,
                                         key_agreement=False, key_cert_sign=True, crl_sign=True,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    return key, cert


def _make_leaf(name: str, key: keys.KeyPair, ca_key, ca_cert, host_names=HOST_NAMES,
               host_addresses=HOST_ADDRESSES) -> Leaf:
    public_key = key.public_key
    not_before, not_after = _validity()
    sans = [x509.DNSName(h) for h in host_names]
    sans += [x509.IPAddress(ipaddress.ip_address(a)) for a in host_addresses]
    is_rsa = isinstance(public_key, rsa.RSAPublicKey)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host_names[0])]))
            .issuer_name(ca_cert.subject)
            .public_key(public_key)
            .serial_number(x509.random_serial_number())
            .not_valid_before(not_before).not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                         key_encipherment=is_rsa, data_encipherment=False,
                                         key_agreement=False, key_cert_sign=False, crl_sign=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.SubjectAlternativeName(sans), critical=False)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    return Leaf(name, cert.public_bytes(serialization.Encoding.PEM), key.private_pem, spki_pin(public_key))


@dataclass
class Certificates:
    ca_cert_path: str
    leaves: dict  # listener name -> Leaf, trusted kinds first, then WRONG_NAME and UNTRUSTED


def generate(work_dir: str) -> Certificates:
    os.makedirs(work_dir, exist_ok=True)
    ca_key, ca_cert = _make_ca("QNV Backend Emulator Test CA")
    foreign_key, foreign_cert = _make_ca("QNV Backend Emulator Untrusted CA")
    leaves = {name: _make_leaf(name, make_key(), ca_key, ca_cert)
              for name, make_key in LEAF_KINDS.items()}
    leaves[WRONG_NAME] = _make_leaf(WRONG_NAME, keys.pair_of(ec.generate_private_key(ec.SECP256R1())),
                                    ca_key, ca_cert, host_names=(WRONG_NAME_HOST,), host_addresses=())
    leaves[UNTRUSTED] = _make_leaf(UNTRUSTED, keys.pair_of(ec.generate_private_key(ec.SECP256R1())),
                                   foreign_key, foreign_cert)
    ca_path = os.path.join(work_dir, "ca.pem")
    partial = ca_path + ".part"
    with open(partial, "wb") as f:
        f.write(ca_cert.public_bytes(serialization.Encoding.PEM))
    os.replace(partial, ca_path)
    return Certificates(ca_path, leaves)


def server_context(leaf: Leaf) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.set_alpn_protocols(["http/1.1"])
    # load_cert_chain reads only files: the key lives in a private temporary directory just for
    # the call and is removed straight after.
    with tempfile.TemporaryDirectory(prefix="emulator-key-") as tmp:
        cert_path = os.path.join(tmp, "leaf.pem")
        key_path = os.path.join(tmp, "leaf.key")
        with open(cert_path, "wb") as f:
            f.write(leaf.cert_pem)
        with open(os.open(key_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(leaf.key_pem)
        context.load_cert_chain(cert_path, key_path)
    return context
