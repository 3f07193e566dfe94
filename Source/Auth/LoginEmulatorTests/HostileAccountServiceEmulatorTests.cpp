// An account service that answers badly, through the C interface against the backend emulator: the
// token grant of a login, the account query after it, the refresh grant of the tracker's upkeep and
// the revocation of a logout, each answered with bodies that do not read, error statuses, answers
// that never come and redirects. Whatever the answer, the game hears the login (or logout) exactly
// once with a failure it can act on, the account is not left logged in, the upkeep does not turn
// failures into a stream of requests, and no token, secret or password reaches the log.
// Every scenario runs in a process of its own; the rows of a table share its platform.
#include "LoginEmulatorSupport.h"
#include "Misc/Base64.h"

#include <algorithm>

using namespace LoginEmulatorSupport;

namespace
{
// Tokens of a minute or more are not refreshed while a row runs; an answer that never comes ends
// after a second without a byte.
const std::string QuietSettings = "[AuthClient]\nRefreshTokenThreshold=5\n[HTTP]\nHttpTimeout=1\n";
constexpr const char* Password = "hostile-pass-word";

// The final login calls the recorder heard (a retry notice is not one).
int FinalLoginCalls(const FLoginRecorder& Recorder)
{
	return static_cast<int>(std::count_if(Recorder.Events.begin(), Recorder.Events.end(),
		[](const std::string& Event) { return Event.rfind("login ", 0) == 0 && Event != "login 19"; }));
}

// The members of a grant the service would give for Account with access token Token, in order;
// a row replaces one member's JSON value, or drops the member when its value is empty.
std::string GrantJson(const std::string& Token, const std::string& Account, const std::string& Member = std::string(),
	const std::string& Value = std::string())
{
	const std::time_t Now = std::time(nullptr);
	const std::pair<std::string, std::string> Members[] = {
		{"access_token", "\"" + Token + "\""},
		{"token_type", "\"bearer\""},
		{"expires_in", "3600"},
		{"expires_at", "\"" + IsoTime(Now + 3600) + "\""},
		{"refresh_token", "\"refresh-" + Token + "\""},
		{"refresh_expires_in", "28800"},
		{"refresh_expires_at", "\"" + IsoTime(Now + 28800) + "\""},
		{"scope", "\"basic_profile openid\""},
		{"account_id", "\"" + Account + "\""},
		{"selected_account_id", "\"" + Account + "\""},
		{"client_id", "\"client-id\""},
		{"application_id", "\"app-1\""},
	};
	std::string Json;
	for (const auto& [Name, Default] : Members)
	{
		const std::string& Chosen = Name == Member ? Value : Default;
		if (Chosen.empty())
		{
			continue;
		}
		Json += (Json.empty() ? "{" : ",") + ("\"" + Name + "\":" + Chosen);
	}
	return Json + "}";
}

std::string JsonAnswer(int Status, const std::string& Json, const std::string& Headers = "{}")
{
	return "{\"status\":" + std::to_string(Status) + ",\"headers\":" + Headers + ",\"json\":" + Json + "}";
}

std::string TextAnswer(int Status, const std::string& Body, const std::string& Headers = "{}")
{
	return "{\"status\":" + std::to_string(Status) + ",\"headers\":" + Headers + ",\"body\":\"" + Body + "\"}";
}

// A grant answer built from the good grant of the row's account and token.
using FGrantMaker = std::function<std::string(const std::string& Token, const std::string& Account)>;

FGrantMaker Fixed(const std::string& Answer)
{
	return [Answer](const std::string&, const std::string&) { return Answer; };
}

FGrantMaker GrantWithMember(const std::string& Member, const std::string& Value)
{
	return [Member, Value](const std::string& Token, const std::string& Account) {
		return JsonAnswer(200, GrantJson(Token, Account, Member, Value));
	};
}

struct FGrantCase
{
	const char* Name;
	FGrantMaker Answer;
	QNV_EResult Expected;
};

// Logs the account in by password against whatever the token route answers; the recorder.
FLoginRecorder LogInAgainst(const FEmulatorPlatform& Running)
{
	FLoginRecorder Recorder;
	const uint64_t Subscription = Subscribe(Running, Recorder);
	EXPECT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, "hostile@example.invalid", Password)));
	// A second call, or a late notification, would come within these ticks.
	TickUntil(Running.Handle, [] { return false; }, 0.2);
	QNV_Auth_RemoveNotifyLoginStatusChanged(AuthOf(Running), Subscription);
	return Recorder;
}

void ExpectOneFailedLogin(const FEmulatorPlatform& Running, const FLoginRecorder& Recorder, QNV_EResult Expected)
{
	EXPECT_EQ(FinalLoginCalls(Recorder), 1) << testing::PrintToString(Recorder.Events);
	EXPECT_EQ(Recorder.LoginResult, Expected) << testing::PrintToString(Recorder.Events);
	EXPECT_EQ(Recorder.Notifications, 0) << testing::PrintToString(Recorder.Events);
	EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
	if (Recorder.Account)
	{
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_NotLoggedIn);
	}
}

// The token grant of a login answered with what a broken or hostile service might send. The
// account the good grant names is known to the account service and its token is issued, so that
// the only fault of a row is its own.
TEST(HostileAccountService, BadTokenGrantAnswersFailTheLoginOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(QuietSettings);
		const std::string Control = "ctl\\u0001\\r\\nX-Injected: 1";
		const std::string Huge(256 * 1024, 'h');
		const std::string Past = "\"" + IsoTime(std::time(nullptr) - 60) + "\"";
		const FGrantCase Cases[] = {
			// Bodies that are no grant.
			{"html body", Fixed(TextAnswer(200, "<html>sign in</html>")), QNV_UnrecognizedResponse},
			{"empty body", Fixed(TextAnswer(200, "")), QNV_UnrecognizedResponse},
			{"json content type on text", Fixed(TextAnswer(200, "not json", R"({"Content-Type":"application/json"})")), QNV_UnrecognizedResponse},
			{"array", Fixed(JsonAnswer(200, "[]")), QNV_UnrecognizedResponse},
			{"string", Fixed(JsonAnswer(200, "\"token\"")), QNV_UnrecognizedResponse},
			{"null", Fixed(JsonAnswer(200, "null")), QNV_UnrecognizedResponse},
			{"invalid utf-8 in the token", [](const std::string& Token, const std::string& Account) {
				 const std::string Body = GrantJson(Token + "\xff\x80", Account);
				 return "{\"status\":200,\"headers\":{\"Content-Type\":\"application/json\"},\"body_base64\":\""
					 + Utf8Of(Base64Encode(reinterpret_cast<const uint8*>(Body.data()), static_cast<int32>(Body.size()))) + "\"}";
			 },
				QNV_UnrecognizedResponse},
			{"truncated", [](const std::string& Token, const std::string& Account) {
				 return "{\"status\":200,\"json\":" + GrantJson(Token, Account) + ",\"action\":\"close_mid_body\",\"cut_after\":40}";
			 },
				QNV_NoConnection},
			// Members missing or of the wrong kind.
			{"no access token", GrantWithMember("access_token", ""), QNV_UnrecognizedResponse},
			{"numeric access token", GrantWithMember("access_token", "12"), QNV_UnrecognizedResponse},
			{"no expires_in", GrantWithMember("expires_in", ""), QNV_UnrecognizedResponse},
			{"expires_in as text", GrantWithMember("expires_in", "\"3600\""), QNV_UnrecognizedResponse},
			{"expires_in beyond 32 bits", GrantWithMember("expires_in", "99999999999"), QNV_UnrecognizedResponse},
			{"expires_at unreadable", GrantWithMember("expires_at", "\"soon\""), QNV_UnrecognizedResponse},
			{"account id numeric", GrantWithMember("account_id", "7"), QNV_UnrecognizedResponse},
			// The lifetime is read from "expires_at" against the answer's clock: an odd "expires_in"
			// beside a good "expires_at" still gives a usable token.
			{"expires_in fractional", GrantWithMember("expires_in", "3600.5"), QNV_Success},
			{"expires_in negative", GrantWithMember("expires_in", "-5"), QNV_Success},
			{"expires_in zero", GrantWithMember("expires_in", "0"), QNV_Success},
			// Values that read but give no usable login.
			{"expires_at past", GrantWithMember("expires_at", Past), QNV_UnrecognizedResponse},
			{"empty access token", GrantWithMember("access_token", "\"\""), QNV_UnrecognizedResponse},
			{"no account id", GrantWithMember("account_id", ""), QNV_InvalidRequest},
			// A token the transport will not put in a header line, and one the service will not take.
			{"control characters in the token", GrantWithMember("access_token", "\"" + Control + "\""), QNV_NoConnection},
			{"token of 256 KiB", GrantWithMember("access_token", "\"" + Huge + "\""), QNV_UnrecognizedResponse},
			// Error statuses, with and without the service's error body.
			{"400 without body", Fixed(TextAnswer(400, "")), QNV_UnrecognizedResponse},
			{"400 unknown code", Fixed(ErrorAnswer(400, "errors.com.zelkgames.never.heard.of")), QNV_UnexpectedError},
			{"400 code of 64 KiB", Fixed(ErrorAnswer(400, std::string(65536, 'e'))), QNV_UnexpectedError},
			{"400 numeric code", Fixed(JsonAnswer(400, R"({"errorCode":1005,"errorMessage":"x"})")), QNV_UnrecognizedResponse},
			{"400 array body", Fixed(JsonAnswer(400, "[1,2]")), QNV_UnrecognizedResponse},
			{"401 invalid client", Fixed(ErrorAnswer(401, "errors.com.zelkgames.account.invalid_client_credentials")), QNV_InvalidCredentials},
			{"404 html", Fixed(TextAnswer(404, "<html>gone</html>")), QNV_NotFound},
			{"500 html", Fixed(TextAnswer(500, "<html>oops</html>")), QNV_UnrecognizedResponse},
			// 429 and 503 are not retried for this service unless the product says so.
			{"429 without Retry-After", Fixed(TextAnswer(429, "slow down")), QNV_UnrecognizedResponse},
			{"503 with enormous Retry-After", Fixed(TextAnswer(503, "busy", R"({"Retry-After":"99999999"})")), QNV_UnrecognizedResponse},
			// An answer that never comes ends with the transport's limit; a slow one still logs in.
			// The emulator never answers a hang, so the login's end is the idle limit's doing.
			{"hang", Fixed(R"({"action":"hang"})"), QNV_NoConnection},
			{"answer after 1.5 seconds", [](const std::string& Token, const std::string& Account) {
				 return "{\"status\":200,\"delay\":1.5,\"json\":" + GrantJson(Token, Account) + "}";
			 },
				QNV_Success},
		};
		std::vector<std::string> Tokens;
		int Index = 0;
		for (const FGrantCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			const std::string Account = "0badc0de" + std::to_string(1000 + Index++) + RunId();
			const std::string Token = MintToken(Running, Account);
			Tokens.push_back(Token);
			Script(Running, "POST", TokenPath, "[" + Case.Answer(Token, Account) + "]");
			const FLoginRecorder Recorder = LogInAgainst(Running);
			if (Case.Expected == QNV_Success)
			{
				EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
				EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
				FLoginRecorder Out;
				EXPECT_TRUE(Logout(Running, Out, Recorder.Account));
			}
			else
			{
				ExpectOneFailedLogin(Running, Recorder, Case.Expected);
			}
			EXPECT_EQ(RequestsTo(Running, TokenPath).size(), 1u) << "no retry of a final answer";
			ResetEmulatorLog(Running);
		}
		EXPECT_FALSE(Log.HasLineContaining(Password));
		EXPECT_FALSE(Log.HasLineContaining("client-secret"));
		EXPECT_FALSE(Log.HasLineContaining("X-Injected"));
		for (const std::string& Token : Tokens)
		{
			EXPECT_FALSE(Log.HasLineContaining(Token)) << "a token in a log line";
		}
		StopPlatform(Running);
	});
}

// With the product's retries on for 429 and 503, whatever "Retry-After" says (nothing, junk, a
// negative or enormous count, a date far ahead) the wait is bounded by the backoff limit: two
// notices, then the final failure, each retry scheduled within the limit of 0.3 s.
TEST(HostileAccountService, RetryAfterOfAnyKindIsBoundedByTheBackoffLimit)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform(QuietSettings,
			R"({"BaseService": {"HttpRetryLimit": 2, "HttpRetryResponseCodes": [429, 503], "HttpRetryVerbs": ["POST"], "HttpRetryBackoffMaxSeconds": 0.05}})");
		struct FCase
		{
			const char* Name;
			std::string Answer;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {
			{"429 without Retry-After", TextAnswer(429, "slow down"), QNV_UnrecognizedResponse},
			{"429 with the service's error", ErrorAnswer(429, "errors.com.zelkgames.common.throttled"), QNV_TooManyRequests},
			{"503 junk", TextAnswer(503, "busy", R"({"Retry-After":"soon-ish"})"), QNV_UnrecognizedResponse},
			{"503 negative", TextAnswer(503, "busy", R"({"Retry-After":"-30"})"), QNV_UnrecognizedResponse},
			{"503 enormous", TextAnswer(503, "busy", R"({"Retry-After":"999999999999"})"), QNV_UnrecognizedResponse},
			{"503 date far ahead", TextAnswer(503, "busy", R"({"Retry-After":"Fri, 31 Dec 9999 23:59:59 GMT"})"), QNV_UnrecognizedResponse},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			Script(Running, "POST", TokenPath, "[" + Case.Answer + "," + Case.Answer + "," + Case.Answer + "]");
			FCapturedLogLines Log;
			const FLoginRecorder Recorder = LogInAgainst(Running);
			const std::vector<double> Waits = AnnouncedLockouts(Log);
			EXPECT_EQ(Waits.size(), 2u) << Log.Text();
			for (const double Wait : Waits)
			{
				EXPECT_LE(Wait, 0.05 + 1e-6) << Log.Text();
			}
			EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"login 19", "login 19", "login " + std::to_string(Case.Expected)}));
			ExpectOneFailedLogin(Running, Recorder, Case.Expected);
			EXPECT_EQ(RequestsTo(Running, TokenPath).size(), 3u);
			ResetEmulatorLog(Running);
		}
		StopPlatform(Running);
	});
}

// A good grant followed by an account query answered badly: the login fails once, the account is
// not logged in and the token the grant gave is revoked.
TEST(HostileAccountService, BadAccountQueryAnswersFailTheLoginAndRevokeTheToken)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(QuietSettings);
		struct FCase
		{
			const char* Name;
			std::string Answer;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {
			{"html", TextAnswer(200, "<html>accounts</html>"), QNV_UnrecognizedResponse},
			{"object instead of array", JsonAnswer(200, R"({"accountId":"x"})"), QNV_UnrecognizedResponse},
			{"record of the wrong kind", JsonAnswer(200, R"([{"accountId":7}])"), QNV_UnrecognizedResponse},
			{"no records", JsonAnswer(200, "[]"), QNV_NotFound},
			{"500 html", TextAnswer(500, "<html>oops</html>"), QNV_UnrecognizedResponse},
		};
		std::vector<std::string> Tokens;
		int Index = 0;
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			const std::string Account = "acc0de" + std::to_string(1000 + Index++) + RunId();
			const std::string Token = MintToken(Running, Account);
			Tokens.push_back(Token);
			Script(Running, "POST", TokenPath, "[" + JsonAnswer(200, GrantJson(Token, Account)) + "]");
			Script(Running, "GET", AccountsPath, "[" + Case.Answer + "]");
			const FLoginRecorder Recorder = LogInAgainst(Running);
			ExpectOneFailedLogin(Running, Recorder, Case.Expected);
			EXPECT_TRUE(TickUntil(Running.Handle, [&] {
				const std::vector<FLoggedRequest> Revokes = RequestsTo(Running, RevokePath);
				return std::any_of(Revokes.begin(), Revokes.end(), [&](const FLoggedRequest& Revoke) { return Revoke.Body == "token=" + Token; });
			}, 5.0));
			ResetEmulatorLog(Running);
		}
		for (const std::string& Token : Tokens)
		{
			EXPECT_FALSE(Log.HasLineContaining(Token)) << "a token in a log line";
		}
		StopPlatform(Running);
	});
}

// The refresh grant of the upkeep answered badly: the account is logged out once (the (2, 0)
// notification), after one refresh request, and no stream of refreshes follows. A refresh that
// "succeeds" with a token that is already spent counts as a failure too: taken as a success, it
// would be refreshed again at once, on every answer.
TEST(HostileAccountService, BadRefreshAnswersLogTheAccountOutAfterOneRequest)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(QuietSettings);
		const std::string Spent = "\"" + IsoTime(std::time(nullptr) - 60) + "\"";
		struct FCase
		{
			const char* Name;
			FGrantMaker Answer;
		};
		const FCase Cases[] = {
			{"html", Fixed(TextAnswer(200, "<html>sign in</html>"))},
			{"no access token", GrantWithMember("access_token", "")},
			{"refused", Fixed(ErrorAnswer(400, "errors.com.zelkgames.account.auth_token.invalid_refresh_token"))},
			{"500 html", Fixed(TextAnswer(500, "<html>oops</html>"))},
			{"truncated", Fixed(R"({"status":200,"json":{"access_token":"abcdefgh"},"action":"close_mid_body","cut_after":5})")},
			{"spent token", GrantWithMember("expires_at", Spent)},
			{"empty access token", GrantWithMember("access_token", "\"\"")},
		};
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		// The tokens of the service's own grants live 6 seconds: the upkeep refreshes them after about 1.
		AccountService(Running, "grants/answer", R"({"expires_in": 6})");
		int Index = 0;
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			FLoginRecorder Recorder;
			const uint64_t Subscription = Subscribe(Running, Recorder);
			const std::string Account = LogInAccount(Running, Recorder, "upkeep" + std::to_string(Index++));
			ASSERT_EQ(Recorder.LoginResult, QNV_Success);
			const FCopiedToken First = CopyToken(Running, Recorder.Account);
			// Enough answers for a refresh on every tick, so that a loop would show in the count.
			std::string Answers;
			for (int Repeat = 0; Repeat < 20; ++Repeat)
			{
				Answers += (Answers.empty() ? "[" : ",") + Case.Answer("refreshed-" + std::to_string(Repeat) + "-" + Account, Account);
			}
			Script(Running, "POST", TokenPath, Answers + "]");
			EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.Notifications >= 2; }, 8.0)) << testing::PrintToString(Recorder.Events);
			TickUntil(Running.Handle, [] { return false; }, 0.5);
			EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0", "status 2->0"}));
			EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_NotLoggedIn);
			EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
			EXPECT_EQ(RequestsTo(Running, TokenPath).size(), 2u) << "the login's grant and one refresh";
			EXPECT_FALSE(Log.HasLineContaining(First.Access));
			EXPECT_FALSE(Log.HasLineContaining(First.Refresh));
			QNV_Auth_RemoveNotifyLoginStatusChanged(AuthOf(Running), Subscription);
			ResetEmulatorLog(Running);
		}
		EXPECT_FALSE(Log.HasLineContaining("refreshed-"));
		AccountService(Running, "reset", "{}");
		StopPlatform(Running);
	});
}

// Logout's revocation answered badly: the logout completes once, with success, after the (2, 0)
// notification, whatever the revocation hears later.
TEST(HostileAccountService, BadRevokeAnswersStillCompleteTheLogoutOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(QuietSettings);
		const std::string Cases[] = {
			TextAnswer(500, "<html>oops</html>"),
			JsonAnswer(200, "[\"not\", \"expected\"]"),
			R"({"status":200,"body":"abcdefghij","action":"close_mid_body","cut_after":3})",
			ErrorAnswer(400, "errors.com.zelkgames.never.heard.of"),
			R"({"action":"hang"})",
		};
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		int Index = 0;
		for (const std::string& Answer : Cases)
		{
			SCOPED_TRACE(Answer);
			FLoginRecorder Recorder;
			const uint64_t Subscription = Subscribe(Running, Recorder);
			LogInAccount(Running, Recorder, "revoke" + std::to_string(Index++));
			const FCopiedToken Token = CopyToken(Running, Recorder.Account);
			Script(Running, "POST", RevokePath, "[" + Answer + "]");
			Recorder.Events.clear();
			ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));
			EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !RequestsTo(Running, RevokePath).empty(); }, 5.0));
			TickUntil(Running.Handle, [] { return false; }, 0.3);
			EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 2->0", "logout 0"}));
			EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
			EXPECT_FALSE(Log.HasLineContaining(Token.Access));
			QNV_Auth_RemoveNotifyLoginStatusChanged(AuthOf(Running), Subscription);
			ResetEmulatorLog(Running);
		}
		StopPlatform(Running);
	});
}

// Redirects of the token grant: never down to http, never for ever, and the client's secret never
// goes with a redirect to another host.
TEST(HostileAccountService, RedirectedGrantsFailWithoutLeakingTheClientSecret)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform(QuietSettings);
		FBackendEmulatorState State;
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		const std::string Port = std::to_string(State.Ports["rsa2048"]);
		const std::string Self = Running.Base + TokenPath;
		const auto Redirect = [](int Status, const std::string& To) {
			return "{\"status\":" + std::to_string(Status) + ",\"headers\":{\"Location\":\"" + To + "\"},\"body\":\"\"}";
		};
		struct FCase
		{
			const char* Name;
			std::string Answers;
			QNV_EResult Expected;
			size_t Requests;
		};
		std::string Loop;
		for (int Repeat = 0; Repeat < 20; ++Repeat)
		{
			Loop += (Loop.empty() ? "[" : ",") + Redirect(307, Self);
		}
		const FCase Cases[] = {
			{"down to http", "[" + Redirect(307, "http://127.0.0.1:" + std::to_string(State.HttpPort) + TokenPath) + "]", QNV_NoConnection, 1},
			{"in a loop", Loop + "]", QNV_NoConnection, 17},
			// The same service under another host name: it gets the grant without the client's
			// "Basic" value, and refuses it.
			{"to another host", "[" + Redirect(307, "https://localhost:" + Port + TokenPath) + "]", QNV_InvalidCredentials, 2},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			Script(Running, "POST", TokenPath, Case.Answers);
			const FLoginRecorder Recorder = LogInAgainst(Running);
			ExpectOneFailedLogin(Running, Recorder, Case.Expected);
			const std::vector<FLoggedRequest> Sent = RequestsTo(Running, TokenPath);
			EXPECT_EQ(Sent.size(), Case.Requests);
			for (size_t Index = 1; Index < Sent.size() && std::string(Case.Name) == "to another host"; ++Index)
			{
				EXPECT_FALSE(Sent[Index].HasHeader("Authorization"));
			}
			ResetEmulatorLog(Running);
		}
		StopPlatform(Running);
	});
}
} // namespace
