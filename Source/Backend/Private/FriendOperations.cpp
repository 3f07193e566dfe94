/*
 * Builds the GET requests that fetch an account's friend summary and its block list, and reads the
 * JSON answers into models. Both Build methods go through BuildAccountGet, which fills in the
 * request shape and hands it to BuildBackendOperation together with the callbacks. On the way
 * back, the FromJson overloads walk the parsed tree with small readers, joined by && so that the
 * first member that fails ends the read. The setting for received invites crosses the wire as
 * text, and one table serves both directions.
 */
#include "Backend/FriendOperations.h"

#include "Json/JsonDateTime.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
using namespace Friend::Schema;

constexpr const TCHAR* FriendServiceName = u"Friend";
// A text's position stands for its enum value, so a new setting must take the same place here as
// in EFriendReceiveInvites.
constexpr const TCHAR* ReceiveInvitesTexts[] = {u"ALL", u"NONE", u"FRIEND_OF_FRIEND"};

bool ReadFriend(const FJsonObject& Object, FFriendSummaryEntry& Out)
{
	return JsonReadString(Field(Object, u"accountId"), Out.AccountId) && JsonValueToMaybeString(Field(Object, u"nickname"), Out.Nickname)
		&& JsonValueToDateTime(Field(Object, u"created"), Out.Created) && JsonReadBool(Field(Object, u"favorite"), Out.Favorite);
}

bool ReadFriendInvite(const FJsonObject& Object, FFriendInvite& Out)
{
	return JsonReadString(Field(Object, u"accountId"), Out.AccountId) && JsonValueToDateTime(Field(Object, u"created"), Out.Created);
}

bool ReadBlocked(const FJsonObject& Object, FBlockListEntry& Out)
{
	return JsonReadString(Field(Object, u"accountId"), Out.AccountId);
}

bool ReadInvites(const FJsonVariant& Value, TArray<FFriendInvite>& Out)
{
	return ReadJsonArrayOf(Value, Out, ObjectReader(&ReadFriendInvite));
}

bool ReadBlockList(const FJsonVariant& Value, TArray<FBlockListEntry>& Out)
{
	return ReadJsonArrayOf(Value, Out, ObjectReader(&ReadBlocked));
}

bool ReadPrivacy(const FJsonObject& Object, FFriendPrivacySettings& Out)
{
	const FJsonVariant& Receive = Field(Object, u"receiveInvites");
	// An absent or null setting is no failure: Out keeps the value it came with. A text outside
	// the table, such as "SOME", does fail the read.
	if (Receive.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	EFriendReceiveInvites Setting = EFriendReceiveInvites::All;
	if (!ReadWireText(Receive, ReceiveInvitesTexts, Setting))
	{
		return false;
	}
	// Written after the parse has succeeded, so a failed read does not touch Out.
	Out.ReceiveInvites = Setting;
	return true;
}

bool ReadSettings(const FJsonObject& Object, FFriendSettings& Out)
{
	return ReadOptionalJsonOf(Field(Object, u"privacy"), Out.Privacy, ObjectReader(&ReadPrivacy));
}

template <typename THolder>
bool BuildAccountGet(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* OperationName,
	const TCHAR* Route, QNV_ZelkAccountId AccountId, TCallable<void(THolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(FriendServiceName, OperationName, u"GET", Route);
	// Both routes passed in name {accountId}, and this entry supplies the text that replaces it.
	Shape.Placeholders.Add(FRoutePlaceholder{u"accountId", ZelkAccountIdToString(AccountId)});
	Shape.bAcceptJson = true;
	return BuildBackendOperation<THolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace

namespace Friend::Schema
{
const TCHAR* FriendReceiveInvitesText(uint8 Value)
{
	return WireTextOf(ReceiveInvitesTexts, Value);
}

bool ParseFriendReceiveInvites(const FString& Text, EFriendReceiveInvites& Out)
{
	return ParseWireText(Text, ReceiveInvitesTexts, Out);
}

bool FromJson(const FJsonVariant& Root, FGetSummaryExtractedResult200& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadWholeModel(Out, [Object](FGetSummaryExtractedResult200& Read) {
		// friends is read as a required array, while the other four members go through
		// ReadOptionalJsonOf and may be missing.
		return ReadJsonArrayOf(Field(*Object, u"friends"), Read.Friends, ObjectReader(&ReadFriend))
			&& ReadOptionalJsonOf(Field(*Object, u"incoming"), Read.Incoming, &ReadInvites)
			&& ReadOptionalJsonOf(Field(*Object, u"outgoing"), Read.Outgoing, &ReadInvites)
			&& ReadOptionalJsonOf(Field(*Object, u"blockList"), Read.BlockList, &ReadBlockList)
			&& ReadOptionalJsonOf(Field(*Object, u"settings"), Read.Settings, ObjectReader(&ReadSettings));
	});
}

bool FromJson(const FJsonVariant& Root, TArray<FBlockListEntry>& Out)
{
	// Here the root itself is the array; in the summary the same array sits under blockList, and
	// ReadBlockList serves both.
	return ReadWholeModel(Out, [&Root](TArray<FBlockListEntry>& Read) { return ReadBlockList(Root, Read); });
}
} // namespace Friend::Schema

bool FFriendGetSummaryRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FFriendGetSummaryRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildAccountGet<FHolder>(OutRequest, Platform, u"GetSummary", u"/v1/{accountId}", Params.AccountId, std::move(Completion),
		std::move(Progress));
}

bool FFriendGetBlockListRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FFriendGetBlockListRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildAccountGet<FHolder>(OutRequest, Platform, u"GetBlockList", u"/v1/{accountId}/blocklist", Params.AccountId,
		std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
