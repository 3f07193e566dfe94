/*
 * Reads the reply to joining a room into its model, all or nothing: the root's members are read in
 * turn, with each participant going through ReadParticipant.
 */
#include "Backend/RtcOperations.h"

#include "SchemaJsonAccess.h"

namespace Zelk::Farlink::RTC::Schema
{
namespace
{
// Needs puid and hardMuted; token and clientIp may be absent or null.
bool ReadParticipant(const FJsonVariant& Value, FRtcRoomParticipant& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadString(Field(*Object, u"puid"), Out.Puid) && JsonValueToMaybeString(Field(*Object, u"token"), Out.Token)
		&& JsonValueToMaybeString(Field(*Object, u"clientIp"), Out.ClientIp) && JsonReadBool(Field(*Object, u"hardMuted"), Out.HardMuted);
}
} // namespace

bool FromJson(const FJsonVariant& Root, FRtcJoinRoomResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (Object && JsonValueToMaybeString(Field(*Object, u"roomId"), Out.RoomId)
		&& ReadJsonArrayOf(Field(*Object, u"participants"), Out.Participants, &ReadParticipant)
		&& JsonValueToMaybeString(Field(*Object, u"deploymentId"), Out.DeploymentId)
		&& JsonReadString(Field(*Object, u"clientBaseUrl"), Out.ClientBaseUrl))
	{
		return true;
	}
	// Clears members filled before the failure, so false always comes with a default model.
	Out = FRtcJoinRoomResponse();
	return false;
}
} // namespace Zelk::Farlink::RTC::Schema
