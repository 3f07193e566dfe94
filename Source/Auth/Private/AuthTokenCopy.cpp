/*
 * Builds the token record the application receives from a tracked login, giving every text its own
 * heap block so that QNV_Auth_Token_Release can free them one by one.
 */
#include "AuthTokenCopy.h"

#include "HAL/Heap.h"
#include "Misc/CalendarTime.h"
#include "String/CharConversion.h"

#include <cstring>

namespace Zelk::Farlink
{
QNV_Auth_Token* NewUserAuthTokenCopy(const FTrackedUserAuth& Record)
{
	QNV_Auth_Token* Token = static_cast<QNV_Auth_Token*>(FHeap::Malloc(sizeof(QNV_Auth_Token)));
	if (!Token)
	{
		return nullptr;
	}
	std::memset(static_cast<void*>(Token), 0, sizeof(QNV_Auth_Token));
	// Must be set before any release: QNV_Auth_Token_Release frees the refresh texts only when
	// this is above 1.
	Token->ApiVersion = QNV_AUTH_TOKEN_API_LATEST;
	Token->App = CopyTextForCaller(FString());
	Token->ClientId = CopyTextForCaller(Record.Token.ClientId);
	Token->AccountId = Record.AccountId;
	Token->AccessToken = CopyTextForCaller(Record.Token.AccessToken);
	Token->ExpiresIn = Record.AccessSecondsLeft;
	Token->ExpiresAt = CopyTextForCaller(FCalendarTime(Record.Token.ExpiresAt).ToIso8601());
	Token->AuthType = QNV_ATT_User;
	// A refresh token with exactly 0.0 seconds left counts as none.
	const bool bHasRefresh =
		Record.Token.RefreshToken.HasValue() && Record.RefreshSecondsLeft > 0.0 && Record.Token.RefreshExpiresAt.HasValue();
	if (bHasRefresh)
	{
		Token->RefreshToken = CopyTextForCaller(Record.Token.RefreshToken.Get());
		Token->RefreshExpiresIn = Record.RefreshSecondsLeft;
		Token->RefreshExpiresAt = CopyTextForCaller(FCalendarTime(Record.Token.RefreshExpiresAt.Get()).ToIso8601());
	}
	else
	{
		// Empty texts are allocated too, so a null text means a failed copy, which the test below
		// relies on.
		Token->RefreshToken = CopyTextForCaller(FString());
		Token->RefreshExpiresIn = 0.0;
		Token->RefreshExpiresAt = CopyTextForCaller(FCalendarTime::UnixEpoch.ToIso8601());
	}
	if (!Token->App || !Token->ClientId || !Token->AccessToken || !Token->ExpiresAt || !Token->RefreshToken || !Token->RefreshExpiresAt)
	{
		QNV_Auth_Token_Release(Token);
		return nullptr;
	}
	return Token;
}
} // namespace Zelk::Farlink
