// The QNVAuth operations against the emulator's services: each operation run by a
// backend task on a platform ticked through QNV_Platform_Tick, the wire checked in the emulator's
// request log, and no credential in any log line.
#include "Backend/BackendOperationTask.h"
#include "Backend/QNVAuthOperations.h"
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::QNVAuth::Schema;

namespace
{
std::string Bearer(const FString& Token)
{
	return "Bearer " + Utf8Of(Token);
}

// Reads the raw answer even when the operation failed, which is where the continuation token is.
// With no response it gives an empty string, so ContinuationOf also returns empty and the caller's
// check fails.
std::string BodyOf(const THttpResult<FQnvTokenResponse>& Holder)
{
	return Holder.Response ? Utf8Of(Holder.Response->GetContentAsString()) : std::string();
}

// The "continuation_token" of a user_not_found error body.
std::string ContinuationOf(const std::string& Body)
{
	// The search is for exact text, including the one space after the colon, so it depends on how
	// the service lays out its JSON.
	const std::string Key = "\"continuation_token\": \"";
	const size_t At = Body.find(Key);
	// With the body {"continuation_token": "abc"} At is 1 and the key is 23 long, so the value
	// starts at 24, the closing quote is at 27, and the length is 27 - 1 - 23 = 3.
	return At == std::string::npos ? std::string() : Body.substr(At + Key.size(), Body.find('"', At + Key.size()) - At - Key.size());
}

} // namespace

// The calls form a chain: a refused login yields a continuation token, Create turns it into a
// product user with a token, and link, transfer and unlink run under that token. Moving a step
// breaks the ones that use its result. The request log and the captured lines are checked after
// the last call.
TEST(QNVAuthAgainstEmulator, TokenAccountAndDeviceIdOperations)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"QNVAuth"});
		ASSERT_TRUE(Running.Platform);
		FCapturedLogLines Log;
		const std::string Basic = "Basic " + Utf8Of(Base64EncodeString(FString(u"client-id:client-secret")));
		// Goes into the external account tokens so that a run logs in with accounts new to the
		// service; a known account would give no continuation token.
		const std::string Run = RunId();

		// Client credentials: two pairs, in order.
		FQNVAuthTokenGrantRequest Client;
		Client.GrantType = 1;
		Client.DeploymentId = FString(u"dep 1/2");
		const auto ClientToken = RunOperation(Running, Client, Basic);
		ASSERT_TRUE(ClientToken.IsSuccess()) << ClientToken.GetResultCode();
		EXPECT_EQ(Utf8Of(ClientToken.GetModel()->TokenType), "bearer");
		EXPECT_EQ(ClientToken.GetModel()->ExpiresIn, 3600);
		EXPECT_GT(ClientToken.GetModel()->ExpiresAt, 0);
		EXPECT_FALSE(ClientToken.GetModel()->ProductUserId.HasValue());
		ASSERT_TRUE(ClientToken.GetModel()->Features.HasValue());
		EXPECT_EQ(ClientToken.GetModel()->Features.Get().Num(), 2);

		// An unknown external account: the table's code, and a continuation token.
		FQNVAuthTokenGrantRequest External;
		External.GrantType = 0;
		External.ExternalAuthType = static_cast<uint8>(15);
		External.ExternalAuthToken = FStringOf("steam " + Run);
		External.DeploymentId = FString(u"dep-1");
		External.DisplayName = FString(u"Ann");
		// The login fails, yet its response is kept, because the error body carries the token that
		// Create needs.
		const auto Unknown = RunOperation(Running, External, Basic);
		EXPECT_EQ(Unknown.GetResultCode(), QNV_InvalidUser);
		const std::string Continuation = ContinuationOf(BodyOf(Unknown));
		ASSERT_FALSE(Continuation.empty()) << BodyOf(Unknown);

		// Create: an empty body with the form type.
		const auto Created = RunOperation(Running, FQNVAuthCreateRequest{}, "Bearer " + Continuation);
		ASSERT_TRUE(Created.IsSuccess()) << Created.GetResultCode();
		ASSERT_TRUE(Created.GetModel()->ProductUserId.HasValue());
		ASSERT_TRUE(Created.GetModel()->ProductUserIdCreated.HasValue());
		EXPECT_TRUE(Created.GetModel()->ProductUserIdCreated.Get());
		const FString UserToken = Created.GetModel()->AccessToken;
		const FString ProductUser = Created.GetModel()->ProductUserId.Get();

		// The same account now logs in.
		const auto Known = RunOperation(Running, External, Basic);
		ASSERT_TRUE(Known.IsSuccess()) << Known.GetResultCode();
		EXPECT_EQ(Utf8Of(Known.GetModel()->ProductUserId.Get()), Utf8Of(ProductUser));

		// Link a second account to the product user.
		FQNVAuthTokenGrantRequest Second = External;
		Second.ExternalAuthType = static_cast<uint8>(20);
		Second.ExternalAuthToken = FStringOf("psn-" + Run);
		const std::string SecondContinuation = ContinuationOf(BodyOf(RunOperation(Running, Second, Basic)));
		ASSERT_FALSE(SecondContinuation.empty());
		const auto Linked = RunOperation(Running, FQNVAuthLinkRequest{FStringOf(SecondContinuation)}, Bearer(UserToken));
		EXPECT_TRUE(Linked.IsSuccess()) << Linked.GetResultCode();

		// Device ids: made with the client's Basic value; the device's first login finds no product
		// user, and Create makes one for it.
		const auto Device = RunOperation(Running, FQNVAuthCreateDeviceIdRequest{FString(u"Linux PC")}, Basic);
		ASSERT_TRUE(Device.IsSuccess()) << Device.GetResultCode();
		EXPECT_FALSE(Device.GetModel()->AccessToken.IsEmpty());
		FQNVAuthTokenGrantRequest DeviceLogin = External;
		DeviceLogin.ExternalAuthType = static_cast<uint8>(2);
		DeviceLogin.ExternalAuthToken = Device.GetModel()->AccessToken;
		const std::string DeviceContinuation = ContinuationOf(BodyOf(RunOperation(Running, DeviceLogin, Basic)));
		ASSERT_FALSE(DeviceContinuation.empty());
		// This makes a second product user that owns the device account, so that the transfer has
		// something to move.
		const auto DeviceUser = RunOperation(Running, FQNVAuthCreateRequest{}, "Bearer " + DeviceContinuation);
		ASSERT_TRUE(DeviceUser.IsSuccess()) << DeviceUser.GetResultCode();

		// The device account moves to the product user; the answer is a token for that user.
		FQNVAuthAccountTransferRequest Transfer;
		Transfer.ProductUserId = ProductUserIdFromString(ProductUser);
		Transfer.DeviceIdUserToken = DeviceUser.GetModel()->AccessToken;
		const auto Transferred = RunOperation(Running, Transfer, Bearer(UserToken));
		ASSERT_TRUE(Transferred.IsSuccess()) << Transferred.GetResultCode();
		EXPECT_EQ(Utf8Of(Transferred.GetModel()->ProductUserId.Get()), Utf8Of(ProductUser));

		// Deleted with its own token; a login with it is refused afterwards.
		const auto DeviceDeleted = RunOperation(Running, FQNVAuthDeleteDeviceIdRequest{}, Bearer(Device.GetModel()->AccessToken));
		EXPECT_TRUE(DeviceDeleted.IsSuccess()) << DeviceDeleted.GetResultCode();
		// The same login got a continuation token earlier. After the delete any failure code is
		// accepted here.
		EXPECT_NE(RunOperation(Running, DeviceLogin, Basic).GetResultCode(), QNV_Success);

		const auto Unlinked = RunOperation(Running, FQNVAuthUnlinkRequest{}, Bearer(UserToken));
		EXPECT_TRUE(Unlinked.IsSuccess()) << Unlinked.GetResultCode();

		// A token the service never issued.
		const auto Refused = RunOperation(Running, FQNVAuthUnlinkRequest{}, "Bearer forged");
		EXPECT_EQ(Refused.GetResultCode(), QNV_InvalidCredentials);
		const auto NoClient = RunOperation(Running, Client, "");
		EXPECT_EQ(NoClient.GetResultCode(), QNV_InvalidCredentials);

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/auth/v1/");
		const FLoggedRequest* Grant = nullptr;
		for (const FLoggedRequest& Request : Sent)
		{
			// rfind with position 0 tests for a prefix. The equality check after the loop then
			// shows that no further pair follows, such as an empty display_name. There is no
			// break, so the last match is kept; the grant sent without credentials asks for the
			// same body.
			if (Request.Path == "/auth/v1/oauth/token" && Request.Body.rfind("grant_type=client_credentials&deployment_id=dep+1%2F2", 0) == 0)
			{
				Grant = &Request;
			}
		}
		ASSERT_NE(Grant, nullptr);
		EXPECT_EQ(Grant->Body, "grant_type=client_credentials&deployment_id=dep+1%2F2");
		EXPECT_EQ(Grant->Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(Grant->Header("Accept"), "application/json");
		bool bExternalFormSeen = false;
		for (const FLoggedRequest& Request : Sent)
		{
			// Compares the whole form, so the order of the pairs counts as well. The flag is
			// accumulated because other requests are in the same log.
			bExternalFormSeen |= Request.Body == "grant_type=external_auth&external_auth_type=steam_access_token&external_auth_token=steam+"
					+ Run + "&deployment_id=dep-1&display_name=Ann";
		}
		EXPECT_TRUE(bExternalFormSeen);
		const FLoggedRequest* Create = LastRequest(Sent, "POST", "/auth/v1/users");
		ASSERT_NE(Create, nullptr);
		EXPECT_EQ(Create->Body, "");
		EXPECT_EQ(Create->Header("Content-Type"), "application/x-www-form-urlencoded");
		const FLoggedRequest* Link = LastRequest(Sent, "POST", "/auth/v1/accounts");
		ASSERT_NE(Link, nullptr);
		EXPECT_EQ(Link->Body, "continuation_token=" + SecondContinuation);
		EXPECT_NE(Link->Header("Accept"), "application/json");
		// The device path is used by POST and DELETE alike, so the method is part of the lookup.
		// For accounts/self the unlink with the forged token comes after the real one, and either
		// must meet these checks.
		for (const char* Path : {"/auth/v1/accounts/self", "/auth/v1/accounts/deviceid"})
		{
			const FLoggedRequest* Delete = LastRequest(Sent, "DELETE", Path);
			ASSERT_NE(Delete, nullptr) << Path;
			EXPECT_FALSE(Delete->HasHeader("Content-Type")) << Path;
			EXPECT_NE(Delete->Header("Accept"), "application/json") << Path;
			EXPECT_EQ(Delete->Body, "") << Path;
		}
		const FLoggedRequest* DeviceCreate = LastRequest(Sent, "POST", "/auth/v1/accounts/deviceid");
		ASSERT_NE(DeviceCreate, nullptr);
		EXPECT_EQ(DeviceCreate->Body, "deviceModel=Linux+PC");
		const FLoggedRequest* TransferSent = LastRequest(Sent, "POST", "/auth/v1/account-transfers");
		ASSERT_NE(TransferSent, nullptr);
		// The tokens are joined in unencoded, so the check relies on their having no characters
		// that form encoding changes.
		EXPECT_EQ(TransferSent->Body, "transfer_type=deviceid&product_user_id=" + Utf8Of(ProductUser)
				+ "&deviceid_user_token=" + Utf8Of(DeviceUser.GetModel()->AccessToken));

		// No token, secret or Authorization value in any line.
		const std::string Text = Log.Text();
		// Each entry must be non-empty: find on an empty string returns 0 and the check would
		// fail. The secret is looked for both in plain text and in its Base64 form, taken from
		// Basic after the 6 characters of "Basic ".
		for (const std::string& Secret : {Utf8Of(UserToken), Utf8Of(ClientToken.GetModel()->AccessToken), Continuation, DeviceContinuation,
				 Utf8Of(Device.GetModel()->AccessToken), Utf8Of(DeviceUser.GetModel()->AccessToken), std::string("client-secret"),
				 Basic.substr(6)})
		{
			EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret << "\n" << Text;
		}
		StopPlatform(Running);
	});
}

// One product user with one Steam account is set up through the refused login and Create, and the
// later steps use it: its token authorises the relay credentials and the searches, which map the
// account to the user and back.
TEST(QNVAuthAgainstEmulator, KeysTurnAndSearches)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"QNVAuth", "AccountsZelkId"});
		ASSERT_TRUE(Running.Platform);
		FCapturedLogLines Log;
		const std::string Basic = "Basic " + Utf8Of(Base64EncodeString(FString(u"client-id:client-secret")));
		const std::string Run = RunId();

		// The keys are fetched with an empty Authorization value and must still be served, unlike
		// a client token grant, which is refused without one.
		const auto Keys = RunOperation(Running, FQNVAuthFetchPublicKeysRequest{}, "");
		ASSERT_TRUE(Keys.IsSuccess()) << Keys.GetResultCode();
		// The service publishes its one current signing key.
		ASSERT_EQ(Keys.GetModel()->Keys.Num(), 1);
		EXPECT_TRUE(Keys.GetModel()->Keys[0].Use.HasValue());
		EXPECT_FALSE(Keys.GetModel()->Keys[0].Kid.IsEmpty());
		EXPECT_FALSE(Keys.GetModel()->Keys[0].N.IsEmpty());

		// A product user with a Steam account.
		FQNVAuthTokenGrantRequest External;
		External.GrantType = 0;
		External.ExternalAuthType = static_cast<uint8>(15);
		External.ExternalAuthToken = FStringOf("st-" + Run);
		External.DeploymentId = FString(u"dep-1");
		const std::string Continuation = ContinuationOf(BodyOf(RunOperation(Running, External, Basic)));
		const auto Created = RunOperation(Running, FQNVAuthCreateRequest{}, "Bearer " + Continuation);
		ASSERT_TRUE(Created.IsSuccess());
		const std::string UserToken = Bearer(Created.GetModel()->AccessToken);
		const FString ProductUser = Created.GetModel()->ProductUserId.Get();

		FQNVAuthGetTurnCredentialsRequest Turn;
		// The space must reach the query as a plus sign and come back as a space in the user name.
		Turn.Username = FString(u"peer one");
		const auto Credentials = RunOperation(Running, Turn, UserToken);
		ASSERT_TRUE(Credentials.IsSuccess()) << Credentials.GetResultCode();
		EXPECT_EQ(Credentials.GetModel()->Ttl, 86400);
		// "<expiry>:<name>", the form a relay sharing the secret checks.
		const std::string TurnUser = Utf8Of(Credentials.GetModel()->Username);
		// The expiry varies with the time of the run, so the comparison starts at the first colon:
		// 1700000000:peer one leaves ":peer one".
		EXPECT_EQ(TurnUser.substr(TurnUser.find(':')), ":peer one");

		FQNVAuthSearchAccountsRequest Search;
		// Steam is 12 as an identity provider but 15 as a login type above; the two numberings are
		// separate.
		Search.IdentityProviderId = 12;
		Search.AccountIds.Add(FStringOf("st-" + Run));
		Search.AccountIds.Add(FString(u"nobody"));
		const auto Found = RunOperation(Running, Search, UserToken);
		ASSERT_TRUE(Found.IsSuccess()) << Found.GetResultCode();
		EXPECT_EQ(Found.GetModel()->IdentityProviderId, EIdentityProvider::Steam);
		const FString* Mapped = Found.GetModel()->Ids.Find(FStringOf("st-" + Run));
		ASSERT_NE(Mapped, nullptr);
		EXPECT_EQ(Utf8Of(*Mapped), Utf8Of(ProductUser));
		// An empty list is still sent, with the member present as []. It must stay the last
		// account search, since the log check below takes the latest one.
		const auto Empty = RunOperation(Running, FQNVAuthSearchAccountsRequest{12, TArray<FString>()}, UserToken);
		EXPECT_TRUE(Empty.IsSuccess()) << Empty.GetResultCode();

		FQNVAuthSearchProductUsersV8Request Users;
		Users.ProductUserIds.Add(ProductUserIdFromString(ProductUser));
		const auto Accounts = RunOperation(Running, Users, UserToken);
		ASSERT_TRUE(Accounts.IsSuccess()) << Accounts.GetResultCode();
		const FProductUserAccounts* Record = Accounts.GetModel()->ProductUsers.Find(ProductUser);
		ASSERT_NE(Record, nullptr);
		ASSERT_EQ(Record->Accounts.Num(), 1);
		EXPECT_EQ(Record->Accounts[0].IdentityProviderId, EIdentityProvider::Steam);
		EXPECT_TRUE(Record->Accounts[0].LastLogin.HasValue());

		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/");
		const FLoggedRequest* TurnSent = LastRequest(Sent, "POST", "/auth/v1/turn/credentials");
		ASSERT_NE(TurnSent, nullptr);
		// The parameters go in the query although this is a POST, and the body stays empty.
		EXPECT_EQ(TurnSent->Query, "service=turn&username=peer+one");
		EXPECT_EQ(TurnSent->Body, "");
		const FLoggedRequest* EmptySearch = LastRequest(Sent, "POST", "/user/v1/accounts/search");
		ASSERT_NE(EmptySearch, nullptr);
		EXPECT_EQ(EmptySearch->Body, "{\"identityProviderId\":\"steam\",\"accountIds\":[]}");
		EXPECT_EQ(EmptySearch->Header("Content-Type"), "application/json");
		const FLoggedRequest* UsersSent = LastRequest(Sent, "POST", "/user/v8/product-users/search");
		ASSERT_NE(UsersSent, nullptr);
		EXPECT_EQ(UsersSent->Body, "{\"productUserIds\":[\"" + Utf8Of(ProductUser) + "\"]}");
		const std::string Text = Log.Text();
		for (const std::string& Secret : {UserToken.substr(7), Continuation})
		{
			EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret << "\n" << Text;
		}
		StopPlatform(Running);
	});
}
