// A codec registered again on the game thread while the encoding and decoding threads make and run
// custom codecs: each codec runs the functions it was made with, and nothing races.
#include "Protocols/Rtcp/RtcpCustomAudioCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace LibRtc;

TEST(RtcpCustomAudioCodecConcurrency, RegisteringAgainWhileCodecsRunChangesNoRunningFunction)
{
	auto MakeCodec = [](uint8 Tag) {
		FCustomAudioCodec Codec;
		Codec.SampleRate = 48000;
		Codec.Channels = 2;
		// Capture a vector, so that a function destroyed while it runs shows as a race or a
		// use after free.
		Codec.Encode = [Tags = std::vector<uint8>(64, Tag)](const FCustomAudioEncodeInput&, FCustomAudioEncodeOutput& Out) {
			Out.Data[0] = Tags[63];
			Out.Size = 1;
		};
		Codec.Decode = [Tags = std::vector<int16>(64, Tag)](const FCustomAudioDecodeInput&, FCustomAudioDecodeOutput& Out) {
			Out.Samples[0] = Tags[63];
			Out.SampleCount = 1;
		};
		return Codec;
	};
	TStrongPtr<FLibrarySettings> Settings = MakeStrong<FLibrarySettings>();
	Settings->SetCustomAudioCodec(MakeCodec(1));
	std::atomic<bool> bStop{false};
	std::thread GameThread([&] {
		for (uint8 Tag = 2; !bStop.load(); Tag = static_cast<uint8>(Tag % 200 + 1))
		{
			Settings->SetCustomAudioCodec(MakeCodec(Tag));
		}
	});
	FCustomAudioEncoderFactory Encoders(Settings);
	FCustomAudioDecoderFactory Decoders(Settings);
	const SdpAudioFormat Custom("custom", 48000, 2);
	const std::vector<int16> Samples(960, 0);
	int32 Mismatches = 0;
	for (int32 Round = 0; Round < 200; ++Round)
	{
		std::unique_ptr<AudioEncoder> Encoder = Encoders.MakeAudioEncoder(101, Custom);
		std::unique_ptr<AudioDecoder> Decoder = Decoders.MakeAudioDecoder(Custom);
		ASSERT_NE(Encoder, nullptr);
		ASSERT_NE(Decoder, nullptr);
		std::vector<uint8> Encoded;
		for (int32 Packet = 0; Packet < 5; ++Packet)
		{
			Encoder->Encode(0, Samples.data(), Samples.size(), Encoded);
		}
		// One encoder, one function: every packet carries the same tag.
		for (uint8 Byte : Encoded)
		{
			Mismatches += Byte != Encoded[0];
		}
		int16 Decoded[4] = {};
		EXPECT_EQ(Decoder->Decode(Encoded.data(), 1, 48000, sizeof(Decoded), Decoded, nullptr), 1);
	}
	bStop.store(true);
	GameThread.join();
	EXPECT_EQ(Mismatches, 0);
}
