// QNV_Connect_Login on the component, its grants waiting in the test component: the checks of the
// options (each with its line, its code and its usage outcome, and no grant), what each credential
// type asks the grant for, the device's stored credentials, the throttle, and the ends of a grant
// (retry notices, a continuance token, answers the client cannot use).
#include "ConnectTestSupport.h"

#include "CapturedLogLines.h"
#include "ConnectGrantTasks.h"
#include "TestBytes.h"
#include "qnv_text.h"

#include <string>
#include <vector>

using namespace ConnectTest;

namespace
{
// Drives the exported login call and looks at both of its ends: the grants that the test client
// holds back in LoginGrants, and the callbacks that OnLogin copies into an FResults passed as
// client data. A refused login never reaches LoginGrants and is heard of only after RunPosted; an
// accepted one waits there until a test completes it. ReadLoginContinuation is tested by itself on
// raw bodies. Each FResults is declared before its platform and so is destroyed after it, which
// keeps the client data valid for as long as the platform lives.
struct FResults
{
	std::vector<QNV_Connect_LoginCallbackInfo> Calls;
};

// Info is copied because the tests look at it after the callback has returned. The copy is
// shallow: LocalUserId and ContinuanceToken are still the handles the callback was given.
void QNV_CALL OnLogin(const QNV_Connect_LoginCallbackInfo* Info)
{
	static_cast<FResults*>(Info->ClientData)->Calls.push_back(*Info);
}

// One row of the refusal test. Type is a plain integer so that a row can hold a value the API must
// turn down, such as 19 or -1; bCredentials and bLoginInfo choose between a struct and a null
// pointer.
struct FRefusalCase
{
	const char* Name;
	int32 ApiVersion;
	bool bCredentials;
	int32 CredentialsVersion;
	int32 Type;
	const char* Token;
	bool bLoginInfo;
	int32 LoginInfoVersion;
	const char* DisplayName;
	QNV_EResult Expected;
	// The Error line; empty for none.
	const char* Line;
};

TEST(ConnectLogin, RefusedOptionsAnswerFromTheQueueWithTheirLineAndNoGrant)
{
	const std::string Name33(33, 'n');
	// Each row is wrong in one respect, so that its code and line can come only from the check it
	// names. Name33 is one character past the 32 a display name may have.
	const FRefusalCase Cases[] = {
		{"version 0", 0, true, 1, 0, "t", false, 1, nullptr, QNV_IncompatibleVersion,
			"Incompatible QNV_Connect_Login version specified (0), expected range (1 to 2)"},
		{"version 3", 3, true, 1, 0, "t", false, 1, nullptr, QNV_IncompatibleVersion,
			"Incompatible QNV_Connect_Login version specified (3), expected range (1 to 2)"},
		{"no credentials", 1, false, 1, 0, "t", false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_LoginOptions.Credentials reason: must not be null or empty"},
		{"credentials version 2", 1, true, 2, 0, "t", false, 1, nullptr, QNV_IncompatibleVersion,
			"Incompatible QNV_Connect_Credentials version specified (2), expected range (1 to 1)"},
		{"type 19", 1, true, 1, 19, "t", false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_Credentials.Type reason: invalid setting"},
		{"type -1", 1, true, 1, -1, "t", false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_Credentials.Type reason: invalid setting"},
		{"device id with a token", 1, true, 1, 10, "t", false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_Credentials.Token reason: property must be null when using the Device ID feature"},
		{"no token", 1, true, 1, 0, nullptr, false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_Credentials.Token reason: property cannot be null"},
		{"empty token", 1, true, 1, 3, "", false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_Credentials.Token reason: property cannot be null"},
		{"v2 apple without login info", 2, true, 1, 11, "t", false, 1, nullptr, QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_LoginOptions.UserLoginInfo reason: must not be null"},
		{"v2 login info version 0", 2, true, 1, 11, "t", true, 0, "n", QNV_IncompatibleVersion,
			"Incompatible QNV_Connect_UserLoginInfo version specified (0), expected range (1 to 1)"},
		{"v2 empty display name", 2, true, 1, 17, "t", true, 1, "", QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_UserLoginInfo.DisplayName reason: must not be null or empty"},
		{"v2 display name of 33", 2, true, 1, 6, "t", true, 1, Name33.c_str(), QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_UserLoginInfo.DisplayName reason: must be 32 characters or less"},
		{"v2 login info where none is asked", 2, true, 1, 0, "t", true, 1, "n", QNV_InvalidParameters,
			"Invalid parameter QNV_Connect_LoginOptions.UserLoginInfo reason: cannot be set"},
	};
	for (const FRefusalCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FResults Results;
		// A new platform for each row, so that the usage count of 1 and the empty LoginGrants are
		// due to this row alone.
		FConnectPlatform P;
		FCapturedLogLines Log;
		const QNV_Connect_Credentials Credentials{Case.CredentialsVersion, Case.Token, static_cast<QNV_EExternalCredentialType>(Case.Type)};
		const QNV_Connect_UserLoginInfo Info{Case.LoginInfoVersion, Case.DisplayName};
		const QNV_Connect_LoginOptions Options{Case.ApiVersion, Case.bCredentials ? &Credentials : nullptr, Case.bLoginInfo ? &Info : nullptr};
		QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
		EXPECT_TRUE(Results.Calls.empty()) << "never inside the call";
		// Refusals are posted, so this step delivers them; the size of 1 after it shows that the
		// callback came exactly once.
		P.RunPosted();
		ASSERT_EQ(Results.Calls.size(), 1u);
		EXPECT_EQ(Results.Calls[0].ResultCode, Case.Expected);
		EXPECT_EQ(Results.Calls[0].LocalUserId, nullptr);
		EXPECT_EQ(Results.Calls[0].ContinuanceToken, nullptr);
		EXPECT_TRUE(Log.Contains(std::string("LogQNVConnect: Error: ") + Case.Line)) << Log.Text();
		EXPECT_EQ(P.UsageCount(u"QNV_Connect_Login", EApiUsageKind::InvalidUsage), 1u);
		EXPECT_TRUE(P.Connect().LoginGrants.empty());
	}
}

// One row of the credential type test. Sent is the text that the grant's type must translate to.
// bDisplayName says whether the grant must carry a name, which is not the same as bLoginInfo:
// version 1 with type 11 is given login info and still sends no name.
struct FGrantCase
{
	int32 ApiVersion;
	int32 Type;
	bool bLoginInfo;
	const char* Sent;
	bool bDisplayName;
};

// What each credential type asks of the grant: the backend's name of its kind, and a display name
// only where the options' version and the type ask for one.
TEST(ConnectLogin, EachCredentialTypeAsksForItsKindAndADisplayNameOnlyWhereNeeded)
{
	const FGrantCase Cases[] = {
		{1, 0, false, "zelkgames_access_token", false}, {1, 1, false, "steam_encrypted_appticket", false},
		{1, 2, false, "psn_id_token", false}, {1, 3, false, "xbl_xsts_token", false}, {1, 4, false, "discord_access_token", false},
		{1, 5, false, "gog_encrypted_sessionticket", false}, {2, 6, true, "nintendo_id_token", true},
		{2, 7, true, "nintendo_nsa_id_token", true}, {1, 8, false, "uplay_access_token", false},
		{1, 9, false, "openid_access_token", false}, {2, 11, true, "apple_id_token", true}, {2, 12, true, "google_id_token", true},
		{2, 13, true, "oculus_userid_nonce", true}, {1, 14, false, "itchio_jwt", false}, {1, 15, false, "itchio_key", false},
		{1, 16, false, "zelkgames_id_token", false}, {2, 17, true, "amazon_access_token", true},
		{1, 18, false, "steam_session_ticket", false},
		// Version 1 reads no login info: a type that would need it passes without a display name.
		{1, 11, true, "apple_id_token", false}, {1, 6, false, "nintendo_id_token", false},
	};
	FResults Results;
	FConnectPlatform P;
	// The longest name accepted; one character more is refused in the test above.
	const std::string Name32(32, 'x');
	for (const FGrantCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.ApiVersion) + "/" + std::to_string(Case.Type));
		// The logins stay unanswered on one shared platform, so the earlier row's grant is removed
		// to make index 0 this row's.
		P.Connect().LoginGrants.clear();
		const QNV_Connect_Credentials Credentials{1, "credential-text", static_cast<QNV_EExternalCredentialType>(Case.Type)};
		const QNV_Connect_UserLoginInfo Info{1, Name32.c_str()};
		const QNV_Connect_LoginOptions Options{Case.ApiVersion, &Credentials, Case.bLoginInfo ? &Info : nullptr};
		QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
		ASSERT_EQ(P.Connect().LoginGrants.size(), 1u);
		const FTestConnectClient::FLoginGrant& Grant = P.Connect().LoginGrants[0];
		EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(Grant.ExternalAuthType))), Case.Sent);
		EXPECT_EQ(Grant.Token, "credential-text");
		EXPECT_EQ(Grant.DisplayName.HasValue(), Case.bDisplayName);
		if (Case.bDisplayName)
		{
			EXPECT_EQ(Utf8Of(Grant.DisplayName.Get()), Name32) << "32 characters pass";
		}
	}
	// Shows that no row was refused after all: a posted answer would land in Results here.
	P.RunPosted();
	EXPECT_TRUE(Results.Calls.empty());
}

// The device's login sends the stored token; without one it ends in QNV_NotFound and asks nothing.
TEST(ConnectLogin, TheDeviceLoginSendsTheStoredCredentialsAndWithoutThemAnswersNotFound)
{
	FResults Results;
	FConnectPlatform P;
	FJsonKeychainTokenStore& Store = P.Connect().GetDeviceCredentialStore();
	// The first login must find no token, whatever the store held before.
	Store.Delete(EKeychainTokenKind::Connect);
	FCapturedLogLines Log;
	// The token has to be null for this type, as a given one is refused; the client takes it from
	// the store instead.
	const QNV_Connect_Credentials Credentials{1, nullptr, QNV_ECT_DeviceIdAccessToken};
	const QNV_Connect_UserLoginInfo Info{1, "Player"};
	const QNV_Connect_LoginOptions Options{2, &Credentials, &Info};
	QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
	P.RunPosted();
	ASSERT_EQ(Results.Calls.size(), 1u);
	EXPECT_EQ(Results.Calls[0].ResultCode, QNV_NotFound);
	EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: DeviceId access credentials not found on the local device.")) << Log.Text();
	EXPECT_TRUE(P.Connect().LoginGrants.empty());
	// The options themselves were valid, so a missing stored token does not count as invalid
	// usage.
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_Login", EApiUsageKind::InvalidUsage), 0u);

	// The same options now lead to a grant, which shows that the store is read again at the second
	// login.
	ASSERT_EQ(Store.Save(EKeychainTokenKind::Connect, FString(u"stored-device-token")), QNV_Success);
	QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
	ASSERT_EQ(P.Connect().LoginGrants.size(), 1u);
	EXPECT_EQ(P.Connect().LoginGrants[0].Token, "stored-device-token");
	EXPECT_EQ(Utf8Of(FString(QnvExternalCredentialText(P.Connect().LoginGrants[0].ExternalAuthType))), "deviceid_access_token");
	// Takes the saved token out again, so that it does not stay in the store after the test.
	EXPECT_EQ(Store.Delete(EKeychainTokenKind::Connect), QNV_Success);
}

TEST(ConnectLogin, AThrottledLoginAnswersTooManyRequestsWithoutAGrant)
{
	FResults Results;
	// Allows one login in 600 s: the first uses it up and the second is throttled. The first grant
	// is never completed, so the single entry in Results has to be the second login's.
	FConnectPlatform P(u"[RateLimiter.ConnectClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
	const QNV_Connect_Credentials Credentials{1, "t", QNV_ECT_OpenIdAccessToken};
	const QNV_Connect_LoginOptions Options{1, &Credentials, nullptr};
	QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
	QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
	P.RunPosted();
	EXPECT_EQ(P.Connect().LoginGrants.size(), 1u);
	ASSERT_EQ(Results.Calls.size(), 1u);
	EXPECT_EQ(Results.Calls[0].ResultCode, QNV_TooManyRequests);
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_Login", EApiUsageKind::Throttled), 1u);
}

// A refused grant's body gives a continuance token only when it answers this very request.
TEST(ConnectLogin, AContinuationIsReadOnlyFromABodyThatAnswersThisNonce)
{
	// The nonce must be a string equal to the request's apart from letter case, in an object at
	// the top level, and the token a string that is not empty. NONCE-22 therefore answers
	// Nonce-22, while the number 22 does not. A null Token means that no continuation may be read.
	const struct
	{
		const char* Name;
		std::string Body;
		const char* Token;
	} Cases[] = {
		{"matching", R"({"errorCode":"x","continuation_token":"cont-1","nonce":"Nonce-22"})", "cont-1"},
		{"nonce in another case", R"({"continuation_token":"cont-2","nonce":"NONCE-22"})", "cont-2"},
		{"another nonce", R"({"continuation_token":"cont-3","nonce":"other"})", nullptr},
		{"no nonce", R"({"continuation_token":"cont-4"})", nullptr},
		{"nonce a number", R"({"continuation_token":"cont-5","nonce":22})", nullptr},
		{"empty token", R"({"continuation_token":"","nonce":"Nonce-22"})", nullptr},
		{"token not a string", R"({"continuation_token":["c"],"nonce":"Nonce-22"})", nullptr},
		{"an array", R"([{"continuation_token":"c","nonce":"Nonce-22"}])", nullptr},
		{"not JSON", "<html>", nullptr},
		{"empty", "", nullptr},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const TMaybe<FString> Token = ReadLoginContinuation(BytesOf(Case.Body), FString(u"Nonce-22"));
		// ASSERT and not EXPECT, because Token.Get below needs a value.
		ASSERT_EQ(Token.HasValue(), Case.Token != nullptr);
		if (Case.Token)
		{
			EXPECT_EQ(Utf8Of(Token.Get()), Case.Token);
		}
	}
}

TEST(ConnectLogin, RetryNoticesComeBeforeTheFinalResultAndAContinuanceTokenReadsBack)
{
	FResults Results;
	FConnectPlatform P;
	FTestConnectClient& Connect = P.Connect();
	const QNV_Connect_Credentials Credentials{1, "unlinked", QNV_ECT_OpenIdAccessToken};
	const QNV_Connect_LoginOptions Options{1, &Credentials, nullptr};
	QNV_Connect_Login(P.Handle(), &Options, &Results, OnLogin);
	ASSERT_EQ(Connect.LoginGrants.size(), 1u);
	TStrongPtr<FConnectContinuanceToken> Continuance = MakeStrong<FConnectContinuanceToken>();
	Continuance->Token = FString(u"cont-secret");
	// A retry notice leaves the grant open, so index 0 can be completed a second time with the
	// final result. The order of these two calls is the order expected in Results once the queue
	// has run.
	Connect.CompleteLogin(0, FConnectLoginResult(QNV_OperationWillRetry));
	Connect.CompleteLogin(0, FConnectLoginResult(Continuance));
	P.RunPosted();
	ASSERT_EQ(Results.Calls.size(), 2u);
	EXPECT_EQ(Results.Calls[0].ResultCode, QNV_OperationWillRetry);
	// A continuance token comes with QNV_InvalidUser and no local user, and the usage counts below
	// record it as a failure.
	EXPECT_EQ(Results.Calls[1].ResultCode, QNV_InvalidUser);
	EXPECT_EQ(Results.Calls[1].LocalUserId, nullptr);
	ASSERT_NE(Results.Calls[1].ContinuanceToken, nullptr);
	char Text[64] = {};
	int32_t Length = sizeof(Text);
	ASSERT_EQ(QNV_ContinuanceToken_ToString(Results.Calls[1].ContinuanceToken, Text, &Length), QNV_Success);
	EXPECT_STREQ(Text, "cont-secret");
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_Login", EApiUsageKind::Retry), 1u);
	EXPECT_EQ(P.UsageCount(u"QNV_Connect_Login", EApiUsageKind::Failure), 1u);
	// Neither the notice nor the continuance token logs a user in.
	EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(P.Handle()), 0);
}
} // namespace
