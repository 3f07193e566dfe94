"""The two encrypted file containers of the storage services, so that tests can seed stored files
and read what the library wrote, as the backend would.

Player-data container (the library writes it; the data-storage service stores it unchanged), all
integers little-endian:

  offset 0   uint16  magic 8075 (bytes 8B 1F)
  offset 2   int16   version, 2 when written; a reader refuses one above 2
  offset 4   16 B    initialisation vector: bytes 0-11 the GCM vector, 12-15 zero (ignored)
  offset 20  16 B    GCM tag of the whole payload
  offset 36  int64   payload size: plaintext bytes, and exactly the length of the ciphertext
  offset 44          ciphertext: AES-256-GCM in one stream, no additional data, no padding

Its key is the user's: the application's 32-byte key with each byte XORed with the low byte of the
UTF-16 unit at the same index of the product user id text (key bytes past the text unchanged).

Title container (the backend makes it; the library only reads it):

  offset 0   int16   magic 30876 (bytes 9C 78)
  offset 2   int16   version 1
  offset 4   int16   header size: offset of the payload, at least 42, at most the file's length
  offset 6   12 B    GCM vector
  offset 18  16 B    GCM tag
  offset 34  int64   payload size
  offset 42          further header bytes up to the header size, skipped
  then               ciphertext under the application's key itself

Controls (POST /__control/service/containers/<action>; a refused input answers 400):

  containers/encode  {"format": "player" | "title", "key": hex of the application's key,
                      "user": product user id text (player), "text" | "base64": payload,
                      "iv"?: hex of 12 bytes (random otherwise), "version"?: int,
                      "headerSize"?: int (title, 42 by default)}
                     -> {"base64": the container}
  containers/decode  {"format", "key", "user" (player), "base64": container,
                      "verifyTag"?: true by default}
                     -> {"base64": payload, "payloadSize", "version", "tagVerified"}
                     With "verifyTag" false the payload is decrypted without checking the tag
                     ("tagVerified" then says whether it would have held).
"""

import base64
import binascii
import os
import struct

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PLAYER_MAGIC = 8075
PLAYER_VERSION = 2
PLAYER_HEADER_SIZE = 44
TITLE_MAGIC = 30876
TITLE_VERSION = 1
TITLE_FIXED_HEADER_SIZE = 42
KEY_SIZE = 32
VECTOR_SIZE = 12
TAG_SIZE = 16


class ContainerError(ValueError):
    pass


def user_key(app_key: bytes, user: str) -> bytes:
    units = user.encode("utf-16-le")
    low_bytes = units[0::2]
    return bytes(b ^ low_bytes[i] if i < len(low_bytes) else b for i, b in enumerate(app_key))


def _check_key(key: bytes) -> None:
    if len(key) != KEY_SIZE:
        raise ContainerError(f"the key is {len(key)} bytes, AES-256 needs {KEY_SIZE}")


def _seal(key: bytes, vector: bytes, payload: bytes):
    sealed = AESGCM(key).encrypt(vector, payload, None)
    return sealed[:-TAG_SIZE], sealed[-TAG_SIZE:]


def _open(key: bytes, vector: bytes, ciphertext: bytes, tag: bytes, verify: bool):
    """Returns (plaintext, whether the tag holds); refuses a bad tag when `verify`."""
    try:
        return AESGCM(key).decrypt(vector, ciphertext + tag, None), True
    except InvalidTag:
        if verify:
            raise ContainerError("the tag does not verify") from None
    # GCM's keystream starts at counter 2 after the 96-bit vector.
    decryptor = Cipher(algorithms.AES(key), modes.CTR(vector + b"\x00\x00\x00\x02")).decryptor()
    return decryptor.update(ciphertext) + decryptor.finalize(), False


def encode_player(app_key: bytes, user: str, payload: bytes, vector: bytes = None,
                  version: int = PLAYER_VERSION) -> bytes:
    _check_key(app_key)
    vector = os.urandom(VECTOR_SIZE) if vector is None else vector
    ciphertext, tag = _seal(user_key(app_key, user), vector, payload)
    header = struct.pack("<Hh16s16sq", PLAYER_MAGIC, version, vector + bytes(4), tag, len(payload))
    return header + ciphertext


def decode_player(app_key: bytes, user: str, container: bytes, verify: bool = True) -> dict:
    _check_key(app_key)
    if len(container) < PLAYER_HEADER_SIZE:
        raise ContainerError(f"a player container is at least {PLAYER_HEADER_SIZE} bytes")
    magic, version, vector, tag, size = struct.unpack_from("<Hh16s16sq", container)
    if magic != PLAYER_MAGIC:
        raise ContainerError(f"wrong magic {magic}")
    if version > PLAYER_VERSION:
        raise ContainerError(f"version {version} is newer than {PLAYER_VERSION}")
    ciphertext = container[PLAYER_HEADER_SIZE:]
    if size != len(ciphertext):
        raise ContainerError(f"payload size {size} but {len(ciphertext)} bytes of ciphertext")
    plaintext, verified = _open(user_key(app_key, user), vector[:VECTOR_SIZE], ciphertext, tag, verify)
    return {"payload": plaintext, "payloadSize": size, "version": version, "tagVerified": verified}


def encode_title(app_key: bytes, payload: bytes, vector: bytes = None, version: int = TITLE_VERSION,
                 header_size: int = TITLE_FIXED_HEADER_SIZE) -> bytes:
    _check_key(app_key)
    if not TITLE_FIXED_HEADER_SIZE <= header_size <= 0x7FFF:
        raise ContainerError(f"a header size is {TITLE_FIXED_HEADER_SIZE} to 32767")
    vector = os.urandom(VECTOR_SIZE) if vector is None else vector
    ciphertext, tag = _seal(app_key, vector, payload)
    header = struct.pack("<hhh12s16sq", TITLE_MAGIC, version, header_size, vector, tag, len(payload))
    return header + bytes(header_size - TITLE_FIXED_HEADER_SIZE) + ciphertext


def decode_title(app_key: bytes, container: bytes, verify: bool = True) -> dict:
    _check_key(app_key)
    if len(container) < TITLE_FIXED_HEADER_SIZE:
        raise ContainerError(f"a title container is at least {TITLE_FIXED_HEADER_SIZE} bytes")
    magic, version, header_size, vector, tag, size = struct.unpack_from("<hhh12s16sq", container)
    if magic != TITLE_MAGIC:
        raise ContainerError(f"wrong magic {magic}")
    if version != TITLE_VERSION:
        raise ContainerError(f"version {version} is not {TITLE_VERSION}")
    if not TITLE_FIXED_HEADER_SIZE <= header_size <= len(container):
        raise ContainerError(f"header size {header_size} outside {TITLE_FIXED_HEADER_SIZE}..{len(container)}")
    ciphertext = container[header_size:]
    if size != len(ciphertext):
        raise ContainerError(f"payload size {size} but {len(ciphertext)} bytes of ciphertext")
    plaintext, verified = _open(app_key, vector, ciphertext, tag, verify)
    return {"payload": plaintext, "payloadSize": size, "version": version, "tagVerified": verified}


def _hex(payload: dict, name: str, size: int = None) -> bytes:
    text = payload.get(name)
    if not isinstance(text, str):
        raise ContainerError(f'"{name}" is hex text')
    try:
        value = bytes.fromhex(text)
    except ValueError:
        raise ContainerError(f'"{name}" is hex text') from None
    if size is not None and len(value) != size:
        raise ContainerError(f'"{name}" is {size} bytes')
    return value


def _bytes(payload: dict) -> bytes:
    if isinstance(payload.get("text"), str):
        return payload["text"].encode("utf-8")
    if isinstance(payload.get("base64"), str):
        try:
            return base64.b64decode(payload["base64"], validate=True)
        except binascii.Error:
            raise ContainerError('"base64" is not Base64') from None
    raise ContainerError('give "text" or "base64"')


def _format(payload: dict) -> str:
    kind = payload.get("format")
    if kind not in ("player", "title"):
        raise ContainerError('"format" is "player" or "title"')
    if kind == "player" and not isinstance(payload.get("user"), str):
        raise ContainerError('a player container needs "user"')
    return kind


def _int(payload: dict, name: str, default: int) -> int:
    value = payload.get(name, default)
    if not isinstance(value, int) or isinstance(value, bool) or not -0x8000 <= value <= 0x7FFF:
        raise ContainerError(f'"{name}" is a 16-bit integer')
    return value


async def _control_encode(payload: dict) -> dict:
    kind = _format(payload)
    key = _hex(payload, "key")
    data = _bytes(payload)
    vector = _hex(payload, "iv", VECTOR_SIZE) if "iv" in payload else None
    if kind == "player":
        container = encode_player(key, payload["user"], data, vector, _int(payload, "version", PLAYER_VERSION))
    else:
        container = encode_title(key, data, vector, _int(payload, "version", TITLE_VERSION),
                                 _int(payload, "headerSize", TITLE_FIXED_HEADER_SIZE))
    return {"base64": base64.b64encode(container).decode("ascii")}


async def _control_decode(payload: dict) -> dict:
    kind = _format(payload)
    key = _hex(payload, "key")
    if not isinstance(payload.get("base64"), str):
        raise ContainerError('give the container as "base64"')
    container = _bytes({"base64": payload["base64"]})
    verify = payload.get("verifyTag", True)
    if not isinstance(verify, bool):
        raise ContainerError('"verifyTag" is true or false')
    if kind == "player":
        decoded = decode_player(key, payload["user"], container, verify)
    else:
        decoded = decode_title(key, container, verify)
    return {"base64": base64.b64encode(decoded.pop("payload")).decode("ascii"), **decoded}


def register(table) -> None:
    table.add_control("POST", "containers/encode", _control_encode)
    table.add_control("POST", "containers/decode", _control_decode)
