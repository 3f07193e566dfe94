// The RTC administration's backend tasks over the "RTC" service's operations (RtcOperations.h):
// asking for join tokens ("JoinRoom"), changing a participant's hard mute ("ModifyParticipant") and
// removing a participant ("RemoveParticipant"). Each request record builds its request for
// TBackendOperationTask; the room name, the deployment and the user go into the route as one
// percent-encoded segment each, so a room name holding "/", "?" or ".." names no other resource
// (such a name, or an empty deployment, is refused with QNV_InvalidParameters before anything is
// sent). Ticking thread only.
//
// JoinRoom request body: {"participants": [{"puid", "clientIp"? (only with an address),
// "hardMuted": false}, ...]} in the targets' order; a token is never sent. The answer (its wire is
// described in RtcOperations.h) is checked here before it reaches the admin client: participants
// without a token are dropped with a Warning, and a "roomId" that names another room (ASCII case
// aside) fails the task with QNV_UnexpectedError; an absent or empty one reads as the requested room.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/RtcOperations.h"
#include "Containers/Array.h"
#include "RTCOrderedMap.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
// One user's join token from an answer.
struct FUserRoomToken
{
	QNV_ProductUserId UserId = nullptr;
	FString Token;
};

// A JoinRoom answer as the admin client keeps it: the room it is for, the media service address and
// the participants that came with a token, in the answer's order.
struct FQnvRoomInfo
{
	FString RoomName;
	FString ClientBaseUrl;
	TArray<FUserRoomToken> Participants;
};

// Users to ask tokens for, each with its IP address text when it has one.
using FRoomTargets = TOrderedMap<QNV_ProductUserId, TMaybe<FString>>;

struct FRtcJoinRoomRequest
{
	using FHolder = THttpResult<RTC::Schema::FRtcJoinRoomResponse>;
	FString RoomName;
	FRoomTargets Targets;

	// On success the holder's model has passed the checks above: "roomId" is the room's name and
	// every participant has a token.
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FRtcJoinRoomRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FRtcModifyParticipantRequest
{
	using FHolder = FBackendResultHolder;
	FString RoomName;
	QNV_ProductUserId TargetUserId = nullptr;
	bool bHardMuted = false;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FRtcModifyParticipantRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FRtcRemoveParticipantRequest
{
	using FHolder = FBackendResultHolder;
	FString RoomName;
	QNV_ProductUserId TargetUserId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FRtcRemoveParticipantRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

using FQueryJoinRoomTokenTask = TBackendOperationTask<FRtcJoinRoomRequest>;
using FSetParticipantHardMuteTask = TBackendOperationTask<FRtcModifyParticipantRequest>;
using FBanParticipantTask = TBackendOperationTask<FRtcRemoveParticipantRequest>;

// The JoinRoom body of the targets, condensed.
FString WriteJoinRoomBody(const FRoomTargets& Targets);

// The answer's checks (above) applied to Response in place: QNV_Success, or QNV_UnexpectedError
// for an answer about another room.
QNV_EResult CheckJoinRoomAnswer(const FString& RequestedRoom, RTC::Schema::FRtcJoinRoomResponse& Response);

// The checked answer as the admin client keeps it.
FQnvRoomInfo RoomInfoOf(const RTC::Schema::FRtcJoinRoomResponse& Response);
} // namespace Zelk::Farlink
