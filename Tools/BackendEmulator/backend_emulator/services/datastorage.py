"""The per-player file service "DataStorage", served under /datastorage (its base URL is the
emulator's address followed by "/datastorage").

  GET    /v2/access/{appname}/{folder}/{fileslug}  links and metadata of one file; Bearer user token
  GET    /v2/access/{appname}/{folder}/            the same for every file of the folder
         query getDuration, putDuration (seconds, 1 to 604800), full ("true"/"false"),
         x-zelk-signature (any text), x-zelk-expiration (decimal), each at most once;
         header x-zelk-locks (lock ids, comma-separated)
         -> {"files": [{"fullPath": "app/folder/slug", "filePath": "slug", "getLink"?, "putLink"?,
             "metadata"?, "fileLocked"}], "throttling": {...}}
  POST   /v1/copy                                  JSON {"source", "target", "copyMetadata"}: full
                                                   paths "app/folder/slug"; 204
  DELETE /v1/data/{appname}/{folder}/{fileslug}    204

A link ({"url", "expiresAt"}) points back at the emulator, at /datastorage/links/{id}: GET there
gives the file's bytes, PUT stores the body as the file (its hash is the MD5 of the bytes, in
hex). "getLink" is given for a stored file when getDuration is set, "putLink" when putDuration is
set; "metadata" ({"hash", "lastModified", "size"}) for a stored file when full is "true". A file
slug naming no stored file answers 404 ("errors.com.zelkgames.cloudstorage.file_not_found") unless
an upload link is asked for. A file holds a lock when seeded with one; "fileLocked" is true, and
copying onto it or deleting it answers 409, unless x-zelk-locks names that lock. A copy without
copyMetadata gives the target a fresh "lastModified".

Controls (state lives for the run; reset forgets it):

  POST /__control/service/datastorage/seed        {"app", "folder", "slug", "text" | "base64",
                                                  "lastModified"?, "lock"?}
  POST /__control/service/datastorage/throttling  {"app", "folder", "folderThrottled"?,
                                                  "maxFileSizeBytes"?, "maxFolderSizeBytes"?,
                                                  "maxFileCount"?}
  GET  /__control/service/datastorage/files       {"files": [{"fullPath", "size", "hash",
                                                  "lastModified", "lock", "text"}]}
  POST /__control/service/datastorage/reset
"""

import base64
import binascii
import datetime
import hashlib
import re
import secrets

from .. import routes as r
from . import wire
from .backend_errors import error, header

PREFIX = "/datastorage"
MAX_DURATION = 604800
DEFAULT_THROTTLING = {"folderThrottled": False, "maxFileSizeBytes": 200 * 1024 * 1024,
                      "maxFolderSizeBytes": 400 * 1024 * 1024, "maxFileCount": 1000}

# (app, folder, slug) -> {"data": bytes, "lastModified": datetime, "lock": str or None}
_files = {}
# (app, folder) -> throttling dict
_throttling = {}
# link id -> (key, verb, expires datetime)
_links = {}


def _file_not_found(key) -> r.Answer:
    return wire.not_found("errors.com.zelkgames.cloudstorage.file_not_found", f"no file {'/'.join(key)}")


def _locked(key) -> r.Answer:
    return error(409, "errors.com.zelkgames.datastorage.file_locked", f"{'/'.join(key)} is locked", 1009)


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
    link_id = secrets.token_urlsafe(18)
    expires = wire.now() + datetime.timedelta(seconds=seconds)
    _links[link_id] = (key, verb, expires)
    return {"url": f"{call.request.scheme}://{call.request.host}{PREFIX}/links/{link_id}", "expiresAt": wire.iso(expires)}


def _metadata(record: dict) -> dict:
    return {"hash": hashlib.md5(record["data"]).hexdigest(), "lastModified": wire.iso(record["lastModified"]),
            "size": len(record["data"])}


@wire.bearer_handler(("user",))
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
    app, folder = call.params["appname"], call.params["folder"]
    slug = call.params.get("fileslug")
    if slug is None:
        keys = sorted(key for key in _files if key[:2] == (app, folder))
    else:
        keys = [(app, folder, slug)]
        if keys[0] not in _files and put_seconds is None:
            return _file_not_found(keys[0])
    held = _held_locks(call)
    files = []
    for key in keys:
        record = _files.get(key)
        entry = {"fullPath": "/".join(key), "filePath": key[2]}
        if record is not None and get_seconds is not None:
            entry["getLink"] = _link(call, key, "GET", get_seconds)
        if put_seconds is not None:
            entry["putLink"] = _link(call, key, "PUT", put_seconds)
        if record is not None and full == "true":
            entry["metadata"] = _metadata(record)
        entry["fileLocked"] = _is_locked(key, held)
        files.append(entry)
    return r.json_answer({"files": files, "throttling": _throttling.get((app, folder), DEFAULT_THROTTLING)})


def _full_path(document: dict, name: str):
    parts = wire.member(document, name, str).split("/", 2)
    if len(parts) != 3 or not all(parts):
        raise ValueError(f"{name} is a full path app/folder/slug")
    return tuple(parts)


@wire.bearer_handler(("user",))
async def copy_file(call: r.Call, token: dict) -> r.Answer:
    document = wire.json_object(call)
    source = _full_path(document, "source")
    target = _full_path(document, "target")
    copy_metadata = wire.member(document, "copyMetadata", bool)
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


@wire.bearer_handler(("user",))
async def delete_data(call: r.Call, token: dict) -> r.Answer:
    key = (call.params["appname"], call.params["folder"], call.params["fileslug"])
    if key not in _files:
        return _file_not_found(key)
    if _is_locked(key, _held_locks(call)):
        return _locked(key)
    del _files[key]
    return wire.no_content()


async def follow_link(call: r.Call) -> r.Answer:
    found = _links.get(call.params["linkId"])
    if found is None or found[1] != call.method or found[2] < wire.now():
        return wire.forbidden("the link is unknown, expired or for another verb")
    key = found[0]
    if call.method == "PUT":
        previous = _files.get(key)
        _files[key] = {"data": call.body, "lastModified": wire.now(), "lock": previous["lock"] if previous else None}
        return r.Answer(status=200)
    if key not in _files:
        return _file_not_found(key)
    return r.Answer(status=200, body=_files[key]["data"], content_type="application/octet-stream")


async def _control_seed(payload: dict) -> dict:
    key = tuple(wire.member(payload, name, str) for name in ("app", "folder", "slug"))
    if not all(key):
        raise ValueError("app, folder and slug are non-empty texts")
    if "base64" in payload:
        try:
            data = base64.b64decode(wire.member(payload, "base64", str), validate=True)
        except binascii.Error:
            raise ValueError("base64 is not standard Base64") from None
    else:
        data = wire.member(payload, "text", str).encode("utf-8")
    modified = payload.get("lastModified")
    _files[key] = {"data": data, "lastModified": wire.parse_iso(modified, "lastModified") if modified else wire.now(),
                   "lock": wire.member(payload, "lock", str, required=False)}
    return {"seeded": "/".join(key)}


async def _control_throttling(payload: dict) -> dict:
    key = (wire.member(payload, "app", str), wire.member(payload, "folder", str))
    throttling = dict(_throttling.get(key, DEFAULT_THROTTLING))
    for name, value in payload.items():
        if name in ("app", "folder"):
            continue
        if name not in DEFAULT_THROTTLING:
            raise ValueError(f"unknown throttling member {name}")
        wire.member(payload, name, type(DEFAULT_THROTTLING[name]))
        throttling[name] = value
    _throttling[key] = throttling
    return {"throttling": throttling}


async def _control_files(payload) -> dict:
    files = []
    for key, record in sorted(_files.items()):
        try:
            text = record["data"].decode("utf-8")
        except UnicodeDecodeError:
            text = None
        files.append(dict(_metadata(record), fullPath="/".join(key), lock=record["lock"], text=text))
    return {"files": files}


async def _control_reset(payload: dict) -> dict:
    _files.clear()
    _throttling.clear()
    _links.clear()
    return {"reset": True}


def register(table: r.RouteTable) -> None:
    table.add("GET", PREFIX + "/v2/access/{appname}/{folder}/{fileslug}", get_access_links)
    table.add("GET", PREFIX + "/v2/access/{appname}/{folder}/", get_access_links)
    table.add("POST", PREFIX + "/v1/copy", copy_file)
    table.add("DELETE", PREFIX + "/v1/data/{appname}/{folder}/{fileslug}", delete_data)
    table.add("*", PREFIX + "/links/{linkId}", follow_link)
    table.add_control("POST", "datastorage/seed", _control_seed)
    table.add_control("POST", "datastorage/throttling", _control_throttling)
    table.add_control("GET", "datastorage/files", _control_files)
    table.add_control("POST", "datastorage/reset", _control_reset)
