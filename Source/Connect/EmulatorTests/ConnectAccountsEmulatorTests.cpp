// Product-user creation, account links and device-ID accounts against the backend emulator, through
// the C interface as the application calls them: the wire of each request and the authorisation it
// carries, the order of the notices and the callbacks, the continuance token used up once, the
// refusals of each call in their order (result, user, line, usage outcome), the device's
// credentials in the secure item store (its file and what it does not show), the store that cannot
// be used, the transfer of a device-ID account, and no secret in any log line. Every scenario runs
// in a process of its own with a data directory of its own.
#include "ConnectEmulatorSupport.h"

#include "HAL/LinuxSandbox.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

using namespace ConnectEmulatorSupport;

namespace
{
namespace fs = std::filesystem;

constexpr const char* UsersPath = "/auth/v1/users";
constexpr const char* AccountsPath = "/auth/v1/accounts";
constexpr const char* SelfPath = "/auth/v1/accounts/self";
constexpr const char* DeviceIdPath = "/auth/v1/accounts/deviceid";
constexpr const char* TransferPath = "/auth/v1/account-transfers";
constexpr const char* UnsupportedLine = "LogQNVConnect: Error: DeviceId attempted to be used on an unsupported platform.";

template <typename TInfo>
constexpr const char* EventName = "?";
template <>
constexpr const char* EventName<QNV_Connect_CreateUserCallbackInfo> = "create";
template <>
constexpr const char* EventName<QNV_Connect_LinkAccountCallbackInfo> = "link";
template <>
constexpr const char* EventName<QNV_Connect_UnlinkAccountCallbackInfo> = "unlink";
template <>
constexpr const char* EventName<QNV_Connect_CreateDeviceIdCallbackInfo> = "create-device";
template <>
constexpr const char* EventName<QNV_Connect_DeleteDeviceIdCallbackInfo> = "delete-device";
template <>
constexpr const char* EventName<QNV_Connect_TransferDeviceIdAccountCallbackInfo> = "transfer";

template <typename TInfo>
void QNV_CALL OnAccountCall(const TInfo* Info)
{
	FConnectRecorder& Recorder = *static_cast<FConnectRecorder*>(Info->ClientData);
	Recorder.Events.push_back(std::string(EventName<TInfo>) + " " + std::to_string(static_cast<int>(Info->ResultCode)));
	if (Info->ResultCode == QNV_OperationWillRetry)
	{
		return;
	}
	Recorder.bDone = true;
	Recorder.Result = Info->ResultCode;
	if constexpr (requires { Info->LocalUserId; })
	{
		Recorder.User = Info->LocalUserId;
	}
}

// One call of the interface with its recorded callback, ticked until its final completion.
template <typename TOptions, typename TInfo>
bool Call(const FEmulatorPlatform& Running, FConnectRecorder& Recorder, void (*Function)(QNV_HConnect, const TOptions*, void*, void (*)(const TInfo*)),
	const TOptions& Options)
{
	Recorder.bDone = false;
	Recorder.User = nullptr;
	Function(ConnectOf(Running), &Options, &Recorder, &OnAccountCall<TInfo>);
	return TickUntil(Running.Handle, [&] { return Recorder.bDone; });
}

void Subscribe(const FEmulatorPlatform& Running, FConnectRecorder& Recorder)
{
	const QNV_Connect_AddNotifyLoginStatusChangedOptions Notify{QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
	ASSERT_NE(QNV_Connect_AddNotifyLoginStatusChanged(ConnectOf(Running), &Notify, &Recorder, &OnConnectStatus), 0u);
}

// The text a continuance token reads back as; "<refused>" when the call refuses the handle.
std::string TokenText(QNV_ContinuanceToken Token)
{
	char Text[256] = {};
	int32_t Length = sizeof(Text);
	return QNV_ContinuanceToken_ToString(Token, Text, &Length) == QNV_Success ? std::string(Text) : std::string("<refused>");
}

// A login of an external account linked to no product user: its continuance token.
QNV_ContinuanceToken Unlinked(const FEmulatorPlatform& Running, int32_t Type, const char* Token)
{
	FConnectRecorder Recorder;
	EXPECT_TRUE(ConnectLogin(Running, Recorder, Type, Token));
	EXPECT_EQ(Recorder.Result, QNV_InvalidUser);
	return Recorder.Continuance;
}

// A product user logged in through an external account the emulator links to a new user.
QNV_ProductUserId LoggedIn(const FEmulatorPlatform& Running, const std::string& External)
{
	QnvAuth(Running, "map", "{\"provider\":\"openid\",\"id\":\"" + External + "\"}");
	FConnectRecorder Recorder;
	EXPECT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_OpenIdAccessToken, External.c_str()));
	EXPECT_EQ(Recorder.Result, QNV_Success);
	return Recorder.User;
}

std::string AccessTokenOf(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const TStrongPtr<FConnectUserAuthToken> Record = Component(Running).FindLoggedInUser(User);
	return Record ? Utf8Of(Record->Fields.AccessToken) : std::string();
}

std::string LinkedAccounts(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	return QnvAuth(Running, "users/accounts", "{\"user\":\"" + UserText(User) + "\"}");
}

uint32 UsageCount(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Connect) : nullptr;
	return Metric ? Metric->Count(FString(u"ConnectClient"), FString(Api), Kind) : 0;
}

std::string KeychainDirectory()
{
	return Utf8Of(GetLinuxSandboxRoot()) + "/Library/Keychain";
}

// The files of Connect's items in the keychain directory (the key file beside them is not one).
std::vector<fs::path> ConnectItems()
{
	std::vector<fs::path> Items;
	std::error_code Ignored;
	const std::string Prefix = std::to_string(KeychainTypeOf(EKeychainTokenKind::Connect)) + "-";
	for (const fs::directory_entry& Entry : fs::directory_iterator(KeychainDirectory(), Ignored))
	{
		if (Entry.path().filename().string().rfind(Prefix, 0) == 0)
		{
			Items.push_back(Entry.path());
		}
	}
	return Items;
}

std::string StoredDeviceToken(const FEmulatorPlatform& Running)
{
	FString Token;
	return Component(Running).GetDeviceCredentialStore().Load(EKeychainTokenKind::Connect, Token) == QNV_Success ? Utf8Of(Token) : std::string();
}

// No line shows a token the emulator's grants issued, a device token, nor one of Extra
// (continuations, which the emulator numbers).
void ExpectNoSecretLogged(const FCapturedLogLines& Log, const FEmulatorPlatform& Running, const std::vector<std::string>& Extra)
{
	const std::string Text = Log.Text();
	const std::string Issued = IssuedTokensJson(Running);
	for (size_t At = Issued.find("\"qnvtok-"); At != std::string::npos; At = Issued.find("\"qnvtok-", At + 1))
	{
		EXPECT_EQ(Text.find(Issued.substr(At + 1, Issued.find('"', At + 1) - At - 1)), std::string::npos) << "an issued token";
	}
	for (const std::string& Secret : Extra)
	{
		ASSERT_FALSE(Secret.empty());
		EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret;
	}
	EXPECT_EQ(Text.find("devtok-"), std::string::npos) << "a device token";
}

// The token answer of a scripted 200 with the given access token and life.
std::string TokenAnswer(const std::string& AccessToken, int ExpiresIn, const std::string& User)
{
	return "{\"status\":200,\"json\":{\"access_token\":\"" + AccessToken + "\",\"token_type\":\"bearer\",\"expires_at\":\"2040-01-01T00:00:00.000Z\","
		+ "\"expires_in\":" + std::to_string(ExpiresIn) + ",\"organization_id\":\"o\",\"product_id\":\"p\",\"product_user_id\":\"" + User + "\"}}";
}

// After a Zelk-account login found no product user: the creation sends the continuation as its
// Bearer with an empty body, logs the new user in with the notice before the callback, records the
// account's link, and uses the token up (a second call is refused unsent, the text reads empty).
TEST(ConnectAccountsAgainstEmulator, AContinuationMakesOneNewLoggedInUserAndIsUsedUp)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartConnectPlatform();
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FLoginRecorder Accounts;
		const std::string Account = LogInAccount(Running, Accounts, "creator");
		const std::string AccessToken = CopyToken(Running, Accounts.Account).Access;
		const QNV_ContinuanceToken Token = Unlinked(Running, QNV_ECT_ZelkAccessToken, AccessToken.c_str());
		ASSERT_NE(Token, nullptr);
		const std::string Continuation = TokenText(Token);
		ASSERT_EQ(Continuation.rfind("cont-", 0), 0u);

		FConnectRecorder Recorder;
		Subscribe(Running, Recorder);
		const QNV_Connect_CreateUserOptions Options{QNV_CONNECT_CREATEUSER_API_LATEST, Token};
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateUser, Options));
		ASSERT_EQ(Recorder.Result, QNV_Success);
		const QNV_ProductUserId User = Recorder.User;
		ASSERT_NE(User, nullptr);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "create 0"}));
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), User), QNV_LS_LoggedIn);
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 1);
		const QNV_Connect_GetExternalAccountMappingOptions Mapping{QNV_CONNECT_GETEXTERNALACCOUNTMAPPING_API_LATEST, User, QNV_EAT_Zelk,
			Account.c_str()};
		EXPECT_EQ(QNV_Connect_GetExternalAccountMapping(ConnectOf(Running), &Mapping), User) << "the account's link is cached";
		EXPECT_NE(LinkedAccounts(Running, User).find(Account), std::string::npos);

		const std::vector<FLoggedRequest> Sent = RequestsTo(Running, UsersPath);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + Continuation);
		EXPECT_EQ(Sent[0].Body, "");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");

		Recorder.Events.clear();
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateUser, Options));
		EXPECT_EQ(Recorder.Result, QNV_NotFound);
		EXPECT_EQ(Recorder.User, nullptr);
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"create 18"});
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: Invalid parameter QNV_Connect_CreateUserOptions.ContinuanceToken reason: is invalid"))
			<< Log.Text();
		EXPECT_EQ(RequestsTo(Running, UsersPath).size(), 1u);
		char Text[64] = "x";
		int32_t Length = sizeof(Text);
		EXPECT_EQ(QNV_ContinuanceToken_ToString(Token, Text, &Length), QNV_Success);
		EXPECT_EQ(std::string(Text), "");
		EXPECT_EQ(Length, 1);
		ExpectNoSecretLogged(Log, Running, {Continuation, AccessToken});
		StopPlatform(Running);
	});
}

// A retried creation gives 19 first, a failed one its code, an answer without a usable token 12:
// none of them touches the token, which then makes the user.
TEST(ConnectAccountsAgainstEmulator, FailedAndRetriedCreationsLeaveTheTokenUsable)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform(RetryOn503("ConnectClient"));
		const QNV_ContinuanceToken Token = Unlinked(Running, QNV_ECT_SteamSessionTicket, "retried-creation");
		const std::string Continuation = TokenText(Token);
		const QNV_Connect_CreateUserOptions Options{QNV_CONNECT_CREATEUSER_API_LATEST, Token};
		const struct
		{
			const char* Name;
			std::string Script;
			std::vector<std::string> Events;
		} Rows[] = {
			{"retried, then refused", R"([{"status":503,"body":"busy"},)" + ErrorAnswer(400, "errors.com.zelkgames.qnv.auth.user_not_found") + "]",
				{"create 19", "create 3"}},
			{"no access token", "[" + TokenAnswer("", 3600, "puid-scripted") + "]", {"create 12"}},
			{"no time left", "[" + TokenAnswer("qnvtok-scripted", 0, "puid-scripted") + "]", {"create 12"}},
		};
		for (const auto& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			Script(Running, "POST", UsersPath, Row.Script);
			FConnectRecorder Recorder;
			ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateUser, Options));
			EXPECT_EQ(Recorder.Events, Row.Events);
			EXPECT_EQ(Recorder.User, nullptr);
			EXPECT_EQ(TokenText(Token), Continuation) << "still outstanding";
		}
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 0);
		FConnectRecorder Recorder;
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateUser, Options));
		EXPECT_EQ(Recorder.Result, QNV_Success);
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Recorder.User), QNV_LS_LoggedIn);
		StopPlatform(Running);
	});
}

// A link sends the continuation under the user's Connect Bearer and changes no login status; the
// unlink removes the account the user logged in with and leaves the user logged in; an unlink whose
// token the service refuses logs the user out before its callback.
TEST(ConnectAccountsAgainstEmulator, LinkAndUnlinkKeepTheLoginAndARefusedTokenLogsTheUserOut)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		const QNV_ProductUserId User = LoggedIn(Running, "link-owner");
		const std::string Bearer = "Bearer " + AccessTokenOf(Running, User);
		const QNV_ContinuanceToken Token = Unlinked(Running, QNV_ECT_PsnIdToken, "second-account");
		const std::string Continuation = TokenText(Token);
		FConnectRecorder Recorder;
		Subscribe(Running, Recorder);

		const QNV_Connect_LinkAccountOptions Link{QNV_CONNECT_LINKACCOUNT_API_LATEST, User, Token};
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_LinkAccount, Link));
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"link 0"}) << "no status change";
		EXPECT_EQ(Recorder.User, User);
		const std::vector<FLoggedRequest> Links = RequestsTo(Running, AccountsPath);
		ASSERT_EQ(Links.size(), 1u);
		EXPECT_EQ(Links[0].Method, "POST");
		EXPECT_EQ(Links[0].Body, "continuation_token=" + Continuation);
		EXPECT_EQ(Links[0].Header("Authorization"), Bearer);
		EXPECT_EQ(Links[0].Header("Content-Type"), "application/x-www-form-urlencoded");
		EXPECT_EQ(TokenText(Token), "") << "used up";
		const std::string Both = LinkedAccounts(Running, User);
		EXPECT_NE(Both.find("link-owner"), std::string::npos) << Both;
		EXPECT_NE(Both.find("second-account"), std::string::npos) << Both;

		Recorder.Events.clear();
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_LinkAccount, Link));
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"link 18"});
		EXPECT_EQ(Recorder.User, User);
		EXPECT_EQ(RequestsTo(Running, AccountsPath).size(), 1u);

		Recorder.Events.clear();
		const QNV_Connect_UnlinkAccountOptions Unlink{QNV_CONNECT_UNLINKACCOUNT_API_LATEST, User};
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_UnlinkAccount, Unlink));
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"unlink 0"});
		EXPECT_EQ(Recorder.User, User);
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), User), QNV_LS_LoggedIn);
		const std::vector<FLoggedRequest> Unlinks = RequestsTo(Running, SelfPath);
		ASSERT_EQ(Unlinks.size(), 1u);
		EXPECT_EQ(Unlinks[0].Method, "DELETE");
		EXPECT_EQ(Unlinks[0].Body, "");
		EXPECT_FALSE(Unlinks[0].HasHeader("Content-Type"));
		EXPECT_EQ(Unlinks[0].Header("Authorization"), Bearer);
		const std::string Left = LinkedAccounts(Running, User);
		EXPECT_EQ(Left.find("link-owner"), std::string::npos) << Left;
		EXPECT_NE(Left.find("second-account"), std::string::npos) << Left;

		Recorder.Events.clear();
		Script(Running, "DELETE", SelfPath, "[" + ErrorAnswer(401, "errors.com.zelkgames.common.oauth.invalid_token") + "]");
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_UnlinkAccount, Unlink));
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 2->0", "unlink 1004"}));
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 0);
		StopPlatform(Running);
	});
}

// The checks of the three calls in their order: each row's result, the user its callback names, its
// line and its usage outcome, and nothing sent.
TEST(ConnectAccountsAgainstEmulator, TheChecksOfCreateLinkAndUnlinkInTheirOrder)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartConnectPlatform();
		const QNV_ProductUserId User = LoggedIn(Running, "checked-user");
		QnvAuth(Running, "answer", R"({"user_expires_in":61})");
		const QNV_ProductUserId Expired = LoggedIn(Running, "expired-user");
		Component(Running).Tick(62.0f);
		ASSERT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Expired), QNV_LS_NotLoggedIn);
		const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"puid-stranger"));
		const QNV_ContinuanceToken Token = Unlinked(Running, QNV_ECT_DiscordAccessToken, "checked-account");
		const std::string Continuation = TokenText(Token);
		// Memory that begins as a token's text does, yet no component gave it out.
		const FString Lookalike(u"cont-lookalike");
		const QNV_ContinuanceToken Stray = reinterpret_cast<QNV_ContinuanceToken>(const_cast<FString*>(&Lookalike));
		const std::string Invalid = "LogQNVConnect: Error: Invalid parameter ";

		const auto Create = [&](int32_t Version, QNV_ContinuanceToken Handle) {
			return [&Running, Version, Handle](FConnectRecorder& R) {
				return Call(Running, R, &QNV_Connect_CreateUser, QNV_Connect_CreateUserOptions{Version, Handle});
			};
		};
		const auto Link = [&](int32_t Version, QNV_ProductUserId LocalUser, QNV_ContinuanceToken Handle) {
			return [&Running, Version, LocalUser, Handle](FConnectRecorder& R) {
				return Call(Running, R, &QNV_Connect_LinkAccount, QNV_Connect_LinkAccountOptions{Version, LocalUser, Handle});
			};
		};
		const auto Unlink = [&](int32_t Version, QNV_ProductUserId LocalUser) {
			return [&Running, Version, LocalUser](FConnectRecorder& R) {
				return Call(Running, R, &QNV_Connect_UnlinkAccount, QNV_Connect_UnlinkAccountOptions{Version, LocalUser});
			};
		};
		const struct
		{
			const char* Name;
			std::function<bool(FConnectRecorder&)> Run;
			QNV_EResult Result;
			QNV_ProductUserId User;
			std::string Line;
		} Rows[] = {
			{"create: version first", Create(2, nullptr), QNV_IncompatibleVersion, nullptr,
				"LogQNVConnect: Error: Incompatible QNV_Connect_CreateUser version specified (2), expected range (1 to 1)"},
			{"create: null token", Create(1, nullptr), QNV_InvalidParameters, nullptr,
				Invalid + "QNV_Connect_CreateUserOptions.ContinuanceToken reason: property must not be null"},
			{"create: a handle no component gave out", Create(1, Stray), QNV_NotFound, nullptr,
				Invalid + "QNV_Connect_CreateUserOptions.ContinuanceToken reason: is invalid"},
			{"link: version first", Link(0, Stranger, nullptr), QNV_IncompatibleVersion, nullptr,
				"LogQNVConnect: Error: Incompatible QNV_Connect_LinkAccount version specified (0), expected range (1 to 1)"},
			{"link: null token before the user", Link(1, Stranger, nullptr), QNV_InvalidParameters, nullptr,
				Invalid + "QNV_Connect_LinkAccountOptions.ContinuanceToken reason: property must not be null"},
			{"link: the user before the token's lookup", Link(1, Stranger, Stray), QNV_InvalidUser, Stranger, ""},
			{"link: a user whose token ran out", Link(1, Expired, Token), QNV_InvalidAuth, Expired, ""},
			{"link: a null user", Link(1, nullptr, Token), QNV_InvalidUser, nullptr, ""},
			{"link: a handle no component gave out", Link(1, User, Stray), QNV_NotFound, User,
				Invalid + "QNV_Connect_LinkAccountOptions.ContinuanceToken reason: is invalid"},
			{"unlink: version first", Unlink(2, Stranger), QNV_IncompatibleVersion, nullptr,
				"LogQNVConnect: Error: Incompatible QNV_Connect_UnlinkAccount version specified (2), expected range (1 to 1)"},
			{"unlink: an unknown user", Unlink(1, Stranger), QNV_InvalidUser, Stranger, ""},
			{"unlink: a user whose token ran out", Unlink(1, Expired), QNV_InvalidAuth, Expired, ""},
		};
		for (const auto& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			const size_t LinesBefore = Log.Lines().size();
			FConnectRecorder Recorder;
			ASSERT_TRUE(Row.Run(Recorder));
			EXPECT_EQ(Recorder.Result, Row.Result);
			EXPECT_EQ(Recorder.User, Row.User);
			const std::vector<std::string> Lines = Log.Lines();
			const std::vector<std::string> New(Lines.begin() + static_cast<std::ptrdiff_t>(std::min(LinesBefore, Lines.size())), Lines.end());
			if (Row.Line.empty())
			{
				EXPECT_TRUE(std::none_of(New.begin(), New.end(), [](const std::string& L) { return L.find(": Error: ") != std::string::npos; }))
					<< Log.Text();
			}
			else
			{
				EXPECT_NE(std::find(New.begin(), New.end(), Row.Line), New.end()) << Log.Text();
			}
		}
		EXPECT_EQ(UsageCount(Running, u"QNV_Connect_CreateUser", EApiUsageKind::InvalidUsage), 3u);
		EXPECT_EQ(UsageCount(Running, u"QNV_Connect_LinkAccount", EApiUsageKind::InvalidUsage), 6u);
		EXPECT_EQ(UsageCount(Running, u"QNV_Connect_UnlinkAccount", EApiUsageKind::InvalidUsage), 3u);
		for (const char* Path : {UsersPath, AccountsPath, SelfPath})
		{
			EXPECT_TRUE(RequestsTo(Running, Path).empty()) << Path;
		}
		EXPECT_EQ(TokenText(Token), Continuation) << "no refusal touches the token";
		StopPlatform(Running);
	});
}

// Once the component's calls are spent, each call is refused with 8 and its usage outcome and sends
// nothing; the token stays usable, and a throttled deletion has removed the kept item already.
TEST(ConnectAccountsAgainstEmulator, ThrottledCallsSendNothingAndAThrottledDeletionHasRemovedTheItem)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform("[RateLimiter.ConnectClient]\nMessageCount=2\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId User = LoggedIn(Running, "throttled-user");
		const QNV_ContinuanceToken Token = Unlinked(Running, QNV_ECT_SteamSessionTicket, "throttled-account");
		const std::string Continuation = TokenText(Token);
		ASSERT_EQ(Component(Running).GetDeviceCredentialStore().Save(EKeychainTokenKind::Connect, FString(u"devtok-throttled")), QNV_Success);
		const struct
		{
			const char16_t* Api;
			std::function<bool(FConnectRecorder&)> Run;
			QNV_ProductUserId User;
		} Rows[] = {
			{u"QNV_Connect_CreateUser", [&](FConnectRecorder& R) { return Call(Running, R, &QNV_Connect_CreateUser, QNV_Connect_CreateUserOptions{1, Token}); },
				nullptr},
			{u"QNV_Connect_LinkAccount",
				[&](FConnectRecorder& R) { return Call(Running, R, &QNV_Connect_LinkAccount, QNV_Connect_LinkAccountOptions{1, User, Token}); }, User},
			{u"QNV_Connect_UnlinkAccount",
				[&](FConnectRecorder& R) { return Call(Running, R, &QNV_Connect_UnlinkAccount, QNV_Connect_UnlinkAccountOptions{1, User}); }, User},
			{u"QNV_Connect_TransferDeviceIdAccount",
				[&](FConnectRecorder& R) {
					return Call(Running, R, &QNV_Connect_TransferDeviceIdAccount, QNV_Connect_TransferDeviceIdAccountOptions{1, User, User, User});
				},
				User},
			{u"QNV_Connect_DeleteDeviceId",
				[&](FConnectRecorder& R) { return Call(Running, R, &QNV_Connect_DeleteDeviceId, QNV_Connect_DeleteDeviceIdOptions{1}); }, nullptr},
			{u"QNV_Connect_CreateDeviceId",
				[&](FConnectRecorder& R) { return Call(Running, R, &QNV_Connect_CreateDeviceId, QNV_Connect_CreateDeviceIdOptions{1, "PC"}); }, nullptr},
		};
		for (const auto& Row : Rows)
		{
			SCOPED_TRACE(Utf8Of(FString(Row.Api)));
			FConnectRecorder Recorder;
			ASSERT_TRUE(Row.Run(Recorder));
			EXPECT_EQ(Recorder.Result, QNV_TooManyRequests);
			EXPECT_EQ(Recorder.User, Row.User);
			EXPECT_EQ(UsageCount(Running, Row.Api, EApiUsageKind::Throttled), 1u);
		}
		EXPECT_TRUE(ConnectItems().empty()) << "the deletion removed the item before its throttle check";
		FConnectRecorder Recorder;
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_DeleteDeviceId, QNV_Connect_DeleteDeviceIdOptions{1}));
		EXPECT_EQ(Recorder.Result, QNV_NotFound);
		for (const char* Path : {UsersPath, AccountsPath, SelfPath, DeviceIdPath, TransferPath})
		{
			EXPECT_TRUE(RequestsTo(Running, Path).empty()) << Path;
		}
		EXPECT_EQ(TokenText(Token), Continuation);
		StopPlatform(Running);
	});
}

// A device-ID account: created with the client's Basic value and the cleaned model, its token kept
// in one private item that shows neither the token nor the document's name; a second creation is
// refused unsent, the device login finds no user until QNV_Connect_CreateUser makes it; deletion
// removes the item first and sends the kept token; two creations in flight end 0 and 24.
TEST(ConnectAccountsAgainstEmulator, ADeviceIdAccountIsKeptInOnePrivateItemAndLogsItsUserIn)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartConnectPlatform();
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FConnectRecorder Recorder;
		const QNV_Connect_CreateDeviceIdOptions Create{QNV_CONNECT_CREATEDEVICEID_API_LATEST, " \"Pixel 9 Pro\" "};
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateDeviceId, Create));
		ASSERT_EQ(Recorder.Result, QNV_Success);
		std::vector<FLoggedRequest> Sent = RequestsTo(Running, DeviceIdPath);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
		EXPECT_EQ(Sent[0].Body, "deviceModel=%22Pixel+9+Pro%22") << "the blanks outside the quotes keep the quotes";
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");

		const std::string Device = StoredDeviceToken(Running);
		ASSERT_EQ(Device.rfind("devtok-", 0), 0u);
		struct stat Directory{};
		ASSERT_EQ(stat(KeychainDirectory().c_str(), &Directory), 0);
		EXPECT_EQ(Directory.st_mode & 0777, 0700u);
		const std::vector<fs::path> Items = ConnectItems();
		ASSERT_EQ(Items.size(), 1u);
		struct stat Item{};
		ASSERT_EQ(stat(Items[0].c_str(), &Item), 0);
		EXPECT_EQ(Item.st_mode & 0777, 0600u);
		std::ifstream File(Items[0], std::ios::binary);
		const std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
		EXPECT_EQ(Bytes.find(Device), std::string::npos);
		EXPECT_EQ(Bytes.find("accessToken"), std::string::npos);

		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateDeviceId, Create));
		EXPECT_EQ(Recorder.Result, QNV_DuplicateNotAllowed);
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: DeviceId access credentials already exist for the current user profile on the local device."));
		EXPECT_EQ(RequestsTo(Running, DeviceIdPath).size(), 1u);

		FConnectRecorder Login;
		ASSERT_TRUE(ConnectLogin(Running, Login, QNV_ECT_DeviceIdAccessToken, nullptr, 2, "Device Player"));
		ASSERT_EQ(Login.Result, QNV_InvalidUser);
		const std::vector<FLoggedRequest> Grants = RequestsTo(Running, ConnectTokenPath);
		ASSERT_FALSE(Grants.empty());
		EXPECT_EQ(FormOf(Grants.back().Body)["external_auth_token"], Device);
		const std::string Continuation = TokenText(Login.Continuance);
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateUser, QNV_Connect_CreateUserOptions{1, Login.Continuance}));
		ASSERT_EQ(Recorder.Result, QNV_Success);
		const QNV_ProductUserId DeviceUser = Recorder.User;
		ASSERT_TRUE(ConnectLogin(Running, Login, QNV_ECT_DeviceIdAccessToken, nullptr, 2, "Device Player"));
		EXPECT_EQ(Login.Result, QNV_Success);
		EXPECT_EQ(Login.User, DeviceUser) << "the device's account now has its user";

		const QNV_Connect_DeleteDeviceIdOptions Delete{QNV_CONNECT_DELETEDEVICEID_API_LATEST};
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_DeleteDeviceId, Delete));
		EXPECT_EQ(Recorder.Result, QNV_Success);
		EXPECT_TRUE(ConnectItems().empty());
		Sent = RequestsTo(Running, DeviceIdPath);
		ASSERT_EQ(Sent.size(), 2u);
		EXPECT_EQ(Sent[1].Method, "DELETE");
		EXPECT_EQ(Sent[1].Header("Authorization"), "Bearer " + Device);
		EXPECT_EQ(Sent[1].Body, "");
		EXPECT_TRUE(Log.Contains("LogQNVConnect: VeryVerbose: DeviceId access credentials successfully deleted from the local device."));

		// Nothing kept: refused unsent, and the device login says so.
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_DeleteDeviceId, Delete));
		EXPECT_EQ(Recorder.Result, QNV_NotFound);
		EXPECT_EQ(RequestsTo(Running, DeviceIdPath).size(), 2u);
		ASSERT_TRUE(ConnectLogin(Running, Login, QNV_ECT_DeviceIdAccessToken, nullptr, 2, "Device Player"));
		EXPECT_EQ(Login.Result, QNV_NotFound);

		// An item whose token is empty is removed without asking the backend.
		ASSERT_EQ(Component(Running).GetDeviceCredentialStore().Save(EKeychainTokenKind::Connect, FString()), QNV_Success);
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_DeleteDeviceId, Delete));
		EXPECT_EQ(Recorder.Result, QNV_Success);
		EXPECT_TRUE(ConnectItems().empty());
		EXPECT_EQ(RequestsTo(Running, DeviceIdPath).size(), 2u);
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: Failed to load DeviceId access credentials from the local device. Result: 38."))
			<< Log.Text();

		// Two creations before either completes both pass the local check; the later finds the
		// item of the first.
		FConnectRecorder First;
		FConnectRecorder Second;
		QNV_Connect_CreateDeviceId(ConnectOf(Running), &Create, &First, &OnAccountCall<QNV_Connect_CreateDeviceIdCallbackInfo>);
		QNV_Connect_CreateDeviceId(ConnectOf(Running), &Create, &Second, &OnAccountCall<QNV_Connect_CreateDeviceIdCallbackInfo>);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return First.bDone && Second.bDone; }));
		EXPECT_EQ(First.Result, QNV_Success);
		EXPECT_EQ(Second.Result, QNV_DuplicateNotAllowed);
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: An existing entry was found while attempting to store the received DeviceId access "
								 "credentials. This should never happen."));
		EXPECT_EQ(RequestsTo(Running, DeviceIdPath).size(), 4u);
		EXPECT_EQ(ConnectItems().size(), 1u);
		const std::string Kept = StoredDeviceToken(Running);
		// The deleted account is forgotten; the two made in flight are kept with their model.
		const std::string Models = QnvAuth(Running, "device-ids/models");
		size_t Seen = 0;
		for (size_t At = Models.find("Pixel 9 Pro"); At != std::string::npos; At = Models.find("Pixel 9 Pro", At + 1))
		{
			++Seen;
		}
		EXPECT_EQ(Seen, 2u) << Models;
		ExpectNoSecretLogged(Log, Running, {Device, Kept, Continuation});
		StopPlatform(Running);
	});
}

// With a data directory whose keychain place is taken by a file, the store cannot be used: the
// deletion and the device login give the store's result with their line, and nothing is sent.
TEST(ConnectAccountsAgainstEmulator, AnUnusableStoreIsReportedAndNothingIsSent)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		const fs::path Library = fs::path(Utf8Of(GetLinuxSandboxRoot())) / "Library";
		fs::create_directories(Library);
		std::ofstream(Library / "Keychain") << "not a directory";
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartConnectPlatform();
		ASSERT_EQ(KeychainDirectory(), (Library / "Keychain").string());
		const QNV_EResult StoreResult = Component(Running).GetDeviceCredentialStore().CheckAvailability();
		ASSERT_NE(StoreResult, QNV_Success);

		FConnectRecorder Recorder;
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_DeleteDeviceId, QNV_Connect_DeleteDeviceIdOptions{1}));
		EXPECT_EQ(Recorder.Result, StoreResult);
		const std::vector<std::string> Lines = Log.Lines();
		EXPECT_EQ(std::count(Lines.begin(), Lines.end(), UnsupportedLine), 2) << Log.Text();

		FConnectRecorder Login;
		ASSERT_TRUE(ConnectLogin(Running, Login, QNV_ECT_DeviceIdAccessToken, nullptr));
		EXPECT_EQ(Login.Result, StoreResult);
		const std::vector<std::string> After = Log.Lines();
		EXPECT_EQ(std::count(After.begin(), After.end(), UnsupportedLine), 3) << Log.Text();

		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateDeviceId, QNV_Connect_CreateDeviceIdOptions{1, "PC"}));
		EXPECT_NE(Recorder.Result, QNV_Success);
		EXPECT_TRUE(RequestsTo(Running, DeviceIdPath).empty());
		EXPECT_TRUE(RequestsTo(Running, ConnectTokenPath).empty());
		EXPECT_TRUE(fs::is_regular_file(Library / "Keychain")) << "the store made nothing in its place";
		StopPlatform(Running);
	});
}

// A server platform stands for no player's device: refused before the store is looked at.
TEST(ConnectAccountsAgainstEmulator, AServerPlatformIsRefusedADeviceIdBeforeTheStore)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/qnvauth/reset");
		FEmulatorPlatform Running = StartLoginPlatform(std::string(), std::string(), true);
		FConnectRecorder Recorder;
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateDeviceId, QNV_Connect_CreateDeviceIdOptions{1, "Rack 7"}));
		EXPECT_EQ(Recorder.Result, QNV_AccessDenied);
		EXPECT_FALSE(fs::exists(KeychainDirectory())) << "the store was not touched";
		EXPECT_TRUE(RequestsTo(Running, DeviceIdPath).empty());
		EXPECT_EQ(UsageCount(Running, u"QNV_Connect_CreateDeviceId", EApiUsageKind::InvalidUsage), 1u);
		StopPlatform(Running);
	});
}

// A device-ID user and another user logged in: the transfer goes under the primary's Bearer with
// the device user's token, moves the account to the preserved user, whose record holds the new
// token, and sends no notice; the checks in their order; an answer without a token changes no
// record; a refused token logs both users out.
TEST(ConnectAccountsAgainstEmulator, ATransferMovesTheDeviceAccountToThePreservedUser)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartConnectPlatform();
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		const QNV_ProductUserId Primary = LoggedIn(Running, "primary-user");
		FConnectRecorder Recorder;
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateDeviceId, QNV_Connect_CreateDeviceIdOptions{1, "Tablet"}));
		ASSERT_EQ(Recorder.Result, QNV_Success);
		const std::string Device = StoredDeviceToken(Running);
		const QNV_ContinuanceToken Token = Unlinked(Running, QNV_ECT_DeviceIdAccessToken, nullptr);
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_CreateUser, QNV_Connect_CreateUserOptions{1, Token}));
		const QNV_ProductUserId DeviceUser = Recorder.User;
		ASSERT_NE(DeviceUser, nullptr);
		const std::string PrimaryToken = AccessTokenOf(Running, Primary);
		const std::string DeviceUserToken = AccessTokenOf(Running, DeviceUser);
		Subscribe(Running, Recorder);
		Recorder.Events.clear();

		const QNV_Connect_TransferDeviceIdAccountOptions Keep{1, Primary, DeviceUser, Primary};
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_TransferDeviceIdAccount, Keep));
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"transfer 0"}) << "no login-status notice";
		EXPECT_EQ(Recorder.User, Primary);
		const std::vector<FLoggedRequest> Sent = RequestsTo(Running, TransferPath);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Header("Authorization"), "Bearer " + PrimaryToken);
		EXPECT_EQ(Sent[0].Body, "transfer_type=deviceid&product_user_id=" + UserText(Primary) + "&deviceid_user_token=" + DeviceUserToken);
		const std::string NewToken = AccessTokenOf(Running, Primary);
		EXPECT_NE(NewToken, PrimaryToken);
		EXPECT_EQ(NewToken.rfind("qnvtok-", 0), 0u);
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 2);
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), DeviceUser), QNV_LS_LoggedIn);
		EXPECT_NE(LinkedAccounts(Running, Primary).find(Device), std::string::npos);

		const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"puid-transfer-stranger"));
		const QNV_ProductUserId Other = ProductUserIdFromString(FString(u"puid-transfer-other"));
		const std::string Invalid = "LogQNVConnect: Error: Invalid parameter QNV_Connect_TransferDeviceIdAccountOptions.ProductUserIdToPreserve reason: ";
		const std::string Unauthenticated = "LogQNVConnect: Error: QNV_Connect_TransferDeviceIdAccount called with an unauthenticated ";
		const struct
		{
			const char* Name;
			QNV_Connect_TransferDeviceIdAccountOptions Options;
			QNV_EResult Result;
			QNV_ProductUserId User;
			std::string Line;
		} Rows[] = {
			{"version", {2, Primary, DeviceUser, Primary}, QNV_IncompatibleVersion, nullptr,
				"LogQNVConnect: Error: Incompatible QNV_Connect_TransferDeviceIdAccount version specified (2), expected range (1 to 1)"},
			{"no preserved user", {1, Primary, DeviceUser, nullptr}, QNV_InvalidParameters, nullptr, Invalid + "must not be null or empty"},
			{"neither user preserved", {1, Primary, DeviceUser, Other}, QNV_InvalidParameters, nullptr,
				Invalid + "must be set to either PrimaryLocalUserId or LocalDeviceUserId"},
			{"neither logged in: the primary first", {1, Stranger, Other, Other}, QNV_InvalidUser, Other,
				Unauthenticated + "PrimaryLocalUserId. UserId: puid-transfer-stranger Result: QNV_InvalidUser."},
			{"the device user unknown", {1, Primary, Stranger, Primary}, QNV_InvalidUser, Primary,
				Unauthenticated + "LocalDeviceUserId. UserId: puid-transfer-stranger Result: QNV_InvalidUser."},
		};
		for (const auto& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_TransferDeviceIdAccount, Row.Options));
			EXPECT_EQ(Recorder.Result, Row.Result);
			EXPECT_EQ(Recorder.User, Row.User);
			EXPECT_TRUE(Log.Contains(Row.Line)) << Log.Text();
		}
		EXPECT_EQ(UsageCount(Running, u"QNV_Connect_TransferDeviceIdAccount", EApiUsageKind::InvalidUsage), 5u);
		EXPECT_EQ(RequestsTo(Running, TransferPath).size(), 1u);

		// Success without a usable token: the record stays as it was.
		for (const std::string& Answer : {TokenAnswer("", 3600, UserText(DeviceUser)), TokenAnswer("qnvtok-scripted", 0, UserText(DeviceUser))})
		{
			Script(Running, "POST", TransferPath, "[" + Answer + "]");
			ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_TransferDeviceIdAccount, QNV_Connect_TransferDeviceIdAccountOptions{1, Primary, DeviceUser, DeviceUser}));
			EXPECT_EQ(Recorder.Result, QNV_Success);
			EXPECT_EQ(Recorder.User, DeviceUser);
			EXPECT_EQ(AccessTokenOf(Running, DeviceUser), DeviceUserToken);
		}

		Recorder.Events.clear();
		Script(Running, "POST", TransferPath, "[" + ErrorAnswer(401, "errors.com.zelkgames.common.oauth.invalid_token") + "]");
		ASSERT_TRUE(Call(Running, Recorder, &QNV_Connect_TransferDeviceIdAccount, Keep));
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 2->0", "status 2->0", "transfer 1004"}));
		EXPECT_EQ(Recorder.User, Primary);
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 0);
		ExpectNoSecretLogged(Log, Running, {Device});
		StopPlatform(Running);
	});
}
} // namespace
