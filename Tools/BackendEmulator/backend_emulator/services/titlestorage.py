"""The title file service "TitleStorage", served under /titlestorage (its base URL is the
emulator's address followed by "/titlestorage"). A title's files belong to a deployment and are
stored already encrypted by the backend (the title container of storage_containers); the service
hands out their metadata and short-lived download links, and never takes uploads.

  POST /v2/match/deployment/{D}/{folder}/   JSON {"files": [name, ...]}: the stored files of those names
  POST /v2/tag/deployment/{D}/{folder}/     JSON {"tags": [tag, ...]}: the stored files carrying any tag
       "deployment" and the deployment id D are path segments of their own (a "deployment%2FD"
       segment names no route); {folder} is "titlestorage"; query getDuration (seconds, 1 to
       604800, at most once, required); a putDuration is refused (400): title files are
       read-only. The body holds its one member and nothing else, with 1 to 1000 entries (400
       otherwise).
       -> {"files": [{"fullPath": "deployment/D/titlestorage/name", "filePath": "name",
           "getLink": {"url", "expiresAt"}, "metadata": {"hash", "lastModified", "size"},
           "fileLocked": false}], "throttling": {...}}
       Names match exactly; names and tags that match nothing are left out of the answer.

Both routes take a "user" or "client" Bearer token issued for the deployment D (403 otherwise).
"hash" is the MD5 of the stored bytes in lower-case hex.

A link points back at the emulator, at
/titlestorage/links/{id}?x-zelk-signature=<secret>&x-zelk-expiration=<epoch seconds>: the secret
is in the query, never in the path. GET there gives the stored bytes as they are when it is
followed; it answers 403 when the signature or expiration is missing or wrong or the link has
expired, and 400 to a request carrying "Authorization".

Controls (state lives for the run; reset forgets it):

  POST /__control/service/titlestorage/seed     {"deployment", "name", "tags"?: [..],
                                                "text" | "base64", "key"?, "headerSize"?,
                                                "version"?, "lastModified"?}
       stores the bytes as the file; with "key" (hex of the application's key) the file is the
       title container of those bytes (with that header size and version)
  POST /__control/service/titlestorage/replace  {"deployment", "name", "text" | "base64"}
       the file's stored bytes become these, raw (tags kept)
  POST /__control/service/titlestorage/links    {"expired": bool}: links issued from now on have
                                                already expired (or not)
  GET  /__control/service/titlestorage/files    {"files": [{"fullPath", "tags", "size", "hash",
                                                "lastModified"}]}
  POST /__control/service/titlestorage/reset
"""

import base64
import binascii
import datetime
import hashlib
import hmac
import re
import secrets

from .. import routes as r
from .. import storage_containers
from . import wire
from .backend_errors import header, invalid_request

PREFIX = "/titlestorage"
FOLDER = "titlestorage"
MAX_DURATION = 604800
MAX_BODY_ENTRIES = 1000
THROTTLING = {"folderThrottled": False, "maxFileSizeBytes": 200 * 1024 * 1024,
              "maxFolderSizeBytes": 400 * 1024 * 1024, "maxFileCount": 1000}

# (deployment, name) -> {"data": bytes, "tags": [str], "lastModified": datetime}
_files = {}
# link id -> {"key", "expires" (datetime), "signature"}
_links = {}
_issue_expired = [False]


def _full_path(key) -> str:
    return f"deployment/{key[0]}/{FOLDER}/{key[1]}"


def _single(call: r.Call, name: str):
    values = call.query_values(name)
    if len(values) > 1:
        raise ValueError(f"{name} is given more than once")
    return values[0] if values else None


def _get_duration(call: r.Call) -> int:
    if call.query_values("putDuration"):
        raise ValueError("title files take no upload link: putDuration is refused")
    text = _single(call, "getDuration")
    if text is None or not re.fullmatch(r"[0-9]+", text) or not 1 <= int(text) <= MAX_DURATION:
        raise ValueError(f"getDuration is a number of seconds from 1 to {MAX_DURATION}")
    return int(text)


def _deployment(call: r.Call):
    """The deployment the route names (the token's own: the handler refused any other), or a
    refusal of another folder."""
    if call.params["folder"] != FOLDER:
        return None, wire.not_found("errors.com.zelkgames.cloudstorage.file_not_found", f"folder is {FOLDER}")
    return call.params["deployment"], None


def _texts(call: r.Call, name: str) -> list:
    """The body's one member `name`: 1 to MAX_BODY_ENTRIES non-empty texts."""
    document = wire.json_object(call)
    unknown = sorted(set(document) - {name})
    if unknown:
        raise ValueError(f"unknown members {', '.join(unknown)}")
    values = wire.member(document, name, list)
    if not values or not all(isinstance(value, str) and value for value in values):
        raise ValueError(f'"{name}" is a non-empty array of non-empty texts')
    if len(values) > MAX_BODY_ENTRIES:
        raise ValueError(f'"{name}" holds at most {MAX_BODY_ENTRIES} entries')
    return values


def _link(call: r.Call, key, seconds: int) -> dict:
    link_id = secrets.token_urlsafe(12)
    signature = secrets.token_urlsafe(24)
    expires = wire.now() + datetime.timedelta(seconds=-seconds if _issue_expired[0] else seconds)
    _links[link_id] = {"key": key, "expires": expires, "signature": signature}
    query = f"x-zelk-signature={signature}&x-zelk-expiration={int(expires.timestamp())}"
    return {"url": f"{call.request.scheme}://{call.request.host}{PREFIX}/links/{link_id}?{query}", "expiresAt": wire.iso(expires)}


def _metadata(record: dict) -> dict:
    return {"hash": hashlib.md5(record["data"]).hexdigest(), "lastModified": wire.iso(record["lastModified"]),
            "size": len(record["data"])}


def _answer(call: r.Call, keys, seconds: int) -> r.Answer:
    files = [{"fullPath": _full_path(key), "filePath": key[1], "getLink": _link(call, key, seconds),
              "metadata": _metadata(_files[key]), "fileLocked": False} for key in keys]
    return r.json_answer({"files": files, "throttling": THROTTLING})


@wire.bearer_handler(("user", "client"))
async def match_names(call: r.Call, token: dict) -> r.Answer:
    deployment, refusal = _deployment(call)
    if refusal:
        return refusal
    seconds = _get_duration(call)
    names = _texts(call, "files")
    keys = []
    for name in names:
        key = (deployment, name)
        if key in _files and key not in keys:
            keys.append(key)
    return _answer(call, keys, seconds)


@wire.bearer_handler(("user", "client"))
async def match_tags(call: r.Call, token: dict) -> r.Answer:
    deployment, refusal = _deployment(call)
    if refusal:
        return refusal
    seconds = _get_duration(call)
    tags = set(_texts(call, "tags"))
    keys = [key for key in sorted(_files) if key[0] == deployment and tags.intersection(_files[key]["tags"])]
    return _answer(call, keys, seconds)


async def follow_link(call: r.Call) -> r.Answer:
    if header(call, "Authorization") is not None:
        return invalid_request("a signed link takes no Authorization header")
    link = _links.get(call.params["linkId"])
    try:
        signature = _single(call, "x-zelk-signature")
        expiration = _single(call, "x-zelk-expiration")
    except ValueError as failure:
        return invalid_request(str(failure))
    if link is None or signature is None or not hmac.compare_digest(signature, link["signature"]) \
            or expiration != str(int(link["expires"].timestamp())) or link["expires"] < wire.now():
        return wire.forbidden("the link is unknown, expired or wrongly signed")
    record = _files.get(link["key"])
    if record is None:
        return wire.not_found("errors.com.zelkgames.cloudstorage.file_not_found", "the file is gone")
    return r.Answer(status=200, body=record["data"], content_type="application/octet-stream")


def _key(payload: dict) -> tuple:
    key = (wire.member(payload, "deployment", str), wire.member(payload, "name", str))
    if not all(key):
        raise ValueError("deployment and name are non-empty texts")
    return key


def _payload_bytes(payload: dict) -> bytes:
    if "base64" in payload:
        try:
            return base64.b64decode(wire.member(payload, "base64", str), validate=True)
        except binascii.Error:
            raise ValueError("base64 is not standard Base64") from None
    return wire.member(payload, "text", str).encode("utf-8")


async def _control_seed(payload: dict) -> dict:
    key = _key(payload)
    tags = payload.get("tags", [])
    if not isinstance(tags, list) or not all(isinstance(tag, str) and tag for tag in tags):
        raise ValueError("tags is an array of non-empty texts")
    data = _payload_bytes(payload)
    if "key" in payload:
        try:
            app_key = bytes.fromhex(wire.member(payload, "key", str))
        except ValueError:
            raise ValueError("key is hex text") from None
        version = wire.member(payload, "version", int, required=False)
        header_size = wire.member(payload, "headerSize", int, required=False)
        data = storage_containers.encode_title(
            app_key, data, version=storage_containers.TITLE_VERSION if version is None else version,
            header_size=storage_containers.TITLE_FIXED_HEADER_SIZE if header_size is None else header_size)
    modified = payload.get("lastModified")
    _files[key] = {"data": data, "tags": list(tags),
                   "lastModified": wire.parse_iso(modified, "lastModified") if modified else wire.now()}
    return {"seeded": _full_path(key), "size": len(data), "hash": hashlib.md5(data).hexdigest(),
            "base64": base64.b64encode(data).decode("ascii")}


async def _control_replace(payload: dict) -> dict:
    key = _key(payload)
    if key not in _files:
        raise ValueError(f"no file {_full_path(key)}")
    record = _files[key]
    record["data"] = _payload_bytes(payload)
    record["lastModified"] = wire.now()
    return {"replaced": _full_path(key), "size": len(record["data"]), "hash": hashlib.md5(record["data"]).hexdigest()}


async def _control_links(payload: dict) -> dict:
    _issue_expired[0] = wire.member(payload, "expired", bool)
    return {"expired": _issue_expired[0]}


async def _control_files(payload) -> dict:
    return {"files": [dict(_metadata(record), fullPath=_full_path(key), tags=record["tags"])
                      for key, record in sorted(_files.items())]}


async def _control_reset(payload: dict) -> dict:
    _files.clear()
    _links.clear()
    _issue_expired[0] = False
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("POST", PREFIX + "/v2/match/deployment/{deployment}/{folder}/", match_names)
    table.add("POST", PREFIX + "/v2/tag/deployment/{deployment}/{folder}/", match_tags)
    table.add("GET", PREFIX + "/links/{linkId}", follow_link)
    table.add_control("POST", "titlestorage/seed", _control_seed)
    table.add_control("POST", "titlestorage/replace", _control_replace)
    table.add_control("POST", "titlestorage/links", _control_links)
    table.add_control("GET", "titlestorage/files", _control_files)
    table.add_control("POST", "titlestorage/reset", _control_reset)
