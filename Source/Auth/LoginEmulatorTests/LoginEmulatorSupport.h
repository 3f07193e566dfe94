// Logins through the C interface against the backend emulator: a platform with the library's own
// components (the real Auth component) pointed at the emulator, the callbacks of QNV_Auth_Login,
// QNV_Auth_Logout and the login-status notification recorded in the order they ran, and grant
// answers scripted for the token route. Header-only; one scenario per process.
#pragma once

#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "qnv_account_ids.h"
#include "qnv_auth.h"
#include "qnv_logging.h"
#include "qnv_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>
#include <unistd.h>

namespace LoginEmulatorSupport
{
using namespace BackendEmulatorSupport;

constexpr const char* TokenPath = "/zelk/oauth/v2/token";
constexpr const char* AccountsPath = "/zelk/id/v2/sdk/accounts";
constexpr const char* RevokePath = "/zelk/oauth/v2/revoke";
constexpr const char* DevicePath = "/zelk/oauth/v2/deviceAuthorization";
// The platform's client ("client-id", "client-secret") as the grants send it.
constexpr const char* ClientBasic = "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=";

// Settings under which the short-lived tokens of a scenario are not refreshed while it runs.
inline const std::string LongRefreshThreshold = "[AuthClient]\nRefreshTokenThreshold=5\n";

// What the application's functions saw, in the order they ran ("status 0->2", "login 0", ...).
struct FLoginRecorder
{
	std::vector<std::string> Events;
	bool bLoginDone = false;
	QNV_EResult LoginResult = QNV_UnexpectedError;
	QNV_ZelkAccountId Account = nullptr;
	QNV_ZelkAccountId SelectedAccount = nullptr;
	QNV_ContinuanceToken Continuance = nullptr;
	// What the device-code login's intermediate QNV_Auth_PinGrantCode call showed (copied).
	bool bPinGrant = false;
	int32_t PinGrantVersion = 0;
	std::string UserCode;
	std::string VerificationUri;
	int32_t ExpiresIn = 0;
	std::string VerificationUriComplete;
	bool bLogoutDone = false;
	QNV_EResult LogoutResult = QNV_UnexpectedError;
	int Notifications = 0;
};

inline void QNV_CALL OnLogin(const QNV_Auth_LoginCallbackInfo* Info)
{
	FLoginRecorder& Recorder = *static_cast<FLoginRecorder*>(Info->ClientData);
	Recorder.Events.push_back("login " + std::to_string(static_cast<int>(Info->ResultCode)));
	if (Info->ResultCode == QNV_OperationWillRetry)
	{
		return;
	}
	if (Info->ResultCode == QNV_Auth_PinGrantCode)
	{
		// Not final: the login goes on while the user approves the code.
		const QNV_Auth_PinGrantInfo* Pin = Info->PinGrantInfo;
		Recorder.bPinGrant = Pin != nullptr;
		if (Pin)
		{
			Recorder.PinGrantVersion = Pin->ApiVersion;
			Recorder.UserCode = Pin->UserCode ? Pin->UserCode : "";
			Recorder.VerificationUri = Pin->VerificationURI ? Pin->VerificationURI : "";
			Recorder.ExpiresIn = Pin->ExpiresIn;
			Recorder.VerificationUriComplete = Pin->VerificationURIComplete ? Pin->VerificationURIComplete : "";
		}
		return;
	}
	Recorder.bLoginDone = true;
	Recorder.LoginResult = Info->ResultCode;
	Recorder.Account = Info->LocalUserId;
	Recorder.SelectedAccount = Info->SelectedAccountId;
	Recorder.Continuance = Info->ContinuanceToken;
}

inline void QNV_CALL OnLogout(const QNV_Auth_LogoutCallbackInfo* Info)
{
	FLoginRecorder& Recorder = *static_cast<FLoginRecorder*>(Info->ClientData);
	Recorder.Events.push_back("logout " + std::to_string(static_cast<int>(Info->ResultCode)));
	Recorder.bLogoutDone = true;
	Recorder.LogoutResult = Info->ResultCode;
}

inline void QNV_CALL OnStatus(const QNV_Auth_LoginStatusChangedCallbackInfo* Info)
{
	FLoginRecorder& Recorder = *static_cast<FLoginRecorder*>(Info->ClientData);
	++Recorder.Notifications;
	Recorder.Events.push_back("status " + std::to_string(static_cast<int>(Info->PrevStatus)) + "->"
		+ std::to_string(static_cast<int>(Info->CurrentStatus)));
}

// The user data directory the scenario's persistent logins keep their items in: one per scenario
// process, unless the scenario chose one before (one its later processes share), never the user's.
inline std::string UsePrivateDataHome(const std::string& Chosen = std::string())
{
	const char* Tmp = std::getenv("QNV_TEST_TMP");
	const std::string Base = std::string(Tmp ? Tmp : "/tmp") + "/login-data-";
	const char* Current = std::getenv("XDG_DATA_HOME");
	std::string DataHome = Chosen;
	if (DataHome.empty())
	{
		if (Current && std::string(Current).rfind(Base, 0) == 0)
		{
			DataHome = Current;
		}
		else
		{
			// Named by our process id, which an earlier process may have had: what such a process
			// left there (a stored login) is not this process's.
			DataHome = Base + std::to_string(getpid());
			std::error_code Ignored;
			std::filesystem::remove_all(DataHome, Ignored);
		}
	}
	setenv("XDG_DATA_HOME", DataHome.c_str(), 1);
	return DataHome;
}

// A platform of the library's own components against the emulator, with the Auth component's
// settings in ExtraSettings (an "[AuthClient]" section), once both SDK configuration documents are
// applied; ProductSections, when given, is the "client" member of the product document (a JSON
// object of sections). The emulator's log and scripts start afresh. bIsServer makes a server
// platform.
inline FEmulatorPlatform StartLoginPlatform(const std::string& ExtraSettings = std::string(), const std::string& ProductSections = std::string(),
	bool bIsServer = false)
{
	UsePrivateDataHome();
	const std::string Empty = "{}";
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, ExtraSettings, false, nullptr, bIsServer);
	if (!ProductSections.empty())
	{
		EmulatorControl("service/sdkconfig/set", "{\"document\": \"product\", \"client\": " + ProductSections + "}");
	}
	EXPECT_TRUE(WaitForSdkConfig(Running));
	ControlCall(Running, "reset", &Empty);
	return Running;
}

inline QNV_HAuth AuthOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetAuthInterface(Running.Handle);
}

inline uint64_t Subscribe(const FEmulatorPlatform& Running, FLoginRecorder& Recorder)
{
	QNV_Auth_AddNotifyLoginStatusChangedOptions Options{};
	Options.ApiVersion = QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST;
	return QNV_Auth_AddNotifyLoginStatusChanged(AuthOf(Running), &Options, &Recorder, &OnStatus);
}

// Logs in and ticks until the final callback; whether it came.
inline bool Login(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, const QNV_Auth_Credentials& Credentials,
	int32_t ApiVersion = QNV_AUTH_LOGIN_API_LATEST, int32_t ScopeFlags = 0)
{
	QNV_Auth_LoginOptions Options{};
	Options.ApiVersion = ApiVersion;
	Options.Credentials = &Credentials;
	Options.ScopeFlags = ScopeFlags;
	Recorder.bLoginDone = false;
	QNV_Auth_Login(AuthOf(Running), &Options, &Recorder, &OnLogin);
	return TickUntil(Running.Handle, [&] { return Recorder.bLoginDone; });
}

inline bool Logout(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, QNV_ZelkAccountId Account)
{
	QNV_Auth_LogoutOptions Options{};
	Options.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
	Options.LocalUserId = Account;
	Recorder.bLogoutDone = false;
	QNV_Auth_Logout(AuthOf(Running), &Options, &Recorder, &OnLogout);
	return TickUntil(Running.Handle, [&] { return Recorder.bLogoutDone; });
}

inline QNV_Auth_Credentials Credentials(int32_t Type, const char* Id, const char* Token, int32_t ApiVersion = QNV_AUTH_CREDENTIALS_API_LATEST)
{
	QNV_Auth_Credentials Credentials{};
	Credentials.ApiVersion = ApiVersion;
	Credentials.Type = Type;
	Credentials.Id = Id;
	Credentials.Token = Token;
	return Credentials;
}

// An account token the emulator takes as issued for the account, which the account service then
// stores (so that the account query finds it).
inline std::string MintToken(const FEmulatorPlatform& Running, const std::string& AccountId)
{
	ServiceCall(Running, "oauth/accounts/add", "{\"id\":\"" + AccountId + "\"}");
	return MintAccountToken(Running, AccountId);
}

// The UTC moment in the strftime Pattern.
inline std::string FormatUtc(std::time_t Moment, const char* Pattern)
{
	char Text[40];
	std::tm Parts{};
	gmtime_r(&Moment, &Parts);
	std::strftime(Text, sizeof(Text), Pattern, &Parts);
	return Text;
}

inline std::string IsoTime(std::time_t Moment)
{
	return FormatUtc(Moment, "%Y-%m-%dT%H:%M:%S.000Z");
}

inline std::string HttpDate(std::time_t Moment)
{
	return FormatUtc(Moment, "%a, %d %b %Y %H:%M:%S GMT");
}

// One scripted answer of the token route: a grant for the account whose access token is Token,
// expiring ExpiresIn seconds from now by the body, with Date as the answer's "Date" (none when
// empty).
inline std::string GrantAnswer(const std::string& Token, const std::string& AccountId, int ExpiresIn, const std::string& Date,
	const std::string& ExpiresAt, const std::string& Extra = std::string(), const std::string& Scope = "basic_profile presence openid")
{
	std::string Headers = Date.empty() ? "{}" : "{\"Date\":\"" + Date + "\"}";
	return "{\"status\":200,\"headers\":" + Headers + ",\"json\":{\"access_token\":\"" + Token
		+ "\",\"token_type\":\"bearer\",\"expires_in\":" + std::to_string(ExpiresIn) + ",\"expires_at\":\"" + ExpiresAt
		+ "\",\"refresh_token\":\"refresh-" + AccountId + "\",\"refresh_expires_in\":28800,\"refresh_expires_at\":\""
		+ IsoTime(std::time(nullptr) + 28800) + "\",\"scope\":\"" + Scope + "\",\"account_id\":\"" + AccountId
		+ "\",\"selected_account_id\":\"" + AccountId + "\",\"client_id\":\"client-id\",\"application_id\":\"app-1\"" + Extra + "}}";
}

// An error answer of the token route.
inline std::string ErrorAnswer(int Status, const std::string& Code, const std::string& Extra = std::string())
{
	return "{\"status\":" + std::to_string(Status) + ",\"json\":{\"errorCode\":\"" + Code + "\",\"errorMessage\":\"scripted\"" + Extra
		+ "}}";
}

// A control operation of the account service with a JSON object; the answer's text.
inline std::string AccountService(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body)
{
	return ServiceCall(Running, "oauth/" + Operation, Body);
}

struct FCopiedToken
{
	std::string Access;
	std::string Refresh;
	double ExpiresIn = 0.0;
};

inline FCopiedToken CopyToken(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	QNV_Auth_CopyUserAuthTokenOptions Options{};
	Options.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
	QNV_Auth_Token* Copy = nullptr;
	FCopiedToken Result;
	if (QNV_Auth_CopyUserAuthToken(AuthOf(Running), &Options, Account, &Copy) != QNV_Success || !Copy)
	{
		return Result;
	}
	Result.Access = Copy->AccessToken ? Copy->AccessToken : "";
	Result.Refresh = Copy->RefreshToken ? Copy->RefreshToken : "";
	Result.ExpiresIn = Copy->ExpiresIn;
	QNV_Auth_Token_Release(Copy);
	return Result;
}

// The platform's client and a fresh account known to the account service, logged in by password
// with the service's own grant; the account's id.
inline std::string LogInAccount(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, const std::string& Name)
{
	AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
	// Unique per run: the service keeps its accounts across scenarios.
	const std::string Username = Name + "-" + RunId() + "@example.invalid";
	const std::string Account =
		JsonMember(AccountService(Running, "accounts/add", "{\"username\": \"" + Username + "\", \"password\": \"" + Name + "-pass\"}"), u"id");
	EXPECT_FALSE(Account.empty());
	EXPECT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, Username.c_str(), (Name + "-pass").c_str())));
	EXPECT_EQ(Recorder.LoginResult, QNV_Success);
	return Account;
}

// The requests logged on exactly Path (the emulator's log is searched by prefix, and the token
// route's path is a prefix of tokenInfo's).
inline std::vector<FLoggedRequest> RequestsTo(const FEmulatorPlatform& Running, const std::string& Path)
{
	std::vector<FLoggedRequest> Found;
	for (const FLoggedRequest& Request : LoggedRequests(Running, Path))
	{
		if (Request.Path == Path)
		{
			Found.push_back(Request);
		}
	}
	return Found;
}

inline std::string AccountText(QNV_ZelkAccountId Account)
{
	char Buffer[128] = {};
	int32_t Length = sizeof(Buffer);
	return QNV_ZelkAccountId_ToString(Account, Buffer, &Length) == QNV_Success ? std::string(Buffer) : std::string();
}
} // namespace LoginEmulatorSupport
