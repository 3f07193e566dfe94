"""RSA private keys shared by the emulators of one test run.

Making RSA keys is what made a start slow (about half a second each for the four an emulator needs, more on
a loaded machine), and every test program starts an emulator of its own. So a run makes them once
(python3 -m backend_emulator.keys DIR, the tests' fixture) and every emulator started with
--key-cache DIR reads them from there. Everything else stays each emulator's own: its CA, its
certificates, its EC and Ed25519 keys, its accounts and tokens. An emulator without a cache, or
whose cache lacks a key, makes that key fresh.

The directory is the owner's only (0700, files 0600): the keys sign the test servers' certificates
and the test tokens of this run, nothing else.
"""

import os
import shutil
import sys
from dataclasses import dataclass

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

# Name -> size in bits of every RSA key an emulator makes at start.
RSA_KEYS = {"leaf-rsa2048": 2048, "leaf-rsa3072": 3072, "oauth-signing": 2048, "idtoken-signing": 2048}

_cache_dir = None


@dataclass
class KeyPair:
    private_pem: bytes  # PKCS#8, unencrypted
    public_key: object  # the cryptography public key

    def private_key(self):
        # Loading checks the whole RSA key, which costs about half of making one: only the
        # holders that sign with it (not the TLS listeners, which hand the PEM to OpenSSL) do so,
        # and only when they first sign.
        return serialization.load_pem_private_key(self.private_pem, password=None)


def use_cache(directory) -> None:
    global _cache_dir
    _cache_dir = directory


def pair_of(private_key) -> KeyPair:
    return KeyPair(private_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()),
                   private_key.public_key())


def rsa_key(name: str) -> KeyPair:
    """The run's key of that name, from the cache when there is one, else a fresh key."""
    bits = RSA_KEYS[name]
    if _cache_dir is not None:
        try:
            base = os.path.join(_cache_dir, name)
            with open(base + ".pem", "rb") as f:
                private_pem = f.read()
            with open(base + ".pub.pem", "rb") as f:
                public_key = serialization.load_pem_public_key(f.read())
            if isinstance(public_key, rsa.RSAPublicKey) and public_key.key_size == bits:
                return KeyPair(private_pem, public_key)
        except (FileNotFoundError, ValueError):
            pass
    return pair_of(rsa.generate_private_key(public_exponent=65537, key_size=bits))


def _write_whole(path: str, data: bytes) -> None:
    with os.fdopen(os.open(path + ".part", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def make_cache(directory: str) -> None:
    """Replaces whatever DIRECTORY held with fresh keys, each file renamed into place whole."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory, mode=0o700)
    for name, bits in RSA_KEYS.items():
        pair = pair_of(rsa.generate_private_key(public_exponent=65537, key_size=bits))
        base = os.path.join(directory, name)
        _write_whole(base + ".pub.pem", pair.public_key.public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
        _write_whole(base + ".pem", pair.private_pem)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: python3 -m backend_emulator.keys DIR", file=sys.stderr)
        sys.exit(2)
    make_cache(sys.argv[1])
