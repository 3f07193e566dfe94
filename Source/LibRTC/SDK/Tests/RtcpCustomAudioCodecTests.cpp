// The custom audio codec's encoder and decoder between the layer's audio coding and the
// application's functions: what they answer, what the functions are handed (the room included),
// which results make a packet or a decoded frame, and what their factories take from the settings.
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpCustomAudioCodec.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;

namespace
{
// An encode function that records what it was given and reports Size bytes after writing
// min(Size, capacity) bytes of Fill.
struct FEncodeProbe
{
	// Reported back exactly as set, even when negative or above the capacity, so a test can make
	// the function claim a size it never wrote.
	int32 Size = 0;
	uint8 Fill = 0xAB;
	int32 Calls = 0;
	FCustomAudioEncodeInput Input;
	int32 Capacity = 0;
	int16 FirstSample = 0;

	// The returned function holds a pointer to this probe, so the probe must stay in place and
	// outlive every encoder that may still call it.
	FCustomEncodeFunction Function()
	{
		return [this](const FCustomAudioEncodeInput& In, FCustomAudioEncodeOutput& Out) {
			++Calls;
			Input = In;
			// On entry Out.Size is the room in bytes. It has to be read here, because the same
			// field is overwritten below with the reported size.
			Capacity = Out.Size;
			// Taken during the call, so a test can check the content later without reading through
			// the input's samples.
			FirstSample = In.SampleCount > 0 ? In.Samples[0] : 0;
			// The write is clamped although the report is not: with room for 1920, a Size of 1921
			// or INT32_MAX writes 1920 bytes and -1 writes none.
			for (int32 Index = 0; Index < std::min(Size, Out.Size); ++Index)
			{
				Out.Data[Index] = Fill;
			}
			Out.Size = Size;
		};
	}
};

// Count covers all channels together: 10 ms at 48000 Hz in stereo is 480 * 2 = 960 samples.
std::vector<int16> Frame(size_t Count, int16 Value)
{
	return std::vector<int16>(Count, Value);
}

// Tag marks which registration a function came from: encoding yields it as a single byte, decoding
// as a single sample. It is captured by value, so the functions outlive this call. Both write
// without looking at the room, so callers must offer at least one element.
FCustomAudioCodec MakeCodec(int32 Rate, int32 Channels, int32 Tag)
{
	FCustomAudioCodec Codec;
	Codec.SampleRate = Rate;
	Codec.Channels = Channels;
	Codec.Encode = [Tag](const FCustomAudioEncodeInput&, FCustomAudioEncodeOutput& Out) {
		Out.Data[0] = static_cast<uint8>(Tag);
		Out.Size = 1;
	};
	Codec.Decode = [Tag](const FCustomAudioDecodeInput&, FCustomAudioDecodeOutput& Out) {
		Out.Samples[0] = static_cast<int16>(Tag);
		Out.SampleCount = 1;
	};
	return Codec;
}

TEST(RtcpCustomAudioEncoder, AnswersFromTheNegotiatedFormat)
{
	struct FCase
	{
		int32 Rate;
		int32 Channels;
		int Bitrate;
	};
	// The bitrate is that of 16-bit samples: 48000 * 2 * 16 = 1536000 and 16000 * 1 * 16 = 256000.
	for (FCase Case : {FCase{48000, 2, 1536000}, FCase{16000, 1, 256000}})
	{
		SCOPED_TRACE(std::to_string(Case.Rate) + "/" + std::to_string(Case.Channels));
		// The encode function is left empty because only the format queries are used here; nothing
		// is encoded.
		FCustomAudioEncoder Encoder(101, Case.Rate, Case.Channels, {});
		EXPECT_EQ(Encoder.SampleRateHz(), Case.Rate);
		EXPECT_EQ(Encoder.NumChannels(), static_cast<size_t>(Case.Channels));
		EXPECT_EQ(Encoder.RtpTimestampRateHz(), Case.Rate);
		EXPECT_EQ(Encoder.Num10MsFramesInNextPacket(), 1u);
		EXPECT_EQ(Encoder.Max10MsFramesInAPacket(), 1u);
		EXPECT_EQ(Encoder.GetTargetBitrate(), Case.Bitrate);
		EXPECT_FALSE(Encoder.GetFrameLengthRange().has_value());
	}
}

TEST(RtcpCustomAudioEncoder, EachTenMillisecondsMakeOnePacketOfTheReportedSize)
{
	FEncodeProbe Probe;
	Probe.Size = 300;
	FCustomAudioEncoder Encoder(101, 48000, 2, Probe.Function());
	// Starts with two bytes so that appending can be told from overwriting: 2 + 300 = 302
	// afterwards, with the packet beginning at index 2.
	std::vector<uint8> Encoded = {9, 9};
	const std::vector<int16> Samples = Frame(960, 5);
	const AudioEncoder::EncodedInfo Info = Encoder.Encode(4800, Samples.data(), Samples.size(), Encoded);
	EXPECT_EQ(Probe.Calls, 1);
	EXPECT_EQ(Probe.Input.SampleCount, 960);
	EXPECT_EQ(Probe.Input.SampleRate, 48000);
	EXPECT_EQ(Probe.Input.Channels, 2);
	EXPECT_EQ(Probe.Capacity, 1920) << "two bytes per pending sample";
	EXPECT_EQ(Info.encoded_bytes, 300u);
	EXPECT_EQ(Info.encoded_timestamp, 4800u);
	EXPECT_EQ(Info.payload_type, 101);
	ASSERT_EQ(Encoded.size(), 302u) << "appended after what the buffer held";
	EXPECT_EQ(Encoded[1], 9);
	EXPECT_EQ(Encoded[2], 0xAB);

	// Nothing stays pending: the next call is a packet of its own, stamped with its own time.
	const std::vector<int16> Next = Frame(960, 6);
	const AudioEncoder::EncodedInfo Second = Encoder.Encode(5760, Next.data(), Next.size(), Encoded);
	EXPECT_EQ(Second.encoded_timestamp, 5760u);
	// A count of 1920 here would mean that the first frame was still held and had been handed over
	// again.
	EXPECT_EQ(Probe.Input.SampleCount, 960);
	EXPECT_EQ(Probe.FirstSample, 6);
}

TEST(RtcpCustomAudioEncoder, ASizeOutsideTheBufferGivesNoPacket)
{
	const std::string Prefix = "LogQNVRTC: Error: LibRTCAudio: FCustomAudioEncoder: the encoder reported ";
	struct FCase
	{
		int32 Size;
		size_t Bytes;
		bool bLogged;
	};
	// The room is 960 samples * 2 bytes = 1920. Exactly that is accepted, and one more is the
	// first size refused. Zero also gives no packet but counts as a valid answer, so it is not
	// logged.
	const FCase Cases[] = {{1920, 1920, false}, {0, 0, false}, {1921, 0, true}, {-1, 0, true}, {INT32_MAX, 0, true}};
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Size);
		FEncodeProbe Probe;
		Probe.Size = Case.Size;
		FCustomAudioEncoder Encoder(101, 48000, 2, Probe.Function());
		std::vector<uint8> Encoded;
		const std::vector<int16> Samples = Frame(960, 1);
		// Made anew for each case, so a line logged for an earlier size cannot satisfy a later
		// check.
		FCapturedLogLines Log;
		const AudioEncoder::EncodedInfo Info = Encoder.Encode(0, Samples.data(), Samples.size(), Encoded);
		EXPECT_EQ(Info.encoded_bytes, Case.Bytes);
		// After a refused size the buffer must be as it was before the call, here empty, with no
		// leftover room for the encoder's output.
		EXPECT_EQ(Encoded.size(), Case.Bytes);
		EXPECT_EQ(Log.HasLineStartingWith(Prefix), Case.bLogged);
		if (Case.bLogged)
		{
			EXPECT_TRUE(Log.Contains(Prefix + std::to_string(Case.Size) + " bytes for a buffer of 1920; no packet is sent"));
		}
	}
}

TEST(RtcpCustomAudioDecoder, TheFunctionIsGivenTheRoomAndAClaimPastItIsAnError)
{
	struct FCase
	{
		int32 Reported;
		int Expected;
	};
	// The count reported is the return value as long as it lies between 0 and the 1920 samples of
	// room; 1921 and -3 fall just outside and below that range and become -1.
	const FCase Cases[] = {{960, 960}, {0, 0}, {1920, 1920}, {1921, -1}, {-3, -1}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Reported);
		FCustomAudioDecodeInput Seen;
		FCustomAudioDecodeOutput Entry;
		FCustomAudioDecoder Decoder(48000, 2, [&](const FCustomAudioDecodeInput& In, FCustomAudioDecodeOutput& Out) {
			Seen = In;
			// Copied before the next line, since SampleCount carries the room on entry and the
			// decoded count on return.
			Entry = Out;
			Out.SampleCount = Case.Reported;
		});
		EXPECT_EQ(Decoder.SampleRateHz(), 48000);
		EXPECT_EQ(Decoder.Channels(), 2u);
		const uint8 Packet[5] = {1, 2, 3, 4, 5};
		std::vector<int16> Decoded(1920);
		// Starts at a value other than the expected one, which shows that Decode sets it, in the
		// failing cases too.
		AudioDecoder::SpeechType Type = AudioDecoder::kComfortNoise;
		// The room is passed in bytes, 1920 * 2 = 3840, while the function sees it in samples.
		EXPECT_EQ(Decoder.Decode(Packet, sizeof(Packet), 48000, Decoded.size() * sizeof(int16), Decoded.data(), &Type), Case.Expected);
		EXPECT_EQ(Seen.Data, Packet);
		EXPECT_EQ(Seen.Size, 5);
		EXPECT_EQ(Entry.Samples, Decoded.data());
		EXPECT_EQ(Entry.SampleCount, 1920) << "the room in samples, not the packet's length";
		EXPECT_EQ(Entry.SampleRate, 48000);
		EXPECT_EQ(Entry.Channels, 2);
		EXPECT_EQ(Type, AudioDecoder::kSpeech);
	}
}

TEST(RtcpCustomAudioCodecFactories, OfferTheRegisteredCodecAndHandEachCodecItsOwnCopy)
{
	// Both factories share this object. The codec is registered only after they are built, so they
	// have to look it up at each request and not once at construction.
	TStrongPtr<FLibrarySettings> Settings = MakeStrong<FLibrarySettings>();
	FCustomAudioEncoderFactory Encoders(Settings);
	FCustomAudioDecoderFactory Decoders(Settings);
	const SdpAudioFormat Custom("custom", 48000, 2);
	EXPECT_TRUE(Encoders.GetSupportedEncoders().empty()) << "nothing registered";
	EXPECT_EQ(Encoders.MakeAudioEncoder(101, Custom), nullptr);
	EXPECT_EQ(Decoders.MakeAudioDecoder(Custom), nullptr);

	Settings->SetCustomAudioCodec(MakeCodec(48000, 2, 1));
	const std::vector<AudioCodecSpec> Specs = Decoders.GetSupportedDecoders();
	ASSERT_EQ(Specs.size(), 1u);
	EXPECT_EQ(Specs[0].format.name, "custom");
	EXPECT_EQ(Specs[0].format.clockrate_hz, 48000);
	EXPECT_EQ(Specs[0].format.num_channels, 2u);
	// Default, minimum and maximum are equal because the rate is fixed: 48000 * 2 * 16 = 1536000.
	EXPECT_EQ(Specs[0].info.default_bitrate_bps, 1536000);
	EXPECT_EQ(Specs[0].info.min_bitrate_bps, 1536000);
	EXPECT_EQ(Specs[0].info.max_bitrate_bps, 1536000);
	// The codec's name is matched without regard to case.
	ASSERT_TRUE(Encoders.QueryAudioEncoder(SdpAudioFormat("CUSTOM", 48000, 2)).has_value());
	// Each format differs from the registered one in a single respect (name, clock rate or channel
	// count), so each of the three is shown to matter by itself.
	for (const SdpAudioFormat& Other : {SdpAudioFormat("opus", 48000, 2), SdpAudioFormat("custom", 16000, 2), SdpAudioFormat("custom", 48000, 1)})
	{
		SCOPED_TRACE(Other.name + "/" + std::to_string(Other.clockrate_hz) + "/" + std::to_string(Other.num_channels));
		EXPECT_FALSE(Encoders.QueryAudioEncoder(Other).has_value());
		EXPECT_FALSE(Decoders.IsSupportedDecoder(Other));
		EXPECT_EQ(Encoders.MakeAudioEncoder(101, Other), nullptr);
	}

	std::unique_ptr<AudioEncoder> First = Encoders.MakeAudioEncoder(101, Custom);
	std::unique_ptr<AudioDecoder> FirstDecoder = Decoders.MakeAudioDecoder(Custom);
	ASSERT_NE(First, nullptr);
	ASSERT_NE(FirstDecoder, nullptr);
	// Registered again: the codecs made before keep calling the functions they were made with.
	Settings->SetCustomAudioCodec(MakeCodec(48000, 2, 2));
	std::unique_ptr<AudioEncoder> Second = Encoders.MakeAudioEncoder(101, Custom);
	const std::vector<int16> Samples = Frame(960, 0);
	std::vector<uint8> Old;
	std::vector<uint8> New;
	First->Encode(0, Samples.data(), Samples.size(), Old);
	Second->Encode(0, Samples.data(), Samples.size(), New);
	// The tags tell the registrations apart: the encoder made before the second one still writes
	// 1, the one made after it writes 2.
	EXPECT_EQ(Old, std::vector<uint8>{1});
	EXPECT_EQ(New, std::vector<uint8>{2});
	int16 Decoded[4] = {};
	const uint8 Packet[1] = {0};
	// The result is a number of samples, not bytes: there is room for 8 bytes, or 4 samples, and
	// the function reports 1. The speech type pointer may be null.
	ASSERT_EQ(FirstDecoder->Decode(Packet, 1, 48000, sizeof(Decoded), Decoded, nullptr), 1);
	EXPECT_EQ(Decoded[0], 1);
}
} // namespace
