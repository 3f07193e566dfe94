// The messaging service's wire formats as the messaging components read and write them: the error
// body of a refused or ended connection and its close codes, the body of a product user's message
// frame, the body of an account message, the outbound product-user message, and the expansion of
// the configured address. Pure functions; any thread. Nothing here logs.
//
// Error body (a connection-error text or an ERROR frame's body), all members required:
//   {"correlationId": string, "timestamp": string, "statusCode": integer, "message": string,
//    "type": string}
// Product-user message frame body:
//   {"payload": any value but null, "from": string or null or absent, "to": string, "type": string}
// Account message body, all members required:
//   {"correlationId": string, "connectionId": string, "type": string,
//    "timestamp": non-negative number, "payload": any value}
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
struct FMessagingErrorBody
{
	FString CorrelationId;
	FString Timestamp;
	int32 StatusCode = 0;
	FString Message;
	FString Type;
};

// 4000 to 4005 map to 11, 4, 10, 35, 27 and 10; any other value to QNV_UnexpectedError.
QNV_EResult MapConnectCloseCode(int32 StatusCode);
// False for an empty text, one that is not a JSON object, or one that lacks a member or holds it
// in another kind.
bool ParseMessagingErrorBody(const FString& Text, FMessagingErrorBody& Out);
// The code of an error text and what a log line shows of it: "message" when the text parses, else
// the text itself, capped (a refusal's text comes from the peer).
QNV_EResult ReadMessagingError(const FString& Text, FString& OutLogText);

enum class EInboundFrameRead : uint8
{
	Ok,
	// Empty, not an object, or a member missing or of the wrong kind.
	ParseFailed,
	MissingType,
	MissingPayload,
};

// What a product user's message frame says, before its ids are interned.
struct FInboundFrame
{
	// Unset: no "from" (absent or null).
	bool bHasFrom = false;
	FString From;
	FString To;
	FString Type;
	// The payload member's value as the body holds it: a view of its UTF-8 bytes in Body, from its
	// first byte to its last (whitespace inside it kept, escapes not decoded). It is the member the
	// parsed document keeps (the last of several, names compared ignoring ASCII case), checked with
	// the whole body, so it parses on its own as the same value.
	TArrayView<const uint8> Payload;
};

// The readers of pushed bodies take the frame's UTF-8 bytes as they arrived: a body is parsed
// where it lies, never widened to UTF-16 first, and its payload is handed on as those bytes, not
// written out again. A body that is not valid UTF-8 is malformed.
EInboundFrameRead ReadProductUserFrame(const uint8* Body, int64 Size, FInboundFrame& Out);

struct FAccountMessage
{
	FString CorrelationId;
	FString ConnectionId;
	FString Type;
	uint64 Timestamp = 0;
	// A view of the payload's bytes in Body, as FInboundFrame's.
	TArrayView<const uint8> Payload;
};

bool ReadAccountMessage(const uint8* Body, int64 Size, FAccountMessage& Out);

// {"from":..,"to":..,"type":..,"payload":<Payload as raw JSON>} in that order, condensed.
FString WriteOutboundMessage(const FString& From, const FString& To, const FString& Type, const FString& Payload);

// The address template with every "`sandboxid`" and "`deploymentid`" (ignoring ASCII case)
// replaced, in one pass, by the percent-encoded id: an id never becomes part of the template.
FString ExpandMessagingUrl(const FString& Template, const FString& SandboxId, const FString& DeploymentId);
} // namespace Zelk::Farlink
