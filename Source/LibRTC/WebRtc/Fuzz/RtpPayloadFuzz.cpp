// Reads arbitrary bytes as a received RTP packet of the custom codec path and as a description
// whose audio format the path chooses, and checks what comes back: a payload read lies inside the
// packet after its fixed header, CSRCs and extension; a payload written into a packet is read back
// byte for byte with its header fields; a chosen format is one the factories list, on a payload
// type the description's audio m= line names.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "../Tests/RtcCustomCodecFakes.h"
#include "RtcCustomAudioRtp.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	using namespace LibRtc;
	if (const std::optional<FRtpPayloadView> View = ReadRtpPayload(Data, Size))
	{
		Require(Size >= 12 && (Data[0] >> 6) == 2);
		Require(View->Data >= Data + 12 + 4 * size_t(Data[0] & 0x0F) && View->Data + View->Size <= Data + Size);
		Require(View->PayloadType == (Data[1] & 0x7F));
	}

	const size_t PayloadSize = Size > 64 ? 64 : Size;
	std::vector<uint8> Packet(12 + PayloadSize);
	WriteRtpPacket(Packet.data(), Size > 0 ? Data[0] : 0, 0xBEEF, 0x01020304, 0xCAFEF00D, Data, PayloadSize);
	const std::optional<FRtpPayloadView> Back = ReadRtpPayload(Packet.data(), Packet.size());
	Require(Back && Back->Size == PayloadSize && (PayloadSize == 0 || std::memcmp(Back->Data, Data, PayloadSize) == 0));
	Require(Back->Timestamp == 0x01020304 && Back->Ssrc == 0xCAFEF00D && Back->PayloadType == ((Size > 0 ? Data[0] : 0) & 0x7F));

	const std::string Sdp(reinterpret_cast<const char*>(Data), Size);
	LibRtcTest::FListedEncoders Encoders({{"custom", 48000, 2}, {"other", 16000, 1}});
	LibRtcTest::FListedDecoders Decoders({{"custom", 48000, 2}});
	if (const std::optional<FCustomPayload> Chosen = ChooseCustomPayload(Sdp, Encoders, Decoders))
	{
		Require(Chosen->Format.name == "custom" && Chosen->Format.clockrate_hz == 48000 && Chosen->Format.num_channels == 2);
		Require(Chosen->PayloadType >= 0 && Chosen->PayloadType <= 127);
		Require(Sdp.find("m=audio ") != std::string::npos && Sdp.find(" " + std::to_string(Chosen->PayloadType)) != std::string::npos);
	}
	return 0;
}
