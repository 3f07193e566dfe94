/*
 * Turns pushed JSON payloads into the small structs the friends client's message handlers use.
 * Each reader parses into a local JSON root, picks out and checks the members through shared
 * helpers, and gives the caller a result only once they have all passed. Members the cache does
 * not keep are still checked, so a malformed message is refused as a whole.
 */
#include "FriendsPayloads.h"

#include "Json/JsonVariant.h"
#include "Misc/CalendarTime.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The returned pointer leads into Root, so the caller must keep Root alive while using it.
const FJsonObject* ParseObject(TArrayView<const uint8> Payload, FJsonVariant& Root)
{
	if (Payload.IsEmpty() || !ParseJsonUtf8(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num(), Root))
	{
		return nullptr;
	}
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<static_cast<int64>(EJsonVariantKind::Object)>();
	// Two tests: the root may be of another kind, or may hold a null object pointer.
	return Object && *Object ? Object->Get() : nullptr;
}

bool ReadAccountId(const FJsonObject& Object, FString& Out)
{
	FString Text;
	if (!JsonReadString(JsonObjectGetField(Object, u"accountId"), Text) || Text.IsEmpty())
	{
		return false;
	}
	Out = std::move(Text);
	return true;
}

bool HasDateTime(const FJsonObject& Object, FJsonMemberKey Name)
{
	FString Text;
	int64 Ticks = 0;
	// Ticks is dropped; the parse serves only to refuse text that is not a date-time.
	return JsonReadString(JsonObjectGetField(Object, Name), Text) && FCalendarTime::ParseIso8601(*Text, Ticks);
}

bool ReadDirection(const FJsonObject& Object, QNV_EFriendshipStatus& Out)
{
	FString Text;
	if (!JsonReadString(JsonObjectGetField(Object, u"direction"), Text))
	{
		return false;
	}
	if (Text == u"OUTGOING")
	{
		Out = QNV_FS_OutgoingInvite;
		return true;
	}
	if (Text == u"INCOMING")
	{
		Out = QNV_FS_IncomingInvite;
		return true;
	}
	return false;
}
} // namespace

bool ReadFriendEntryPayload(TArrayView<const uint8> Payload, FFriendEntryPayload& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseObject(Payload, Root);
	// Filled apart from Out, so a bad "favorite" found after a good "accountId" leaves Out as it
	// was.
	FFriendEntryPayload Read;
	bool bFavorite = false;
	// bFavorite is read for its type check and not passed on.
	if (!Object || !ReadAccountId(*Object, Read.AccountId) || !JsonValueToMaybeString(JsonObjectGetField(*Object, u"nickname"), Read.Nickname)
		|| !HasDateTime(*Object, u"created") || !JsonReadBool(JsonObjectGetField(*Object, u"favorite"), bFavorite))
	{
		return false;
	}
	Out = std::move(Read);
	return true;
}

bool ReadInviteAddedPayload(TArrayView<const uint8> Payload, FFriendInvitePayload& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseObject(Payload, Root);
	FFriendInvitePayload Read;
	if (!Object || !ReadAccountId(*Object, Read.AccountId) || !HasDateTime(*Object, u"created") || !ReadDirection(*Object, Read.Status))
	{
		return false;
	}
	Out = std::move(Read);
	return true;
}

bool ReadInviteRemovedPayload(TArrayView<const uint8> Payload, FFriendInvitePayload& Out)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseObject(Payload, Root);
	FFriendInvitePayload Read;
	if (!Object || !ReadAccountId(*Object, Read.AccountId) || !ReadDirection(*Object, Read.Status))
	{
		return false;
	}
	Out = std::move(Read);
	return true;
}

bool ReadAccountIdPayload(TArrayView<const uint8> Payload, FString& OutAccountId)
{
	FJsonVariant Root;
	const FJsonObject* Object = ParseObject(Payload, Root);
	// No local copy is needed, as ReadAccountId writes its output only on success.
	return Object && ReadAccountId(*Object, OutAccountId);
}
} // namespace Zelk::Farlink
