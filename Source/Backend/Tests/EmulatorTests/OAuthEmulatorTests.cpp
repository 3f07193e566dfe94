// The OAuth operations against the emulator's account service: each operation run by a backend
// task on a platform ticked through QNV_Platform_Tick, its wire form checked in the emulator's
// request log, and no token, secret or Basic value in any log line.
#include "Backend/OAuthOperations.h"
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::OAuth::Schema;

namespace
{
// Joins the two with a colon and encodes the result, so "abc" and "xyz" give "abc:xyz" and then
// "Basic YWJjOnh5eg==". The colon is written even when the id is empty.
std::string BasicOf(const std::string& ClientId, const std::string& Secret)
{
	return "Basic " + Utf8Of(Base64EncodeString(FStringOf(ClientId + ":" + Secret)));
}

// Builds an engine list from a braced list, keeping order and duplicates. The list type has to be
// named at the call, as in ListOf<TArray<FString>>, because it appears in the parameter only
// through its ElementType and cannot be deduced.
template <typename TList>
TList ListOf(std::initializer_list<typename TList::ElementType> Items)
{
	TList List;
	for (const auto& Item : Items)
	{
		List.Add(Item);
	}
	return List;
}

// A fresh request log and the account service's start state, plus the client "abc" with the
// secret "xyz".
void ResetEmulator(const FEmulatorPlatform& Running)
{
	// ControlCall takes the body by pointer, so the text needs a variable that outlives the call.
	const std::string Empty = "{}";
	// The scenarios compare the number of logged requests exactly and index them from 0, so
	// entries left from an earlier scenario would break them.
	ControlCall(Running, "reset", &Empty);
	ServiceCall(Running, "oauth/reset");
	// Has to follow the reset of the account service, which puts its start state back and would
	// drop a client added before it.
	ServiceCall(Running, "oauth/clients/add", "{\"id\":\"abc\",\"secret\":\"xyz\"}");
}

// Searches the captured text for each value as a plain substring, so callers list a secret in the
// form in which it could appear, encoded forms included.
void ExpectNoSecretLogged(const FCapturedLogLines& Log, const std::vector<std::string>& Secrets)
{
	const std::string Text = Log.Text();
	for (const std::string& Secret : Secrets)
	{
		// An empty text is found at position 0 of any log, so an empty secret would report a leak
		// that says nothing. It usually means that an earlier step failed to yield the value.
		ASSERT_FALSE(Secret.empty());
		EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret << "\n" << Text;
	}
}
} // namespace

// Looks accounts up by id, by external id and by display name, then with no criteria at all, and
// compares the queries these produced with the log.
TEST(OAuthAgainstEmulator, FetchAccounts)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"});
		ASSERT_TRUE(Running.Platform);
		FCapturedLogLines Log;
		ResetEmulator(Running);
		const std::string Run = RunId();
		// The first account has a display name and no linked account, the second a linked Steam
		// account. The run id in both values keeps the lookups from matching accounts of another
		// run.
		const std::string First = JsonMember(ServiceCall(Running, "oauth/accounts/add", "{\"display_name\":\"Ann " + Run + "\"}"), u"id");
		const std::string Second = JsonMember(ServiceCall(Running, "oauth/accounts/add",
												  "{\"linked_accounts\":[{\"identityProviderId\":\"steam\",\"accountId\":\"st-" + Run + "\"}]}"),
			u"id");
		ASSERT_FALSE(First.empty());
		ASSERT_FALSE(Second.empty());
		const std::string Bearer = "Bearer " + MintAccountToken(Running, First);

		FOAuthFetchAccountsRequest Fetch;
		// The second account is asked for twice, here by its id and below by its Steam id, to see
		// how the answer treats the overlap.
		Fetch.AccountIds = ListOf<TArray<QNV_ZelkAccountId>>({ZelkAccountIdFromString(FStringOf(First)), ZelkAccountIdFromString(FStringOf(Second))});
		Fetch.ExternalAccountIds = ListOf<TArray<FString>>({FStringOf("st-" + Run)});
		Fetch.IdentityProviderId = EOAuthIdentityProvider::Steam;
		const auto Fetched = RunOperation(Running, Fetch, Bearer);
		ASSERT_TRUE(Fetched.IsSuccess()) << Fetched.GetResultCode();
		// Two accounts by id and one by external id: the second account appears at both index 1
		// and index 2, so the answer does not merge duplicates.
		ASSERT_EQ(Fetched.GetModel()->Accounts.Num(), 3);
		EXPECT_EQ(Utf8Of(Fetched.GetModel()->Accounts[0].AccountId), First);
		EXPECT_EQ(Utf8Of(Fetched.GetModel()->Accounts[0].DisplayName.Get()), "Ann " + Run);
		// An account without links leaves the member unset; it does not come back as an empty
		// list.
		EXPECT_FALSE(Fetched.GetModel()->Accounts[0].LinkedAccounts.HasValue());
		ASSERT_TRUE(Fetched.GetModel()->Accounts[1].LinkedAccounts.HasValue());
		EXPECT_EQ(Fetched.GetModel()->Accounts[1].LinkedAccounts.Get()[0].IdentityProviderId, EOAuthIdentityProvider::Steam);
		EXPECT_EQ(Utf8Of(Fetched.GetModel()->Accounts[2].AccountId), Second);

		FOAuthFetchAccountsRequest ByName;
		ByName.DisplayNames = ListOf<TArray<FString>>({FStringOf("Ann " + Run)});
		const auto Named = RunOperation(Running, ByName, Bearer);
		ASSERT_TRUE(Named.IsSuccess()) << Named.GetResultCode();
		ASSERT_EQ(Named.GetModel()->Accounts.Num(), 1);
		EXPECT_EQ(Utf8Of(Named.GetModel()->Accounts[0].AccountId), First);

		// Without criteria the request is still sent and succeeds with no accounts, and its URL
		// must not end in a lone "?".
		const auto Bare = RunOperation(Running, FOAuthFetchAccountsRequest{}, Bearer);
		ASSERT_TRUE(Bare.IsSuccess()) << Bare.GetResultCode();
		EXPECT_EQ(Bare.GetModel()->Accounts.Num(), 0);
		ASSERT_TRUE(Bare.Response);
		const std::string BareUrl = Utf8Of(Bare.Response->GetURL());
		EXPECT_EQ(BareUrl.find('?'), std::string::npos) << BareUrl;

		// Only tokens the emulator issued are taken.
		EXPECT_EQ(RunOperation(Running, FOAuthFetchAccountsRequest{}, "").GetResultCode(), QNV_InvalidAuth);
		// A token that is present but unknown gives a different code from the missing one above,
		// and callers can tell the two apart.
		EXPECT_EQ(RunOperation(Running, FOAuthFetchAccountsRequest{}, "Bearer made-up").GetResultCode(), QNV_Auth_InvalidToken);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/zelk/id/v2/sdk/accounts");
		// Three successful lookups and the two refused ones, which also reach the service and are
		// logged.
		ASSERT_EQ(Sent.size(), 5u);
		// A list is sent by repeating its key for each item, in list order, not by joining the
		// items into one value.
		EXPECT_EQ(Sent[0].Query, "accountId=" + First + "&accountId=" + Second + "&externalAccountId=st-" + Run + "&identityProviderId=steam");
		// The space in "Ann " plus the run id is sent as "+", the form encoding of queries.
		EXPECT_EQ(Sent[1].Query, "displayName=Ann+" + Run);
		EXPECT_EQ(Sent[2].Query, "");
		for (const FLoggedRequest& Request : Sent)
		{
			EXPECT_EQ(Request.Method, "GET");
			EXPECT_EQ(Request.Header("Accept"), "application/json");
			EXPECT_FALSE(Request.HasHeader("Content-Type"));
		}
		EXPECT_EQ(Sent[0].Header("Authorization"), Bearer);
		// Skips the 7 characters of "Bearer " so that the token is searched for by itself.
		ExpectNoSecretLogged(Log, {Bearer.substr(7)});
		StopPlatform(Running);
	});
}

// Checks how the token request is written as a form. Several grants here are meant to fail: what
// counts is the body that was sent, and the codes show how the service's refusals are mapped.
TEST(OAuthAgainstEmulator, TokenGrantForm)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"});
		ASSERT_TRUE(Running.Platform);
		FCapturedLogLines Log;
		ResetEmulator(Running);
		const std::string Basic = BasicOf("abc", "xyz");
		// Pins the helper to a known literal first, so that a fault in the encoding is not
		// mistaken for a refusal by the service.
		ASSERT_EQ(Basic, "Basic YWJjOnh5eg==");

		FOAuthTokenGrantv2Request Refresh;
		Refresh.GrantType = EOAuthGrantType::RefreshToken;
		// No refresh token is set. The operation does not check this itself: the request goes out
		// with the grant type alone and the service refuses it.
		EXPECT_EQ(RunOperation(Running, Refresh, Basic).GetResultCode(), QNV_InvalidRequest);

		const QNV_ZelkAccountId Account = ZelkAccountIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		// Sets each field at once, a combination no real login needs, so that a single body shows
		// all the key names, their order and their encoding.
		FOAuthTokenGrantv2Request Every;
		Every.GrantType = EOAuthGrantType::Password;
		Every.Scope = FString(u"basic_profile openid");
		Every.Code = FString(u"c/1");
		Every.RedirectUri = FString(u"https://x.example/y?z=1");
		Every.RefreshToken = FString(u"r~t");
		Every.DeviceCode = FString(u"d");
		Every.ExchangeCode = FString(u"e");
		Every.DeploymentId = FString(u"dep 1");
		Every.Username = FString(u"a@b.example");
		// Chosen for the encoding: the accented letter takes two bytes in UTF-8, C3 A9, and "&",
		// "=" and "+" would change the structure or meaning of a form if sent raw. They become
		// %26, %3D and %2B.
		Every.Password = FString(u"p\u00e9&=+");
		Every.ExternalAuthType = EOAuthExternalAuthType::PsnToken;
		Every.ExternalAuthToken = FString(u"t");
		Every.ContinuationToken = FString(u"ct");
		Every.AccountId = Account;
		Every.CodeVerifier = FString(u"v");
		// The result is ignored on purpose, since the scenario compares only the body of this
		// request.
		RunOperation(Running, Every, Basic);

		FOAuthTokenGrantv2Request OutOfTable;
		// Values outside the enums' name tables. They are written as an empty text with the key
		// kept, giving "grant_type=&external_auth_type=", and the service does the refusing.
		OutOfTable.GrantType = static_cast<EOAuthGrantType>(9);
		OutOfTable.ExternalAuthType = static_cast<EOAuthExternalAuthType>(6);
		EXPECT_EQ(RunOperation(Running, OutOfTable, Basic).GetResultCode(), QNV_InvalidRequest);

		// An empty client id still encodes the colon and the secret; the emulator knows no such
		// client.
		FOAuthTokenGrantv2Request Unknown;
		Unknown.GrantType = EOAuthGrantType::Password;
		// The form lacks a user name and password too, yet the answer is about the client, both
		// for an unknown id and for a known id with the wrong secret.
		EXPECT_EQ(RunOperation(Running, Unknown, BasicOf("", "xyz")).GetResultCode(), QNV_InvalidCredentials);
		EXPECT_EQ(RunOperation(Running, Unknown, BasicOf("abc", "wrong")).GetResultCode(), QNV_InvalidCredentials);
		// A grant type that the emulator does not serve.
		FOAuthTokenGrantv2Request Jwt;
		Jwt.GrantType = EOAuthGrantType::JwtBearer;
		EXPECT_EQ(RunOperation(Running, Jwt, Basic).GetResultCode(), QNV_NotImplemented);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/zelk/oauth/v2/token");
		// In order: the bare refresh, the full form, the values outside the tables, the two bad
		// clients and the JWT grant. The indexes below rely on this order.
		ASSERT_EQ(Sent.size(), 6u);
		// Fields that were not set leave no key behind, in contrast to the empty values of the
		// third request.
		EXPECT_EQ(Sent[0].Body, "grant_type=refresh_token");
		EXPECT_EQ(Sent[1].Body,
			"grant_type=password&scope=basic_profile+openid&code=c%2F1&redirect_uri=https%3A%2F%2Fx.example%2Fy%3Fz%3D1&refresh_token=r~t"
			"&device_code=d&exchange_code=e&deployment_id=dep+1&username=a%40b.example&password=p%C3%A9%26%3D%2B&external_auth_type=psnToken"
			"&external_auth_token=t&continuation_token=ct&account_id=0123456789abcdef0123456789abcdef&code_verifier=v");
		EXPECT_EQ(Sent[2].Body, "grant_type=&external_auth_type=");
		for (const FLoggedRequest& Request : Sent)
		{
			EXPECT_EQ(Request.Method, "POST");
			EXPECT_EQ(Request.Header("Content-Type"), "application/x-www-form-urlencoded");
			EXPECT_EQ(Request.Header("Accept"), "application/json");
		}
		EXPECT_EQ(Sent[0].Header("Authorization"), "Basic YWJjOnh5eg==");
		// The fourth request is the one with the empty client id: ":xyz" encodes to "Onh5eg==".
		EXPECT_EQ(Sent[3].Header("Authorization"), "Basic Onh5eg==");
		// The password and user name are searched for in their encoded form, which is how they
		// would show up if a request body were logged; "r~t" reads the same in both forms.
		ExpectNoSecretLogged(Log, {"YWJjOnh5eg==", "Onh5eg==", "p%C3%A9", "r~t", "a%40b.example"});
		StopPlatform(Running);
	});
}

// Follows one token from its issue to its revocation, with the key, device and linking routes in
// between. The revocation has to come after the linking call, which still needs the token to be
// accepted.
TEST(OAuthAgainstEmulator, TokenInfoRevokeKeysDeviceAndLinking)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"});
		ASSERT_TRUE(Running.Platform);
		FCapturedLogLines Log;
		ResetEmulator(Running);
		const std::string AccountId = JsonMember(ServiceCall(Running, "oauth/accounts/add"), u"id");
		const std::string Token = MintAccountToken(Running, AccountId);
		ASSERT_FALSE(Token.empty());

		// The token is sent twice, in the form and as the authorization. The empty second member
		// leaves the optional hint out of the body.
		const auto Info = RunOperation(Running, FOAuthTokenInfov2Request{FStringOf(Token), {}}, "bearer " + Token);
		ASSERT_TRUE(Info.IsSuccess()) << Info.GetResultCode();
		EXPECT_TRUE(Info.GetModel()->bActive);
		EXPECT_EQ(Utf8Of(Info.GetModel()->AccountId), AccountId);
		// The capitalised scheme of user-authorised tasks is not what this route takes.
		EXPECT_EQ(RunOperation(Running, FOAuthTokenInfov2Request{FStringOf(Token), {}}, "Bearer " + Token).GetResultCode(), QNV_InvalidAuth);

		// An empty authorization is enough here: the public keys are served to callers without a
		// token.
		const auto Keys = RunOperation(Running, FOAuthFetchPublicKeysv2Request{}, "");
		ASSERT_TRUE(Keys.IsSuccess()) << Keys.GetResultCode();
		ASSERT_EQ(Keys.GetModel()->Keys.Num(), 1);
		EXPECT_EQ(Utf8Of(Keys.GetModel()->Keys[0].Kty), "RSA");

		FOAuthInitiateDeviceFlowv2Request Device;
		Device.ClientId = FString(u"abc");
		Device.Scope = FString(u"basic_profile openid");
		// The client is named by the client_id in the form, so the call passes no authorization.
		const auto Authorization = RunOperation(Running, Device, "");
		ASSERT_TRUE(Authorization.IsSuccess()) << Authorization.GetResultCode();
		EXPECT_EQ(Utf8Of(Authorization.GetModel()->ClientId), "abc");
		EXPECT_GT(Authorization.GetModel()->Interval, 0);

		// No continuation of an earlier login stands behind this one.
		const auto Linking = RunOperation(Running, FOAuthExternalAuthLinkingv2Request{FString(u"no such/continuation")}, "Bearer " + Token);
		// The bearer is still valid at this point, so the refusal concerns the continuation and
		// not the caller.
		EXPECT_EQ(Linking.GetResultCode(), QNV_InvalidRequest);

		const auto Revoked = RunOperation(Running, FOAuthTokenRevokev2Request{FStringOf(Token), {}}, "");
		EXPECT_TRUE(Revoked.IsSuccess()) << Revoked.GetResultCode();
		// The same request that succeeded at the start, which shows that the revocation took
		// effect in the service.
		EXPECT_EQ(RunOperation(Running, FOAuthTokenInfov2Request{FStringOf(Token), {}}, "bearer " + Token).GetResultCode(), QNV_Auth_InvalidToken);
		// A revocation answered 200 with any body succeeds: the body is never read.
		Script(Running, "POST", "/zelk/oauth/v2/revoke", "[{\"status\":200,\"body\":\"not json {\"}]");
		EXPECT_TRUE(RunOperation(Running, FOAuthTokenRevokev2Request{FString(u"t"), FString(u"refresh_token")}, "").IsSuccess());

		// The shorter prefix takes in both the /zelk/oauth and the /zelk/id routes used above.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/zelk/");
		// Three tokenInfo requests were sent, and they differ in the scheme or the moment but not
		// in the body, so it does not matter that the last one is taken.
		const FLoggedRequest* InfoSent = LastRequest(Sent, "POST", "/zelk/oauth/v2/tokenInfo");
		ASSERT_NE(InfoSent, nullptr);
		EXPECT_EQ(InfoSent->Body, "token=" + Token);
		EXPECT_EQ(InfoSent->Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(InfoSent->Header("Accept"), "application/json");
		const FLoggedRequest* KeysSent = LastRequest(Sent, "GET", "/zelk/oauth/v2/.well-known/jwks.json");
		ASSERT_NE(KeysSent, nullptr);
		EXPECT_EQ(KeysSent->Header("Accept"), "application/json");
		EXPECT_FALSE(KeysSent->HasHeader("Content-Type"));
		EXPECT_EQ(KeysSent->Body, "");
		const FLoggedRequest* DeviceSent = LastRequest(Sent, "POST", "/zelk/oauth/v2/deviceAuthorization");
		ASSERT_NE(DeviceSent, nullptr);
		EXPECT_EQ(DeviceSent->Body, "client_id=abc&scope=basic_profile+openid");
		// An empty authorization leaves the header out instead of sending it with an empty value.
		EXPECT_FALSE(DeviceSent->HasHeader("Authorization"));
		EXPECT_EQ(DeviceSent->Header("Accept"), "application/json");
		const FLoggedRequest* LinkSent = LastRequest(Sent, "POST", "/zelk/id/v2/externalAuths");
		ASSERT_NE(LinkSent, nullptr);
		// The space and the slash were put into the continuation to show the form encoding: "+"
		// and %2F.
		EXPECT_EQ(LinkSent->Body, "continuation=no+such%2Fcontinuation");
		EXPECT_EQ(LinkSent->Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(LinkSent->Header("Accept"), "application/json");
		// Collected by hand because LastRequest gives just one entry and both revocations are
		// compared. The pointers are into Sent, which must stay unchanged.
		std::vector<const FLoggedRequest*> Revokes;
		for (const FLoggedRequest& Request : Sent)
		{
			if (Request.Path == "/zelk/oauth/v2/revoke")
			{
				Revokes.push_back(&Request);
			}
		}
		// The real revocation first, then the one with the scripted answer. The first has no hint
		// and the second has one, so both forms of the body are covered.
		ASSERT_EQ(Revokes.size(), 2u);
		EXPECT_EQ(Revokes[0]->Body, "token=" + Token);
		EXPECT_EQ(Revokes[1]->Body, "token=t&token_type_hint=refresh_token");
		for (const FLoggedRequest* Request : Revokes)
		{
			// libcurl's own "*/*" stands when the request sets none.
			EXPECT_NE(Request->Header("Accept"), "application/json");
			EXPECT_FALSE(Request->HasHeader("Authorization"));
			EXPECT_EQ(Request->Header("Content-Type"), "application/x-www-form-urlencoded");
		}
		ExpectNoSecretLogged(Log, {Token});
		StopPlatform(Running);
	});
}

// Runs the logins as a chain in which each step uses what an earlier one returned: a password
// grant gives the access token, that token links an external account, and the refresh token renews
// the login. Moving a step means checking what the later ones take from it.
TEST(OAuthAgainstEmulator, GrantsLinkingAndRevocation)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"});
		ASSERT_TRUE(Running.Platform);
		FCapturedLogLines Log;
		ResetEmulator(Running);
		const std::string Added = ServiceCall(Running, "oauth/accounts/add", "{\"username\":\"ann@example.invalid\",\"password\":\"s3cret pass\"}");
		const std::string AccountId = JsonMember(Added, u"id");
		const std::string Basic = BasicOf("abc", "xyz");

		// Kept for the whole scenario: the same request is run again near the end, once the
		// account has been given an error.
		FOAuthTokenGrantv2Request Password;
		Password.GrantType = EOAuthGrantType::Password;
		Password.Scope = FString(u"basic_profile openid");
		Password.DeploymentId = FString(u"dep-1");
		Password.Username = FString(u"ann@example.invalid");
		Password.Password = FString(u"s3cret pass");
		const auto Granted = RunOperation(Running, Password, Basic);
		ASSERT_TRUE(Granted.IsSuccess()) << Granted.GetResultCode();
		const FOAuthTokenFields& Fields = *Granted.GetModel();
		EXPECT_EQ(Utf8Of(Fields.AccountId.Get()), AccountId);
		EXPECT_EQ(Utf8Of(Fields.ClientId), "abc");
		EXPECT_EQ(Utf8Of(Fields.Scope.Get()), "basic_profile openid");
		ASSERT_TRUE(Fields.RefreshToken.HasValue());
		EXPECT_TRUE(Fields.RefreshExpiresAt.HasValue());
		// The completion gives access to the response headers as well as the model.
		EXPECT_FALSE(Utf8Of(Granted.Response->GetHeader(FString(u"Date"))).empty());
		const std::string Access = Utf8Of(Fields.AccessToken);
		const std::string Refresh = Utf8Of(Fields.RefreshToken.Get());

		FOAuthTokenGrantv2Request External;
		External.GrantType = EOAuthGrantType::ExternalAuth;
		External.ExternalAuthType = EOAuthExternalAuthType::PsnToken;
		// Made from the run id so that no account is linked to it yet; the first attempt below
		// depends on that.
		External.ExternalAuthToken = FStringOf("psn-" + RunId());
		const auto NotLinked = RunOperation(Running, External, Basic);
		EXPECT_EQ(NotLinked.GetResultCode(), QNV_Auth_ExternalAuthNotLinked);
		// A failed grant still carries its response, and the continuation is read from the raw
		// body there. It is the value that ties the linking call to this login attempt.
		const std::string Continuation = JsonMember(Utf8Of(NotLinked.Response->GetContentAsString()), u"continuation");
		ASSERT_FALSE(Continuation.empty());
		// The bearer decides which account the external login is linked to, here the one that
		// logged in by password.
		const auto Linked = RunOperation(Running, FOAuthExternalAuthLinkingv2Request{FStringOf(Continuation)}, "Bearer " + Access);
		ASSERT_TRUE(Linked.IsSuccess()) << Linked.GetResultCode();
		// Exactly the request that was refused before; it now succeeds and must lead to the same
		// account.
		const auto ByExternal = RunOperation(Running, External, Basic);
		ASSERT_TRUE(ByExternal.IsSuccess()) << ByExternal.GetResultCode();
		EXPECT_EQ(Utf8Of(ByExternal.GetModel()->AccountId.Get()), AccountId);

		FOAuthTokenGrantv2Request Renew;
		Renew.GrantType = EOAuthGrantType::RefreshToken;
		Renew.RefreshToken = FStringOf(Refresh);
		const auto Renewed = RunOperation(Running, Renew, Basic);
		ASSERT_TRUE(Renewed.IsSuccess()) << Renewed.GetResultCode();
		// Renewing gives a new access token. The earlier one stays valid, as the account lookup
		// below still uses it.
		EXPECT_NE(Utf8Of(Renewed.GetModel()->AccessToken), Access);

		// The access token reads accounts until it is revoked.
		FOAuthFetchAccountsRequest Fetch;
		Fetch.AccountIds = ListOf<TArray<QNV_ZelkAccountId>>({ZelkAccountIdFromString(FStringOf(AccountId))});
		const auto Own = RunOperation(Running, Fetch, "Bearer " + Access);
		ASSERT_TRUE(Own.IsSuccess()) << Own.GetResultCode();
		ASSERT_EQ(Own.GetModel()->Accounts.Num(), 1);
		// From here on the first access token is of no use, so the steps that need it, linking and
		// the lookup, come before.
		EXPECT_TRUE(RunOperation(Running, FOAuthTokenRevokev2Request{FStringOf(Access), {}}, "").IsSuccess());
		EXPECT_EQ(RunOperation(Running, Fetch, "Bearer " + Access).GetResultCode(), QNV_Auth_InvalidToken);

		// The account and client the emulator made at start, as its state file names them.
		FBackendEmulatorState State;
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		FOAuthTokenGrantv2Request StartAccount;
		StartAccount.GrantType = EOAuthGrantType::Password;
		StartAccount.Username = FStringOf(State.ServiceValues["oauth.account.username"]);
		StartAccount.Password = FStringOf(State.ServiceValues["oauth.account.password"]);
		// Logs in with the client from the state file and not with "abc". Since ResetEmulator ran
		// first, this also shows that the start account and client are there after a reset.
		const auto Started = RunOperation(Running, StartAccount,
			BasicOf(State.ServiceValues["oauth.client.id"], State.ServiceValues["oauth.client.secret"]));
		ASSERT_TRUE(Started.IsSuccess()) << Started.GetResultCode();
		EXPECT_EQ(Utf8Of(Started.GetModel()->AccountId.Get()), State.ServiceValues["oauth.account.id"]);

		// Scripted account errors and the exchange-code grant without a code.
		ServiceCall(Running, "oauth/accounts/error", "{\"account\":\"" + AccountId + "\",\"error\":\"not_active\"}");
		// User name, password and client are the ones that were accepted above, so the new code
		// comes from the state of the account alone.
		EXPECT_EQ(RunOperation(Running, Password, Basic).GetResultCode(), QNV_Auth_AccountNotActive);
		FOAuthTokenGrantv2Request NoCode;
		NoCode.GrantType = EOAuthGrantType::ExchangeCode;
		// As with the bare refresh grant, the missing code is found by the service and not by the
		// operation.
		EXPECT_EQ(RunOperation(Running, NoCode, Basic).GetResultCode(), QNV_InvalidRequest);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/zelk/oauth/v2/token");
		ASSERT_FALSE(Sent.empty());
		// The password grant was the first token request after the reset, so it is at index 0.
		// Fields left unset between scope and deployment_id do not appear.
		EXPECT_EQ(Sent[0].Body,
			"grant_type=password&scope=basic_profile+openid&deployment_id=dep-1&username=ann%40example.invalid&password=s3cret+pass");
		// "s3cret" is the part that the plain password and its encoded form "s3cret+pass" have in
		// common, so one entry covers both. The tokens are listed as they were returned, the
		// renewed one included.
		ExpectNoSecretLogged(Log, {Access, Refresh, Continuation, "s3cret", Utf8Of(Renewed.GetModel()->AccessToken),
									  State.ServiceValues["oauth.account.password"], State.ServiceValues["oauth.client.secret"]});
		StopPlatform(Running);
	});
}
