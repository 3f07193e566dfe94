/*
 * Turns the three request records into HTTP requests and checks what comes back from a join. Each
 * Build fills a request shape (route, placeholders and, for two of them, a JSON body) and hands it
 * to BuildBackendOperation with the completion. Only the join wraps its completion: the wrapper
 * runs CheckJoinRoomAnswer on the parsed model, so later readers such as RoomInfoOf see a filtered
 * answer with its room name filled in.
 */
#include "RTCAdminTasks.h"

#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Each name in braces needs a placeholder of the same name: RtcShape adds the deployment and the
// room, AddParticipant adds the user.
constexpr const TCHAR* RoomRoute = u"/v1/{deploymentId}/room/{conferenceId}";
constexpr const TCHAR* ParticipantRoute = u"/v1/{deploymentId}/room/{conferenceId}/participants/{puid}";

// A null Platform gives an empty deployment id instead of a crash; the request is then left to be
// refused for its empty segment.
FBackendRequestShape RtcShape(const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route,
	const FString& RoomName)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(RtcOperations::ServiceName, OperationName, Verb, Route);
	Shape.Placeholders.Add(FRoutePlaceholder{u"deploymentId", Platform ? Platform->GetDeploymentId() : FString()});
	Shape.Placeholders.Add(FRoutePlaceholder{u"conferenceId", RoomName});
	return Shape;
}

// Needed after RtcShape for ParticipantRoute only, as RoomRoute has no user segment.
void AddParticipant(FBackendRequestShape& Shape, QNV_ProductUserId User)
{
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(User)});
}
} // namespace

FString WriteJoinRoomBody(const FRoomTargets& Targets)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteKey(u"participants");
	Writer.BeginArray();
	for (const QNV_ProductUserId User : Targets.GetKeys())
	{
		Writer.BeginObject();
		Writer.WriteStringField(FString(u"puid"), ProductUserIdToString(User));
		const TMaybe<FString>* Address = Targets.Find(User);
		// Find gives null for an unknown key and an empty maybe for a user without an address.
		// Either way the key is left out, not written as an empty string.
		if (Address && Address->HasValue())
		{
			Writer.WriteStringField(FString(u"clientIp"), Address->Get());
		}
		Writer.WriteBoolField(FString(u"hardMuted"), false);
		Writer.EndObject();
	}
	Writer.EndArray();
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

QNV_EResult CheckJoinRoomAnswer(const FString& RequestedRoom, RTC::Schema::FRtcJoinRoomResponse& Response)
{
	TArray<RTC::Schema::FRtcRoomParticipant> WithToken;
	for (RTC::Schema::FRtcRoomParticipant& Participant : Response.Participants)
	{
		if (!Participant.Token.HasValue())
		{
			QNV_LOG(LogQNVRTC, Warning, u"Token not set for puid %s", *Participant.Puid);
			continue;
		}
		// The participant is moved out, which leaves a hollow entry behind; the old array must
		// therefore be replaced as a whole below. This happens before the room check, so even a
		// refused answer has been filtered.
		WithToken.Add(std::move(Participant));
	}
	Response.Participants = std::move(WithToken);
	if (Response.RoomId.HasValue() && !Response.RoomId.Get().IsEmpty())
	{
		// FString equality ignores ASCII case, as the service may change a name's case.
		if (!(Response.RoomId.Get() == RequestedRoom))
		{
			QNV_LOG(LogQNVRTCAdmin, Error, u"Unexpected room id received from the backend. Requested %s, received %s", *RequestedRoom,
				*Response.RoomId.Get());
			return QNV_UnexpectedError;
		}
		return QNV_Success;
	}
	// Writing the requested name back lets RoomInfoOf read RoomId without knowing what was asked
	// for.
	Response.RoomId = RequestedRoom;
	return QNV_Success;
}

FQnvRoomInfo RoomInfoOf(const RTC::Schema::FRtcJoinRoomResponse& Response)
{
	FQnvRoomInfo Info;
	Info.RoomName = Response.RoomId.HasValue() ? Response.RoomId.Get() : FString();
	Info.ClientBaseUrl = Response.ClientBaseUrl;
	for (const RTC::Schema::FRtcRoomParticipant& Participant : Response.Participants)
	{
		Info.Participants.Add(FUserRoomToken{ProductUserIdFromString(Participant.Puid), Participant.Token.HasValue() ? Participant.Token.Get() : FString()});
	}
	return Info;
}

bool FRtcJoinRoomRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FRtcJoinRoomRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = RtcShape(Platform, u"JoinRoom", u"POST", RoomRoute, Params.RoomName);
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = WriteJoinRoomBody(Params.Targets);
	Shape.bAcceptJson = true;
	// Room is copied because Params is only a reference and the answer arrives after Build has
	// returned. A holder without a model has nothing to check and goes to Completion unchanged.
	TCallable<void(FHolder&)> Checking([Room = Params.RoomName, Completion = std::move(Completion)](FHolder& Holder) {
		if (RTC::Schema::FRtcJoinRoomResponse* Model = Holder.GetModel())
		{
			if (const QNV_EResult Result = CheckJoinRoomAnswer(Room, *Model); Result != QNV_Success)
			{
				// Index 1 selects the error side of the result, which carries the code as an
				// int32. The HTTP response is kept, so the completion can still inspect it.
				FHolder Refused(typename FHolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Result)), Holder.Response);
				Completion.Invoke(Refused);
				return;
			}
		}
		Completion.Invoke(Holder);
	});
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Checking), std::move(Progress));
}

// The body holds only the wanted state, so the same request mutes with true and unmutes with
// false.
bool FRtcModifyParticipantRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FRtcModifyParticipantRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = RtcShape(Platform, u"ModifyParticipant", u"POST", ParticipantRoute, Params.RoomName);
	AddParticipant(Shape, Params.TargetUserId);
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteBoolField(FString(u"hardMuted"), Params.bHardMuted);
	Writer.EndObject();
	Shape.BodyKind = EBackendBody::Json;
	Writer.TakeOutput(Shape.Body);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// No body is set: the verb and the route's room and user say everything.
bool FRtcRemoveParticipantRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FRtcRemoveParticipantRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = RtcShape(Platform, u"RemoveParticipant", u"DELETE", ParticipantRoute, Params.RoomName);
	AddParticipant(Shape, Params.TargetUserId);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
