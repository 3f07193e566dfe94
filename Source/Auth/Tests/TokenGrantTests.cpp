// The token grant's readings of outside text: a refused grant's body that continues a login, a
// grant answer turned into a tracked record, and its lifetimes measured against the "Date" text.
#include "CapturedLogLines.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "TestBytes.h"
#include "TestText.h"
#include "TokenGrantRequestTasks.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// One refused grant: the error code and body that come in, and which alternative of the result
// must come out.
struct FErrorAnswerCase
{
	const char* Name;
	QNV_EResult Code;
	std::string Body;
	// 2 not linked, 1 corrective action, -1 the code 12.
	int Alternative;
	// For a corrective action, nullptr means the result must carry no token; rows with -1 do not
	// read it.
	const char* Token;
};

TEST(TokenGrant, RefusedGrantBodiesThatContinueALogin)
{
	// A login that is not linked continues only with a string continuation inside a JSON object. A
	// corrective action needs its continuationUrl, while the continuation may be absent or null;
	// one of another type, such as [], spoils the whole answer. Key case does not matter, as
	// "CONTINUATION" shows.
	const FErrorAnswerCase Cases[] = {
		{"not linked", QNV_Auth_ExternalAuthNotLinked, R"({"errorCode":"x","continuation":"c-1"})", 2, "c-1"},
		{"not linked, empty body", QNV_Auth_ExternalAuthNotLinked, "", -1, nullptr},
		{"not linked, continuation a number", QNV_Auth_ExternalAuthNotLinked, R"({"continuation":5})", -1, nullptr},
		{"not linked, root an array", QNV_Auth_ExternalAuthNotLinked, R"(["continuation"])", -1, nullptr},
		{"corrective, no continuation", QNV_Auth_CorrectiveActionRequired, R"({"continuationUrl":"https://x.invalid/a"})", 1, nullptr},
		{"corrective, null continuation", QNV_Auth_CorrectiveActionRequired, R"({"continuationUrl":"u","continuation":null})", 1, nullptr},
		{"corrective, with continuation", QNV_Auth_CorrectiveActionRequired, R"({"continuationUrl":"u","CONTINUATION":"t-2"})", 1, "t-2"},
		{"corrective, continuation not a string", QNV_Auth_CorrectiveActionRequired, R"({"continuationUrl":"u","continuation":[]})", -1,
			nullptr},
		{"corrective, no address", QNV_Auth_CorrectiveActionRequired, R"({"continuation":"t"})", -1, nullptr},
		{"corrective, not JSON", QNV_Auth_CorrectiveActionRequired, "<html>", -1, nullptr},
	};
	for (const FErrorAnswerCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Created anew for each row, so a warning logged by an earlier row cannot satisfy this
		// one's check.
		FCapturedLogLines Log;
		const FTokenGrantResult Result = ReadTokenGrantErrorAnswer(Case.Code, BytesOf(Case.Body));
		if (Case.Alternative < 0)
		{
			// The result holds either a value (0) or an error code (1); the pointer is checked
			// before it is read.
			ASSERT_NE(Result.GetIf<1>(), nullptr);
			EXPECT_EQ(*Result.GetIf<1>(), QNV_UnrecognizedResponse);
			EXPECT_TRUE(Log.HasLineContaining("Error will be reported as QNV_UnrecognizedResponse")) << Log.Text();
			continue;
		}
		ASSERT_NE(Result.GetIf<0>(), nullptr);
		const FTokenGrantValue& Value = *Result.GetIf<0>();
		// Without this check, an unexpected alternative would skip both blocks below and the row
		// would pass untested.
		ASSERT_EQ(Value.ActiveIndex(), Case.Alternative);
		if (const FExternalAuthNotLinked* NotLinked = Value.GetIf<2>())
		{
			EXPECT_EQ(Utf8Of(NotLinked->ContinuationToken), Case.Token);
		}
		if (const FCorrectiveActionRequired* Corrective = Value.GetIf<1>())
		{
			EXPECT_EQ(Corrective->ContinuationToken.HasValue(), Case.Token != nullptr);
			if (Case.Token)
			{
				EXPECT_EQ(Utf8Of(Corrective->ContinuationToken.Get()), Case.Token);
			}
		}
	}
}

// An answer without scope, refresh lifetimes or merged accounts; each test adds the ones it needs
// to its own copy.
OAuth::Schema::FOAuthTokenFields Answer()
{
	OAuth::Schema::FOAuthTokenFields Fields;
	Fields.AccessToken = FString(u"access");
	Fields.TokenType = FString(u"bearer");
	Fields.ExpiresIn = 3600;
	// Independent of ExpiresIn: building the record uses the 3600 seconds, and only the rebasing
	// on a date turns to this moment.
	Fields.ExpiresAt = FCalendarTime(2026, 12, 13, 12, 0, 0).GetTicks();
	Fields.AccountId = FString(u"0123456789abcdef0123456789abcdef");
	Fields.ClientId = FString(u"client");
	return Fields;
}

TEST(TokenGrant, RecordFromAnAnswer)
{
	OAuth::Schema::FOAuthTokenFields Fields = Answer();
	Fields.Scope = FString(u"basic_profile Presence openid");
	Fields.RefreshExpiresIn = 28800;
	TArray<FString> Merged;
	Merged.Add(FString(u"fedcba9876543210fedcba9876543210"));
	Fields.MergedAccounts = Merged;
	const FTrackedUserAuth Record = BuildUserAuthFromTokenResponse(Fields);
	EXPECT_EQ(Record.State, EUserAuthState::NotStarted);
	EXPECT_DOUBLE_EQ(Record.AccessSecondsLeft, 3600.0);
	EXPECT_DOUBLE_EQ(Record.RefreshSecondsLeft, 28800.0);
	// Three names are listed but only two bits are set (4 + 1), so a scope can be kept without a
	// flag of its own.
	EXPECT_EQ(Record.ScopeFlags, 5);
	EXPECT_EQ(Record.Scopes.Num(), 3);
	// No "selected_account_id": the empty id, under which the ID token is cached. (The ids' texts
	// are checked through the C interface, where the id registry lives.)
	EXPECT_EQ(Record.SelectedAccountId, GetEmptyZelkAccountId());
	ASSERT_EQ(Record.MergedAccountIds.Num(), 1);
	EXPECT_TRUE(Record.IdToken.IsEmpty());

	// The optional fields left out become zero or empty, not an error.
	const FTrackedUserAuth Bare = BuildUserAuthFromTokenResponse(Answer());
	EXPECT_DOUBLE_EQ(Bare.RefreshSecondsLeft, 0.0);
	EXPECT_EQ(Bare.ScopeFlags, 0);
	EXPECT_TRUE(Bare.Scopes.IsEmpty());
}

TEST(TokenGrant, LifetimesAgainstTheBackendsDate)
{
	OAuth::Schema::FOAuthTokenFields Fields = Answer();
	// One hour after the access token's expiry at 12:00:00, so the two lifetimes can be told
	// apart.
	Fields.RefreshExpiresAt = FCalendarTime(2026, 12, 13, 13, 0, 0).GetTicks();
	FTrackedUserAuth Record = BuildUserAuthFromTokenResponse(Fields);
	FCapturedLogLines Log;
	// The date is 10 seconds before 12:00:00, giving 10 for access in place of the 3600 set at
	// building, and 3600 + 10 = 3610 for refresh.
	RebaseExpiryOnServerDate(Record, FString(u"Sun, 13 Dec 2026 11:59:50 GMT"));
	EXPECT_DOUBLE_EQ(Record.AccessSecondsLeft, 10.0) << "whatever expires_in says";
	EXPECT_DOUBLE_EQ(Record.RefreshSecondsLeft, 3610.0);
	EXPECT_FALSE(Log.HasLineContaining("Failed to parse"));

	// Unreadable: the device's clock, with one Warning per answer.
	RebaseExpiryOnServerDate(Record, FString(u"not a date"));
	EXPECT_TRUE(Log.Contains("LogQNVAuth: Warning: Failed to parse response UTC time, using local calculation")) << Log.Text();
	// Ticks are ten million to the second, hence the division.
	const double Expected = static_cast<double>(Fields.ExpiresAt - FCalendarTime::UtcNow().GetTicks()) / 1e7;
	// The clock is read once by the code under test and again for Expected, so the two values can
	// differ slightly.
	EXPECT_NEAR(Record.AccessSecondsLeft, Expected, 5.0);
}
} // namespace
