// The external-account mappings on the component, with the searches answered by the test through
// their completions and the component ticked by hand: the product-user pages (one per tick, the
// callback once every page has its final result), the freshness rule, the batches of external ids
// that resolves missed (per account type and local user, one in flight), the refusals of the
// exported query, the merge of a search answer, the copies of the external-account records and the
// caller's buffer of the mapping getter.
#include "ConnectTestSupport.h"

#include "CapturedLogLines.h"
#include "Misc/CalendarTime.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace ConnectTest;
using QNVAuth::Schema::EIdentityProvider;

namespace
{
using FUsersHolder = FQNVAuthSearchProductUsersV8Request::FHolder;
using FAccountsHolder = FQNVAuthSearchAccountsRequest::FHolder;

// Fills the client's mapping caches through queries and resolves, then reads them back through the
// getters. LogIn supplies the local user; a query leaves its search in ProductUserSearches or
// AccountSearches, where the test answers it by invoking the completion with a holder from
// UsersAnswer, AccountsAnswer or Failed. Product-user pages and resolve batches are sent by Tick,
// while an exported external-account query sends its search inside the call. Refusals are posted
// and need RunPosted. FCallbacks and FResolved are held by address, so they must live until the
// last answer.
QNV_ProductUserId UserOf(const std::string& Text)
{
	return ProductUserIdFromString(FStringOf(Text));
}

// Logs the product user in (its grant answered at once) with a token of that life.
void LogIn(const FConnectPlatform& P, const char16_t* User, int32 ExpiresIn = 3600)
{
	QNV_Connect_Credentials Credentials{QNV_CONNECT_CREDENTIALS_API_LATEST, "credential", QNV_ECT_OpenIdAccessToken};
	const QNV_Connect_LoginOptions Options{1, &Credentials, nullptr};
	QNV_Connect_Login(P.Handle(), &Options, nullptr, [](const QNV_Connect_LoginCallbackInfo*) {});
	// The newest grant is the one just made. This relies on the login having been accepted, since
	// the index is taken from the end of the list.
	P.Connect().AnswerLogin(P.Connect().LoginGrants.size() - 1, User, ExpiresIn);
}

// One account as the backend would report it for User. Rows with the same User become accounts of
// one product user, in the order given.
struct FAccount
{
	std::string User;
	EIdentityProvider Provider;
	std::string AccountId;
	std::string DisplayName;
	// Unix seconds; -1 leaves the field out of the answer.
	int64 LastLogin = -1;
};

// Builds a successful search answer. Alternative 0 of the holder's result is the payload;
// alternative 1, used by Failed, is an error code.
FUsersHolder UsersAnswer(const std::vector<FAccount>& Accounts)
{
	QNVAuth::Schema::FSearchProductUsersResponseV8 Answer;
	for (const FAccount& Account : Accounts)
	{
		QNVAuth::Schema::FProductUserAccount Record;
		Record.AccountId = FStringOf(Account.AccountId);
		Record.IdentityProviderId = Account.Provider;
		// An empty name is left unset and not stored as an empty text, which is how the tests make
		// an account without a display name.
		if (!Account.DisplayName.empty())
		{
			Record.DisplayName = TMaybe<FString>(FStringOf(Account.DisplayName));
		}
		if (Account.LastLogin != -1)
		{
			// The record holds ticks, while the tests and the exported LastLoginTime use Unix
			// seconds: 200 goes in here and comes back as 200 from the copies.
			Record.LastLogin = TMaybe<int64>(DateTimeFromUnixSeconds(Account.LastLogin).GetTicks());
		}
		// GetOrInsert gives back the entry already made for this user, so a second account joins
		// the first and does not replace it.
		Answer.ProductUsers.GetOrInsert(FStringOf(Account.User))->Accounts.Add(std::move(Record));
	}
	return FUsersHolder(FUsersHolder::FResultUnion(TOneOfIndex<0>{}, std::move(Answer)), TStrongPtr<IHttpResponse>());
}

// Serves both kinds of search, as both holders take an error code as alternative 1. With
// QNV_OperationWillRetry it makes a notice and not a final result, so the same completion can be
// invoked again.
template <typename THolder>
THolder Failed(QNV_EResult Code)
{
	return THolder(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Code)), TStrongPtr<IHttpResponse>());
}

// Provider is stated apart from the ids, which lets a test answer a Steam query as Psn. Each pair
// is the external id, then the product user id.
FAccountsHolder AccountsAnswer(EIdentityProvider Provider, const std::vector<std::pair<std::string, std::string>>& Ids)
{
	QNVAuth::Schema::FSearchResults Answer;
	Answer.IdentityProviderId = Provider;
	for (const auto& [External, User] : Ids)
	{
		Answer.Ids.Put(FStringOf(External), FStringOf(User));
	}
	return FAccountsHolder(FAccountsHolder::FResultUnion(TOneOfIndex<0>{}, std::move(Answer)), TStrongPtr<IHttpResponse>());
}

std::vector<std::string> TextsOf(const TArray<QNV_ProductUserId>& Ids)
{
	std::vector<std::string> Texts;
	for (QNV_ProductUserId Id : Ids)
	{
		Texts.push_back(Utf8Of(ProductUserIdToString(Id)));
	}
	return Texts;
}

std::vector<std::string> TextsOf(const TArray<FString>& Ids)
{
	std::vector<std::string> Texts;
	for (const FString& Id : Ids)
	{
		Texts.push_back(Utf8Of(Id));
	}
	return Texts;
}

// Both lists grow together: entry N of Users belongs to entry N of Results. Retry notices are
// recorded like final results.
struct FCallbacks
{
	std::vector<QNV_EResult> Results;
	std::vector<QNV_ProductUserId> Users;
};

void QNV_CALL OnUsersQueried(const QNV_Connect_QueryProductUserIdMappingsCallbackInfo* Info)
{
	static_cast<FCallbacks*>(Info->ClientData)->Results.push_back(Info->ResultCode);
	static_cast<FCallbacks*>(Info->ClientData)->Users.push_back(Info->LocalUserId);
}

void QNV_CALL OnAccountsQueried(const QNV_Connect_QueryExternalAccountMappingsCallbackInfo* Info)
{
	static_cast<FCallbacks*>(Info->ClientData)->Results.push_back(Info->ResultCode);
	static_cast<FCallbacks*>(Info->ClientData)->Users.push_back(Info->LocalUserId);
}

// The options point into Ids, which for a braced list lives only until this call ends, before any
// page is sent. The later searches still hold the right ids, so the exported call has to take them
// over before it returns.
void QueryUsers(const FConnectPlatform& P, FCallbacks& Heard, QNV_ProductUserId Local, const std::vector<QNV_ProductUserId>& Ids)
{
	const QNV_Connect_QueryProductUserIdMappingsOptions Options{QNV_CONNECT_QUERYPRODUCTUSERIDMAPPINGS_API_LATEST, Local, 0, Ids.data(),
		static_cast<uint32_t>(Ids.size())};
	QNV_Connect_QueryProductUserIdMappings(P.Handle(), &Options, &Heard, OnUsersQueried);
}

int64 Now()
{
	return DateTimeToUnixSeconds(FCalendarTime::UtcNow());
}

TEST(ConnectProductUserPages, PagesStartOnConsecutiveTicksAndTheCallbackWaitsForEveryPageWithTheFirstFailure)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	std::vector<QNV_ProductUserId> Ids;
	// 300 ids make pages of 128, 128 and 44, which start at targets 0, 128 and 256.
	for (int32 Index = 0; Index < 300; ++Index)
	{
		Ids.push_back(UserOf("pu-target-" + std::to_string(Index)));
	}
	FCallbacks Heard;
	QueryUsers(P, Heard, UserOf("pu-local"), Ids);
	EXPECT_TRUE(Connect.ProductUserSearches.empty()) << "nothing is sent inside the call";

	std::vector<size_t> PageSizes;
	// The fourth tick shows that nothing follows the last page. No page has been answered by then,
	// so the pages do not wait for each other's results.
	for (int32 Tick = 0; Tick < 4; ++Tick)
	{
		Connect.Tick(0.0f);
		PageSizes.push_back(Connect.ProductUserSearches.size());
	}
	EXPECT_EQ(PageSizes, (std::vector<size_t>{1, 2, 3, 3})) << "one page per tick, none after the last";
	ASSERT_EQ(Connect.ProductUserSearches.size(), 3u);
	EXPECT_EQ(Connect.ProductUserSearches[0].Operation.ProductUserIds.Num(), 128);
	EXPECT_EQ(Connect.ProductUserSearches[1].Operation.ProductUserIds.Num(), 128);
	EXPECT_EQ(Connect.ProductUserSearches[2].Operation.ProductUserIds.Num(), 44);
	EXPECT_EQ(TextsOf(Connect.ProductUserSearches[1].Operation.ProductUserIds).front(), "pu-target-128");
	EXPECT_EQ(TextsOf(Connect.ProductUserSearches[2].Operation.ProductUserIds).back(), "pu-target-299");
	EXPECT_FALSE(Connect.ProductUserSearches[0].bClientAuthorised);

	// The pages are answered out of order: last, first, middle. The notice is heard at once, the
	// final results of pages 2 and 0 add nothing to Heard, and page 1 then ends the query with the
	// QNV_NoConnection of page 0.
	Connect.ProductUserSearches[2].Completion.Invoke(Failed<FUsersHolder>(QNV_OperationWillRetry));
	EXPECT_EQ(Heard.Results, std::vector<QNV_EResult>{QNV_OperationWillRetry}) << "the last page's retry notice passes on";
	Connect.ProductUserSearches[2].Completion.Invoke(UsersAnswer({}));
	Connect.ProductUserSearches[0].Completion.Invoke(Failed<FUsersHolder>(QNV_NoConnection));
	EXPECT_EQ(Heard.Results.size(), 1u) << "the middle page has no final result yet";
	Connect.ProductUserSearches[1].Completion.Invoke(UsersAnswer({}));
	EXPECT_EQ(Heard.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_NoConnection}))
		<< "a failed first page is not hidden by the last page's success";
	EXPECT_EQ(Heard.Users.back(), UserOf("pu-local"));
	// Usage is counted for each page and not for the query: two pages succeeded, one failed and
	// one gave a notice, though the caller heard a single final result.
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_QueryProductUserIdMappings", EApiUsageKind::Success), 2u);
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_QueryProductUserIdMappings", EApiUsageKind::Failure), 1u);
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_QueryProductUserIdMappings", EApiUsageKind::Retry), 1u);
}

// A setting under 128 seconds: compared in whole 64-bit seconds, a login 60 seconds ago is older
// than 10 seconds, which a single-precision clock could not tell.
TEST(ConnectProductUserPages, FreshUsersAreLeftOutAndAnAllFreshQueryStillSendsItsEmptyPage)
{
	FConnectPlatform P(u"[ConnectClient]\nMinProductUserIdMappingsUpdateTimeInSeconds=10\n");
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	const QNV_ProductUserId Local = UserOf("pu-local");
	FCallbacks Heard;
	QueryUsers(P, Heard, Local, {UserOf("pu-a"), UserOf("pu-b")});
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.ProductUserSearches.size(), 1u);
	// Sets up the next query: pu-a gets an account with a display name and a login time, pu-b one
	// without a name. The DeviceId record is dropped on the way in, so pu-a counts one account and
	// not two.
	Connect.ProductUserSearches[0].Completion.Invoke(UsersAnswer({
		{"pu-a", EIdentityProvider::Steam, "steam-a", "Ann", Now() - 60},
		{"pu-a", EIdentityProvider::DeviceId, "device-a", "Phone", Now()},
		{"pu-b", EIdentityProvider::Psn, "psn-b", "", Now() - 600},
	}));
	ASSERT_EQ(Heard.Results, std::vector<QNV_EResult>{QNV_Success});
	const QNV_Connect_GetProductUserExternalAccountCountOptions Count{1, UserOf("pu-a")};
	EXPECT_EQ(QNV_Connect_GetProductUserExternalAccountCount(P.Handle(), &Count), 1u) << "deviceid accounts never reach the cache";

	QueryUsers(P, Heard, Local, {UserOf("pu-a"), UserOf("pu-b"), UserOf("pu-c")});
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.ProductUserSearches.size(), 2u);
	EXPECT_EQ(TextsOf(Connect.ProductUserSearches[1].Operation.ProductUserIds), (std::vector<std::string>{"pu-b", "pu-c"}))
		<< "pu-b has no display name, pu-c no record";

	// With pu-a as the only id, the filter leaves none. The page is sent all the same, so the
	// caller still gets its result through the usual completion.
	QueryUsers(P, Heard, Local, {UserOf("pu-a")});
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.ProductUserSearches.size(), 3u);
	EXPECT_EQ(Connect.ProductUserSearches[2].Operation.ProductUserIds.Num(), 0);
	Connect.ProductUserSearches[2].Completion.Invoke(UsersAnswer({}));
	Connect.ProductUserSearches[1].Completion.Invoke(UsersAnswer({}));
	EXPECT_EQ(Heard.Results, (std::vector<QNV_EResult>{QNV_Success, QNV_Success, QNV_Success}));
}

struct FResolved
{
	std::vector<std::string> Events;
};

// Asks for one external id and records the answer as the id, the result code and the user, or a
// dash for no user: steam-0 found as pu-found reads "steam-0 0 pu-found". The completion refers to
// Heard, which must still exist when the batch is answered.
void Resolve(FConnectClient& Connect, FResolved& Heard, QNV_ProductUserId Local, int32 Type, const std::string& Id)
{
	Connect.ResolveExternalAccountMappingPrivate(Local, Type, FStringOf(Id), [&Heard, Id](QNV_EResult Result, QNV_ProductUserId User) {
		Heard.Events.push_back(Id + " " + std::to_string(Result) + " " + (User ? Utf8Of(ProductUserIdToString(User)) : std::string("-")));
	});
}

TEST(ConnectExternalIdBatches, MissesOfOneTypeGoInBatchesOf128WithOneInFlight)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	const QNV_ProductUserId Local = UserOf("pu-local");
	FResolved Heard;
	// 200 misses of one type and user fill a batch of 128 and leave 72. The calls only collect
	// them; the tick sends the first batch alone, because a type has one search in flight.
	for (int32 Index = 0; Index < 200; ++Index)
	{
		Resolve(Connect, Heard, Local, 1, "steam-" + std::to_string(Index));
	}
	EXPECT_TRUE(Connect.AccountSearches.empty());
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.AccountSearches.size(), 1u);
	EXPECT_EQ(Connect.AccountSearches[0].Operation.AccountIds.Num(), 128);
	EXPECT_EQ(Connect.AccountSearches[0].LocalUserId, Local);
	EXPECT_EQ(Connect.AccountSearches[0].Operation.IdentityProviderId, static_cast<uint8>(EIdentityProvider::Steam));

	// A notice reaches all 128 waiters but does not end the search, so the other 72 ids go on
	// waiting through the next tick.
	Connect.AccountSearches[0].Completion.Invoke(Failed<FAccountsHolder>(QNV_OperationWillRetry));
	EXPECT_EQ(Heard.Events.size(), 128u) << "every waiter hears the retry notice";
	Connect.Tick(0.0f);
	EXPECT_EQ(Connect.AccountSearches.size(), 1u) << "still in flight after a notice";

	Heard.Events.clear();
	// One mapping for 128 waiters: steam-0 finds STEAM-0, and the other 127 get an error though
	// the search itself succeeded. This final result also frees the type, so the next tick sends
	// the remaining 72.
	Connect.AccountSearches[0].Completion.Invoke(AccountsAnswer(EIdentityProvider::Steam, {{"STEAM-0", "pu-found"}}));
	ASSERT_EQ(Heard.Events.size(), 128u);
	EXPECT_EQ(Heard.Events[0], "steam-0 0 pu-found") << "looked up again in the cache, letter case ignored";
	EXPECT_EQ(Heard.Events[1], "steam-1 " + std::to_string(QNV_UnexpectedError) + " -") << "not mapped by the backend";
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.AccountSearches.size(), 2u);
	EXPECT_EQ(Connect.AccountSearches[1].Operation.AccountIds.Num(), 72);

	Heard.Events.clear();
	Resolve(Connect, Heard, Local, 1, "Steam-0");
	EXPECT_EQ(Heard.Events, std::vector<std::string>{"Steam-0 0 pu-found"}) << "a cached answer comes inside the call";
}

// A batch takes only entries of its first entry's user (handles compared): an entry of an unknown
// user neither joins another user's batch nor takes theirs along under its own refusal.
TEST(ConnectExternalIdBatches, EachBatchHoldsOneLocalUserAndAnUnusableUserIsRefusedWithoutARequest)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-a");
	LogIn(P, u"pu-b");
	// The token of pu-gone lives 90 s, so the tick of 100 s logs that user out, while pu-a and
	// pu-b with 3600 s stay logged in.
	LogIn(P, u"pu-gone", 90);
	Connect.Tick(100.0f);
	Connect.AccountSearches.clear();
	FResolved Heard;
	// The order of these calls decides the batches. For type 2 the null user stands first and is
	// served first; then pu-a takes psn-1 and psn-3, passing over psn-2, and pu-b comes last. Type
	// 3 is batched separately.
	Resolve(Connect, Heard, nullptr, 2, "psn-0");
	Resolve(Connect, Heard, UserOf("pu-a"), 2, "psn-1");
	Resolve(Connect, Heard, UserOf("pu-b"), 2, "psn-2");
	Resolve(Connect, Heard, UserOf("pu-a"), 2, "psn-3");
	Resolve(Connect, Heard, UserOf("pu-gone"), 3, "xbl-0");

	// One tick serves both types, and the first entry of each has a user who cannot send a search.
	// The refusals arrive through RunPosted, which ticks the client as well and so sends the batch
	// of pu-a.
	Connect.Tick(0.0f);
	EXPECT_TRUE(Connect.AccountSearches.empty()) << "the null user's batch and the logged-out user's are refused";
	P.RunPosted();
	// The two refusals belong to different types and the test leaves their order open.
	std::sort(Heard.Events.begin(), Heard.Events.end());
	EXPECT_EQ(Heard.Events, (std::vector<std::string>{"psn-0 " + std::to_string(QNV_InvalidUser) + " -",
								"xbl-0 " + std::to_string(QNV_InvalidAuth) + " -"}));
	ASSERT_EQ(Connect.AccountSearches.size(), 1u) << "the platform's ticks served the next batch";
	EXPECT_EQ(Connect.AccountSearches[0].LocalUserId, UserOf("pu-a"));
	EXPECT_EQ(TextsOf(Connect.AccountSearches[0].Operation.AccountIds), (std::vector<std::string>{"psn-1", "psn-3"}));
	// An empty answer is still a final result: it ends the batch of pu-a, and only then can that
	// of pu-b, of the same type, go out.
	Connect.AccountSearches[0].Completion.Invoke(AccountsAnswer(EIdentityProvider::Psn, {}));
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.AccountSearches.size(), 2u);
	EXPECT_EQ(Connect.AccountSearches[1].LocalUserId, UserOf("pu-b"));
	EXPECT_EQ(TextsOf(Connect.AccountSearches[1].Operation.AccountIds), std::vector<std::string>{"psn-2"});
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_QueryExternalAccountMappings", EApiUsageKind::Success), 0u) << "batches record no usage";
}

TEST(ConnectExternalAccountQuery, RefusalsCompleteOnALaterTickWithTheirUserAndInvalidUsage)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	const QNV_ProductUserId Local = UserOf("pu-local");
	const QNV_ProductUserId Stranger = UserOf("pu-stranger");
	const std::string Long(257, 'x');
	const char* Fine[] = {"a"};
	const char* WithEmpty[] = {"a", ""};
	const char* WithLong[] = {"a", Long.c_str()};
	// One more than the 128 ids a query takes, as Long is one byte past the 256 an id may have.
	std::vector<const char*> TooMany(129, "a");
	struct FCase
	{
		const char* Name;
		int32_t Version;
		QNV_ProductUserId User;
		int32 Type;
		const char** Ids;
		uint32_t Count;
		QNV_EResult Expected;
		// Whether the callback names the user of the options. A bad version, array, count or type
		// is answered with a null user; an unknown user or a bad id is answered with the user
		// reported.
		bool bReportsUser;
		const char* Line;
	};
	const FCase Cases[] = {
		{"version 2", 2, Local, 1, Fine, 1, QNV_IncompatibleVersion, false,
			"LogQNVConnect: Error: Incompatible QNV_Connect_QueryExternalAccountMappings version specified (2), expected range (1 to 1)"},
		{"count 0", 1, Local, 1, Fine, 0, QNV_InvalidParameters, false, nullptr},
		{"null ids", 1, Local, 1, nullptr, 1, QNV_InvalidParameters, false, nullptr},
		{"129 ids", 1, Local, 1, TooMany.data(), 129, QNV_LimitExceeded, false, nullptr},
		{"type 14", 1, Local, 14, Fine, 1, QNV_InvalidParameters, false, nullptr},
		{"type -1", 1, Local, -1, Fine, 1, QNV_InvalidParameters, false, nullptr},
		{"user without a record", 1, Stranger, 1, Fine, 1, QNV_InvalidUser, true, nullptr},
		{"an empty id", 1, Local, 1, WithEmpty, 2, QNV_InvalidParameters, true, nullptr},
		{"an id of 257 bytes", 1, Local, 1, WithLong, 2, QNV_InvalidParameters, true, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		FCallbacks Heard;
		// The rows share one platform and its count runs on, so each row checks for a growth of 1.
		const uint32 Before = P.UsageCount(u"QNV_Connect_QueryExternalAccountMappings", EApiUsageKind::InvalidUsage);
		const QNV_Connect_QueryExternalAccountMappingsOptions Options{Case.Version, Case.User,
			static_cast<QNV_EExternalAccountType>(Case.Type), Case.Ids, Case.Count};
		QNV_Connect_QueryExternalAccountMappings(P.Handle(), &Options, &Heard, OnAccountsQueried);
		EXPECT_TRUE(Heard.Results.empty()) << "posted, not called inside";
		P.RunPosted();
		ASSERT_EQ(Heard.Results, std::vector<QNV_EResult>{Case.Expected});
		EXPECT_EQ(Heard.Users[0], Case.bReportsUser ? Case.User : nullptr);
		EXPECT_EQ(P.UsageCount(u"QNV_Connect_QueryExternalAccountMappings", EApiUsageKind::InvalidUsage), Before + 1);
		EXPECT_TRUE(Connect.AccountSearches.empty());
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineStartingWith("LogQNVConnect: Error: ")) << "no message of its own";
		}
	}

	const std::string Longest(256, 'y');
	// The largest input that passes: 128 ids, the first of them exactly 256 bytes long.
	std::vector<const char*> Accepted(128, "dup");
	Accepted[0] = Longest.c_str();
	Accepted[127] = "last";
	FCallbacks Heard;
	const QNV_Connect_QueryExternalAccountMappingsOptions Options{1, Local, QNV_EAT_Steam, Accepted.data(), 128};
	QNV_Connect_QueryExternalAccountMappings(P.Handle(), &Options, &Heard, OnAccountsQueried);
	ASSERT_EQ(Connect.AccountSearches.size(), 1u) << "128 ids and one of 256 bytes are taken";
	const std::vector<std::string> Sent = TextsOf(Connect.AccountSearches[0].Operation.AccountIds);
	ASSERT_EQ(Sent.size(), 128u) << "duplicates kept";
	EXPECT_EQ(Sent[0], Longest);
	EXPECT_EQ(Sent[1], "dup");
	EXPECT_EQ(Sent[127], "last");
}

TEST(ConnectExternalAccountQuery, AnswersMergeByTypeIgnoringLetterCaseAndAnotherProviderIsRefused)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	const QNV_ProductUserId Local = UserOf("pu-local");
	// Sends one query and answers it at once with the given holder, whichever provider that names.
	// back() is the search of this very call, because the query sends it before returning.
	const auto Query = [&](FCallbacks& Heard, const FAccountsHolder& Answer) {
		const char* Ids[] = {"SteamUser"};
		const QNV_Connect_QueryExternalAccountMappingsOptions Options{1, Local, QNV_EAT_Steam, Ids, 1};
		QNV_Connect_QueryExternalAccountMappings(P.Handle(), &Options, &Heard, OnAccountsQueried);
		Connect.AccountSearches.back().Completion.Invoke(Answer);
		P.RunPosted();
	};
	const auto Get = [&](QNV_EExternalAccountType Type, const char* Id) {
		const QNV_Connect_GetExternalAccountMappingOptions Options{1, Local, Type, Id};
		return QNV_Connect_GetExternalAccountMapping(P.Handle(), &Options);
	};
	FCallbacks Heard;
	Query(Heard, AccountsAnswer(EIdentityProvider::Steam, {{"SteamUser", "pu-steam"}, {"other", ""}}));
	EXPECT_EQ(Heard.Results, std::vector<QNV_EResult>{QNV_Success});
	EXPECT_EQ(Get(QNV_EAT_Steam, "steamuser"), UserOf("pu-steam"));
	EXPECT_EQ(Get(QNV_EAT_Psn, "SteamUser"), nullptr);
	EXPECT_EQ(Get(QNV_EAT_Steam, "other"), nullptr) << "an empty value maps nothing";

	{
		// The mismatch line is logged at Verbose, so the category is opened that far, for this
		// block only.
		PlatformTest::FScopedVerbosity Verbose(LogQNVConnect, EVerbosity::Verbose);
		FCapturedLogLines Log;
		// The provider of the answer has to match the type asked for. Here it does not: the result
		// is QNV_UnexpectedError, counted as the one failure below, and pu-psn does not take the
		// place of pu-steam.
		Query(Heard, AccountsAnswer(EIdentityProvider::Psn, {{"SteamUser", "pu-psn"}}));
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Verbose: QueryExternalAccountMappingsPrivate - Account Type Mismatch")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("Task Failed")) << Log.Text();
	}
	Query(Heard, AccountsAnswer(EIdentityProvider::Steam, {}));
	EXPECT_EQ(Heard.Results, (std::vector<QNV_EResult>{QNV_Success, QNV_UnexpectedError, QNV_Success}));
	EXPECT_EQ(Get(QNV_EAT_Steam, "SteamUser"), UserOf("pu-steam")) << "neither answer changed the cache";
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_QueryExternalAccountMappings", EApiUsageKind::Failure), 1u);
}

TEST(ConnectExternalAccountInfo, CopiesReadTheRecordsInTheOrderTheirTypesWereFirstStored)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	FCallbacks Heard;
	QueryUsers(P, Heard, UserOf("pu-local"), {UserOf("pu-t")});
	Connect.Tick(0.0f);
	// Steam is stored first, then ZelkGames, then Psn, which fixes the indexes 0, 1 and 2. The
	// last two share the login time 200 for the tie below.
	Connect.ProductUserSearches.back().Completion.Invoke(UsersAnswer({
		{"pu-t", EIdentityProvider::Steam, "steam-old", "Old", 100},
		{"pu-t", EIdentityProvider::ZelkGames, "Zelk-T", "", 200},
		{"pu-t", EIdentityProvider::Psn, "psn-t", "P", 200},
	}));
	QueryUsers(P, Heard, UserOf("pu-local"), {UserOf("pu-t")});
	Connect.Tick(0.0f);
	Connect.Tick(0.0f);
	// This answer holds only a Steam record. It replaces steam-old at index 0, name and time
	// included, and leaves the other two types where they were.
	Connect.ProductUserSearches.back().Completion.Invoke(UsersAnswer({{"pu-t", EIdentityProvider::Steam, "steam-new", "", -1}}));
	ASSERT_EQ(Heard.Results, (std::vector<QNV_EResult>{QNV_Success, QNV_Success}));

	const QNV_ProductUserId Target = UserOf("pu-t");
	const QNV_ProductUserId Unregistered = reinterpret_cast<QNV_ProductUserId>(&Heard);
	struct FCase
	{
		const char* Name;
		// The copy functions take different options; wrapping each call gives them one signature,
		// so a single loop can check them all.
		std::function<QNV_EResult(QNV_Connect_ExternalAccountInfo**)> Call;
		QNV_EResult Expected;
		std::string AccountId;
		std::string DisplayName;
		int64 LastLogin;
	};
	// Index and User are captured by value because the returned call outlives these parameters.
	const auto ByIndex = [&](int32 Index, QNV_ProductUserId User = nullptr) {
		return [&, Index, User](QNV_Connect_ExternalAccountInfo** Out) {
			const QNV_Connect_CopyProductUserExternalAccountByIndexOptions Options{1, User ? User : Target, Index};
			return QNV_Connect_CopyProductUserExternalAccountByIndex(P.Handle(), &Options, Out);
		};
	};
	const auto ByType = [&](int32 Type) {
		return [&, Type](QNV_Connect_ExternalAccountInfo** Out) {
			const QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions Options{1, Target, static_cast<QNV_EExternalAccountType>(Type)};
			return QNV_Connect_CopyProductUserExternalAccountByAccountType(P.Handle(), &Options, Out);
		};
	};
	const auto ById = [&](const char* Id) {
		return [&, Id](QNV_Connect_ExternalAccountInfo** Out) {
			const QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions Options{1, Target, Id};
			return QNV_Connect_CopyProductUserExternalAccountByAccountId(P.Handle(), &Options, Out);
		};
	};
	const auto Latest = [&](QNV_ProductUserId User) {
		return [&, User](QNV_Connect_ExternalAccountInfo** Out) {
			const QNV_Connect_CopyProductUserInfoOptions Options{1, User};
			return QNV_Connect_CopyProductUserInfo(P.Handle(), &Options, Out);
		};
	};
	const FCase Cases[] = {
		{"index 0: steam, replaced in place", ByIndex(0), QNV_Success, "steam-new", "", -1},
		{"index 1: zelk", ByIndex(1), QNV_Success, "Zelk-T", "", 200},
		{"index 2: psn", ByIndex(2), QNV_Success, "psn-t", "P", 200},
		{"index 3", ByIndex(3), QNV_NotFound, "", "", 0},
		{"index -1", ByIndex(-1), QNV_NotFound, "", "", 0},
		{"index of an unregistered user", ByIndex(0, Unregistered), QNV_InvalidParameters, "", "", 0},
		{"type psn", ByType(2), QNV_Success, "psn-t", "P", 200},
		{"type xbl, not known", ByType(3), QNV_NotFound, "", "", 0},
		{"type 14", ByType(14), QNV_InvalidParameters, "", "", 0},
		{"type -1", ByType(-1), QNV_InvalidParameters, "", "", 0},
		{"id in other letter case", ById("zelk-t"), QNV_Success, "Zelk-T", "", 200},
		{"empty id", ById(""), QNV_InvalidParameters, "", "", 0},
		{"latest login: the earlier stored of two equal times", Latest(Target), QNV_Success, "Zelk-T", "", 200},
		{"latest login of a user never seen", Latest(UserOf("pu-never")), QNV_NotFound, "", "", 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Starts as a pointer that is not null, so that null after a failure proves the function
		// cleared it.
		QNV_Connect_ExternalAccountInfo* Copy = reinterpret_cast<QNV_Connect_ExternalAccountInfo*>(&Heard);
		ASSERT_EQ(Case.Call(&Copy), Case.Expected);
		if (Case.Expected != QNV_Success)
		{
			EXPECT_EQ(Copy, nullptr);
			continue;
		}
		ASSERT_NE(Copy, nullptr);
		EXPECT_EQ(Copy->ApiVersion, 1);
		EXPECT_EQ(Copy->ProductUserId, Target);
		EXPECT_EQ(std::string(Copy->AccountId), Case.AccountId);
		ASSERT_NE(Copy->DisplayName, nullptr) << "an empty display name is an empty text";
		EXPECT_EQ(std::string(Copy->DisplayName), Case.DisplayName);
		EXPECT_EQ(Copy->LastLoginTime, Case.LastLogin);
		// The caller owns a successful copy and has to release it; a failed row has nothing to
		// release.
		QNV_Connect_ExternalAccountInfo_Release(Copy);
	}
	QNV_Connect_ExternalAccountInfo_Release(nullptr);
	QNV_Connect_IdToken_Release(nullptr);
	const QNV_Connect_GetProductUserExternalAccountCountOptions Count{1, Unregistered};
	EXPECT_EQ(QNV_Connect_GetProductUserExternalAccountCount(P.Handle(), &Count), 0u);
	// These are the rows with type 14 and type -1. Type 3 is valid but has no record, and does not
	// count as invalid usage.
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_CopyProductUserExternalAccountByAccountType", EApiUsageKind::InvalidUsage), 2u);
}

TEST(ConnectExternalAccountInfo, OtherServicesSearchWithTheClientsTokenAndReadTheMostRecentAccount)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	TArray<QNV_ProductUserId> Ids;
	Ids.Add(UserOf("pu-a"));
	Ids.Add(UserOf("pu-b"));
	std::vector<QNV_EResult> Heard;
	Connect.QueryExternalAccountInfos(nullptr, Ids, [&Heard](QNV_EResult Result) { Heard.push_back(Result); });
	EXPECT_TRUE(Heard.empty()) << "nothing completes inside the call";
	Connect.Tick(0.0f);
	ASSERT_EQ(Connect.ProductUserSearches.size(), 1u);
	EXPECT_TRUE(Connect.ProductUserSearches[0].bClientAuthorised) << "no local user: the client's token";
	EXPECT_EQ(TextsOf(Connect.ProductUserSearches[0].Operation.ProductUserIds), (std::vector<std::string>{"pu-a", "pu-b"}));
	// For pu-a the time 200 beats both 100 and a record without a time. For pu-b neither record
	// has a time, so the one stored first, xbl-b, is read.
	Connect.ProductUserSearches[0].Completion.Invoke(UsersAnswer({
		{"pu-a", EIdentityProvider::Steam, "steam-a", "Older", 100},
		{"pu-a", EIdentityProvider::Psn, "psn-a", "Newer", 200},
		{"pu-a", EIdentityProvider::Xbl, "xbl-a", "Never", -1},
		{"pu-b", EIdentityProvider::Xbl, "xbl-b", "Untimed", -1},
		{"pu-b", EIdentityProvider::Psn, "psn-b", "Untimed too", -1},
	}));
	EXPECT_EQ(Heard, std::vector<QNV_EResult>{QNV_Success});

	const struct
	{
		const char* User;
		bool bFound;
		const char* DisplayName;
	} Cases[] = {
		{"pu-a", true, "Newer"},
		{"pu-b", true, "Untimed"},
		{"pu-never", false, ""},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.User);
		FExternalAccountInfo Found;
		ASSERT_EQ(Connect.FindExternalAccountInfo(UserOf(Case.User), Found), Case.bFound);
		EXPECT_EQ(Utf8Of(Found.DisplayName), Case.DisplayName);
	}
}

TEST(ConnectExternalAccountInfo, TheMappingGetterFillsTheCallersBufferOnlyWhenItFits)
{
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	LogIn(P, u"pu-local");
	FCallbacks Heard;
	QueryUsers(P, Heard, UserOf("pu-local"), {UserOf("pu-t")});
	Connect.Tick(0.0f);
	// steam-12345 has 11 characters, so with the terminator it needs 12 bytes, the number on which
	// the rows below turn.
	Connect.ProductUserSearches.back().Completion.Invoke(UsersAnswer({{"pu-t", EIdentityProvider::Steam, "steam-12345", "", -1}}));
	const auto Get = [&](QNV_EExternalAccountType Type, char* Buffer, int32_t* Length) {
		const QNV_Connect_GetProductUserIdMappingOptions Options{1, UserOf("pu-local"), Type, UserOf("pu-t")};
		return QNV_Connect_GetProductUserIdMapping(P.Handle(), &Options, Buffer, Length);
	};
	struct FCase
	{
		const char* Name;
		QNV_EExternalAccountType Type;
		bool bBuffer;
		int32_t Length;
		QNV_EResult Expected;
		int32_t LengthAfter;
	};
	// Length is both input and output: a buffer too small, or none, reports the 12 bytes needed,
	// so a caller can ask with null first. A missing record leaves it at 64.
	const FCase Cases[] = {
		{"exactly the length plus one", QNV_EAT_Steam, true, 12, QNV_Success, 12},
		{"one byte less", QNV_EAT_Steam, true, 11, QNV_LimitExceeded, 12},
		{"null buffer", QNV_EAT_Steam, false, 0, QNV_LimitExceeded, 12},
		{"no record of the type", QNV_EAT_Psn, true, 64, QNV_NotFound, 64},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		char Buffer[64];
		// The filler makes a stray write visible: where the call fails, the first byte must still
		// be #. On success, reading Buffer as text also needs the terminator to have been written.
		std::memset(Buffer, '#', sizeof(Buffer));
		int32_t Length = Case.Length;
		EXPECT_EQ(Get(Case.Type, Case.bBuffer ? Buffer : nullptr, &Length), Case.Expected);
		EXPECT_EQ(Length, Case.LengthAfter);
		if (Case.Expected == QNV_Success)
		{
			EXPECT_EQ(std::string(Buffer), "steam-12345");
		}
		else
		{
			EXPECT_EQ(Buffer[0], '#');
		}
	}
	char Buffer[64];
	EXPECT_EQ(Get(QNV_EAT_Steam, Buffer, nullptr), QNV_InvalidParameters);
}
} // namespace
