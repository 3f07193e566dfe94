// The reading of what a peer sends: the text of received frames, decoded in whole characters only,
// and the payload of a peer's close frame. Pure functions of their input; any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

// Decodes the UTF-8 text of one message as it arrives in chunks (frames, and reads within a frame).
// A character that a chunk cuts is kept back until the rest of it arrives, so no character is ever
// decoded in halves; at the end of the message whatever is left is decoded as it is (an invalid
// sequence becomes "?", as every UTF-8 conversion of the library does).
class FLwsTextAssembler
{
public:
	// The text of the whole characters that Data completes. bEndOfMessage: Data ends the message.
	FString Append(const uint8* Data, uint64 Size, bool bEndOfMessage);
	void Reset() { Pending.Reset(); }

private:
	TArray<uint8> Pending;
};

// UTF-8 bytes (zero bytes included) as text.
FString DecodeUtf8Bytes(const uint8* Data, uint64 Size);

// The status code and reason of a close frame's payload. A payload of fewer than two bytes carries
// no code: 1005 ("no status received") is reported and the reason is empty. A final zero byte of the
// reason is not part of it.
void ParsePeerClosePayload(const uint8* Payload, uint64 Size, uint16& OutCode, FString& OutReason);

// The code a close frame may carry for Code: the codes a peer may receive (1000 to 1003, 1007 to
// 1014, 3000 to 4999) stay; every other one (0, 1004 to 1006, 1015, the unassigned ranges, past
// 4999) becomes 1000.
uint16 SendableCloseCode(int32 Code);

// The reason of a close frame in UTF-8: at most 123 bytes (a close frame's payload is 125 with the
// code), cut before the character that would not fit whole.
TArray<uint8> CloseReasonBytes(const FString& Reason);
