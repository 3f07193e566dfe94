// The interface's conversions of user-id handles. The registry owns the handles and answers every
// question; these functions only convert between the interface's UTF-8 and the core's text.
#include "qnv_account_ids.h"

#include "CoreTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "String/FString.h"

QNV_Bool QNV_ZelkAccountId_IsValid(QNV_ZelkAccountId AccountId)
{
	return IsValidZelkAccountId(AccountId) ? QNV_TRUE : QNV_FALSE;
}

QNV_EResult QNV_ZelkAccountId_ToString(QNV_ZelkAccountId AccountId, char* OutBuffer, int32_t* InOutBufferLength)
{
	return CopyZelkAccountIdToCallerBuffer(AccountId, OutBuffer, InOutBufferLength);
}

QNV_ZelkAccountId QNV_ZelkAccountId_FromString(const char* AccountIdString)
{
	// Unlike the library's own conversion, the interface interns an empty text too: the
	// application gets a valid handle for whatever it passes.
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry ? Registry->InternZelkAccountId(Utf8ToFString(AccountIdString)) : nullptr;
}

QNV_Bool QNV_ProductUserId_IsValid(QNV_ProductUserId AccountId)
{
	return IsValidProductUserId(AccountId) ? QNV_TRUE : QNV_FALSE;
}

QNV_EResult QNV_ProductUserId_ToString(QNV_ProductUserId AccountId, char* OutBuffer, int32_t* InOutBufferLength)
{
	return CopyProductUserIdToCallerBuffer(AccountId, OutBuffer, InOutBufferLength);
}

QNV_ProductUserId QNV_ProductUserId_FromString(const char* ProductUserIdString)
{
	FAccountIdRegistry* const Registry = FAccountIdRegistry::Get();
	return Registry ? Registry->InternProductUserId(Utf8ToFString(ProductUserIdString)) : nullptr;
}
