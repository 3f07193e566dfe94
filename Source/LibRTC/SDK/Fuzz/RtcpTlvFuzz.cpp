// Reads arbitrary bytes as a received data-channel message and checks what the parser gives back:
// a payload that lies inside the message, and on success a message that a writer of the same
// capacity rebuilds from the identifiers and payload without overflowing.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Protocols/Rtcp/RtcpTlv.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	LibRtc::FRtcpTlvContent Content;
	if (!LibRtc::ParseTlvMessage(Data, Size, Content))
	{
		Require(Content.Identifiers.Num() == 0 && Content.Payload == nullptr && Content.PayloadLength == 0);
		return 0;
	}
	Require(Size > 0);
	if (Content.Payload)
	{
		Require(Content.Payload >= Data && Content.Payload + Content.PayloadLength <= Data + Size);
	}
	else
	{
		Require(Content.PayloadLength == 0);
	}
	LibRtc::FRtcpTlvWriter Writer(static_cast<uint32>(Size));
	for (const FString& Identifier : Content.Identifiers)
	{
		(void)Writer.AppendText(LibRtc::ETlvType::Identifier, Identifier);
	}
	(void)Writer.Append(LibRtc::ETlvType::Payload, Content.Payload, static_cast<uint32>(Content.PayloadLength));
	Require(Writer.Length() <= Writer.Capacity());
	return 0;
}
