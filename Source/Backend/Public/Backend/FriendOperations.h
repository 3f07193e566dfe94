// The operations of the backend service "Friend": an account's whole friends summary (friends,
// pending requests both ways, block list, settings) and its block list alone. Each Build fills
// OutRequest with a request of the platform carrying the frame's handlers (BackendOperation.h) and
// does not send it. Date-times are UTC ticks of 100 ns. Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace Friend::Schema
{
// Who may send the account friend invites: 0 "ALL", 1 "NONE", 2 "FRIEND_OF_FRIEND".
enum class EFriendReceiveInvites : uint8
{
	All,
	None,
	FriendOfFriend,
};

struct FFriendSummaryEntry
{
	FString AccountId;
	TMaybe<FString> Nickname;
	int64 Created = 0;
	bool Favorite = false;
};

struct FFriendInvite
{
	FString AccountId;
	int64 Created = 0;
};

struct FBlockListEntry
{
	FString AccountId;
};

struct FFriendPrivacySettings
{
	TMaybe<EFriendReceiveInvites> ReceiveInvites;
};

struct FFriendSettings
{
	TMaybe<FFriendPrivacySettings> Privacy;
};

struct FGetSummaryExtractedResult200
{
	TArray<FFriendSummaryEntry> Friends;
	TMaybe<TArray<FFriendInvite>> Incoming;
	TMaybe<TArray<FFriendInvite>> Outgoing;
	TMaybe<TArray<FBlockListEntry>> BlockList;
	TMaybe<FFriendSettings> Settings;
};

// Both leave Out untouched when the document does not read.
bool FromJson(const FJsonVariant& Root, FGetSummaryExtractedResult200& Out);
// The block list's answer: the root is itself the array.
bool FromJson(const FJsonVariant& Root, TArray<FBlockListEntry>& Out);

// The value's text; empty outside the table.
const TCHAR* FriendReceiveInvitesText(uint8 Value);
// The value of a text compared ignoring ASCII case; false for any other text.
bool ParseFriendReceiveInvites(const FString& Text, EFriendReceiveInvites& Out);
} // namespace Friend::Schema

// GET "/v1/{accountId}".
struct FFriendGetSummaryRequest
{
	using FHolder = THttpResult<Friend::Schema::FGetSummaryExtractedResult200>;
	QNV_ZelkAccountId AccountId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FFriendGetSummaryRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET "/v1/{accountId}/blocklist".
struct FFriendGetBlockListRequest
{
	using FHolder = THttpResult<TArray<Friend::Schema::FBlockListEntry>>;
	QNV_ZelkAccountId AccountId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FFriendGetBlockListRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
