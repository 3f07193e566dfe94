#include "JsonKeychainTokenStore.h"

#include "Logging/CoreLogChannels.h"

namespace Zelk::Farlink
{
QNV_EResult FJsonKeychainTokenStore::CheckAvailability() const
{
	return QNV_NotImplemented;
}

QNV_EResult FJsonKeychainTokenStore::Load(EKeychainTokenKind, FString&) const
{
	return QNV_NotImplemented;
}

QNV_EResult FJsonKeychainTokenStore::Save(EKeychainTokenKind, const FString&)
{
	return QNV_NotImplemented;
}

QNV_EResult FJsonKeychainTokenStore::Delete(EKeychainTokenKind)
{
	return QNV_NotImplemented;
}

QNV_EResult LoadPersistentAuth(const FJsonKeychainTokenStore& Store, FString& OutToken)
{
	const QNV_EResult Available = Store.CheckAvailability();
	if (Available != QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Error, u"Persistent auth attempted to be used with a platform not supporting the local keychain.");
		return Available;
	}
	const QNV_EResult Loaded = Store.Load(EKeychainTokenKind::Auth, OutToken);
	if (Loaded == QNV_Success)
	{
		return QNV_Success;
	}
	if (Loaded == QNV_NotFound)
	{
		QNV_LOG(LogQNVAuth, Warning, u"No existing persistent auth credentials were found for automatic login.");
		return QNV_InvalidAuth;
	}
	QNV_LOG(LogQNVAuth, Error, u"Failed to load persistent auth credentials from the local keychain. Result: %d.", static_cast<int32>(Loaded));
	return Loaded;
}
} // namespace Zelk::Farlink
