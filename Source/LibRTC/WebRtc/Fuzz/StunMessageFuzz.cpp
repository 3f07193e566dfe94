// Reads arbitrary bytes as a datagram answering a STUN binding request whose transaction id is the
// datagram's own bytes 8 to 19 (so that the header check passes often), and checks what comes
// back: a read succeeds only for a success response of the right size, and its address ends in a
// port; a request built for the same transaction is never read as an answer.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "StunProber.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	uint8 TransactionId[LibRtc::Stun::TransactionIdSize] = {};
	if (Size >= 20)
	{
		std::memcpy(TransactionId, Data + 8, sizeof(TransactionId));
	}
	std::string Mapped;
	if (LibRtc::Stun::ReadBindingResponse(Data, Size, TransactionId, Mapped))
	{
		Require(Size >= 20 && Size % 4 == 0);
		Require(Data[0] == 0x01 && Data[1] == 0x01);
		Require(static_cast<size_t>((Data[2] << 8) | Data[3]) + 20 == Size);
		const size_t Colon = Mapped.rfind(':');
		Require(Colon != std::string::npos && Colon + 1 < Mapped.size() && Mapped.size() - Colon - 1 <= 5);
		Require(std::stoul(Mapped.substr(Colon + 1)) <= 65535);
	}
	const std::vector<uint8> Request = LibRtc::Stun::MakeBindingRequest(TransactionId);
	std::string Never;
	Require(!LibRtc::Stun::ReadBindingResponse(Request.data(), Request.size(), TransactionId, Never));
	return 0;
}
