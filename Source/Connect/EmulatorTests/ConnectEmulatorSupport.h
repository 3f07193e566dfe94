// Connect scenarios against the backend emulator: a platform of the library's own components whose
// QNVAuth module starts afresh, a product user's login through the C interface, and the module's
// control operations. Header-only; one scenario per process.
#pragma once

#include "ConnectClient.h"
#include "LoginEmulatorSupport.h"
#include "qnv_connect.h"

#include <string>
#include <vector>

namespace ConnectEmulatorSupport
{
using namespace LoginEmulatorSupport;

// What a Connect login's callback said.
struct FConnectLoginOutcome
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ProductUserId User = nullptr;
};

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

// A platform against a freshly reset QNVAuth module, both configuration documents applied and the
// request log emptied; bIsServer makes a server platform.
inline FEmulatorPlatform StartConnectPlatform(const std::string& ExtraSettings = std::string(), bool bIsServer = false)
{
	EmulatorControl("service/qnvauth/reset");
	return StartLoginPlatform(ExtraSettings, std::string(), bIsServer);
}

// Logs in the product user mapped to the OpenID account Id (mapping it to a new product user
// first when Map is set); the outcome once final.
inline FConnectLoginOutcome LogInProductUser(const FEmulatorPlatform& Running, const std::string& Id, bool bMap = true)
{
	if (bMap)
	{
		QnvAuth(Running, "map", "{\"provider\":\"openid\",\"id\":\"" + Id + "\"}");
	}
	FConnectLoginOutcome Outcome;
	const QNV_Connect_Credentials Credentials{QNV_CONNECT_CREDENTIALS_API_LATEST, Id.c_str(), QNV_ECT_OpenIdAccessToken};
	const QNV_Connect_LoginOptions Options{1, &Credentials, nullptr};
	QNV_Connect_Login(ConnectOf(Running), &Options, &Outcome, [](const QNV_Connect_LoginCallbackInfo* Info) {
		FConnectLoginOutcome& Seen = *static_cast<FConnectLoginOutcome*>(Info->ClientData);
		if (Info->ResultCode == QNV_OperationWillRetry)
		{
			return;
		}
		Seen.bDone = true;
		Seen.Result = Info->ResultCode;
		Seen.User = Info->LocalUserId;
	});
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Outcome.bDone; }));
	return Outcome;
}

inline std::string ProductUserText(QNV_ProductUserId User)
{
	char Buffer[128] = {};
	int32_t Length = sizeof(Buffer);
	return QNV_ProductUserId_ToString(User, Buffer, &Length) == QNV_Success ? std::string(Buffer) : std::string();
}

// The emulator's request log and scripts start afresh (its services keep their state).
inline void ClearRequestLog(const FEmulatorPlatform& Running)
{
	const std::string Empty = "{}";
	ControlCall(Running, "reset", &Empty);
}

// The user's Connect access token as the component holds it.
inline std::string AccessTokenOf(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const TStrongPtr<FConnectUserAuthToken> Record = Component(Running).FindLoggedInUser(User);
	return Record ? Utf8Of(Record->Fields.AccessToken) : std::string();
}
} // namespace ConnectEmulatorSupport
