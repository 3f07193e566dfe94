"""Routes for testing the HTTP client itself, each taking any verb.

  /test/status/{code}     answers status {code}; query: body=TEXT, header=NAME:VALUE (repeatable)
  /test/delay/{seconds}   the same after the delay; query also status=CODE (default 200)
  /test/close-mid-body    promises size=N bytes (default 1024), sends sent=M (default N/2), closes
  /test/bytes             answers 200 with size=N bytes (default 1024), the alphabet over and over
  /test/hang              never answers; the connection closes at reset or shutdown
  /test/echo              answers 200 with the JSON record of the request (as in the request log)
  /test/redirect          answers status=CODE (default 302, a 3xx) with "Location: {to}"; query: to=URL
"""

import math

from .. import routes as r


def _int(text: str, what: str) -> int:
    try:
        return int(text)
    except (TypeError, ValueError):
        raise ValueError(f"{what} is an integer: {text!r}") from None


def _answer_from_query(call: r.Call, status: int) -> r.Answer:
    if not 200 <= status <= 599:
        raise ValueError("status is from 200 to 599")
    answer = r.text_answer(call.query_value("body", ""), status)
    for header in call.query_values("header"):
        name, sep, value = header.partition(":")
        if not sep or not name.strip():
            raise ValueError(f"header is NAME:VALUE: {header!r}")
        answer.headers.append([name.strip(), value.strip()])
    return answer


async def status(call: r.Call) -> r.Answer:
    return _answer_from_query(call, _int(call.params["code"], "status"))


async def delay(call: r.Call) -> r.Answer:
    try:
        seconds = float(call.params["seconds"])
    except ValueError:
        seconds = math.nan
    if not math.isfinite(seconds) or seconds < 0:
        raise ValueError("delay is a number of seconds, 0 or more")
    answer = _answer_from_query(call, _int(call.query_value("status", "200"), "status"))
    answer.delay = seconds
    return answer


def _alphabet(size: int) -> bytes:
    # The alphabet over and over, so a client test can tell which bytes it received.
    return (b"abcdefghijklmnopqrstuvwxyz" * (size // 26 + 1))[:size]


async def close_mid_body(call: r.Call) -> r.Answer:
    size = _int(call.query_value("size", "1024"), "size")
    if size < 1:
        raise ValueError("size is at least 1")
    body = _alphabet(size)
    answer = r.Answer(body=body, content_type="application/octet-stream",
                      action=r.CLOSE_MID_BODY,
                      cut_after=_int(call.query_value("sent", str(size // 2)), "sent"))
    r.check_cut(answer)
    return answer


async def whole_bytes(call: r.Call) -> r.Answer:
    size = _int(call.query_value("size", "1024"), "size")
    if not 0 <= size <= 256 * 1024 * 1024:
        raise ValueError("size is from 0 to 256 MiB")
    return r.Answer(body=_alphabet(size), content_type="application/octet-stream")


async def hang(call: r.Call) -> r.Answer:
    return r.Answer(action=r.HANG)


async def redirect(call: r.Call) -> r.Answer:
    target = call.query_value("to", "")
    if not target or any(ord(c) < 0x21 or ord(c) == 0x7F for c in target):
        raise ValueError("to is a URL without spaces or control characters")
    code = _int(call.query_value("status", "302"), "status")
    if not 300 <= code <= 399:
        raise ValueError("status is from 300 to 399")
    answer = r.text_answer("", code)
    answer.headers.append(["Location", target])
    return answer


async def echo(call: r.Call) -> r.Answer:
    return r.json_answer(call.describe())


def register(table: r.RouteTable) -> None:
    table.add("*", "/test/status/{code}", status)
    table.add("*", "/test/delay/{seconds}", delay)
    table.add("*", "/test/close-mid-body", close_mid_body)
    table.add("*", "/test/bytes", whole_bytes)
    table.add("*", "/test/hang", hang)
    table.add("*", "/test/echo", echo)
    table.add("*", "/test/redirect", redirect)
