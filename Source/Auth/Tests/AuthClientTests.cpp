// The Auth component through its C functions on a platform: the answers with no account logged in,
// the refusals and their lines, logout and the login-status notifications, the token copy, the
// platform's hooks (request failures, application status), the configuration and the retry
// settings of the developer login.
#include "AuthTestSupport.h"
#include "String/CharConversion.h"

#include "CapturedLogLines.h"
#include "Json/JsonVariant.h"
#include "SDKConfig/SDKConfigClient.h"
#include "TestBackendTask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace AuthTest;
using namespace Zelk::Farlink;

namespace
{
// Gathers the results of logout callbacks in the order they arrive. A test passes its address as
// the client data, so the size of the list tells whether a callback has run and how often.
struct FLogoutRecord
{
	std::vector<QNV_EResult> Results;
};

// The client data comes back as an untyped pointer, so the cast holds only when an FLogoutRecord
// was passed along with this function.
void QNV_CALL RecordLogout(const QNV_Auth_LogoutCallbackInfo* Info)
{
	static_cast<FLogoutRecord*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

struct FStatusRecord
{
	// One pair per notification, previous status first: a valid account that logs out gives {2,
	// 0}.
	std::vector<std::pair<int32, int32>> Changes;
	std::vector<std::string> Order;
	std::string Name;
};

// Must be registered with an FStatusRecord as client data, and that record has to live until the
// registration is removed.
void QNV_CALL RecordStatus(const QNV_Auth_LoginStatusChangedCallbackInfo* Info)
{
	FStatusRecord* Record = static_cast<FStatusRecord*>(Info->ClientData);
	Record->Changes.push_back({Info->PrevStatus, Info->CurrentStatus});
}

TEST(AuthClient, WithNoAccountEveryQueryAnswersEmpty)
{
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	const QNV_HAuth Auth = Platform.Handle();
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Auth), 0);
	// With an empty list 0 is already out of range, so the index just below, the first one and the
	// one after it must all answer null.
	for (const int32_t Index : {-1, 0, 1})
	{
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountByIndex(Auth, Index), nullptr) << Index;
	}
	const QNV_ZelkAccountId Unknown = AccountId(u"unknown-account");
	EXPECT_EQ(QNV_Auth_GetLoginStatus(Auth, Unknown), QNV_LS_NotLoggedIn);
	EXPECT_EQ(QNV_Auth_GetMergedAccountsCount(Auth, Unknown), 0u);
	EXPECT_EQ(QNV_Auth_GetMergedAccountByIndex(Auth, Unknown, 0), nullptr);

	// Starts as a real id, so the null found afterwards shows that a refused call clears the
	// output and does not leave the old value.
	QNV_ZelkAccountId Selected = Unknown;
	EXPECT_EQ(QNV_Auth_GetSelectedAccountId(Auth, Unknown, &Selected), QNV_InvalidUser);
	EXPECT_EQ(Selected, nullptr);
	EXPECT_EQ(QNV_Auth_GetSelectedAccountId(Auth, Unknown, nullptr), QNV_InvalidParameters);

	EXPECT_EQ(ValidateLoggedInZelkAccount(Platform.Platform, Unknown), QNV_InvalidUser);
	// The address of a local is used as a handle that no registry gave out. It must be refused
	// with the same result as a proper id that is not logged in.
	EXPECT_EQ(ValidateLoggedInZelkAccount(Platform.Platform, reinterpret_cast<QNV_ZelkAccountId>(&Selected)), QNV_InvalidUser);

	// A null handle answers each kind's fixed value.
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(nullptr), 0);
	EXPECT_EQ(QNV_Auth_GetLoginStatus(nullptr, Unknown), QNV_LS_NotLoggedIn);
}

TEST(AuthClient, CopyUserAuthTokenRefusals)
{
	FAuthPlatform Platform;
	const QNV_HAuth Auth = Platform.Handle();
	const QNV_ZelkAccountId Unknown = AccountId(u"no-token-account");
	QNV_Auth_CopyUserAuthTokenOptions Options{QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST};
	// A non-null start value, never dereferenced, which makes the null below proof that the failed
	// copy wrote to the output.
	QNV_Auth_Token* Token = reinterpret_cast<QNV_Auth_Token*>(&Options);
	EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Auth, &Options, Unknown, &Token), QNV_NotFound);
	EXPECT_EQ(Token, nullptr);
	EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Auth, &Options, Unknown, nullptr), QNV_InvalidParameters);

	FCapturedLogLines Captured;
	// One above the only accepted version. The same object is used again further down, so the
	// version has to be put back there.
	Options.ApiVersion = 2;
	EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Auth, &Options, Unknown, &Token), QNV_IncompatibleVersion);
	EXPECT_TRUE(Captured.Contains(
		"LogQNVAuth: Error: Incompatible QNV_Auth_CopyUserAuthToken version specified (2), expected range (1 to 1)"))
		<< Captured.Text();

	// A token that ran out is not copied, though the account stays logged in.
	const QNV_ZelkAccountId Expired = AccountId(u"expired-account");
	// Zero seconds are left on the access countdown while the state stays Valid, so only the
	// countdown can be the cause of the refusal.
	Platform.Auth().LogIn(MakeRecord(Expired, 0.0));
	// With version 2 still set, the call would be refused for its version and say nothing about
	// the expired token.
	Options.ApiVersion = 1;
	EXPECT_EQ(QNV_Auth_CopyUserAuthToken(Auth, &Options, Expired, &Token), QNV_NotFound);
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Auth), 1);
}

TEST(AuthClient, CopyUserAuthTokenFillsEveryField)
{
	FAuthPlatform Platform;
	const QNV_HAuth Auth = Platform.Handle();
	struct FCase
	{
		const char16_t* Account;
		double RefreshSeconds;
		bool bRefreshCopied;
	};
	// MakeRecord stores a refresh token only when the refresh seconds are above zero, so the
	// second case has neither its text nor its times.
	for (const FCase& Case : {FCase{u"with-refresh", 7200.0, true}, FCase{u"without-refresh", 0.0, false}})
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Account)));
		FTrackedUserAuth Record = MakeRecord(AccountId(Case.Account), 3600.0, Case.RefreshSeconds);
		// The end time is fixed by hand to make the expected text exact. It is independent of the
		// countdown, which stays at 3600 seconds, so the two fields need not agree.
		Record.Token.ExpiresAt = FCalendarTime(2030, 1, 2, 3, 4, 5, 678).GetTicks();
		if (Case.bRefreshCopied)
		{
			Record.Token.RefreshExpiresAt = FCalendarTime(2031, 6, 7, 8, 9, 10, 11).GetTicks();
		}
		Platform.Auth().LogIn(Record);
		const QNV_Auth_CopyUserAuthTokenOptions Options{QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST};
		QNV_Auth_Token* Token = nullptr;
		ASSERT_EQ(QNV_Auth_CopyUserAuthToken(Auth, &Options, Record.AccountId, &Token), QNV_Success);
		ASSERT_NE(Token, nullptr);
		// The token structure has a version of its own, apart from that of the options, which
		// accept only 1.
		EXPECT_EQ(Token->ApiVersion, 2);
		EXPECT_STREQ(Token->App, "");
		EXPECT_STREQ(Token->ClientId, "client-id-1234");
		EXPECT_EQ(Token->AccountId, Record.AccountId);
		EXPECT_STREQ(Token->AccessToken, "access-token-secret");
		// This is the record's remaining countdown. The life stated by the grant, which MakeRecord
		// sets to 7200 in the token, would show up here as a different number.
		EXPECT_EQ(Token->ExpiresIn, 3600.0);
		EXPECT_STREQ(Token->ExpiresAt, "2030-01-02T03:04:05.678Z");
		EXPECT_EQ(Token->AuthType, QNV_ATT_User);
		if (Case.bRefreshCopied)
		{
			EXPECT_STREQ(Token->RefreshToken, "refresh-token-secret");
			EXPECT_EQ(Token->RefreshExpiresIn, 7200.0);
			// The 11 milliseconds are padded to three digits, giving ".011".
			EXPECT_STREQ(Token->RefreshExpiresAt, "2031-06-07T08:09:10.011Z");
		}
		else
		{
			EXPECT_STREQ(Token->RefreshToken, "");
			EXPECT_EQ(Token->RefreshExpiresIn, 0.0);
			// Without a refresh token the texts are still valid strings: the token is empty and
			// the time is the start of the Unix epoch, not null.
			EXPECT_STREQ(Token->RefreshExpiresAt, "1970-01-01T00:00:00.000Z");
		}
		// Each successful copy belongs to the caller, who gives it back through this call once the
		// strings have been read.
		QNV_Auth_Token_Release(Token);
	}
	// Both release functions have to accept null; there is no result to check, so returning at all
	// is what passes.
	QNV_Auth_Token_Release(nullptr);
	QNV_Auth_IdToken_Release(nullptr);
}

TEST(AuthClient, LoginStatusFollowsTheRecordState)
{
	FAuthPlatform Platform;
	const QNV_ZelkAccountId Account = AccountId(u"status-account");
	// LogIn returns the stored record itself, so writing its state below changes what the
	// component sees without a new login.
	const TStrongPtr<FTrackedUserAuth> Record = Platform.Auth().LogIn(MakeRecord(Account, 3600.0));
	// An account counts as logged in while its token is valid, being verified or being refreshed.
	// A login that has not finished, or has failed, does not count.
	const struct
	{
		EUserAuthState State;
		QNV_ELoginStatus Status;
	} Cases[] = {
		{EUserAuthState::Valid, QNV_LS_LoggedIn},
		{EUserAuthState::Verify_InProgress, QNV_LS_LoggedIn},
		{EUserAuthState::Refresh_InProgress, QNV_LS_LoggedIn},
		{EUserAuthState::InProgress, QNV_LS_NotLoggedIn},
		{EUserAuthState::NotStarted, QNV_LS_NotLoggedIn},
		{EUserAuthState::Failed, QNV_LS_NotLoggedIn},
	};
	for (const auto& Case : Cases)
	{
		Record->State = Case.State;
		EXPECT_EQ(QNV_Auth_GetLoginStatus(Platform.Handle(), Account), Case.Status) << Utf8Of(FString(LexToString(Case.State)));
	}
	// Writing the state directly skips the tracker's failure path, so the account stays in the
	// list. That is why the answer is InvalidAuth here, and not the InvalidUser given for an
	// account with no login.
	Record->State = EUserAuthState::Failed;
	EXPECT_EQ(ValidateLoggedInZelkAccount(Platform.Platform, Account), QNV_InvalidAuth);
	Record->State = EUserAuthState::Valid;
	EXPECT_EQ(ValidateLoggedInZelkAccount(Platform.Platform, Account), QNV_Success);
}

// The platform is never ticked in this test, so each result has to be in the list as soon as its
// call returns.
TEST(AuthClient, LogoutOfAnUnknownAccountOrBadVersionAnswersInsideTheCall)
{
	FAuthPlatform Platform;
	FLogoutRecord Logout;
	FCapturedLogLines Captured;
	QNV_Auth_LogoutOptions Options{QNV_AUTH_LOGOUT_API_LATEST, AccountId(u"never-logged-in")};
	QNV_Auth_Logout(Platform.Handle(), &Options, &Logout, &RecordLogout);
	EXPECT_EQ(Logout.Results, std::vector<QNV_EResult>{QNV_InvalidUser});
	Options.ApiVersion = 2;
	QNV_Auth_Logout(Platform.Handle(), &Options, &Logout, &RecordLogout);
	EXPECT_EQ(Logout.Results, (std::vector<QNV_EResult>{QNV_InvalidUser, QNV_IncompatibleVersion}));
	EXPECT_TRUE(Captured.Contains("LogQNVAuth: Error: Incompatible QNV_Auth_Logout version specified (2), expected range (1 to 1)"));
	// The options still carry version 2, yet the result is InvalidParameters: the missing handle
	// is answered before the version is looked at.
	QNV_Auth_Logout(nullptr, &Options, &Logout, &RecordLogout);
	EXPECT_EQ(Logout.Results.back(), QNV_InvalidParameters);
	// Both refusals count as invalid usage (the null handle never reached the component).
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform.Platform->GetAnalytics().Get());
	ASSERT_NE(Analytics, nullptr);
	const FApiUsageMetric* Usage = FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Auth);
	ASSERT_NE(Usage, nullptr);
	// Three calls were made and two are counted: the unknown account and the wrong version.
	EXPECT_EQ(Usage->Count(FString(u"AuthClient"), FString(u"QNV_Auth_Logout"), EApiUsageKind::InvalidUsage), 2u);
}

TEST(AuthClient, LogoutCompletesOnALaterTickAfterTheNotification)
{
	FAuthPlatform Platform;
	const QNV_ZelkAccountId Account = AccountId(u"logout-account");
	Platform.Auth().LogIn(MakeRecord(Account, 3600.0));
	FStatusRecord Status;
	const QNV_Auth_AddNotifyLoginStatusChangedOptions NotifyOptions{QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
	const uint64_t Id = QNV_Auth_AddNotifyLoginStatusChanged(Platform.Handle(), &NotifyOptions, &Status, &RecordStatus);
	ASSERT_NE(Id, 0u);

	FLogoutRecord Logout;
	const QNV_Auth_LogoutOptions Options{QNV_AUTH_LOGOUT_API_LATEST, Account};
	QNV_Auth_Logout(Platform.Handle(), &Options, &Logout, &RecordLogout);
	// An accepted logout must not call back before it returns; the result arrives with the tick
	// below.
	EXPECT_TRUE(Logout.Results.empty());
	// The tokens are given up at once: the account is no longer logged in while the logout runs.
	EXPECT_EQ(QNV_Auth_GetLoginStatus(Platform.Handle(), Account), QNV_LS_NotLoggedIn);
	Platform.Tick();
	EXPECT_EQ(Logout.Results, std::vector<QNV_EResult>{QNV_Success});
	// Exactly one change is reported, from logged in (2) to not logged in (0), although the status
	// already read as logged out before the tick.
	EXPECT_EQ(Status.Changes, (std::vector<std::pair<int32, int32>>{{2, 0}}));
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Platform.Handle()), 0);

	// A logout of an account whose token already failed tells nobody.
	const QNV_ZelkAccountId Failed = AccountId(u"failed-logout-account");
	// The state is set after the login, so the account is in the list with a failed token when its
	// logout begins.
	Platform.Auth().LogIn(MakeRecord(Failed, 3600.0))->State = EUserAuthState::Failed;
	const QNV_Auth_LogoutOptions FailedOptions{QNV_AUTH_LOGOUT_API_LATEST, Failed};
	QNV_Auth_Logout(Platform.Handle(), &FailedOptions, &Logout, &RecordLogout);
	Platform.Tick();
	// The second logout still completes for its caller. Only the status notification is left out,
	// because the account already counted as not logged in.
	EXPECT_EQ(Logout.Results.size(), 2u);
	EXPECT_EQ(Status.Changes.size(), 1u);
	// Status is declared after Platform and so is destroyed first. Removing the registration here
	// keeps the platform's release from calling into a dead record.
	QNV_Auth_RemoveNotifyLoginStatusChanged(Platform.Handle(), Id);
}

TEST(AuthClient, AddNotifyRefusesAnotherVersion)
{
	FAuthPlatform Platform;
	FStatusRecord Status;
	FCapturedLogLines Captured;
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Options{2};
	// Zero is the id of a refused registration, so a caller can tell it from any real one.
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Platform.Handle(), &Options, &Status, &RecordStatus), 0u);
	EXPECT_TRUE(Captured.Contains(
		"LogQNVAuth: Error: Incompatible QNV_Auth_AddNotifyLoginStatusChanged version specified (2), expected range (1 to 1)"))
		<< Captured.Text();
	// With an accepted version the null callback is the only thing left to refuse, and it too
	// gives 0.
	const QNV_Auth_AddNotifyLoginStatusChangedOptions Good{1};
	EXPECT_EQ(QNV_Auth_AddNotifyLoginStatusChanged(Platform.Handle(), &Good, &Status, nullptr), 0u);
}

TEST(AuthClient, ANotificationThatRemovesItselfLeavesTheOthersOfTheChange)
{
	FAuthPlatform Platform;
	FTestAuthClient& Auth = Platform.Auth();
	std::vector<int> Heard;
	// Declared ahead of the listener, which captures it by reference. The listener runs only after
	// the assignment, so it removes itself by its real id.
	FNotificationId First = 0;
	First = Auth.AddLoginStatusChangedListener([&](QNV_ZelkAccountId, int32, int32) {
		Heard.push_back(1);
		Auth.RemoveNotifyLoginStatusChanged(First);
	});
	Auth.AddLoginStatusChangedListener([&](QNV_ZelkAccountId, int32, int32) { Heard.push_back(2); });
	Auth.NotifyLoginStatusChanged(nullptr, 0, 2);
	Auth.NotifyLoginStatusChanged(nullptr, 2, 0);
	// The first change reaches both listeners, 1 and then 2, even though the first removes itself
	// while the change is being delivered. The second change reaches only the remaining one, which
	// adds the last 2.
	EXPECT_EQ(Heard, (std::vector<int>{1, 2, 2}));
}

TEST(AuthClient, AnInvalidTokenFailureLogsTheAccountOut)
{
	FAuthPlatform Platform;
	const QNV_ZelkAccountId Account = AccountId(u"request-failed-account");
	Platform.Auth().LogIn(MakeRecord(Account, 3600.0));
	std::vector<std::pair<int32, int32>> Changes;
	Platform.Auth().AddLoginStatusChangedListener([&](QNV_ZelkAccountId, int32 Previous, int32 Current) {
		Changes.push_back({Previous, Current});
	});
	// A connection failure says nothing about the token, so the account has to remain logged in
	// after the tick.
	Platform.Platform->BroadcastAccountResult(Account, QNV_NoConnection);
	Platform.Tick();
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Platform.Handle()), 1);
	// Two requests refused on one tick: one logout is reported.
	Platform.Platform->BroadcastAccountResult(Account, QNV_Auth_InvalidToken);
	// Sent before any tick, so the account is still in the list when the second refusal arrives.
	// The single {2, 0} below shows that the two are merged.
	Platform.Platform->BroadcastAccountResult(Account, QNV_Auth_InvalidToken);
	Platform.Tick();
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Platform.Handle()), 0);
	EXPECT_EQ(Changes, (std::vector<std::pair<int32, int32>>{{2, 0}}));
	// An account this component never logged in is not reported at all.
	Platform.Platform->BroadcastAccountResult(AccountId(u"someone-else"), QNV_Auth_InvalidToken);
	Platform.Tick();
	EXPECT_EQ(Changes.size(), 1u);
}

TEST(AuthClient, TheTrackersFailureLogsTheAccountOut)
{
	FAuthPlatform Platform;
	const QNV_ZelkAccountId Account = AccountId(u"tracker-failed-account");
	const TStrongPtr<FTrackedUserAuth> Record = Platform.Auth().LogIn(MakeRecord(Account, 3600.0));
	Platform.Tracker().FailUserAuth(Record);
	// The count is read after a tick, so that work posted by the failure has run.
	Platform.Tick();
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(Platform.Handle()), 0);
}

TEST(AuthClient, TheKeyCacheClockStandsStillWhileSuspended)
{
	FAuthPlatform Platform;
	FTestAuthClient& Auth = Platform.Auth();
	const int64 Start = Auth.GetJsonWebKeys().ServerTime;
	// The component is ticked directly, which makes the elapsed time exactly what is passed.
	// Server time counts units of 100 nanoseconds: 1.5 seconds add 15,000,000.
	Auth.Tick(1.5f);
	EXPECT_EQ(Auth.GetJsonWebKeys().ServerTime, Start + 15000000);
	ASSERT_EQ(Platform.Platform->SetApplicationStatus(QNV_AS_BackgroundSuspended), QNV_Success);
	Auth.Tick(2.0f);
	// The 2 seconds ticked during suspension add nothing, so the value is the same as before.
	EXPECT_EQ(Auth.GetJsonWebKeys().ServerTime, Start + 15000000);
	// The return to the foreground counts the time away (the platform measures it).
	ASSERT_EQ(Platform.Platform->SetApplicationStatus(QNV_AS_Foreground), QNV_Success);
	// Only a lower bound is checked, since the time away is added by the platform and is not fixed
	// by this test.
	EXPECT_GE(Auth.GetJsonWebKeys().ServerTime, Start + 15000000);
	Auth.Tick(1.0f);
	// One more second adds 10,000,000 to the earlier 15,000,000, on top of whatever the time away
	// added.
	EXPECT_GE(Auth.GetJsonWebKeys().ServerTime, Start + 25000000);
}

TEST(AuthClient, TheDeveloperLoginIsNeverRetried)
{
	FAuthPlatform Platform;
	const FAuthClient& Auth = Platform.Auth();
	// The same name in two spellings, since the lookup of retry settings must not depend on case.
	for (const char16_t* Name : {u"Internal:GenerateUserAuthByDeveloperFlow", u"internal:generateuserauthbydeveloperflow"})
	{
		const FHttpRequestRetrySettings& Settings = Auth.GetHttpRetrySettings(FString(Name));
		// The limit has to be present and zero. An unset limit is a different state and would not
		// state that retries are off.
		ASSERT_TRUE(Settings.RetryLimit.HasValue());
		EXPECT_EQ(Settings.RetryLimit.Get(), 0u);
		EXPECT_FALSE(Settings.RetryTimeout.HasValue());
	}
	// Addresses are compared, not contents: a service without settings of its own gets the very
	// same default object.
	EXPECT_EQ(&Auth.GetHttpRetrySettings(FString(u"OAuth")), &Auth.GetHttpRetrySettings());
	// The component's own services, on one configuration.
	EXPECT_EQ(Utf8Of(Auth.GetServiceConfigName(FString(u"OAuth"))), "AccountsZelkId");
	EXPECT_EQ(Utf8Of(Auth.GetServiceConfigName(FString(u"Internal:AuthTracker"))), "AccountsZelkId");
}

TEST(AuthClient, LoadConfigReadsTheAuthClientSection)
{
	// The threshold is static and shared by all trackers, so the guard restores it for later
	// tests. Its 100 differs from the configured 5, which shows that the value read below came
	// from the configuration.
	FScopedRefreshThreshold Restore(100.0f);
	const float SavedInterval = FAuthenticationTracker::GetVerifyTokenInterval();
	// Has to exist before the platform, which reads these values while it is being created.
	PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
										   u"[AuthClient]\nRefreshTokenThreshold=5\nAccountPortalURLLocaleSuffix=\"lang={locale}\"\n"
										   u"AccountPortalScheme=\"qnv.app://auth\"\n");
	ASSERT_TRUE(Config.IsOwned());
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	EXPECT_EQ(FAuthenticationTracker::GetRefreshTokenThreshold(), 5.0f);
	// A key the section lacks keeps its value.
	EXPECT_EQ(FAuthenticationTracker::GetVerifyTokenInterval(), SavedInterval);
	// The placeholder is kept as written; loading the setting does not fill in a locale.
	EXPECT_EQ(Utf8Of(Platform.Auth().GetAccountPortalURLLocaleSuffix()), "lang={locale}");
	EXPECT_EQ(Utf8Of(Platform.Tracker().GetAccountPortalScheme()), "qnv.app://auth");
	// The prefix is the part of the scheme in front of "://".
	EXPECT_EQ(Utf8Of(Platform.Tracker().GetAccountPortalSchemePrefix()), "qnv.app");
	EXPECT_TRUE(Platform.Tracker().GetWebAuthSession());
	EXPECT_EQ(Utf8Of(Platform.Auth().GetPersistentAuthStore().Account), "product-1");
}

TEST(AuthClient, AnAppliedDocumentReachesTheTrackerAndTheOAuthAddress)
{
	FScopedRefreshThreshold Restore(100.0f);
	PlatformTest::FScopedTestConfig Config(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
										   u"[AccountsZelkId]\nBaseUrl=\"https://accounts.invalid\"\n");
	ASSERT_TRUE(Config.IsOwned());
	FAuthPlatform Platform;
	FSDKConfigClient* SdkConfig = dynamic_cast<FSDKConfigClient*>(Platform.Platform->GetSDKConfig().Get());
	ASSERT_NE(SdkConfig, nullptr);
	// The document repeats settings under its own layout: "client" holds the component's section,
	// and "services" holds a base address that replaces the one from the local configuration.
	const char* const Text = R"({"client": {"AuthClient": {"RefreshTokenThreshold": 5}},
		"services": {"AccountsZelkIdService": {"BaseUrl": "https://accounts.emulated"}}, "watermark": 1})";
	FJsonVariant Root;
	SDKConfig::Schema::FSDKConfigData Document;
	ASSERT_TRUE(ParseJsonUtf8(Text, static_cast<int32>(std::strlen(Text)), Root) && SDKConfig::Schema::FromJson(Root, Document));
	// No document is fetched in this test, so the state is set by hand before the parsed one is
	// applied.
	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::PlatformApplied);
	SdkConfig->ApplySDKConfigData(Document);
	EXPECT_EQ(FAuthenticationTracker::GetRefreshTokenThreshold(), 5.0f);
	EXPECT_EQ(Utf8Of(Platform.Platform->GetBaseURL(u"OAuth", u"TokenGrantv2")), "https://accounts.emulated");

	// The tick now refreshes only below 5 seconds.
	Platform.Auth().LogIn(MakeRecord(AccountId(u"threshold-5"), 6.0));
	// 6.0 seconds less 0.5 leaves 5.5, still above the threshold of 5. With the guard's 100 in
	// force, 5.5 would already be below it.
	Platform.Tracker().TickUserTokens(0.5f);
	EXPECT_TRUE(Platform.Tracker().Calls.empty());
	// Another second leaves 4.5, below 5, so one refresh is asked for. The verification countdown
	// starts at 60 seconds and plays no part.
	Platform.Tracker().TickUserTokens(1.0f);
	EXPECT_EQ(Platform.Tracker().CallNames(), std::vector<std::string>{"Refresh:threshold-5"});
}

TEST(AuthClient, TheTaskManagerStartsHoldsOrEndsAnAccountsTasksByItsRecord)
{
	// Starts means the task was processed. Waits means it was neither processed nor canceled.
	// Ended means it was canceled without being processed.
	enum class EOutcome
	{
		Starts,
		Waits,
		Ended,
	};
	struct FCase
	{
		const char16_t* Account;
		// Left empty when no account is to be logged in at all, which differs from a record in a
		// failed state.
		TMaybe<EUserAuthState> State;
		double AccessSeconds;
		EOutcome Outcome;
		bool bRefreshAsked;
	};
	const FCase Cases[] = {
		{u"task-valid", EUserAuthState::Valid, 3600.0, EOutcome::Starts, false},
		{u"task-verifying", EUserAuthState::Verify_InProgress, 3600.0, EOutcome::Starts, false},
		{u"task-refreshing", EUserAuthState::Refresh_InProgress, 3600.0, EOutcome::Waits, false},
		{u"task-in-progress", EUserAuthState::InProgress, 3600.0, EOutcome::Waits, false},
		{u"task-failed", EUserAuthState::Failed, 3600.0, EOutcome::Ended, false},
		{u"task-no-record", TMaybe<EUserAuthState>(), 0.0, EOutcome::Ended, false},
		// A token that ran out is refreshed first; the recording tracker leaves it Valid.
		{u"task-expired", EUserAuthState::Valid, 0.0, EOutcome::Starts, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Account)));
		// A new platform for each case, so that recorded tracker calls and queued tasks do not
		// carry over.
		FAuthPlatform Platform;
		const QNV_ZelkAccountId Account = AccountId(Case.Account);
		if (Case.State.HasValue())
		{
			Platform.Auth().LogIn(MakeRecord(Account, Case.AccessSeconds))->State = Case.State.Get();
		}
		std::vector<QNV_EResult> Delivered;
		const TStrongPtr<PlatformFakes::FTestBackendTask> Task = MakeStrong<PlatformFakes::FTestBackendTask>(
			Platform.Platform, FString(u"/never-sent"), [&Delivered](QNV_EResult Result, int32) { Delivered.push_back(Result); },
			FString(u"OAuth"));
		// The configuration address in these tests does not resolve, so a task that required the
		// configuration could be held back for that reason and not because of its account.
		Task->bRequiresSdkConfig = false;
		Platform.Platform->GetTaskManagerIfAny()->AddUserAuthTask(Account, Task);
		// Two ticks give a started task the chance to be processed again; the count of 1 below
		// shows that it is not.
		Platform.Tick();
		Platform.Tick();
		EXPECT_EQ(Task->ProcessCalls, Case.Outcome == EOutcome::Starts ? 1 : 0);
		// Comparing two truth values checks both directions: an ended task delivers exactly one
		// Canceled, and the others must not have done so yet.
		EXPECT_EQ(Delivered == std::vector<QNV_EResult>{QNV_Canceled}, Case.Outcome == EOutcome::Ended);
		EXPECT_EQ(!Platform.Tracker().Calls.empty(), Case.bRefreshAsked);
		// Waiting and started tasks are ended here, while Delivered, which their completion writes
		// to, still exists.
		Platform.Platform->GetTaskManagerIfAny()->CancelAllTasks();
		Platform.Tick();
	}
}

TEST(AuthClient, FindAccountIdByAccessTokenIgnoresAsciiCase)
{
	FAuthPlatform Platform;
	const QNV_ZelkAccountId Account = AccountId(u"token-owner");
	// MakeRecord gives the same access token to every record, so only one account is logged in to
	// keep the search unambiguous.
	Platform.Auth().LogIn(MakeRecord(Account, 3600.0));
	EXPECT_EQ(Platform.Auth().FindAccountIdByAccessToken(FString(u"ACCESS-TOKEN-SECRET")), Account);
	EXPECT_EQ(Platform.Auth().FindAccountIdByAccessToken(FString(u"other")), nullptr);
}

// One deletion: what is stored beforehand, how the call is made, and the result, store content and
// log line expected after it.
struct FDeleteCase
{
	const char* Name;
	// The raw document stored first; null for none.
	const char* Stored;
	int32 ApiVersion;
	const char* RefreshToken;
	QNV_EResult Expected;
	// Whether the stored item can still be loaded afterwards. Refused calls must leave it
	// untouched.
	bool bItemKept;
	const char* Line;
};

// The outcomes that need no request: each completes on a later tick, never inside the call.
TEST(AuthClient, DeletePersistentAuthWithoutARequest)
{
	// An empty token and unreadable text both leave nothing to revoke, so the item is just removed
	// and the call succeeds. A given refresh token or version 3 is refused before the store is
	// changed. The unreadable case uses version 1, so both accepted versions are covered.
	const FDeleteCase Cases[] = {
		{"nothing stored", nullptr, 2, nullptr, QNV_NotFound, false,
			"LogQNVAuth: Warning: No existing persistent auth credentials were found for automatic login."},
		{"empty token", "{\"accessToken\":\"\"}", 2, nullptr, QNV_Success, false, nullptr},
		{"not a document", "garbage", 1, nullptr, QNV_Success, false, nullptr},
		{"refresh token given", "{\"accessToken\":\"kept\"}", 2, "r", QNV_InvalidParameters, true,
			"LogQNVAuth: Error: Invalid parameter QNV_Auth_DeletePersistentAuthOptions.RefreshToken reason: RefreshToken must be null on the current platform"},
		{"version 3", "{\"accessToken\":\"kept\"}", 3, nullptr, QNV_IncompatibleVersion, true,
			"LogQNVAuth: Error: Incompatible QNV_Auth_DeletePersistentAuth version specified (3), expected range (1 to 2)"},
	};
	for (const FDeleteCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Made before the platform, whose store lies under this directory, and therefore destroyed
		// after it.
		FScopedDataHome DataHome;
		FAuthPlatform Platform;
		FJsonKeychainTokenStore& Store = Platform.Auth().GetPersistentAuthStore();
		if (Case.Stored)
		{
			// Saving through the inner store bypasses the JSON layer, which lets text that is not
			// a document be stored under the same key that is loaded again below.
			ASSERT_EQ(Store.Inner.Save({EKeychainTokenKind::Auth, FString(), Store.Account}, FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Case.Stored)).Get())),
				QNV_Success);
		}
		FCapturedLogLines Log;
		// A value that no case expects, so finding it unchanged after the call proves that the
		// callback has not run yet.
		QNV_EResult Result = QNV_UnexpectedError;
		const QNV_Auth_DeletePersistentAuthOptions Options{Case.ApiVersion, Case.RefreshToken};
		// The lambda captures nothing, as a C callback requires, and reaches the result through
		// the client data.
		QNV_Auth_DeletePersistentAuth(Platform.Handle(), &Options, &Result, [](const QNV_Auth_DeletePersistentAuthCallbackInfo* Info) {
			*static_cast<QNV_EResult*>(Info->ClientData) = Info->ResultCode;
		});
		EXPECT_EQ(Result, QNV_UnexpectedError) << "completed inside the call";
		Platform.Tick();
		EXPECT_EQ(Result, Case.Expected);
		FString Text;
		EXPECT_EQ(Store.Inner.Load({EKeychainTokenKind::Auth, FString(), Store.Account}, Text), Case.bItemKept ? QNV_Success : QNV_NotFound);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}
	}
}
} // namespace
