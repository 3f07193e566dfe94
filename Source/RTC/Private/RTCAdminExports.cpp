// The RTC administration interface's C face, in the shapes of ForwardingExports.h. The copies' out
// pointers are checked here with the handle and options, as a null one is refused before anything.
#include "Platform/ForwardingExports.h"
#include "RTCAdminClient.h"
#include "qnv_rtc_admin.h"

using namespace Zelk::Farlink;

namespace
{
// This runs before any null check, so Handle may still be null here. Callers must only pass the
// result on to a Forward helper, never use it directly.
FRTCAdminClient* ClientOf(QNV_HRTCAdmin Handle)
{
	return ComponentBehindHandle<FRTCAdminClient>(Handle);
}
} // namespace

void QNV_RTCAdmin_QueryJoinRoomToken(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_QueryJoinRoomTokenOptions* Options, void* ClientData,
	const QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback CompletionDelegate)
{
	FRTCAdminClient* Client = ClientOf(Handle);
	// The lambda captures this call's locals by reference and dereferences Client and Options, so
	// it must run within this call and only after the two trailing pointers have been checked.
	ForwardAsync<QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryJoinRoomToken(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

QNV_EResult QNV_RTCAdmin_CopyUserTokenByIndex(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_CopyUserTokenByIndexOptions* Options,
	QNV_RTCAdmin_UserToken** OutUserToken)
{
	FRTCAdminClient* Client = ClientOf(Handle);
	// OutUserToken is listed with the checked pointers because the client method receives it as it
	// is, through the lambda.
	return ForwardResult([&] { return Client->CopyUserTokenByIndex(*Options, OutUserToken); }, Client, Options, OutUserToken);
}

QNV_EResult QNV_RTCAdmin_CopyUserTokenByUserId(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_CopyUserTokenByUserIdOptions* Options,
	QNV_RTCAdmin_UserToken** OutUserToken)
{
	FRTCAdminClient* Client = ClientOf(Handle);
	// The same three pointers are checked as for the copy by index; only the options type and the
	// client method differ.
	return ForwardResult([&] { return Client->CopyUserTokenByUserId(*Options, OutUserToken); }, Client, Options, OutUserToken);
}

void QNV_RTCAdmin_Kick(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_KickOptions* Options, void* ClientData,
	const QNV_RTCAdmin_OnKickCompleteCallback CompletionDelegate)
{
	FRTCAdminClient* Client = ClientOf(Handle);
	// The template argument has to be the callback info of this very operation, so each
	// asynchronous export names its own.
	ForwardAsync<QNV_RTCAdmin_KickCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->Kick(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_RTCAdmin_SetParticipantHardMute(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_SetParticipantHardMuteOptions* Options, void* ClientData,
	const QNV_RTCAdmin_OnSetParticipantHardMuteCompleteCallback CompletionDelegate)
{
	FRTCAdminClient* Client = ClientOf(Handle);
	// Options is not read here beyond being dereferenced: judging its version and contents is left
	// to the client method.
	ForwardAsync<QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->SetParticipantHardMute(*Options, ClientData, CompletionDelegate); }, Client, Options);
}
