/*
 * Stores each token as a small JSON object with an accessToken field: a save goes through the
 * writer to the inner keychain store, and a load is parsed back to plain text. Kind and Account
 * name the item. LoadPersistentAuth sits on top, testing availability before it loads and turning
 * a missing token into an auth failure.
 */
#include "JsonKeychainTokenStore.h"

#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"

namespace Zelk::Farlink
{
QNV_EResult FJsonKeychainTokenStore::CheckAvailability() const
{
	return Inner.CheckAvailability();
}

QNV_EResult FJsonKeychainTokenStore::Load(EKeychainTokenKind Kind, FString& OutToken) const
{
	FString Text;
	const QNV_EResult Loaded = Inner.Load({Kind, FString(), Account}, Text);
	if (Loaded != QNV_Success)
	{
		return Loaded;
	}
	FJsonVariant Root;
	TStrongPtr<FJsonObject> Members;
	FString Token;
	// The order matters: Members may be dereferenced only once the root has proved to be an
	// object. Empty text also arrives when the inner load succeeds on an empty item.
	if (Text.IsEmpty() || !ParseJsonText(Text, Root) || !FJsonVariant::TryGetAlternative4(Root, Members)
		|| !JsonReadString(JsonObjectGetField(*Members, FString(u"accessToken")), Token))
	{
		return QNV_UnexpectedError;
	}
	if (Token.IsEmpty())
	{
		return QNV_InvalidState;
	}
	OutToken = Token;
	return QNV_Success;
}

QNV_EResult FJsonKeychainTokenStore::Save(EKeychainTokenKind Kind, const FString& Token)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"accessToken"), Token);
	Writer.EndObject();
	FString Document;
	Writer.GetOutput(Document);
	return Inner.Save({Kind, Token, Account}, Document);
}

QNV_EResult FJsonKeychainTokenStore::Delete(EKeychainTokenKind Kind)
{
	return Inner.Delete({Kind, FString(), Account});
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
	// Only a missing item becomes QNV_InvalidAuth; other failures keep their code, so callers can
	// tell them apart.
	if (Loaded == QNV_NotFound)
	{
		QNV_LOG(LogQNVAuth, Warning, u"No existing persistent auth credentials were found for automatic login.");
		return QNV_InvalidAuth;
	}
	QNV_LOG(LogQNVAuth, Error, u"Failed to load persistent auth credentials from the local keychain. Result: %d.", static_cast<int32>(Loaded));
	return Loaded;
}
} // namespace Zelk::Farlink
