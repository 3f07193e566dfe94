// What both halves of FLwsWebSocket use (LwsWebSocket.cpp, the owner's side and the ticking
// thread; LwsWebSocketServiceThread.cpp, the libwebsockets thread): the reasons and codes its close
// events carry, what a received record costs against the limit, its settings and log-safe text.
// Any thread may use them.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

namespace LwsWebSocketShared
{
inline constexpr TCHAR InvalidDomainReason[] = u"Invalid Domain";
inline constexpr TCHAR BadUrlReason[] = u"Bad URL";
inline constexpr TCHAR CouldNotInitializeReason[] = u"Could not initialize connection";
inline constexpr TCHAR TimedOutReason[] = u"Connection timed out";
inline constexpr TCHAR OurCloseReason[] = u"Successfully closed connection to our peer";
inline constexpr TCHAR PeerClosedReason[] = u"Connection closed by peer";
inline constexpr TCHAR NoPeerReason[] = u"Peer did not specify a reason for initiating the closing";
inline constexpr TCHAR ReceiveLimitReason[] = u"Received data limit exceeded";
inline constexpr TCHAR SendLimitReason[] = u"Send queue limit exceeded";
inline constexpr TCHAR PingUnansweredReason[] = u"Peer did not answer a ping";
inline constexpr uint16 AbnormalClosure = 1006;
inline constexpr uint16 NormalClosure = 1000;
inline constexpr uint16 PolicyViolation = 1008;

// What a received record costs against the limit: an empty frame counts as one byte, so a peer
// cannot queue an unbounded number of them.
inline int64 RecordCost(uint64 Size)
{
	return Size > 0 ? static_cast<int64>(Size) : 1;
}

// The boolean Key of the "LwsWebSocket" section of the SDK ini; false when it is absent.
bool ReadLwsSetting(const TCHAR* Key);

// A text that may go into a log line: control characters become "?".
FString LoggableText(const FString& Text);
} // namespace LwsWebSocketShared
