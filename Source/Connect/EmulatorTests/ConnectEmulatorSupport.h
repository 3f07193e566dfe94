// What the Connect component's scenarios against the emulator share: the application's Connect
// callbacks recorded in the order they ran, a platform of the library's own components against a
// freshly reset QNVAuth module, QNV_Connect_Login driven to its end, and readers of ids and form
// bodies. Header-only; one scenario per process.
#pragma once

#include "ConnectClient.h"
#include "LoginEmulatorSupport.h"
#include "qnv_connect.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ConnectEmulatorSupport
{
using namespace LoginEmulatorSupport;

constexpr const char* ConnectTokenPath = "/auth/v1/oauth/token";

// What the application's Connect callbacks saw, in order ("status 0->2", "login 0", ...).
struct FConnectRecorder
{
	std::vector<std::string> Events;
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ProductUserId User = nullptr;
	QNV_ContinuanceToken Continuance = nullptr;
};

inline void QNV_CALL OnConnectLogin(const QNV_Connect_LoginCallbackInfo* Info)
{
	FConnectRecorder& Recorder = *static_cast<FConnectRecorder*>(Info->ClientData);
	Recorder.Events.push_back("login " + std::to_string(static_cast<int>(Info->ResultCode)));
	if (Info->ResultCode == QNV_OperationWillRetry)
	{
		return;
	}
	Recorder.bDone = true;
	Recorder.Result = Info->ResultCode;
	Recorder.User = Info->LocalUserId;
	Recorder.Continuance = Info->ContinuanceToken;
}

inline void QNV_CALL OnConnectStatus(const QNV_Connect_LoginStatusChangedCallbackInfo* Info)
{
	static_cast<FConnectRecorder*>(Info->ClientData)
		->Events.push_back("status " + std::to_string(static_cast<int>(Info->PreviousStatus)) + "->"
			+ std::to_string(static_cast<int>(Info->CurrentStatus)));
}

inline void QNV_CALL OnConnectExpiration(const QNV_Connect_AuthExpirationCallbackInfo* Info)
{
	static_cast<FConnectRecorder*>(Info->ClientData)->Events.push_back("expiring");
}

inline QNV_HConnect ConnectOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetConnectInterface(Running.Handle);
}

inline FConnectClient& Component(const FEmulatorPlatform& Running)
{
	return *static_cast<FConnectClient*>(Running.Platform->GetConnect().Get());
}

inline std::string QnvAuth(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "qnvauth/" + Operation, Body);
}

// A platform of the library's own components against a freshly reset QNVAuth module, with both
// configuration documents applied (the client's grant answered) and the request log emptied;
// bIsServer makes a server platform.
inline FEmulatorPlatform StartConnectPlatform(const std::string& ExtraSettings = std::string(), bool bIsServer = false)
{
	EmulatorControl("service/qnvauth/reset");
	return StartLoginPlatform(ExtraSettings, std::string(), bIsServer);
}

// Holds the platform's clock still: its own ticks then move the component's timers (the tokens'
// time left, the client grant's back-off, the key set's clock) by nothing, and only the test's
// Tick calls move them, to the second however loaded the machine. StopPlatform gives the platform
// its clock back.
inline void HoldPlatformClock(FEmulatorPlatform& Running)
{
	PlatformFakes::FFakeClock::Seconds = 1000.0;
	Running.Platform->SetClock(&PlatformFakes::FFakeClock::Read);
}

inline bool ConnectLogin(const FEmulatorPlatform& Running, FConnectRecorder& Recorder, int32_t Type, const char* Token,
	int32_t ApiVersion = 1, const char* DisplayName = nullptr)
{
	const QNV_Connect_Credentials Credentials{QNV_CONNECT_CREDENTIALS_API_LATEST, Token, static_cast<QNV_EExternalCredentialType>(Type)};
	const QNV_Connect_UserLoginInfo Info{QNV_CONNECT_USERLOGININFO_API_LATEST, DisplayName};
	const QNV_Connect_LoginOptions Options{ApiVersion, &Credentials, DisplayName ? &Info : nullptr};
	Recorder.bDone = false;
	QNV_Connect_Login(ConnectOf(Running), &Options, &Recorder, &OnConnectLogin);
	return TickUntil(Running.Handle, [&] { return Recorder.bDone; });
}

// Logs in the product user mapped to the OpenID account Id (mapping it to a new product user
// first when bMap is set); what the login's callback said once final.
inline FConnectRecorder LogInProductUser(const FEmulatorPlatform& Running, const std::string& Id, bool bMap = true)
{
	if (bMap)
	{
		QnvAuth(Running, "map", "{\"provider\":\"openid\",\"id\":\"" + Id + "\"}");
	}
	FConnectRecorder Recorder;
	EXPECT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_OpenIdAccessToken, Id.c_str()));
	return Recorder;
}

inline std::string UserText(QNV_ProductUserId User)
{
	char Buffer[128] = {};
	int32_t Length = sizeof(Buffer);
	return QNV_ProductUserId_ToString(User, Buffer, &Length) == QNV_Success ? std::string(Buffer) : std::string();
}

// The pairs of a form body, values decoded.
inline std::map<std::string, std::string> FormOf(const std::string& Body)
{
	std::map<std::string, std::string> Pairs;
	size_t Start = 0;
	while (Start <= Body.size() && !Body.empty())
	{
		const size_t End = std::min(Body.find('&', Start), Body.size());
		const std::string Pair = Body.substr(Start, End - Start);
		const size_t Equals = Pair.find('=');
		std::string Value;
		for (size_t At = Equals + 1; Equals != std::string::npos && At < Pair.size(); ++At)
		{
			if (Pair[At] == '%' && At + 2 < Pair.size())
			{
				Value += static_cast<char>(std::stoi(Pair.substr(At + 1, 2), nullptr, 16));
				At += 2;
			}
			else
			{
				Value += Pair[At] == '+' ? ' ' : Pair[At];
			}
		}
		Pairs[Pair.substr(0, Equals)] = Value;
		Start = End + 1;
	}
	return Pairs;
}

// The emulator's request log and scripts start afresh (its services keep their state).
inline void ClearRequestLog(const FEmulatorPlatform& Running)
{
	const std::string Empty = "{}";
	ControlCall(Running, "reset", &Empty);
}

// The deployment the platform was created for: what its logins ask tokens for.
inline std::string DeploymentOf(const FEmulatorPlatform& Running)
{
	return Utf8Of(Running.Platform->GetDeploymentId());
}

// The user's Connect access token as the component holds it.
inline std::string AccessTokenOf(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const TStrongPtr<FConnectUserAuthToken> Record = Component(Running).FindLoggedInUser(User);
	return Record ? Utf8Of(Record->Fields.AccessToken) : std::string();
}

inline std::string IssuedTokensJson(const FEmulatorPlatform& Running)
{
	return ControlCall(Running, "service/tokens/issued");
}

// Every token the emulator issued during its run (its grants' and those minted by tests), in the
// order issued: what a scenario searches its log lines for.
inline std::vector<std::string> IssuedTokens(const FEmulatorPlatform& Running)
{
	const std::string Json = IssuedTokensJson(Running);
	std::vector<std::string> Tokens;
	const size_t Open = Json.find('[', Json.find("\"tokens\""));
	const size_t Close = Json.find(']', Open);
	for (size_t At = Json.find('"', Open); Open != std::string::npos && At < Close; At = Json.find('"', At + 1))
	{
		const size_t End = Json.find('"', At + 1);
		Tokens.push_back(Json.substr(At + 1, End - At - 1));
		At = End;
	}
	EXPECT_FALSE(Tokens.empty()) << Json;
	return Tokens;
}
} // namespace ConnectEmulatorSupport
