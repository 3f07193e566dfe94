// The backend service "RTC": "JoinRoom", answered with the room and the participants admitted to it
// with their join tokens, and "RemoveParticipant" and "ModifyParticipant", whose success carries no
// model (any answer the frame classifies as a success completes them; the body is never parsed).
// The RTC administration component's tasks build the requests; an operation's Bind attaches the
// frame's handlers (BackendOperation.h). Ticking thread only.
//
// JoinRoom body (an object; member names match ignoring ASCII case; null equals absent):
//   "roomId"?, "participants": [{"puid", "token"?, "clientIp"?, "hardMuted"}], "deploymentId"?,
//   "clientBaseUrl"
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace RTC::Schema
{
// One participant of a room; also what the JoinRoom request body lists.
struct FRtcRoomParticipant
{
	// The product user id's text; no id handle is made from it.
	FString Puid;
	// The participant's room token.
	TMaybe<FString> Token;
	TMaybe<FString> ClientIp;
	bool HardMuted = false;
};

struct FRtcJoinRoomResponse
{
	TMaybe<FString> RoomId;
	TArray<FRtcRoomParticipant> Participants;
	TMaybe<FString> DeploymentId;
	FString ClientBaseUrl;
};

// False, with Out left empty, when the value does not fit the model.
bool FromJson(const FJsonVariant& Root, FRtcJoinRoomResponse& Out);
} // namespace RTC::Schema

namespace RtcOperations
{
inline constexpr const TCHAR* ServiceName = u"RTC";
inline constexpr TBackendOperation<THttpResult<RTC::Schema::FRtcJoinRoomResponse>> JoinRoom{
	ServiceName, u"JoinRoom", &ReadBackendModel<RTC::Schema::FRtcJoinRoomResponse>};
inline constexpr TBackendOperation<FBackendResultHolder> RemoveParticipant{ServiceName, u"RemoveParticipant", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> ModifyParticipant{ServiceName, u"ModifyParticipant", nullptr};
} // namespace RtcOperations
} // namespace Zelk::Farlink
