// User info end to end through the C interface against the emulator's account service: the record
// seeded at login, the batching of queries by account id (merging, the per-request limit, one group
// per local account, the rate limiter's halving and cooldown), external accounts, display names,
// the sanitizer's answers (a scripted sanitizer) and logout. One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "EmulatorScript.h"
#include "FakeSanitizer.h"
#include "ScenarioProcess.h"
#include "Logging/CoreLogChannels.h"
#include "UserInfo/UserInfoClient.h"
#include "qnv_userinfo.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// Drives the user info functions of the C interface on a platform running against the emulator,
// and checks three things: what the callbacks recorded, what the copy functions return, and which
// lookups the emulator logged. The query helpers pass the address of an FOutcome as client data,
// the Record functions fill it, and a scenario ticks the platform until its outcomes are answered.
// The copy helpers turn a library record into plain strings and release it, so scenarios compare
// simple values. Login makes a lookup of its own, so lookup counts are compared with a count taken
// after it. An FOutcome has to stay at its address until its callback has run.
constexpr const char* LookupPath = "/zelk/id/v2/sdk/accounts";

// The library's own components with the scripted sanitizer.
class FUserInfoFactory final : public IComponentFactory
{
public:
	// Gives the new component its own pointer before handing it over. What the factory makes
	// besides the sanitizer comes from the base class unchanged.
	bool CreateSanitizer(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FFakeSanitizer>();
		Out->SetSelf(Out);
		return true;
	}
};

// A plain function because StartPlatform takes its address. Each call makes a fresh factory that
// the caller owns.
std::unique_ptr<IComponentFactory> MakeUserInfoFactory()
{
	return std::make_unique<FUserInfoFactory>();
}

// ExtraSettings is settings-file text with its own section headers. The private data home has to
// be in place before the platform starts, and the log is cleared last.
FEmulatorPlatform StartUserInfoPlatform(const std::string& ExtraSettings = std::string())
{
	UsePrivateDataHome();
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, ExtraSettings, false, &MakeUserInfoFactory);
	// EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
	// value.
	EXPECT_TRUE(WaitForSdkConfig(Running));
	// Clearing once the configuration has arrived drops the start-up requests, so the log a
	// scenario reads begins with its login.
	ClearRequestLog(Running);
	return Running;
}

QNV_HUserInfo UserInfoOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetUserInfoInterface(Running.Handle);
}

// The cast holds because StartUserInfoPlatform installs the factory that makes this type. The
// reference points into the platform's component, so use it while the platform runs.
FFakeSanitizer& Sanitizer(const FEmulatorPlatform& Running)
{
	return *ComponentAs<FFakeSanitizer>(Running.Platform->GetSanitizer());
}

// Reaches the library's own component for state the scenarios read directly, such as the query
// cooldown.
FUserInfoClient& Component(const FEmulatorPlatform& Running)
{
	return *ComponentAs<FUserInfoClient>(Running.Platform->GetUserInfo());
}

// An account of the account service that nobody logs in with; its id.
std::string AddAccount(const FEmulatorPlatform& Running, const std::string& DisplayName, const std::string& Linked = "[]")
{
	// Both arguments are pasted into the JSON without escaping: DisplayName must hold no quote or
	// backslash, and Linked must already be the text of a JSON array.
	return JsonMember(AccountService(Running, "accounts/add", "{\"display_name\": \"" + DisplayName + "\", \"linked_accounts\": " + Linked + "}"),
		u"id");
}

// Scenarios compare these handles directly with the ones callbacks and records return, so they
// rely on equal id text giving an equal handle.
QNV_ZelkAccountId IdOf(const std::string& Text)
{
	return QNV_ZelkAccountId_FromString(Text.c_str());
}

// What one callback reported. Calls is a counter, not a flag, so that a second answer to the same
// query shows up, and Result starts as an error so an unanswered query cannot pass for a success.
struct FOutcome
{
	int Calls = 0;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ZelkAccountId Target = nullptr;
	// The external id or display name the callback echoed. It stays empty for queries by account
	// id, and a null echo is also stored as empty.
	std::string Text;
};

void QNV_CALL RecordQuery(const QNV_UserInfo_QueryUserInfoCallbackInfo* Info)
{
	FOutcome& Seen = *static_cast<FOutcome*>(Info->ClientData);
	++Seen.Calls;
	Seen.Result = Info->ResultCode;
	Seen.Target = Info->TargetUserId;
}

// The echoed id is copied into a string, so the outcome does not depend on how long the callback's
// data lives.
void QNV_CALL RecordExternal(const QNV_UserInfo_QueryUserInfoByExternalAccountCallbackInfo* Info)
{
	FOutcome& Seen = *static_cast<FOutcome*>(Info->ClientData);
	++Seen.Calls;
	Seen.Result = Info->ResultCode;
	Seen.Target = Info->TargetUserId;
	Seen.Text = Info->ExternalAccountId ? Info->ExternalAccountId : "";
}

void QNV_CALL RecordByName(const QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo* Info)
{
	FOutcome& Seen = *static_cast<FOutcome*>(Info->ClientData);
	++Seen.Calls;
	Seen.Result = Info->ResultCode;
	Seen.Target = Info->TargetUserId;
	Seen.Text = Info->DisplayName ? Info->DisplayName : "";
}

// The answer may come inside this call, as for a null target, or on a later tick. Seen must be in
// its final place before the call, and Options ends with it.
void Query(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target, FOutcome& Seen)
{
	const QNV_UserInfo_QueryUserInfoOptions Options{QNV_USERINFO_QUERYUSERINFO_API_LATEST, Local, Target};
	QNV_UserInfo_QueryUserInfo(UserInfoOf(Running), &Options, &Seen, &RecordQuery);
}

// Type is a plain int so that a case table can list numbers the library refuses next to those it
// accepts.
void QueryExternal(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, const char* Id, int Type, FOutcome& Seen)
{
	const QNV_UserInfo_QueryUserInfoByExternalAccountOptions Options{QNV_USERINFO_QUERYUSERINFOBYEXTERNALACCOUNT_API_LATEST, Local, Id,
		static_cast<QNV_EExternalAccountType>(Type)};
	QNV_UserInfo_QueryUserInfoByExternalAccount(UserInfoOf(Running), &Options, &Seen, &RecordExternal);
}

// Passes as soon as each outcome has at least one call, so a doubled answer is not noticed here;
// scenarios check for exactly one themselves. An empty list counts as answered.
bool AllAnswered(const std::vector<FOutcome>& Outcomes)
{
	return std::all_of(Outcomes.begin(), Outcomes.end(), [](const FOutcome& Seen) { return Seen.Calls > 0; });
}

// The values of every Key pair of a query string, in order.
std::vector<std::string> QueryValues(const std::string& Query, const std::string& Key)
{
	std::vector<std::string> Values;
	size_t Start = 0;
	// For "a=1&b=2&a=3" and key "a", the pairs start at 0, 4 and 8 and the result is {"1", "3"}.
	// Start then becomes 12, past the length of 11, and the loop ends. An empty query gives one
	// empty pair, which matches nothing.
	while (Start <= Query.size())
	{
		// When no further '&' exists, find returns npos, and the minimum turns that into the end
		// of the string.
		const size_t End = std::min(Query.find('&', Start), Query.size());
		const std::string Pair = Query.substr(Start, End - Start);
		// The match must begin the pair and include the '=', so a key that is a prefix or a suffix
		// of another key does not match it. Values are returned as sent, without percent-decoding.
		if (Pair.rfind(Key + "=", 0) == 0)
		{
			Values.push_back(Pair.substr(Key.size() + 1));
		}
		Start = End + 1;
	}
	return Values;
}

// Queries by account id, by external id and by display name all use this path, as does the lookup
// at login, so the list mixes them; tell them apart by their query keys.
std::vector<FLoggedRequest> Lookups(const FEmulatorPlatform& Running)
{
	return RequestsTo(Running, LookupPath);
}

// A copy of the record; the text of its fields ("(null)" for a null one) or the result's code.
struct FCopied
{
	// On any result but success the fields below keep their defaults. Their empty text differs
	// from "(null)", which stands for a field the library left unset.
	QNV_EResult Result = QNV_UnexpectedError;
	int32_t ApiVersion = 0;
	std::string DisplayName;
	std::string DisplayNameSanitized;
	std::string Nickname;
};

std::string TextOf(const char* Text)
{
	return Text ? std::string(Text) : std::string("(null)");
}

// The default options version, 3, is the one that also fills the nickname and the sanitized name.
FCopied Copy(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target, int32_t Version = 3)
{
	const QNV_UserInfo_CopyUserInfoOptions Options{Version, Local, Target};
	// Starts as a bogus non-null pointer, so that a failing call which leaves the output untouched
	// can be told from one that sets it to null.
	QNV_UserInfo* Info = reinterpret_cast<QNV_UserInfo*>(0x1);
	FCopied Copied;
	Copied.Result = QNV_UserInfo_CopyUserInfo(UserInfoOf(Running), &Options, &Info);
	if (Copied.Result != QNV_Success)
	{
		// A failed copy must have set the output to null. A refused options version is the one
		// failure that may leave it as it was.
		EXPECT_TRUE(Info == nullptr || Copied.Result == QNV_IncompatibleVersion);
		return Copied;
	}
	Copied.ApiVersion = Info->ApiVersion;
	Copied.DisplayName = TextOf(Info->DisplayName);
	Copied.DisplayNameSanitized = TextOf(Info->DisplayNameSanitized);
	Copied.Nickname = TextOf(Info->Nickname);
	EXPECT_EQ(Info->UserId, Target);
	// The strings belong to the record, so it is released after they have been copied.
	QNV_UserInfo_Release(Info);
	return Copied;
}

struct FExternalCopied
{
	QNV_EResult Result = QNV_UnexpectedError;
	int AccountType = 0;
	std::string AccountId;
	std::string DisplayName;
	std::string DisplayNameSanitized;
};

// Shared end of the three external copy helpers. It takes over Info: on success it reads the
// fields and releases the record, on failure it expects a null pointer.
FExternalCopied Take(QNV_EResult Result, QNV_UserInfo_ExternalUserInfo* Info)
{
	FExternalCopied Copied;
	Copied.Result = Result;
	if (Result == QNV_Success)
	{
		EXPECT_EQ(Info->ApiVersion, QNV_USERINFO_EXTERNALUSERINFO_API_LATEST);
		Copied.AccountType = Info->AccountType;
		Copied.AccountId = TextOf(Info->AccountId);
		Copied.DisplayName = TextOf(Info->DisplayName);
		Copied.DisplayNameSanitized = TextOf(Info->DisplayNameSanitized);
		QNV_UserInfo_ExternalUserInfo_Release(Info);
	}
	else
	{
		EXPECT_EQ(Info, nullptr);
	}
	return Copied;
}

FExternalCopied CopyByIndex(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target, int32_t Index)
{
	const QNV_UserInfo_CopyExternalUserInfoByIndexOptions Options{1, Local, Target, Index};
	QNV_UserInfo_ExternalUserInfo* Info = nullptr;
	// The call stands in its own statement because argument evaluation order is unspecified:
	// nested inside Take's argument list, Info could be read before the call had set it.
	const QNV_EResult Result = QNV_UserInfo_CopyExternalUserInfoByIndex(UserInfoOf(Running), &Options, &Info);
	return Take(Result, Info);
}

FExternalCopied CopyByType(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target, int Type)
{
	const QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions Options{1, Local, Target, static_cast<QNV_EExternalAccountType>(Type)};
	QNV_UserInfo_ExternalUserInfo* Info = nullptr;
	const QNV_EResult Result = QNV_UserInfo_CopyExternalUserInfoByAccountType(UserInfoOf(Running), &Options, &Info);
	return Take(Result, Info);
}

FExternalCopied CopyById(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target, const char* Id)
{
	const QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions Options{1, Local, Target, Id};
	QNV_UserInfo_ExternalUserInfo* Info = nullptr;
	const QNV_EResult Result = QNV_UserInfo_CopyExternalUserInfoByAccountId(UserInfoOf(Running), &Options, &Info);
	return Take(Result, Info);
}

// The function returns a bare number with no result code, so 0 can mean no linked accounts or
// refused options.
uint32_t ExternalCount(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target, int32_t Version = 1)
{
	const QNV_UserInfo_GetExternalUserInfoCountOptions Options{Version, Local, Target};
	return QNV_UserInfo_GetExternalUserInfoCount(UserInfoOf(Running), &Options);
}

// A fixed number of ticks, for showing that something does not happen. Where an answer is
// expected, TickUntil waits for it instead.
void TickTimes(const FEmulatorPlatform& Running, int Count)
{
	for (int Tick = 0; Tick < Count; ++Tick)
	{
		QNV_Platform_Tick(Running.Handle);
	}
}

// Order and gaps matter to the scenarios: two steam accounts, so a copy by type has to choose; the
// second has no display name, so it reads as null and is skipped by the sanitizer; the psn account
// sits at index 2.
const std::string LindaLinked = R"([{"identityProviderId": "steam", "accountId": "St-AbC", "displayName": "Steam Name"},
	{"identityProviderId": "steam", "accountId": "st-two"},
	{"identityProviderId": "psn", "accountId": "ps-1", "displayName": "Psn Name"}])";

// No query is made here: the copy succeeds straight from what login stored.
TEST(UserInfoEmulator, TheOwnRecordIsCopiedRightAfterLoginWithoutALookupAndGoesAtLogout)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform();
		FLoginRecorder Recorder;
		const std::string Text = LogInAccount(Running, Recorder, "self");
		const QNV_ZelkAccountId Self = IdOf(Text);
		ASSERT_EQ(Lookups(Running).size(), 1u) << "Auth's own lookup";

		const FCopied Own = Copy(Running, Self, Self, 1);
		ASSERT_EQ(Own.Result, QNV_Success);
		// The record carries the latest version constant even though the options were version 1;
		// the older options show in the fields left null.
		EXPECT_EQ(Own.ApiVersion, QNV_USERINFO_COPYUSERINFO_API_LATEST);
		EXPECT_EQ(Own.DisplayName.rfind("Player ", 0), 0u) << Own.DisplayName;
		// Version 1 options fill neither of the later fields.
		EXPECT_EQ(Own.Nickname, "(null)");
		EXPECT_EQ(Own.DisplayNameSanitized, "(null)");
		// These values lie just outside both ends of the range, since versions 1 and 3 are
		// accepted.
		for (const int32_t Version : {0, 4})
		{
			EXPECT_EQ(Copy(Running, Self, Self, Version).Result, QNV_IncompatibleVersion) << Version;
		}
		EXPECT_EQ(ExternalCount(Running, Self, Self, 2), 0u);
		// Called directly because the Copy helper passes a valid output pointer each time.
		const QNV_UserInfo_CopyUserInfoOptions Options{3, Self, Self};
		EXPECT_EQ(QNV_UserInfo_CopyUserInfo(UserInfoOf(Running), &Options, nullptr), QNV_InvalidParameters);

		// Gives a lookup that might still be queued time to go out before the count is compared
		// again.
		TickTimes(Running, 20);
		EXPECT_EQ(Lookups(Running).size(), 1u);

		ASSERT_TRUE(Logout(Running, Recorder, Self));
		EXPECT_EQ(Copy(Running, Self, Self).Result, QNV_NotFound);
		StopPlatform(Running);
	});
}

// One tick's queries: a target asked three times is one id; 120 ids of one local account go as
// lookups of 50, 50 and 20 in one group, another local account's in a lookup of its own with its own
// token; accounts the service does not return answer QNV_NotFound.
TEST(UserInfoEmulator, QueriesMergeSplitAtTheLimitAndGoPerLocalAccount)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform();
		FLoginRecorder RecorderA;
		FLoginRecorder RecorderB;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, RecorderA, "batch-a"));
		const QNV_ZelkAccountId B = IdOf(LogInAccount(Running, RecorderB, "batch-b"));
		const std::string Known = AddAccount(Running, "Known " + RunId());
		// Index 0 is the one target the account service knows. The loop adds 119 unknown ids,
		// which makes 120.
		std::vector<QNV_ZelkAccountId> Targets{IdOf(Known)};
		for (int Index = 1; Index < 120; ++Index)
		{
			Targets.push_back(IdOf("unknown" + std::to_string(Index) + "x" + RunId()));
		}
		const size_t Before = Lookups(Running).size();

		// Slots 0 to 119 are A's first questions, 120 and 121 are A's repeats of target 0, and 122
		// is B's question about it. The size is fixed up front because the queries hold pointers
		// to the elements, which growth would move.
		std::vector<FOutcome> Outcomes(Targets.size() + 3);
		for (size_t Index = 0; Index < Targets.size(); ++Index)
		{
			Query(Running, A, Targets[Index], Outcomes[Index]);
		}
		Query(Running, A, Targets[0], Outcomes[120]);
		Query(Running, A, Targets[0], Outcomes[121]);
		Query(Running, B, Targets[0], Outcomes[122]);
		EXPECT_EQ(Outcomes[0].Calls, 0) << "answered on a later tick";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AllAnswered(Outcomes); }));

		for (const size_t Index : {size_t(0), size_t(120), size_t(121), size_t(122)})
		{
			EXPECT_EQ(Outcomes[Index].Calls, 1) << Index;
			EXPECT_EQ(Outcomes[Index].Result, QNV_Success) << Index;
		}
		for (size_t Index = 1; Index < 120; ++Index)
		{
			ASSERT_EQ(Outcomes[Index].Result, QNV_NotFound) << Index;
		}
		const std::vector<FLoggedRequest> All = Lookups(Running);
		// Three lookups for A's 120 ids and one for B. A's two repeats add none.
		ASSERT_EQ(All.size(), Before + 4);
		// The order of the lookups is left open, so sizes are compared as a multiset. The sizes
		// add up to 120 and the set holds 120 distinct ids, so no id was sent twice.
		std::multiset<size_t> SizesOfA;
		std::set<std::string> IdsOfA;
		// The bearer token in a logged request tells for which local account it was sent.
		const std::string TokenA = "Bearer " + CopyToken(Running, A).Access;
		const std::string TokenB = "Bearer " + CopyToken(Running, B).Access;
		for (size_t Index = Before; Index < All.size(); ++Index)
		{
			const std::vector<std::string> Ids = QueryValues(All[Index].Query, "accountId");
			if (All[Index].Header("Authorization") == TokenB)
			{
				// A asked for the same target in the same tick, yet B's lookup still carries it:
				// merging stops at the local account.
				EXPECT_EQ(Ids, std::vector<std::string>{Known});
				continue;
			}
			EXPECT_EQ(All[Index].Header("Authorization"), TokenA);
			SizesOfA.insert(Ids.size());
			IdsOfA.insert(Ids.begin(), Ids.end());
		}
		EXPECT_EQ(SizesOfA, (std::multiset<size_t>{20, 50, 50}));
		EXPECT_EQ(IdsOfA.size(), 120u);
		EXPECT_EQ(Copy(Running, A, Targets[0]).DisplayName, "Known " + RunId());
		EXPECT_EQ(Copy(Running, A, Targets[1]).Result, QNV_NotFound);

		// An id that is no account handle is refused inside the call.
		FOutcome Empty;
		// No tick follows, because the callback has already run when the call returns.
		Query(Running, A, nullptr, Empty);
		EXPECT_EQ(Empty.Calls, 1);
		EXPECT_EQ(Empty.Result, QNV_InvalidParameters);
		StopPlatform(Running);
	});
}

// A budget of two lookups: 120 ids (three lookups) are refused, half of them (two) admitted; the
// other 60 wait out the cooldown and follow later, each id sent once.
TEST(UserInfoEmulator, ARefusedBatchIsHalvedAndTheRestFollowsAfterTheCooldown)
{
	EXPECT_SCENARIO([] {
		// The limiter allows two messages in two seconds, so the remainder cannot follow at once.
		FEmulatorPlatform Running = StartUserInfoPlatform("[RateLimiter.UserInfoClient]\nMessageCount=2\nTimeIntervalInSeconds=2\n");
		FLoginRecorder Recorder;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, Recorder, "throttled"));
		const size_t Before = Lookups(Running).size();
		std::vector<FOutcome> Outcomes(120);
		for (int Index = 0; Index < 120; ++Index)
		{
			Query(Running, A, IdOf("held" + std::to_string(Index) + "x" + RunId()), Outcomes[Index]);
		}
		// One tick is enough for the batch to be refused, halved and partly sent. The cooldown is
		// read right after it, while it is still running.
		QNV_Platform_Tick(Running.Handle);
		EXPECT_GT(Component(Running).GetUserInfoQueryCooldown(), 0.0f);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AllAnswered(Outcomes); }));

		const std::vector<FLoggedRequest> All = Lookups(Running);
		// A lower bound, because how the remaining 60 ids are divided is left open. The totals
		// below check that they all went out.
		ASSERT_GE(All.size(), Before + 3);
		// Half of 120 is 60, which at 50 per request goes as 50 and 10, in either order.
		std::multiset<size_t> First{QueryValues(All[Before].Query, "accountId").size(), QueryValues(All[Before + 1].Query, "accountId").size()};
		EXPECT_EQ(First, (std::multiset<size_t>{10, 50}));
		// A multiset keeps repeats, so its size counts every id sent. Only if the set made from it
		// has the same size was each id sent once.
		std::multiset<std::string> Sent;
		for (size_t Index = Before; Index < All.size(); ++Index)
		{
			const std::vector<std::string> Ids = QueryValues(All[Index].Query, "accountId");
			EXPECT_LE(Ids.size(), 50u);
			Sent.insert(Ids.begin(), Ids.end());
		}
		EXPECT_EQ(Sent.size(), 120u);
		EXPECT_EQ(std::set<std::string>(Sent.begin(), Sent.end()).size(), 120u) << "an id sent twice";
		for (const FOutcome& Seen : Outcomes)
		{
			EXPECT_EQ(Seen.Result, QNV_NotFound);
		}
		StopPlatform(Running);
	});
}

// Five queries are made before the first tick. The four of type 1 share one lookup, and the fifth
// has a type the library refuses, so it adds nothing to the request.
TEST(UserInfoEmulator, ExternalAccountsAnswerEveryLinkedIdOfTheirTypeAndCopyByTypeIdAndIndex)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform();
		FLoginRecorder Recorder;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, Recorder, "external"));
		const std::string Linda = AddAccount(Running, "Linda " + RunId(), LindaLinked);
		const size_t Before = Lookups(Running).size();

		struct FCase
		{
			const char* Id;
			int Type;
			QNV_EResult Expected;
			bool bFindsLinda;
		};
		const FCase Cases[] = {
			{"St-AbC", 1, QNV_Success, true},
			// The same id in other letter case waits for the same answer.
			{"st-abc", 1, QNV_Success, true},
			// The account's second steam id, in the same lookup.
			{"st-two", 1, QNV_Success, true},
			{"st-none", 1, QNV_NotFound, false},
			{"St-AbC", 4, QNV_InvalidParameters, false},
		};
		std::vector<FOutcome> Outcomes(std::size(Cases));
		for (size_t Index = 0; Index < std::size(Cases); ++Index)
		{
			QueryExternal(Running, A, Cases[Index].Id, Cases[Index].Type, Outcomes[Index]);
		}
		EXPECT_EQ(Outcomes.back().Calls, 0) << "even a refusal answers on a later tick";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AllAnswered(Outcomes); }));
		for (size_t Index = 0; Index < std::size(Cases); ++Index)
		{
			SCOPED_TRACE(std::string(Cases[Index].Id) + " type " + std::to_string(Cases[Index].Type));
			EXPECT_EQ(Outcomes[Index].Calls, 1);
			EXPECT_EQ(Outcomes[Index].Result, Cases[Index].Expected);
			// A query that fails reports a null target, not a leftover or partial one.
			EXPECT_EQ(Outcomes[Index].Target, Cases[Index].bFindsLinda ? IdOf(Linda) : nullptr);
			// Each caller gets its own spelling back: the second query reports "st-abc" although
			// the lookup carried "St-AbC".
			EXPECT_EQ(Outcomes[Index].Text, Cases[Index].Id);
		}
		const std::vector<FLoggedRequest> All = Lookups(Running);
		ASSERT_EQ(All.size(), Before + 1);
		EXPECT_EQ(QueryValues(All[Before].Query, "identityProviderId"), std::vector<std::string>{"steam"});
		std::vector<std::string> Ids = QueryValues(All[Before].Query, "externalAccountId");
		// Sorting makes the comparison independent of the order sent. Capitals sort before small
		// letters, so "St-AbC" comes first. The spelling "st-abc" is absent because the first one
		// stands for both.
		std::sort(Ids.begin(), Ids.end());
		EXPECT_EQ(Ids, (std::vector<std::string>{"St-AbC", "st-none", "st-two"}));

		const QNV_ZelkAccountId L = IdOf(Linda);
		// The whole record was stored, with the psn account that no query asked for.
		EXPECT_EQ(ExternalCount(Running, A, L), 3u);
		// With two steam accounts on the record, a copy by type gives the first.
		const FExternalCopied First = CopyByType(Running, A, L, 1);
		EXPECT_EQ(First.AccountId, "St-AbC");
		EXPECT_EQ(First.DisplayName, "Steam Name");
		EXPECT_EQ(First.DisplayNameSanitized, "clean:Steam Name");
		// The id is matched without regard to letter case, and the copy holds the stored spelling.
		// This account was added without a display name, hence the null one.
		EXPECT_EQ(CopyById(Running, A, L, "ST-TWO").AccountId, "st-two");
		EXPECT_EQ(CopyById(Running, A, L, "ST-TWO").DisplayName, "(null)");
		const FExternalCopied Psn = CopyByIndex(Running, A, L, 2);
		EXPECT_EQ(Psn.AccountType, QNV_EAT_Psn);
		EXPECT_EQ(Psn.AccountId, "ps-1");
		// Index 3 is the first past the end of three accounts. A negative index gets the same
		// answer, not a parameter error.
		EXPECT_EQ(CopyByIndex(Running, A, L, 3).Result, QNV_NotFound);
		EXPECT_EQ(CopyByIndex(Running, A, L, -1).Result, QNV_NotFound);
		// Type 6 is valid but not linked to this account, so nothing is found, while type 4 is
		// refused as a parameter.
		EXPECT_EQ(CopyByType(Running, A, L, 6).Result, QNV_NotFound);
		EXPECT_EQ(CopyByType(Running, A, L, 4).Result, QNV_InvalidParameters);
		EXPECT_EQ(CopyById(Running, A, L, "").Result, QNV_InvalidParameters);
		StopPlatform(Running);
	});
}

TEST(UserInfoEmulator, ADisplayNameFindsExactlyOneAccount)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform();
		FLoginRecorder Recorder;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, Recorder, "by-name"));
		const std::string Solo = AddAccount(Running, "Solo" + RunId());
		// Two accounts share this name, so the lookup returns more than one match and the query
		// must fail rather than pick one.
		AddAccount(Running, "Twin" + RunId());
		AddAccount(Running, "Twin" + RunId());
		const size_t Before = Lookups(Running).size();

		struct FCase
		{
			std::string Name;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {{"Solo" + RunId(), QNV_Success}, {"Nobody" + RunId(), QNV_NotFound}, {"Twin" + RunId(), QNV_UnrecognizedResponse}};
		std::vector<FOutcome> Outcomes(std::size(Cases));
		for (size_t Index = 0; Index < std::size(Cases); ++Index)
		{
			// Options lives for one pass of the loop, while the name it points to stays in Cases
			// until the scenario ends.
			const QNV_UserInfo_QueryUserInfoByDisplayNameOptions Options{1, A, Cases[Index].Name.c_str()};
			QNV_UserInfo_QueryUserInfoByDisplayName(UserInfoOf(Running), &Options, &Outcomes[Index], &RecordByName);
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AllAnswered(Outcomes); }));
		for (size_t Index = 0; Index < std::size(Cases); ++Index)
		{
			SCOPED_TRACE(Cases[Index].Name);
			EXPECT_EQ(Outcomes[Index].Result, Cases[Index].Expected);
			EXPECT_EQ(Outcomes[Index].Text, Cases[Index].Name);
			EXPECT_EQ(Outcomes[Index].Target, Index == 0 ? IdOf(Solo) : nullptr);
		}
		EXPECT_EQ(Copy(Running, A, IdOf(Solo)).DisplayNameSanitized, "clean:Solo" + RunId());
		const std::vector<FLoggedRequest> All = Lookups(Running);
		// Names are not merged into one request as ids are: three names make three lookups.
		ASSERT_EQ(All.size(), Before + 3);
		for (size_t Index = Before; Index < All.size(); ++Index)
		{
			EXPECT_EQ(QueryValues(All[Index].Query, "displayName").size(), 1u) << All[Index].Query;
		}

		// A linked account of a provider the library does not know makes the whole answer unreadable.
		FBackendEmulatorState State;
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		// The answer has to be scripted before the query that will receive it. It names the right
		// account id, so the unknown provider is what makes it unreadable.
		ASSERT_TRUE(ScriptEmulatorAnswers(State, "GET", LookupPath,
			{"{\"status\": 200, \"json\": [{\"accountId\": \"" + Solo + "\", \"linkedAccounts\": [{\"identityProviderId\": \"epic\"}]}]}"}, Error))
			<< Error;
		FOutcome Unreadable;
		Query(Running, A, IdOf(Solo), Unreadable);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Unreadable.Calls > 0; }));
		EXPECT_EQ(Unreadable.Result, QNV_UnrecognizedResponse);

		FOutcome Empty;
		const QNV_UserInfo_QueryUserInfoByDisplayNameOptions Options{1, A, ""};
		QNV_UserInfo_QueryUserInfoByDisplayName(UserInfoOf(Running), &Options, &Empty, &RecordByName);
		EXPECT_EQ(Empty.Calls, 1) << "refused inside the call";
		EXPECT_EQ(Empty.Result, QNV_InvalidParameters);
		StopPlatform(Running);
	});
}

// The sanitizer gets the record's own name, then each linked account's that is set, in order, and
// its answers go back in that order; a short answer leaves the rest unset. At the most verbose level
// no display name reaches a log line.
TEST(UserInfoEmulator, SanitizedNamesAreAppliedInOrderAndNeverLogged)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform();
		FLoginRecorder Recorder;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, Recorder, "sanitized"));
		const QNV_ZelkAccountId L = IdOf(AddAccount(Running, "Linda " + RunId(), LindaLinked));
		// The old level is kept so it can be put back once both queries are answered.
		const uint8 Saved = LogQNVUserInfo.GetVerbosity();
		LogQNVUserInfo.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FCapturedLogLines Captured;

		FOutcome Full;
		Query(Running, A, L, Full);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Full.Calls > 0; }));
		ASSERT_EQ(Full.Result, QNV_Success);
		// Stops the scenario if nothing was asked, since back() on an empty list is undefined.
		ASSERT_FALSE(Sanitizer(Running).Asks.empty());
		// Three names go out for a record with three linked accounts: its own and two of theirs,
		// as the second steam account has no name.
		EXPECT_EQ(Sanitizer(Running).Asks.back(), (std::vector<std::string>{"Linda " + RunId(), "Steam Name", "Psn Name"}));
		EXPECT_EQ(Copy(Running, A, L).DisplayNameSanitized, "clean:Linda " + RunId());
		EXPECT_EQ(CopyByIndex(Running, A, L, 0).DisplayNameSanitized, "clean:Steam Name");
		// The third answer belongs to the account at index 2, because index 1 was skipped. Answer
		// positions and account indexes therefore differ.
		EXPECT_EQ(CopyByIndex(Running, A, L, 2).DisplayNameSanitized, "clean:Psn Name");

		// Two answers cover the record's own name and "Steam Name"; the psn name gets none.
		Sanitizer(Running).AnswerLimit = 2;
		FOutcome Short;
		Query(Running, A, L, Short);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Short.Calls > 0; }));
		EXPECT_EQ(CopyByIndex(Running, A, L, 0).DisplayNameSanitized, "clean:Steam Name");
		// The first query had set this name, so a null here shows that the new answer replaced the
		// stored record instead of being merged into it.
		EXPECT_EQ(CopyByIndex(Running, A, L, 2).DisplayNameSanitized, "(null)");

		LogQNVUserInfo.SetVerbosity(Saved);
		// These two matches prove that the lines were captured, without which the absence checks
		// below would pass on an empty log.
		EXPECT_TRUE(Captured.HasLineContaining("Sanitizing 3 User Display Names")) << Captured.Text();
		EXPECT_TRUE(Captured.HasLineContaining("Original Linked Account Display Name: <Redacted>, Sanitized to <Redacted>"));
		// The fake's answers contain the original name after "clean:", so searching for the
		// originals covers the sanitized names too.
		for (const char* Name : {"Linda", "Steam Name", "Psn Name"})
		{
			EXPECT_FALSE(Captured.HasLineContaining(Name)) << Name;
		}
		StopPlatform(Running);
	});
}

// A sanitizer's will-retry keeps every caller waiting for its final answer; an answer that arrives
// after the local account logged out answers the caller and stores nothing.
TEST(UserInfoEmulator, ANotFinalSanitizerAnswerWaitsAndALateAnswerAfterLogoutStoresNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform();
		FLoginRecorder Recorder;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, Recorder, "late"));
		const QNV_ZelkAccountId L = IdOf(AddAccount(Running, "Late " + RunId()));
		FFakeSanitizer& Held = Sanitizer(Running);
		Held.bHold = true;

		std::vector<FOutcome> Waiting(2);
		Query(Running, A, L, Waiting[0]);
		Query(Running, A, L, Waiting[1]);
		// Two queries for one target lead to a single question to the sanitizer.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Held.Asks.size() == 1; }));
		Held.AnswerHeld(QNV_OperationWillRetry, false);
		TickTimes(Running, 20);
		EXPECT_EQ(Waiting[0].Calls + Waiting[1].Calls, 0);
		Held.AnswerHeld(QNV_Success, true);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AllAnswered(Waiting); }));
		EXPECT_EQ(Waiting[0].Result, QNV_Success);
		EXPECT_EQ(Waiting[1].Result, QNV_Success);

		FOutcome Late;
		Query(Running, A, L, Late);
		// The record is already stored, yet a new query asks the sanitizer again: queries are not
		// answered from the stored copy.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Held.Asks.size() == 2; }));
		// The logout has to come while the answer is still held, or the record would be stored
		// before it.
		ASSERT_TRUE(Logout(Running, Recorder, A));
		Held.AnswerHeld(QNV_Success, true);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Late.Calls > 0; }));
		EXPECT_EQ(Late.Result, QNV_Success);
		// The caller was told of success, but the late answer did not bring back the record that
		// logout removed.
		EXPECT_EQ(Copy(Running, A, L).Result, QNV_NotFound);
		EXPECT_EQ(Copy(Running, A, A).Result, QNV_NotFound);
		StopPlatform(Running);
	});
}
// A per-request limit below 2 in the settings file sends one external id per lookup.
TEST(UserInfoEmulator, AnExternalLimitBelowTwoSendsOneIdPerLookup)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartUserInfoPlatform("[UserInfoClient]\nMaxQueryExternalAccountIds=0\n");
		FLoginRecorder Recorder;
		const QNV_ZelkAccountId A = IdOf(LogInAccount(Running, Recorder, "one-by-one"));
		// The 0 from the settings is raised to 1, so each lookup still carries an id.
		EXPECT_EQ(FUserInfoClient::GetMaxQueryExternalAccountIds(), 1);
		const size_t Before = Lookups(Running).size();
		std::vector<FOutcome> Outcomes(2);
		QueryExternal(Running, A, "xb-1", 3, Outcomes[0]);
		QueryExternal(Running, A, "xb-2", 3, Outcomes[1]);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AllAnswered(Outcomes); }));
		const std::vector<FLoggedRequest> All = Lookups(Running);
		// Both ids have the same type and were asked in the same tick, so it is the limit that
		// keeps them apart.
		ASSERT_EQ(All.size(), Before + 2);
		for (size_t Index = Before; Index < All.size(); ++Index)
		{
			EXPECT_EQ(QueryValues(All[Index].Query, "externalAccountId").size(), 1u);
			EXPECT_EQ(QueryValues(All[Index].Query, "identityProviderId"), std::vector<std::string>{"xbl"});
		}
		StopPlatform(Running);
	});
}
} // namespace
