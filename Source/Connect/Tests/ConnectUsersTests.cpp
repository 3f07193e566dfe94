// The product users on the component: their tokens counted down by the ticks (the expiry notice,
// then 2 to 0, the record kept), the application status holding the timers, the login order, a
// second login replacing a record, the invalid-token logout, and the order in which a new login is
// told (components, subscribers, then the login's callback).
#include "ConnectTestSupport.h"

#include "CapturedLogLines.h"
#include "Misc/CalendarTime.h"

#include <string>
#include <vector>

using namespace ConnectTest;

namespace
{
// What the application's callbacks and the component's hook heard, in order.
struct FHeard
{
	// The tests compare this whole list, so both the text and the order count. Its owner goes to
	// the callbacks as a raw ClientData pointer, which is why each test declares its FHeard before
	// the platform: locals are destroyed in reverse order, so the list outlives the component that
	// may still write to it.
	std::vector<std::string> Events;
};

void QNV_CALL OnExpiration(const QNV_Connect_AuthExpirationCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->Events.push_back("expiring " + Utf8Of(ProductUserIdToString(Info->LocalUserId)));
}

void QNV_CALL OnStatus(const QNV_Connect_LoginStatusChangedCallbackInfo* Info)
{
	// Statuses are written as their numbers: in these tests 2 is logged in and 0 is not, so "0->2"
	// is a login and "2->0" an end.
	static_cast<FHeard*>(Info->ClientData)
		->Events.push_back("status " + Utf8Of(ProductUserIdToString(Info->LocalUserId)) + " " + std::to_string(Info->PreviousStatus) + "->"
			+ std::to_string(Info->CurrentStatus));
}

void QNV_CALL RecordLogin(const QNV_Connect_LoginCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)
		->Events.push_back("login " + std::to_string(Info->ResultCode) + " " + Utf8Of(ProductUserIdToString(Info->LocalUserId)));
}

// An id of 0 means nothing was subscribed. ASSERT_NE returns only from this helper, so after a
// failure here the calling test still runs on.
void Subscribe(const FConnectPlatform& P, FHeard& Heard)
{
	const QNV_Connect_AddNotifyAuthExpirationOptions Expiry{QNV_CONNECT_ADDNOTIFYAUTHEXPIRATION_API_LATEST};
	ASSERT_NE(QNV_Connect_AddNotifyAuthExpiration(P.Handle(), &Expiry, &Heard, OnExpiration), 0u);
	const QNV_Connect_AddNotifyLoginStatusChangedOptions Status{QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
	ASSERT_NE(QNV_Connect_AddNotifyLoginStatusChanged(P.Handle(), &Status, &Heard, OnStatus), 0u);
}

// Starts a login through the C interface (its grant waits in the test component).
void Login(const FConnectPlatform& P, FHeard& Heard, const char* Token)
{
	// Each call adds one entry to the component's LoginGrants, and AnswerLogin picks its login by
	// that position: the first Login of a test is answered as 0, the next as 1, whatever the token
	// text.
	QNV_Connect_Credentials Credentials{QNV_CONNECT_CREDENTIALS_API_LATEST, Token, QNV_ECT_OpenIdAccessToken};
	const QNV_Connect_LoginOptions Options{1, &Credentials, nullptr};
	QNV_Connect_Login(P.Handle(), &Options, &Heard, RecordLogin);
}

TEST(ConnectUsers, ATokenIsNoticedBelowAMinuteAndEndsAtZeroWhileTheUserStaysCounted)
{
	FHeard Heard;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Subscribe(P, Heard);
	Login(P, Heard, "t1");
	Connect.AnswerLogin(0, u"pu-short", 90);
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"pu-short"));
	// Drops the "0->2" status that AnswerLogin raised directly. The login's own callback is still
	// queued, and since this test never calls RunPosted before its checks, no "login" line shows
	// up in them.
	Heard.Events.clear();

	// The component is ticked directly, so the seconds are exact: 90 - 29 leaves 61, still above
	// the one-minute mark.
	Connect.Tick(29.0f);
	EXPECT_TRUE(Heard.Events.empty()) << "61 seconds left";
	// 61 - 2 leaves 59, the first value under a minute.
	Connect.Tick(2.0f);
	EXPECT_EQ(Heard.Events, std::vector<std::string>{"expiring pu-short"});
	// 59 - 58 leaves 1 second: still logged in, and the expiry notice is not repeated.
	Connect.Tick(58.0f);
	EXPECT_EQ(Heard.Events.size(), 1u) << "one notice per login";
	EXPECT_EQ(QNV_Connect_GetLoginStatus(P.Handle(), User), QNV_LS_LoggedIn);
	// 1 - 1.5 falls below zero, which ends the login but keeps the record. That is why the count
	// below stays 1 and validation answers QNV_InvalidAuth rather than QNV_InvalidUser.
	Connect.Tick(1.5f);
	EXPECT_EQ(Heard.Events, (std::vector<std::string>{"expiring pu-short", "status pu-short 2->0"}));
	EXPECT_EQ(QNV_Connect_GetLoginStatus(P.Handle(), User), QNV_LS_NotLoggedIn);
	EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(P.Handle()), 1);
	EXPECT_EQ(ValidateLoggedInProductUser(TStrongPtr<IPlatformInterface>(P.Platform), User), QNV_InvalidAuth);
	Connect.Tick(100.0f);
	EXPECT_EQ(Heard.Events.size(), 2u) << "later ticks skip the record";

	// A token whose first tick takes it below zero: both notices in that tick, expiry first.
	Login(P, Heard, "t2");
	// Index 1, because "t2" is the second grant of this test. The ended pu-short record is still
	// held during the tick below and must add no events of its own.
	Connect.AnswerLogin(1, u"pu-gone", 5);
	Heard.Events.clear();
	Connect.Tick(10.0f);
	EXPECT_EQ(Heard.Events, (std::vector<std::string>{"expiring pu-gone", "status pu-gone 2->0"}));
}

TEST(ConnectUsers, InTheBackgroundTheTimersStandAndTheReturnAdvancesThemByTheTimeAway)
{
	FHeard Heard;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Subscribe(P, Heard);
	Login(P, Heard, "t1");
	Connect.AnswerLogin(0, u"pu-away", 150);
	Heard.Events.clear();

	ASSERT_EQ(P.Platform->SetApplicationStatus(QNV_AS_BackgroundSuspended), QNV_Success);
	// Far more than the 150 seconds the token has, so a timer still running would raise both
	// notices here.
	Connect.Tick(500.0f);
	EXPECT_TRUE(Heard.Events.empty());
	// The platform reports the time since it was last in the foreground.
	P.Platform->SetLastForegroundTime(FCalendarTime::UtcNow().GetTicks() - 120 * FCalendarTime::TicksPerSecond);
	// The time away is taken off inside this call, with no Tick needed: 150 - 120 leaves about 30,
	// under a minute, so the expiry notice is raised at once.
	ASSERT_EQ(P.Platform->SetApplicationStatus(QNV_AS_Foreground), QNV_Success);
	EXPECT_EQ(Heard.Events, std::vector<std::string>{"expiring pu-away"}) << "about 30 seconds left after 120 away";
	// The time away comes from the real UTC clock, hence the tolerance of one second.
	EXPECT_NEAR(Connect.FindLoggedInUser(ProductUserIdFromString(FString(u"pu-away")))->SecondsRemaining, 30.0, 1.0);
}

TEST(ConnectUsers, IndexZeroStaysTheFirstUserAndARepeatedLoginReplacesTheRecordSilently)
{
	FHeard Heard;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Subscribe(P, Heard);
	// All three logins wait at once, and the third will be answered with the same product user as
	// the first.
	Login(P, Heard, "a");
	Login(P, Heard, "b");
	Login(P, Heard, "a-again");
	Connect.AnswerLogin(0, u"pu-first", 3600);
	Connect.AnswerLogin(1, u"pu-second", 3600);
	// Holding a strong pointer keeps the old record alive past the replacement, so the two can be
	// compared below.
	const TStrongPtr<FConnectUserAuthToken> Before = Connect.FindLoggedInUser(ProductUserIdFromString(FString(u"pu-first")));
	Connect.AnswerLogin(2, u"pu-first", 1800);
	P.RunPosted();
	// Statuses come first because they are raised inside AnswerLogin, while the callbacks wait for
	// RunPosted. The third login has a callback but no status line, as pu-first was already logged
	// in.
	EXPECT_EQ(Heard.Events, (std::vector<std::string>{"status pu-first 0->2", "status pu-second 0->2", "login 0 pu-first",
								"login 0 pu-second", "login 0 pu-first"}));
	EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(P.Handle()), 2);
	EXPECT_EQ(Utf8Of(ProductUserIdToString(QNV_Connect_GetLoggedInUserByIndex(P.Handle(), 0))), "pu-first");
	EXPECT_EQ(Utf8Of(ProductUserIdToString(QNV_Connect_GetLoggedInUserByIndex(P.Handle(), 1))), "pu-second");
	EXPECT_EQ(QNV_Connect_GetLoggedInUserByIndex(P.Handle(), 2), nullptr);
	EXPECT_EQ(QNV_Connect_GetLoggedInUserByIndex(P.Handle(), -1), nullptr);
	const TStrongPtr<FConnectUserAuthToken> After = Connect.FindLoggedInUser(ProductUserIdFromString(FString(u"pu-first")));
	EXPECT_NE(Before.Get(), After.Get());
	EXPECT_DOUBLE_EQ(After->SecondsRemaining, 1800.0);
	EXPECT_DOUBLE_EQ(Before->SecondsRemaining, 3600.0) << "a holder of the old record keeps it as it was";
}

// Only QNV_Auth_InvalidToken of a product-user request logs the user out; the user leaves the
// order, so index 0 moves on, and the notice comes even after the token had run out.
TEST(ConnectUsers, AnInvalidTokenFailureLogsTheUserOutAndOtherFailuresChangeNothing)
{
	FHeard Heard;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	Subscribe(P, Heard);
	Login(P, Heard, "a");
	Login(P, Heard, "b");
	Connect.AnswerLogin(0, u"pu-one", 30);
	Connect.AnswerLogin(1, u"pu-two", 3600);
	const QNV_ProductUserId One = ProductUserIdFromString(FString(u"pu-one"));
	// 30 - 40 puts pu-one below zero, while pu-two still has 3560 seconds.
	Connect.Tick(40.0f);
	P.RunPosted();
	Heard.Events.clear();

	// Two other failures for a user with a record, then the invalid-token result for a user who
	// never logged in.
	const struct
	{
		QNV_EResult Result;
		const char16_t* User;
	} Failures[] = {{QNV_ServiceFailure, u"pu-one"}, {QNV_InvalidAuth, u"pu-one"}, {QNV_Auth_InvalidToken, u"pu-stranger"}};
	for (const auto& Failure : Failures)
	{
		P.Platform->BroadcastProductUserResult(ProductUserIdFromString(FString(Failure.User)), Failure.Result);
	}
	P.RunPosted();
	EXPECT_TRUE(Heard.Events.empty());
	EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(P.Handle()), 2);

	P.Platform->BroadcastProductUserResult(One, QNV_Auth_InvalidToken);
	EXPECT_TRUE(Heard.Events.empty()) << "from the completion queue";
	P.RunPosted();
	// The tick above had already announced 2->0 for this user, so removing the record announces it
	// a second time, again with 2 as the previous status.
	EXPECT_EQ(Heard.Events, std::vector<std::string>{"status pu-one 2->0"});
	EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(P.Handle()), 1);
	EXPECT_FALSE(Connect.FindLoggedInUser(One));
	EXPECT_EQ(Utf8Of(ProductUserIdToString(QNV_Connect_GetLoggedInUserByIndex(P.Handle(), 0))), "pu-two");
	// With the record gone the answer is QNV_InvalidUser; a token that merely ran out gives
	// QNV_InvalidAuth.
	EXPECT_EQ(ValidateLoggedInProductUser(TStrongPtr<IPlatformInterface>(P.Platform), One), QNV_InvalidUser);
}

// The platform's listener, registered at its creation, tells every component first; the
// application's subscribers follow; the login's callback comes last, from the queue.
TEST(ConnectUsers, ANewLoginIsToldToComponentsThenSubscribersThenTheCallback)
{
	FHeard Heard;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	// The hook writes to the same list as the callbacks, which makes their relative order visible.
	Connect.HookLog = &Heard.Events;
	const QNV_Connect_AddNotifyLoginStatusChangedOptions Status{QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
	QNV_Connect_AddNotifyLoginStatusChanged(P.Handle(), &Status, &Heard, OnStatus);
	Login(P, Heard, "a");
	Connect.AnswerLogin(0, u"pu-order", 3600);
	EXPECT_EQ(Heard.Events, (std::vector<std::string>{"component pu-order 0->2", "status pu-order 0->2"})) << "inside the completion";
	P.RunPosted();
	EXPECT_EQ(Heard.Events, (std::vector<std::string>{"component pu-order 0->2", "status pu-order 0->2", "login 0 pu-order"}));
	Connect.HookLog = nullptr;

	// A wrong options version subscribes nothing.
	FCapturedLogLines Log;
	const QNV_Connect_AddNotifyLoginStatusChangedOptions Wrong{2};
	EXPECT_EQ(QNV_Connect_AddNotifyLoginStatusChanged(P.Handle(), &Wrong, &Heard, OnStatus), 0u);
	EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: Incompatible QNV_Connect_AddNotifyLoginStatusChanged version specified (2), expected range (1 to 1)"))
		<< Log.Text();
	// Only the rejected call counts as invalid usage; the valid subscription earlier in this test
	// does not.
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_AddNotifyLoginStatusChanged", EApiUsageKind::InvalidUsage), 1u);
}

TEST(ConnectUsers, SettingsAreFlooredToTheirLeast)
{
	{
		// Each value is below its floor of 1: 0, 0.2 and 0.5 all come out as 1. The inner scope
		// destroys this platform and its config before the one with defaults is built.
		FConnectPlatform P(u"[ConnectClient]\nMaxProductUserIdMappingsQueryUserIds=0\nMinProductUserIdMappingsUpdateTimeInSeconds=0.2\n"
						   u"RefreshTokenThreshold=0.5\n");
		const FConnectSettings& Settings = P.Connect().GetSettings();
		EXPECT_EQ(Settings.MaxProductUserIdMappingsQueryUserIds, 1);
		EXPECT_FLOAT_EQ(Settings.MinProductUserIdMappingsUpdateTimeInSeconds, 1.0f);
		EXPECT_DOUBLE_EQ(Settings.RefreshTokenThreshold, 1.0);
	}
	FConnectPlatform Defaults;
	EXPECT_EQ(Defaults.Connect().GetSettings().MaxProductUserIdMappingsQueryUserIds, 128);
	EXPECT_DOUBLE_EQ(Defaults.Connect().GetSettings().RefreshTokenThreshold, 90.0);
}
} // namespace
