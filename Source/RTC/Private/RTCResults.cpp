/*
 * Translates the real-time library's numeric results and audio states into what the SDK returns
 * and logs. The functions are independent, keep no state and accept any number, with a fallback
 * for those they do not know.
 */
#include "RTCResults.h"

#include "Containers/ArrayView.h"
#include "Results/ResultCodes.h"
#include "String/StringFormatter.h"

namespace Zelk::Farlink
{
QNV_EResult MapLibRtcResult(int32 LibRtcResult)
{
	using LibRtc::EResultCode;
	// Several library codes share one SDK result, so the mapping cannot be reversed. Where the
	// exact cause matters, log the original number with FormatLibRtcResult as well. A code without
	// a case here becomes QNV_UnexpectedError.
	switch (static_cast<EResultCode>(LibRtcResult))
	{
	case EResultCode::Success:
		return QNV_Success;
	case EResultCode::WrongUsage:
		return QNV_InvalidState;
	case EResultCode::InvalidParameters:
		return QNV_InvalidParameters;
	case EResultCode::ServerInteractionFailure:
	case EResultCode::Transferring:
	case EResultCode::ServerUnavailable:
		return QNV_ServiceFailure;
	// Failures to reach or stay connected to the server, from signalling to media setup, all end
	// as QNV_NoConnection. ServerUnavailable is not among them: it counts as a service failure
	// above.
	case EResultCode::ServerUnreachable:
	case EResultCode::RtcpFailure:
	case EResultCode::NotConnected:
	case EResultCode::RtcpReloading:
	case EResultCode::WebSocketConnectionError:
	case EResultCode::WebSocketClosingError:
	case EResultCode::ConnectionTimeoutError:
	case EResultCode::BrokenPingPong:
	case EResultCode::SdpError:
	case EResultCode::IceConnectionFailed:
	case EResultCode::NoSupportedVideoCodecs:
	case EResultCode::ServerGenericError:
	case EResultCode::ServerUnsupportedApiVersion:
		return QNV_NoConnection;
	case EResultCode::CredentialAccessDenied:
		return QNV_InvalidAuth;
	case EResultCode::ShutdownInvoked:
		return QNV_RTC_ShutdownInvoked;
	case EResultCode::AlreadyConnected:
		return QNV_RTC_RoomAlreadyExists;
	case EResultCode::ReconnectionTimegateExpired:
		return QNV_RTC_ReconnectionTimegateExpired;
	case EResultCode::UnknownParticipant:
	case EResultCode::UnknownConference:
	case EResultCode::UnknownChannel:
		return QNV_NotFound;
	case EResultCode::KickedFromConference:
		return QNV_RTC_UserKicked;
	case EResultCode::RoomFull:
		return QNV_RTC_TooManyParticipants;
	case EResultCode::TokenBanned:
		return QNV_RTC_UserBanned;
	case EResultCode::ChannelAlreadyApplied:
		return QNV_NoChange;
	default:
		return QNV_UnexpectedError;
	}
}

FString FormatLibRtcResult(int32 LibRtcResult)
{
	// The order matters: {0} takes the number and {1} the library's message for it. The count of 2
	// passed below must match this array.
	const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(LibRtcResult), FOrderedFormatArg(LibRtc::GetResultMessage(LibRtcResult))};
	return FStringFormatter::Format(u"ErrorCode=[{0}] ErrorDescription=[\"{1}\"]", TArrayView<const FOrderedFormatArg>(Arguments, 2));
}

const TCHAR* RTCAudioStatusName(int32 Status)
{
	static constexpr const TCHAR* Names[] = {u"AudioUnsupported", u"AudioEnabled", u"AudioDisabled", u"AudioAdminDisabled", u"AudioNotListeningDisabled"};
	// Both bounds are tested before indexing: 2 gives "AudioDisabled", while -1 and 5 give
	// "Unknown". A name added to the array stays unreachable until the 5 is raised too.
	return Status >= 0 && Status < 5 ? Names[Status] : u"Unknown";
}
} // namespace Zelk::Farlink
