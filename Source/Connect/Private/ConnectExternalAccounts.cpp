// What the component caches of product users' external accounts (the links a Zelk-account login
// records), the readers other components use, and the device's stored credentials.
#include "ConnectClient.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"

#include <utility>

namespace Zelk::Farlink
{
// Fills both caches from one login, so that a user can be found by account text and an account by
// user. OnLoginComplete calls it before it installs the user's record.
void FConnectClient::CacheZelkAccountMapping(QNV_ZelkAccountId AccountId, QNV_ProductUserId UserId)
{
	// One bad id drops the whole entry; otherwise one of the two caches would hold an invalid key
	// or value.
	if (!IsValidProductUserId(UserId) || !IsValidZelkAccountId(AccountId))
	{
		return;
	}
	const FString AccountText = ZelkAccountIdToString(AccountId);
	// The outer map is keyed by account type, and its inner map is made the first time a type is
	// seen.
	ExternalAccountMappingCache.GetOrInsert(ZelkAccountType)->Put(AccountText, QNV_ProductUserId(UserId));
	FExternalAccountInfo Record;
	Record.AccountId = AccountText;
	Record.ProductUserId = UserId;
	// Taken from the device's UTC clock at caching time, not from the grant's answer.
	Record.LastLoginTime = DateTimeToUnixSeconds(FCalendarTime::UtcNow());
	Record.AccountIdType = ZelkAccountType;
	CacheExternalAccountInfo(*ExternalAccountInfoCache.GetOrInsert(UserId), ZelkAccountType, Record);
}

QNV_ProductUserId FConnectClient::GetExternalAccountMappingPrivate(int32 AccountType, const FString& ExternalAccountId) const
{
	const THashMap<FString, QNV_ProductUserId>* ByAccount = ExternalAccountMappingCache.Find(AccountType);
	const QNV_ProductUserId* Found = ByAccount ? ByAccount->Find(ExternalAccountId) : nullptr;
	// An unknown account type and an unknown account both give null.
	return Found ? *Found : nullptr;
}

void FConnectClient::GetProductUserExternalAccountIdPrivate(FString& OutAccountId, int32 ExternalAccountType, QNV_ProductUserId UserId) const
{
	// Cleared first, so that both early returns below leave an empty text rather than what the
	// caller's string held before.
	OutAccountId = FString();
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(UserId);
	if (!Mapping)
	{
		QNV_LOG(LogQNVConnect, Verbose, u"FConnectClient::GetProductUserExternalAccountIdPrivate - TargetUserId not found in ExternalAccountInfoCache: %s",
			*ProductUserIdToString(UserId));
		return;
	}
	const FExternalAccountInfo* Record = Mapping->ByType.Find(ExternalAccountType);
	if (!Record)
	{
		QNV_LOG(LogQNVConnect, Verbose, u"FConnectClient::GetProductUserExternalAccountIdPrivate - AccountIdType not found in ExternalAccountInfoMapping");
		return;
	}
	OutAccountId = Record->AccountId;
}

// Login passes a failure code from here straight to the caller's callback, so each return value is
// visible to the application.
QNV_EResult FConnectClient::LoadDeviceIdCredentials(FString& OutToken) const
{
	const QNV_EResult Support = DeviceCredentialStore.CheckAvailability();
	if (Support != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Error, u"DeviceId attempted to be used on an unsupported platform.");
		return Support;
	}
	const QNV_EResult Loaded = DeviceCredentialStore.Load(EKeychainTokenKind::Connect, OutToken);
	if (Loaded == QNV_NotFound)
	{
		QNV_LOG(LogQNVConnect, Error, u"DeviceId access credentials not found on the local device.");
		return QNV_NotFound;
	}
	if (Loaded != QNV_Success)
	{
		// Any failure other than the missing entry is logged with its number and then returned
		// unchanged by the line below.
		QNV_LOG(LogQNVConnect, Error, u"Failed to load DeviceId access credentials from the local device. Result: %d.", static_cast<int32>(Loaded));
	}
	return Loaded;
}
} // namespace Zelk::Farlink
