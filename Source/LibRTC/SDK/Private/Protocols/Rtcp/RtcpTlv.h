// The framing of the RTCP data channel's messages, both directions. One WebRTC binary message is a
// sequence of elements and nothing else:
//
//   offset 0  2 bytes  type, unsigned, big-endian
//   offset 2  2 bytes  length of the value, unsigned, big-endian
//   offset 4  length   value
//
// Type 1 is one chunk of application data (sent last, once; on reception the last one wins);
// type 2 an identifier in UTF-8 (every one, in order, joins the receiver's identifier list); type 3
// an extra identifier in UTF-8 that receivers ignore. Other types are skipped on reception.
// Senders write no empty value; receivers accept one. Plain functions, any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

#include <vector>

namespace LibRtc
{
enum class ETlvType : uint16
{
	Payload = 1,
	Identifier = 2,
	ExtraIdentifier = 3,
};

// The header before every value.
inline constexpr uint32 TlvHeaderSize = 4;

// Builds one message in a buffer reserved once for Capacity bytes. An element that would not fit
// whole is not written at all, so the message never grows past Capacity.
class FRtcpTlvWriter
{
public:
	explicit FRtcpTlvWriter(uint32 InCapacity);

	// False (and nothing written) when the element does not fit.
	bool Append(ETlvType Type, const uint8* Value, uint32 Length);
	// Appends Text as UTF-8; false (and nothing written) when it does not fit.
	bool AppendText(ETlvType Type, const FString& Text);

	uint32 Length() const { return static_cast<uint32>(Bytes.size()); }
	uint32 Capacity() const { return MessageCapacity; }
	std::vector<uint8> Take() { return std::move(Bytes); }

private:
	void WriteHeader(ETlvType Type, uint32 Length);

	uint32 MessageCapacity;
	std::vector<uint8> Bytes;
};

// What a received message carries: the identifiers of its type-2 elements and its payload (a view
// into the parsed bytes; null and 0 without a type-1 element).
struct FRtcpTlvContent
{
	TArray<FString> Identifiers;
	const uint8* Payload = nullptr;
	int32 PayloadLength = 0;
};

// False for an empty message and for one whose last element is cut short (fewer than 4 bytes left,
// or fewer than its length after its header); Out is then left empty.
bool ParseTlvMessage(const uint8* Bytes, size_t Size, FRtcpTlvContent& Out);
} // namespace LibRtc
