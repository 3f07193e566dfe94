// External-account mappings against the emulator through the C interface and the account utility:
// the account search's wire and its answers, the product-user pages as the request log sees them,
// a server's pages under the client's token, and resolution with its batches.
#include "ConnectEmulatorSupport.h"

#include "AccountUtil.h"

#include <algorithm>

using namespace ConnectEmulatorSupport;

namespace
{
// Drives the Connect C interface and FAccountUtil on a platform connected to the emulator, then
// compares the cached answers with the requests the emulator logged. A test seeds accounts through
// QnvAuth, starts a query or a resolve, ticks the platform until the callback has reported, and
// reads RequestsTo for the path it checks. The log accumulates, so ClearRequestLog goes before a
// step whose requests are counted when earlier ones would blur the count. Script puts a prepared
// answer ahead of the emulator's own for one path.
constexpr const char* AccountSearchPath = "/user/v1/accounts/search";
constexpr const char* ProductUserSearchPath = "/user/v8/product-users/search";

// What one query's callbacks left behind. Its address travels as the call's ClientData, so it must
// stay in place until the final callback has run.
struct FQueried
{
	// One entry per callback, retries included, so a comparison with a one-element vector also
	// shows that no retry was reported.
	std::vector<QNV_EResult> Results;
	// Stays true once set; QNV_OperationWillRetry is the one code that does not set it.
	bool bFinal = false;
};

// The C interface has a separate info type for each query, and both carry the ClientData and
// ResultCode read here.
template <typename TInfo>
void QNV_CALL OnQueried(const TInfo* Info)
{
	FQueried& Seen = *static_cast<FQueried*>(Info->ClientData);
	Seen.Results.push_back(Info->ResultCode);
	Seen.bFinal = Seen.bFinal || Info->ResultCode != QNV_OperationWillRetry;
}

// Ids is taken by value so that its array of pointers lives through the whole wait. Only a missing
// final callback fails here; whether the result code is the right one is left to the caller.
FQueried QueryExternal(const FEmulatorPlatform& Running, QNV_ProductUserId Local, QNV_EExternalAccountType Type,
	std::vector<const char*> Ids)
{
	const QNV_Connect_QueryExternalAccountMappingsOptions Options{1, Local, Type, Ids.data(), static_cast<uint32_t>(Ids.size())};
	FQueried Seen;
	QNV_Connect_QueryExternalAccountMappings(ConnectOf(Running), &Options, &Seen,
		&OnQueried<QNV_Connect_QueryExternalAccountMappingsCallbackInfo>);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.bFinal; }));
	return Seen;
}

// Follows the same steps as QueryExternal, so a page that fails still returns normally with its
// code in Results.
FQueried QueryProductUsers(const FEmulatorPlatform& Running, QNV_ProductUserId Local, const std::vector<QNV_ProductUserId>& Ids)
{
	const QNV_Connect_QueryProductUserIdMappingsOptions Options{2, Local, 0, Ids.data(), static_cast<uint32_t>(Ids.size())};
	FQueried Seen;
	QNV_Connect_QueryProductUserIdMappings(ConnectOf(Running), &Options, &Seen, &OnQueried<QNV_Connect_QueryProductUserIdMappingsCallbackInfo>);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.bFinal; }));
	return Seen;
}

// The number of ids in the array member Name of a JSON body.
size_t CountOf(const std::string& Body, const char16_t* Name)
{
	FJsonVariant Root;
	// GetIf<4> is the object alternative. A body that does not parse, another kind of root and a
	// member that is no array of strings all count as 0, so a test expecting a non-zero count
	// checks the body's form as well.
	if (!ParseJsonUtf8(Body.data(), static_cast<int32>(Body.size()), Root) || !Root.GetIf<4>())
	{
		return 0;
	}
	TArray<FString> Texts;
	return JsonArrayToStringArray(JsonObjectGetField(**Root.GetIf<4>(), FString(Name)), Texts) ? static_cast<size_t>(Texts.Num()) : 0;
}

TEST(ConnectMappingsAgainstEmulator, TheAccountSearchCarriesTheUsersTokenAndTheIdsInTheCallersOrder)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		const FConnectRecorder Login = LogInProductUser(Running, "openid-local");
		ASSERT_EQ(Login.Result, QNV_Success);
		// The request names no user, so the one the emulator answers with is kept for the cache
		// lookup below.
		const std::string Mapped = JsonMember(QnvAuth(Running, "map", R"({"provider":"steam","id":"Steam-B"})"), u"user");
		ClearRequestLog(Running);

		const FQueried Seen = QueryExternal(Running, Login.User, QNV_EAT_Steam, {"Steam-B", "steam-a", "Steam-B"});
		EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Sent = RequestsTo(Running, AccountSearchPath);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Login.User));
		// Repeated ids are not folded and their case is kept: three ids go in and the same three
		// go out.
		EXPECT_EQ(Sent[0].Body, R"({"identityProviderId":"steam","accountIds":["Steam-B","steam-a","Steam-B"]})");
		// The lookup ignores case: "STEAM-b" finds what was stored for "Steam-B".
		const QNV_Connect_GetExternalAccountMappingOptions Steam{1, Login.User, QNV_EAT_Steam, "STEAM-b"};
		EXPECT_EQ(UserText(QNV_Connect_GetExternalAccountMapping(ConnectOf(Running), &Steam)), Mapped);
		// Mappings are kept apart by account type, so the same id text under another type finds
		// nothing.
		const QNV_Connect_GetExternalAccountMappingOptions Psn{1, Login.User, QNV_EAT_Psn, "Steam-B"};
		EXPECT_EQ(QNV_Connect_GetExternalAccountMapping(ConnectOf(Running), &Psn), nullptr);

		// The answer names psn while the query asked for steam, and that mismatch fails the query
		// although the status is 200.
		Script(Running, "POST", AccountSearchPath, R"([{"status": 200, "json": {"identityProviderId": "psn", "ids": {"x": "puid-x"}}}])");
		EXPECT_EQ(QueryExternal(Running, Login.User, QNV_EAT_Steam, {"x"}).Results, std::vector<QNV_EResult>{QNV_UnexpectedError});
		// The script held a single answer, so this query gets the emulator's own.
		EXPECT_EQ(QueryExternal(Running, Login.User, QNV_EAT_Steam, {"nobody"}).Results, std::vector<QNV_EResult>{QNV_Success})
			<< "an empty \"ids\" is an answer too";
		StopPlatform(Running);
	});
}

TEST(ConnectMappingsAgainstEmulator, AQueryOf300UsersGoesInThreePagesOnConsecutiveTicksWithOneCallback)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		const FConnectRecorder Login = LogInProductUser(Running, "openid-pager");
		ASSERT_EQ(Login.Result, QNV_Success);
		QnvAuth(Running, "accounts", R"({"user": "puid-known", "accounts": [
			{"accountId": "steam-known", "identityProviderId": "steam", "displayName": "Known", "lastLogin": "2020-01-02T03:04:05.000Z"},
			{"accountId": "device-known", "identityProviderId": "deviceid"}]})");
		std::vector<QNV_ProductUserId> Ids;
		// The user with accounts goes first, because the checks below reach it as Ids[0].
		Ids.push_back(QNV_ProductUserId_FromString("puid-known"));
		// Starts at 1 as index 0 is taken: 299 more ids make 300.
		for (int32 Index = 1; Index < 300; ++Index)
		{
			Ids.push_back(QNV_ProductUserId_FromString(("puid-page-" + std::to_string(Index)).c_str()));
		}
		const FQueried Seen = QueryProductUsers(Running, Login.User, Ids);
		EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Pages = RequestsTo(Running, ProductUserSearchPath);
		ASSERT_EQ(Pages.size(), 3u);
		// Pages start on consecutive ticks without waiting for each other, so they may arrive in any
		// order.
		std::vector<size_t> Sizes;
		for (const FLoggedRequest& Page : Pages)
		{
			Sizes.push_back(CountOf(Page.Body, u"productUserIds"));
			EXPECT_EQ(Page.Header("Authorization"), "Bearer " + AccessTokenOf(Running, Login.User));
		}
		std::sort(Sizes.begin(), Sizes.end());
		// 300 ids split into 128, 128 and 44; sorting puts the short page first.
		EXPECT_EQ(Sizes, (std::vector<size_t>{44, 128, 128}));

		const QNV_Connect_GetProductUserExternalAccountCountOptions Count{1, Ids[0]};
		EXPECT_EQ(QNV_Connect_GetProductUserExternalAccountCount(ConnectOf(Running), &Count), 1u) << "the deviceid account stays out";
		QNV_Connect_ExternalAccountInfo* Copy = nullptr;
		const QNV_Connect_CopyProductUserInfoOptions Latest{1, Ids[0]};
		ASSERT_EQ(QNV_Connect_CopyProductUserInfo(ConnectOf(Running), &Latest, &Copy), QNV_Success);
		EXPECT_EQ(std::string(Copy->AccountId), "steam-known");
		EXPECT_EQ(std::string(Copy->DisplayName), "Known");
		// 2020-01-02T03:04:05Z in Unix seconds: 1577923200 for the start of that day plus 11045
		// for 3 h 4 min 5 s.
		EXPECT_EQ(Copy->LastLoginTime, 1577934245);
		EXPECT_EQ(Copy->AccountIdType, QNV_EAT_Steam);
		QNV_Connect_ExternalAccountInfo_Release(Copy);

		ClearRequestLog(Running);
		// The first query left a record for Ids[0], so it is now fresh and drops out of the page's
		// ids.
		EXPECT_EQ(QueryProductUsers(Running, Login.User, {Ids[0]}).Results, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Fresh = RequestsTo(Running, ProductUserSearchPath);
		ASSERT_EQ(Fresh.size(), 1u) << "an all-fresh query still sends its page";
		EXPECT_EQ(Fresh[0].Body, R"({"productUserIds":[]})");

		Script(Running, "POST", ProductUserSearchPath, R"([{"status": 400, "json": {"errorCode": "errors.com.zelkgames.common.invalid_request"}}])");
		// Ids 1 to 199 have no accounts and so no record that could make them fresh. They are more
		// than one page of 128 holds, yet the failure must still come as a single callback.
		const FQueried Failed = QueryProductUsers(Running, Login.User, std::vector<QNV_ProductUserId>(Ids.begin() + 1, Ids.begin() + 200));
		ASSERT_EQ(Failed.Results.size(), 1u);
		EXPECT_NE(Failed.Results[0], QNV_Success) << "a failing first page reaches the callback";
		StopPlatform(Running);
	});
}

TEST(ConnectMappingsAgainstEmulator, AServersPagesCarryTheClientTokenForAUserNotLoggedIn)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform(std::string(), true);
		// This id is registered but never logged in, so there is no user token that the request
		// could carry.
		const QNV_ProductUserId Nobody = QNV_ProductUserId_FromString("puid-not-here");
		EXPECT_EQ(QueryProductUsers(Running, Nobody, {QNV_ProductUserId_FromString("puid-target")}).Results,
			std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Pages = RequestsTo(Running, ProductUserSearchPath);
		ASSERT_EQ(Pages.size(), 1u);
		EXPECT_EQ(Pages[0].Header("Authorization"), "Bearer " + Utf8Of(Component(Running).GetClientAuthToken()->Fields.AccessToken));
		StopPlatform(Running);
	});
}

TEST(ConnectMappingsAgainstEmulator, TheAccountUtilityResolvesThroughTheCacheOrOneBatchAtATime)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		const FConnectRecorder Login = LogInProductUser(Running, "openid-resolver");
		ASSERT_EQ(Login.Result, QNV_Success);
		const TStrongPtr<IPlatformInterface> Platform(Running.Platform);
		QnvAuth(Running, "accounts", R"({"user": "puid-linked", "accounts": [{"accountId": "zelk-linked", "identityProviderId": "zelkgames"}]})");
		const QNV_ProductUserId Linked = QNV_ProductUserId_FromString("puid-linked");

		std::vector<std::string> Heard;
		// Heard is filled either inside the call or on a later tick, and the checks around each
		// use tell the two apart.
		const auto ToZelk = [&] {
			FAccountUtil::ResolveToZelkAccount(Platform, Linked, [&Heard](FZelkAccountOrResult Result) {
				Heard.push_back(Result.GetIf<0>() ? "zelk " + AccountText(*Result.GetIf<0>()) : "error " + std::to_string(*Result.GetIf<1>()));
			});
		};
		ToZelk();
		EXPECT_TRUE(Heard.empty()) << "a miss is asked of the backend";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Heard.empty(); }));
		EXPECT_EQ(Heard, std::vector<std::string>{"zelk zelk-linked"});
		ToZelk();
		EXPECT_EQ(Heard.size(), 2u) << "a cached answer comes inside the call";
		// The log was not cleared between the two resolves, so a count of 1 means the second one
		// sent nothing.
		EXPECT_EQ(RequestsTo(Running, ProductUserSearchPath).size(), 1u);

		for (int32 Index = 0; Index < 200; ++Index)
		{
			QnvAuth(Running, "map", "{\"provider\":\"zelkgames\",\"id\":\"zelk-" + std::to_string(Index) + "\",\"user\":\"puid-z\"}");
		}
		ClearRequestLog(Running);
		int32 Resolved = 0;
		for (int32 Index = 0; Index < 200; ++Index)
		{
			const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString(("zelk-" + std::to_string(Index)).c_str());
			FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(Platform), Account, [&Resolved](FProductUserOrResult Result) {
				// Only the expected user counts. An error or a wrong user leaves Resolved below
				// 200, and the wait below then fails instead of passing on the number of
				// callbacks.
				Resolved += Result.GetIf<0>() && UserText(*Result.GetIf<0>()) == "puid-z" ? 1 : 0;
			});
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Resolved == 200; }));
		const std::vector<FLoggedRequest> Batches = RequestsTo(Running, AccountSearchPath);
		ASSERT_EQ(Batches.size(), 2u);
		// The 200 resolves are gathered into batches of 128 and 72. Batches go one after the
		// other, so their order in the log is fixed, unlike that of the pages in the paging test.
		EXPECT_EQ(CountOf(Batches[0].Body, u"accountIds"), 128u);
		EXPECT_EQ(CountOf(Batches[1].Body, u"accountIds"), 72u);
		EXPECT_NE(Batches[0].Body.find(R"("identityProviderId":"zelkgames")"), std::string::npos);
		EXPECT_EQ(Batches[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Login.User));
		StopPlatform(Running);
	});
}

TEST(ConnectMappingsAgainstEmulator, ResolvesOfALoggedOutUserGetItsValidationResultWithoutARequest)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		QnvAuth(Running, "answer", R"({"user_expires_in": 1})");
		const FConnectRecorder Login = LogInProductUser(Running, "openid-leaving");
		ASSERT_EQ(Login.Result, QNV_Success);
		// The login was given a lifetime of 1 second, so a tick of 2 seconds takes the user past
		// it.
		Component(Running).Tick(2.0f);
		ClearRequestLog(Running);
		std::vector<QNV_EResult> Heard;
		for (const char* Id : {"zelk-gone-1", "zelk-gone-2"})
		{
			FAccountUtil::ResolveToProductUserId(TWeakRef<IPlatformInterface>(TStrongPtr<IPlatformInterface>(Running.Platform)),
				QNV_ZelkAccountId_FromString(Id), [&Heard](FProductUserOrResult Result) {
					// A resolve that found a user is noted as QNV_Success, which makes the
					// comparison below fail.
					Heard.push_back(Result.GetIf<1>() ? *Result.GetIf<1>() : QNV_Success);
				});
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Heard.size() == 2; }));
		EXPECT_EQ(Heard, (std::vector<QNV_EResult>{QNV_InvalidAuth, QNV_InvalidAuth}));
		EXPECT_TRUE(RequestsTo(Running, AccountSearchPath).empty());
		StopPlatform(Running);
	});
}
} // namespace
