"""The account service "OAuth": the account lookup the user-info service sends.

  GET /zelk/id/v2/sdk/accounts   query accountId, externalAccountId, displayName (each repeatable),
                                 identityProviderId (psn, xbl, nintendo, steam); Bearer token

The issuing account service is not emulated yet, so any non-empty Bearer token is taken. Accounts
are made up on first sight and kept for the run: an account id "a" is "Player a"; an account
whose id begins with "linked" also has a Steam account. A display name finds the account that
carries it, or a new one; an external account id (with its provider) finds the account linked
to it, or a new one.
"""

from .. import routes as r
from .backend_errors import bearer, error, invalid_request

PROVIDERS = ("psn", "xbl", "nintendo", "steam")
_accounts = {}


def _account(account_id: str, display_name=None) -> dict:
    if account_id not in _accounts:
        record = {"accountId": account_id, "displayName": display_name or f"Player {account_id}",
                  "preferredLanguage": "en", "country": "US"}
        if account_id.startswith("linked"):
            record["linkedAccounts"] = [{"identityProviderId": "steam", "accountId": f"steam-{account_id}",
                                         "displayName": f"Steam {account_id}"}]
        _accounts[account_id] = record
    return _accounts[account_id]


async def fetch_accounts(call: r.Call) -> r.Answer:
    if bearer(call) is None:
        return error(401, "errors.com.zelkgames.common.oauth_authentication_required", "a bearer token is required")
    providers = call.query_values("identityProviderId")
    if len(providers) > 1 or (providers and providers[0] not in PROVIDERS):
        return invalid_request("identityProviderId is one of psn, xbl, nintendo, steam")
    answer = []
    for account_id in call.query_values("accountId"):
        if not account_id:
            return invalid_request("an accountId is empty")
        answer.append(_account(account_id))
    for name in call.query_values("displayName"):
        match = next((a for a in _accounts.values() if a["displayName"] == name), None)
        answer.append(match or _account(f"named-{len(_accounts) + 1}", name))
    provider = providers[0] if providers else "steam"
    for external in call.query_values("externalAccountId"):
        match = next((a for a in _accounts.values()
                      for linked in a.get("linkedAccounts", [])
                      if linked["identityProviderId"] == provider and linked["accountId"] == external), None)
        if match is None:
            match = _account(f"ext-{len(_accounts) + 1}")
            match["linkedAccounts"] = [{"identityProviderId": provider, "accountId": external}]
        answer.append(match)
    return r.json_answer(answer)


def register(table: r.RouteTable) -> None:
    table.add("GET", "/zelk/id/v2/sdk/accounts", fetch_accounts)
