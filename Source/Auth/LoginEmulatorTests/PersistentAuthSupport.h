// The persistent login's kept token as the library's own store reads it, and a recorder of
// QNV_Auth_DeletePersistentAuth's results, for the scenarios that keep or delete that token.
#pragma once

#include "JsonKeychainTokenStore.h"
#include "TestText.h"
#include "qnv_auth.h"

#include <string>
#include <vector>

namespace LoginEmulatorSupport
{
// The scope a login asks for when its refresh token is to be kept.
inline const std::string OfflineScope = "basic_profile openid offline_access";

// The stored Auth token of the test product.
inline QNV_EResult StoredToken(std::string& OutToken)
{
	FJsonKeychainTokenStore Store;
	Store.Account = FString(u"product-1");
	FString Token;
	const QNV_EResult Loaded = Store.Load(EKeychainTokenKind::Auth, Token);
	OutToken = Utf8Of(Token);
	return Loaded;
}

// Appends each result to the std::vector<QNV_EResult> named by ClientData.
inline void QNV_CALL OnDeleted(const QNV_Auth_DeletePersistentAuthCallbackInfo* Info)
{
	static_cast<std::vector<QNV_EResult>*>(Info->ClientData)->push_back(Info->ResultCode);
}
} // namespace LoginEmulatorSupport
