// Reads arbitrary bytes as a datagram that may answer one of our consent checks, on a direct pair
// and on a relayed one, with the checks awaited taken from the datagram's own bytes 8 to 19 and 12
// to 23 (the transaction id of a bare answer and of one in a ChannelData message, so that the
// checks behind the id pass often). Whatever is accepted is a whole message with its integrity
// last but the fingerprint, and is refused under another password or with no check awaited.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "IceConsent.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const std::string Password = "fuzz-password-0123456789";
	LibRtc::FStunTransactionId Awaited[2] = {};
	for (size_t Index = 0; Index < 2; ++Index)
	{
		if (Size >= 8 + 4 * Index + Awaited[Index].size())
		{
			std::memcpy(Awaited[Index].data(), Data + 8 + 4 * Index, Awaited[Index].size());
		}
	}
	for (const bool bRelayed : {false, true})
	{
		if (!LibRtc::IsConsentAnswer(Data, Size, bRelayed, Awaited, 2, Password))
		{
			continue;
		}
		Require(!LibRtc::IsConsentAnswer(Data, Size, bRelayed, Awaited, 2, "another-password-0123456"));
		Require(!LibRtc::IsConsentAnswer(Data, Size, bRelayed, Awaited, 0, Password));
		if (!bRelayed)
		{
			Require(Size >= 20 + 24 + 8 && Size % 4 == 0);
			Require(Data[0] == 0x01 && Data[1] == 0x01);
			Require(static_cast<size_t>((Data[2] << 8) | Data[3]) + 20 == Size);
			Require(Data[Size - 8] == 0x80 && Data[Size - 7] == 0x28 && Data[Size - 32] == 0x00 && Data[Size - 31] == 0x08);
		}
	}
	return 0;
}
