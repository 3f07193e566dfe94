#include "Results/ResultCodes.h"

#include "Containers/HashMap.h"

namespace LibRtc
{
namespace
{
struct FResultRow
{
	EResultCode Code;
	FResultInfo Info;
};

const FResultRow Rows[] = {
	{EResultCode::Success, {u"Success", u"Successful result"}},
	{EResultCode::WrongUsage, {u"WrongUsage", u"The action cannot be performed in this state"}},
	{EResultCode::NotInitialized, {u"NotInitialized", u"The SDK is not initialized"}},
	{EResultCode::InvalidParameters, {u"InvalidParameters", u"The parameter is invalid"}},
	{EResultCode::ServerInteractionFailure, {u"ServerInteractionFailure", u"Some kind of error has occurred during interaction with the server"}},
	{EResultCode::ServerUnreachable, {u"ServerUnreachable", u"The server is unreachable"}},
	{EResultCode::CredentialAccessDenied, {u"CredentialAccessDenied", u"The media server has denied the access by the credential token"}},
	{EResultCode::Unsupported, {u"Unsupported", u"Unsupported functionality"}},
	{EResultCode::ShutdownInvoked, {u"ShutdownInvoked", u"The sdk is shutting down"}},
	{EResultCode::InvalidSession, {u"InvalidSession", u"The provided session is invalid"}},
	{EResultCode::RtcpFailure, {u"RtcpFailure", u"Failed to initialize/shutdown RTCP"}},
	{EResultCode::AlreadyInitialized, {u"AlreadyInitialized", u"The SDK has been already initialized"}},
	{EResultCode::NotGameThread, {u"NotGameThread", u"The current thread is wrong, this API must be used only from game thread"}},
	{EResultCode::AlreadyInProgress, {u"AlreadyInProgress", u"The action is already in progress"}},
	{EResultCode::AlreadyConnected, {u"AlreadyConnected", u"The user has already connected to the conference"}},
	{EResultCode::NotConnected, {u"NotConnected", u"The user is not connected to the conference"}},
	{EResultCode::Transferring, {u"Transferring", u"The conference is being transferred to the other media server"}},
	{EResultCode::RtcpReloading, {u"RtcpReloading", u"Reloading rtcp connection"}},
	{EResultCode::ReconnectionTimegateExpired, {u"ReconnectionTimegateExpired", u"Reconnection started after a long timeout"}},
	{EResultCode::WebSocketConnectionError, {u"WebSocketConnectionError", u"Failed to initialize websocket connection"}},
	{EResultCode::WebSocketClosingError, {u"WebSocketClosingError", u"Failed on websocket connection closing"}},
	{EResultCode::ConnectionTimeoutError, {u"ConnectionTimeoutError", u"Failed to connect to conference by timeout"}},
	{EResultCode::BrokenPingPong, {u"BrokenPingPong", u"Connection failed due to broken Ping-Pong"}},
	{EResultCode::SdpError, {u"SdpError", u"Negotiation failed due to sdp error"}},
	{EResultCode::IceConnectionFailed, {u"IceConnectionFailed", u"Failed to initialize ice-connection"}},
	{EResultCode::NoSupportedVideoCodecs, {u"NoSupportedVideoCodecs", u"No supported video codecs"}},
	{EResultCode::UnknownParticipant, {u"UnknownParticipant", u"The provided participant is not declared or unknown"}},
	{EResultCode::ChannelPublish, {u"ChannelPublish", u"The channel can not be published"}},
	{EResultCode::ChannelUnpublish, {u"ChannelUnpublish", u"The channel can not be unpublished"}},
	{EResultCode::ChannelSubscribe, {u"ChannelSubscribe", u"The channel can not be subscribed"}},
	{EResultCode::ChannelsUnsubscribe, {u"ChannelsUnsubscribe", u"Channels can not be unsubscribed"}},
	{EResultCode::UnknownConference, {u"UnknownConference", u"The unknown conference context is provided"}},
	{EResultCode::KickedFromConference, {u"KickedFromConference", u"The user has been kicked from the conference"}},
	{EResultCode::ServerUnavailable, {u"ServerUnavailable", u"The server is being terminated"}},
	{EResultCode::RoomFull, {u"RoomFull", u"The room is full"}},
	{EResultCode::TokenBanned, {u"TokenBanned", u"The user token is banned"}},
	{EResultCode::ServerGenericError, {u"ServerGenericError", u"The server returned generic error"}},
	{EResultCode::ServerUnsupportedApiVersion, {u"ServerUnsupportedApiVersion", u"The server returned unsupported api version error"}},
	{EResultCode::UnknownChannel, {u"UnknownChannel", u"The provided channel context is unknown"}},
	{EResultCode::ChannelAlreadyApplied, {u"ChannelAlreadyApplied", u"The channel is already in use"}},
	{EResultCode::BrokenStreaming, {u"BrokenStreaming", u"Some streaming error has been occurred"}},
	{EResultCode::Muted, {u"Muted", u"The channel is muted"}},
	{EResultCode::BufferIsFull, {u"BufferIsFull", u"The buffer for sending is full"}},
	{EResultCode::MessageIsTooBig, {u"MessageIsTooBig", u"The message is too big to be sent"}},
	{EResultCode::UnexpectedError, {u"UnexpectedError", u"Some other kind of error has occurred"}},
};

const FResultInfo UnknownRow{u"Unknown", u"Unknown error"};

using FResultTable = THashMap<int32, FResultInfo>;

const FResultTable& GetResultTable()
{
	// Never destroyed: codes are named in log lines from audio and WebRTC threads up to the
	// process's end.
	static const FResultTable* const Table = [] {
		auto* Made = new FResultTable();
		for (const FResultRow& Row : Rows)
		{
			Made->Put(static_cast<int32>(Row.Code), Row.Info);
		}
		return Made;
	}();
	return *Table;
}
} // namespace

const FResultInfo& GetResultInfo(int32 Code)
{
	const FResultInfo* Found = GetResultTable().Find(Code);
	return Found ? *Found : UnknownRow;
}

const TCHAR* GetResultName(int32 Code)
{
	return GetResultInfo(Code).Name;
}

const TCHAR* GetResultMessage(int32 Code)
{
	return GetResultInfo(Code).Message;
}
} // namespace LibRtc
