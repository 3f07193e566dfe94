"""The JSON error bodies of the backend services: {"errorCode", "errorMessage", "numericErrorCode"}."""

from .. import routes as r


def error(status: int, code: str, message: str, numeric: int = 0) -> r.Answer:
    return r.json_answer({"errorCode": code, "errorMessage": message, "numericErrorCode": numeric}, status)


def unauthorized(message: str = "a valid bearer token is required") -> r.Answer:
    return error(401, "errors.com.zelkgames.common.authentication.token_verification_failed", message, 1014)


def invalid_request(message: str) -> r.Answer:
    return error(400, "errors.com.zelkgames.common.oauth.invalid_request", message, 1013)


def header(call: r.Call, name: str):
    """The last value of a header, its name compared ignoring case; None when absent."""
    found = None
    for key, value in call.headers:
        if key.lower() == name.lower():
            found = value
    return found


def bearer(call: r.Call):
    """The token of an "Authorization: Bearer TOKEN" header; None when absent or empty."""
    value = header(call, "Authorization")
    if not value or not value.startswith("Bearer "):
        return None
    token = value[len("Bearer "):]
    return token or None
