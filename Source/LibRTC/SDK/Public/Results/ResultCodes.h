// The outcome of every operation of the real-time library: one 32-bit code from a fixed table, each
// with a name and a message. Completions, events and log lines carry the number; callers that
// print one take its name or message from here. The texts are static and live as long as the
// process; callers copy them when they keep them. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Templates/Callable.h"

namespace LibRtc
{
enum class EResultCode : int32
{
	Success = 0,
	WrongUsage = 1,
	NotInitialized = 2,
	InvalidParameters = 4,
	ServerInteractionFailure = 5,
	ServerUnreachable = 6,
	CredentialAccessDenied = 7,
	Unsupported = 8,
	ShutdownInvoked = 9,
	InvalidSession = 10,
	RtcpFailure = 1000,
	AlreadyInitialized = 1003,
	NotGameThread = 1004,
	AlreadyInProgress = 1005,
	AlreadyConnected = 4006,
	NotConnected = 4007,
	Transferring = 4008,
	RtcpReloading = 4010,
	ReconnectionTimegateExpired = 4011,
	WebSocketConnectionError = 4012,
	WebSocketClosingError = 4013,
	ConnectionTimeoutError = 4014,
	BrokenPingPong = 4015,
	SdpError = 4016,
	IceConnectionFailed = 4017,
	NoSupportedVideoCodecs = 4018,
	UnknownParticipant = 5001,
	ChannelPublish = 5005,
	ChannelUnpublish = 5006,
	ChannelSubscribe = 5007,
	ChannelsUnsubscribe = 5008,
	UnknownConference = 6001,
	KickedFromConference = 6003,
	ServerUnavailable = 6004,
	RoomFull = 6005,
	TokenBanned = 6006,
	ServerGenericError = 6007,
	ServerUnsupportedApiVersion = 6008,
	UnknownChannel = 7001,
	ChannelAlreadyApplied = 7002,
	BrokenStreaming = 7004,
	Muted = 8003,
	BufferIsFull = 9001,
	MessageIsTooBig = 9002,
	UnexpectedError = 0x7FFFFFFF,
};

// One row of the table: both texts are static.
struct FResultInfo
{
	const TCHAR* Name;
	const TCHAR* Message;
};

// The row of Code; a number that is not a code gets the row "Unknown" / "Unknown error".
const FResultInfo& GetResultInfo(int32 Code);
const TCHAR* GetResultName(int32 Code);
const TCHAR* GetResultMessage(int32 Code);

inline const FResultInfo& GetResultInfo(EResultCode Code) { return GetResultInfo(static_cast<int32>(Code)); }
inline const TCHAR* GetResultName(EResultCode Code) { return GetResultName(static_cast<int32>(Code)); }
inline const TCHAR* GetResultMessage(EResultCode Code) { return GetResultMessage(static_cast<int32>(Code)); }

// The completion of an operation that answers only its result code.
using FOnCompleted = TCallable<void(EResultCode)>;
} // namespace LibRtc
