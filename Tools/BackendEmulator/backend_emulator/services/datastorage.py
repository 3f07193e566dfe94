"""The per-player file service "DataStorage", served under /datastorage (its base URL is the
emulator's address followed by "/datastorage"). A user's files live under the object path
"deployment/<D>/private/<P>/<name>", where D is a deployment, P a product user id and the name
may hold folders ("saves/slot1"); the routes keep that structure, each segment percent-encoded on
its own, so "saves%2Fslot1" names no file.

  GET    /v2/access/deployment/{D}/private/{P}/{name}  links and metadata of one file
  GET    /v2/access/deployment/{D}/private/{P}/        the same for every file of the folder
         query getDuration, putDuration (seconds, 1 to 604800), full ("true"/"false"),
         x-zelk-signature (any text), x-zelk-expiration (decimal), each at most once;
         header x-zelk-locks (lock ids, comma-separated)
         -> {"files": [{"fullPath": "deployment/D/private/P/name", "filePath": "name", "getLink"?,
             "putLink"?, "metadata"?, "fileLocked"}], "throttling": {...}}
  POST   /v1/copy                          JSON {"source", "target", "copyMetadata"}: object paths
                                           "deployment/D/private/P/name"; 204. No other member,
                                           and source and target differ (exactly); 400 otherwise
  DELETE /v1/data/deployment/{D}/private/{P}/{name}                          204

Every call takes a user's Bearer token and reaches only that user's own folder in the token's
deployment: another D or P (in the route or in a copy's paths) answers 403. A file name is 1 to
1024 characters without control characters (NUL included); any other answers 400.

A link ({"url", "expiresAt"}) points back at the emulator, at
/datastorage/links/{id}?x-zelk-signature=<secret>&x-zelk-expiration=<epoch seconds>: the secret is
in the query, never in the path. GET there gives the file's bytes, PUT stores the body as the file
(its hash is the MD5 of the bytes, in hex). A link answers 403 when its signature or expiration is
missing or wrong, when it has expired or when the verb is not its own; 400 to a request carrying
"Authorization" and to a PUT whose Content-Type is not "application/octet-stream". "getLink" is
given for a stored file when getDuration is set, "putLink" when putDuration is set; "metadata"
({"hash", "lastModified", "size"}) for a stored file when full is "true". A name naming no stored
file answers 404 ("errors.com.zelkgames.cloudstorage.file_not_found") unless an upload link is
asked for. A file holds a lock when seeded with one; "fileLocked" is true, and copying onto it or
deleting it answers 409 ("errors.com.zelkgames.datastorage.bucket_not_found_or_not_allowed"),
unless x-zelk-locks names that lock. A copy without copyMetadata gives the target a fresh
"lastModified".

An upload keeps to the limits the folder's answers announce: into a throttled folder it answers
429 ("errors.com.zelkgames.common.throttled"); a body above "maxFileSizeBytes" 413
("errors.com.zelkgames.cloudstorage.invalid_storage_size"); a new file past "maxFileCount", or a
folder whose files would pass "maxFolderSizeBytes", 403
("errors.com.zelkgames.couldstorage.out_of_user_space"). Nothing is stored then.

Controls (state lives for the run; reset forgets it):

  POST /__control/service/datastorage/seed        {"deployment", "user", "name", "text" | "base64",
                                                  "key"?, "lastModified"?, "lock"?}
       stores the bytes as the object, replacing one stored there; with "key" (hex of the
       application's key) the object is the player container of those bytes under the user's key
  POST /__control/service/datastorage/throttling  {"deployment", "user", "folderThrottled"?,
                                                  "maxFileSizeBytes"?, "maxFolderSizeBytes"?,
                                                  "maxFileCount"?}
  POST /__control/service/datastorage/links       {"expired": bool}: links issued from now on have
                                                  already expired (or not)
  GET  /__control/service/datastorage/files       {"files": [{"fullPath", "size", "hash",
                                                  "lastModified", "lock", "text", "base64"}]}
  POST /__control/service/datastorage/reset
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
from .backend_errors import error, header, invalid_request

PREFIX = "/datastorage"
MAX_DURATION = 604800
DEFAULT_THROTTLING = {"folderThrottled": False, "maxFileSizeBytes": 200 * 1024 * 1024,
                      "maxFolderSizeBytes": 400 * 1024 * 1024, "maxFileCount": 1000}
FOLDER_ROUTE = "/deployment/{deployment}/private/{user}/"
MAX_NAME_LENGTH = 1024
OWN_USER = ("user", "user")
COPY_MEMBERS = ("source", "target", "copyMetadata")

# (deployment, user, name) -> {"data": bytes, "lastModified": datetime, "lock": str or None}
_files = {}
# (deployment, user) -> throttling dict
_throttling = {}
# link id -> {"key", "verb", "expires" (datetime), "signature"}
_links = {}
_issue_expired = [False]


def _full_path(key) -> str:
    return f"deployment/{key[0]}/private/{key[1]}/{key[2]}"


def _file_not_found(key) -> r.Answer:
    return wire.not_found("errors.com.zelkgames.cloudstorage.file_not_found", f"no file {_full_path(key)}")


def _locked(key) -> r.Answer:
    # The data-storage service's own refusal of a caller it does not let at the file.
    return error(409, "errors.com.zelkgames.datastorage.bucket_not_found_or_not_allowed", f"{_full_path(key)} is locked", 1009)


def _check_name(name: str) -> None:
    """ValueError (400) for a file name the service does not store."""
    if not 1 <= len(name) <= MAX_NAME_LENGTH:
        raise ValueError(f"a file name is 1 to {MAX_NAME_LENGTH} characters")
    if any(ord(character) < 0x20 or ord(character) == 0x7F for character in name):
        raise ValueError("a file name holds no control characters")


def _refused_upload(key, size: int):
    """The refusal of an upload of `size` bytes as `key` by the folder's announced limits, or None."""
    folder = key[:2]
    limits = _throttling.get(folder, DEFAULT_THROTTLING)
    if limits["folderThrottled"]:
        return error(429, "errors.com.zelkgames.common.throttled", "the folder is throttled", 1041)
    if size > limits["maxFileSizeBytes"]:
        return error(413, "errors.com.zelkgames.cloudstorage.invalid_storage_size",
                     f"the file is larger than {limits['maxFileSizeBytes']} bytes", 1040)
    others = [record for other, record in _files.items() if other[:2] == folder and other != key]
    if key not in _files and len(others) + 1 > limits["maxFileCount"]:
        return error(403, "errors.com.zelkgames.couldstorage.out_of_user_space",
                     f"the folder holds at most {limits['maxFileCount']} files", 1042)
    if sum(len(record["data"]) for record in others) + size > limits["maxFolderSizeBytes"]:
        return error(403, "errors.com.zelkgames.couldstorage.out_of_user_space",
                     f"the folder holds at most {limits['maxFolderSizeBytes']} bytes", 1042)
    return None


def _held_locks(call: r.Call) -> set:
    return {lock.strip() for lock in (header(call, "x-zelk-locks") or "").split(",") if lock.strip()}


def _is_locked(key, held: set) -> bool:
    record = _files.get(key)
    return bool(record and record["lock"] and record["lock"] not in held)


def _single(call: r.Call, name: str):
    values = call.query_values(name)
    if len(values) > 1:
        raise ValueError(f"{name} is given more than once")
    return values[0] if values else None


def _duration(call: r.Call, name: str):
    text = _single(call, name)
    if text is None:
        return None
    if not re.fullmatch(r"[0-9]+", text) or not 1 <= int(text) <= MAX_DURATION:
        raise ValueError(f"{name} is a number of seconds from 1 to {MAX_DURATION}")
    return int(text)


def _link(call: r.Call, key, verb: str, seconds: int) -> dict:
    link_id = secrets.token_urlsafe(12)
    signature = secrets.token_urlsafe(24)
    expires = wire.now() + datetime.timedelta(seconds=-seconds if _issue_expired[0] else seconds)
    _links[link_id] = {"key": key, "verb": verb, "expires": expires, "signature": signature}
    query = f"x-zelk-signature={signature}&x-zelk-expiration={int(expires.timestamp())}"
    return {"url": f"{call.request.scheme}://{call.request.host}{PREFIX}/links/{link_id}?{query}", "expiresAt": wire.iso(expires)}


def _metadata(record: dict) -> dict:
    return {"hash": hashlib.md5(record["data"]).hexdigest(), "lastModified": wire.iso(record["lastModified"]),
            "size": len(record["data"])}


@wire.bearer_handler(("user",), owner=OWN_USER)
async def get_access_links(call: r.Call, token: dict) -> r.Answer:
    get_seconds = _duration(call, "getDuration")
    put_seconds = _duration(call, "putDuration")
    full = _single(call, "full")
    if full not in (None, "true", "false"):
        raise ValueError('full is "true" or "false"')
    _single(call, "x-zelk-signature")
    expiration = _single(call, "x-zelk-expiration")
    if expiration is not None and not re.fullmatch(r"-?[0-9]+", expiration):
        raise ValueError("x-zelk-expiration is a decimal number")
    folder = (call.params["deployment"], call.params["user"])
    name = call.params.get("name")
    if name is not None:
        _check_name(name)
    if name is None:
        keys = sorted(key for key in _files if key[:2] == folder)
    else:
        keys = [folder + (name,)]
        if keys[0] not in _files and put_seconds is None:
            return _file_not_found(keys[0])
    held = _held_locks(call)
    files = []
    for key in keys:
        record = _files.get(key)
        entry = {"fullPath": _full_path(key), "filePath": key[2]}
        if record is not None and get_seconds is not None:
            entry["getLink"] = _link(call, key, "GET", get_seconds)
        if put_seconds is not None:
            entry["putLink"] = _link(call, key, "PUT", put_seconds)
        if record is not None and full == "true":
            entry["metadata"] = _metadata(record)
        entry["fileLocked"] = _is_locked(key, held)
        files.append(entry)
    return r.json_answer({"files": files, "throttling": _throttling.get(folder, DEFAULT_THROTTLING)})


def _plain_name(name: str) -> bool:
    return all(segment not in ("", ".", "..") for segment in name.split("/"))


def _object_path(document: dict, name: str):
    """An object path "deployment/<D>/private/<P>/<name>"; the name keeps its own "/"."""
    parts = wire.member(document, name, str).split("/", 4)
    if len(parts) != 5 or parts[0] != "deployment" or parts[2] != "private" or not parts[1] or not parts[3] \
            or not _plain_name(parts[4]):
        raise ValueError(f"{name} is an object path deployment/<id>/private/<user>/<name>")
    _check_name(parts[4])
    return parts[1], parts[3], parts[4]


def _foreign(token: dict, call: r.Call, key):
    """403 when an object path names another deployment or user than the token's."""
    return wire.other_deployment(token, call, key[0]) or wire.other_owner(token, "user", key[1])


@wire.bearer_handler(("user",))
async def copy_file(call: r.Call, token: dict) -> r.Answer:
    document = wire.json_object(call)
    unknown = sorted(set(document) - set(COPY_MEMBERS))
    if unknown:
        raise ValueError(f"unknown members {', '.join(unknown)}")
    source = _object_path(document, "source")
    target = _object_path(document, "target")
    copy_metadata = wire.member(document, "copyMetadata", bool)
    refusal = _foreign(token, call, source) or _foreign(token, call, target)
    if refusal:
        return refusal
    if source == target:
        raise ValueError("source and target are the same object")
    if source not in _files:
        return _file_not_found(source)
    if _is_locked(target, _held_locks(call)):
        return _locked(target)
    original = _files[source]
    previous = _files.get(target)
    _files[target] = {"data": original["data"],
                      "lastModified": original["lastModified"] if copy_metadata else wire.now(),
                      "lock": previous["lock"] if previous else None}
    return wire.no_content()


@wire.bearer_handler(("user",), owner=OWN_USER)
async def delete_data(call: r.Call, token: dict) -> r.Answer:
    key = (call.params["deployment"], call.params["user"], call.params["name"])
    _check_name(key[2])
    if key not in _files:
        return _file_not_found(key)
    if _is_locked(key, _held_locks(call)):
        return _locked(key)
    del _files[key]
    return wire.no_content()


async def follow_link(call: r.Call) -> r.Answer:
    link = _links.get(call.params["linkId"])
    if header(call, "Authorization") is not None:
        return invalid_request("a signed link takes no Authorization header")
    try:
        signature = _single(call, "x-zelk-signature")
        expiration = _single(call, "x-zelk-expiration")
    except ValueError as failure:
        return invalid_request(str(failure))
    if link is None or signature is None or not hmac.compare_digest(signature, link["signature"]) \
            or expiration != str(int(link["expires"].timestamp())) or link["verb"] != call.method \
            or link["expires"] < wire.now():
        return wire.forbidden("the link is unknown, expired, wrongly signed or for another verb")
    key = link["key"]
    if call.method == "PUT":
        content_type = (header(call, "Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/octet-stream":
            return invalid_request("an upload is typed application/octet-stream")
        refusal = _refused_upload(key, len(call.body))
        if refusal:
            return refusal
        previous = _files.get(key)
        _files[key] = {"data": call.body, "lastModified": wire.now(), "lock": previous["lock"] if previous else None}
        return r.Answer(status=200)
    if key not in _files:
        return _file_not_found(key)
    return r.Answer(status=200, body=_files[key]["data"], content_type="application/octet-stream")


def _control_key(payload: dict, names) -> tuple:
    key = tuple(wire.member(payload, name, str) for name in names)
    if not all(key):
        raise ValueError(f"{', '.join(names)} are non-empty texts")
    return key


async def _control_seed(payload: dict) -> dict:
    key = _control_key(payload, ("deployment", "user", "name"))
    if not _plain_name(key[2]):
        raise ValueError("name has no empty, . or .. segment")
    if "base64" in payload:
        try:
            data = base64.b64decode(wire.member(payload, "base64", str), validate=True)
        except binascii.Error:
            raise ValueError("base64 is not standard Base64") from None
    else:
        data = wire.member(payload, "text", str).encode("utf-8")
    if "key" in payload:
        try:
            app_key = bytes.fromhex(wire.member(payload, "key", str))
        except ValueError:
            raise ValueError("key is hex text") from None
        data = storage_containers.encode_player(app_key, key[1], data)
    modified = payload.get("lastModified")
    _files[key] = {"data": data, "lastModified": wire.parse_iso(modified, "lastModified") if modified else wire.now(),
                   "lock": wire.member(payload, "lock", str, required=False)}
    return {"seeded": _full_path(key), "size": len(data)}


async def _control_throttling(payload: dict) -> dict:
    key = _control_key(payload, ("deployment", "user"))
    throttling = dict(_throttling.get(key, DEFAULT_THROTTLING))
    for name, value in payload.items():
        if name in ("deployment", "user"):
            continue
        if name not in DEFAULT_THROTTLING:
            raise ValueError(f"unknown throttling member {name}")
        wire.member(payload, name, type(DEFAULT_THROTTLING[name]))
        throttling[name] = value
    _throttling[key] = throttling
    return {"throttling": throttling}


async def _control_links(payload: dict) -> dict:
    _issue_expired[0] = wire.member(payload, "expired", bool)
    return {"expired": _issue_expired[0]}


async def _control_files(payload) -> dict:
    files = []
    for key, record in sorted(_files.items()):
        try:
            text = record["data"].decode("utf-8")
        except UnicodeDecodeError:
            text = None
        files.append(dict(_metadata(record), fullPath=_full_path(key), lock=record["lock"], text=text,
                          base64=base64.b64encode(record["data"]).decode("ascii")))
    return {"files": files}


async def _control_reset(payload: dict) -> dict:
    _files.clear()
    _throttling.clear()
    _links.clear()
    _issue_expired[0] = False
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v2/access" + FOLDER_ROUTE + "{name*}", get_access_links)
    table.add("GET", PREFIX + "/v2/access" + FOLDER_ROUTE, get_access_links)
    table.add("POST", PREFIX + "/v1/copy", copy_file)
    table.add("DELETE", PREFIX + "/v1/data" + FOLDER_ROUTE + "{name*}", delete_data)
    table.add("*", PREFIX + "/links/{linkId}", follow_link)
    table.add_control("POST", "datastorage/seed", _control_seed)
    table.add_control("POST", "datastorage/throttling", _control_throttling)
    table.add_control("POST", "datastorage/links", _control_links)
    table.add_control("GET", "datastorage/files", _control_files)
    table.add_control("POST", "datastorage/reset", _control_reset)
