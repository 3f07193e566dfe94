// The video codec factories a connection is built with: the supported formats are the encoder
// formats the decoder list has too (name and parameters, any ASCII case, in the encoder's order,
// VP9 profile 2 under its own name); the decoder factory adapter lists one factory's formats and
// makes decoders through the other, each wrapped; a wrapped decoder hands every picture on as a
// decoded-video buffer around the decoder's own, reaches only the callback registered last, and
// takes back the timestamp the callback left.
#include "Protocols/Rtcp/RtcpVideoBuffers.h"
#include "Protocols/Rtcp/RtcpVideoCodecAdapters.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LibRtc
{
namespace
{
// Reduces the formats to their names, so that one comparison checks content, order and count
// together. The parameters are lost here; the second test looks at those.
std::vector<std::string> Names(const TArray<FRtcpVideoFormat>& Formats)
{
	std::vector<std::string> Result;
	for (const FRtcpVideoFormat& Format : Formats)
	{
		Result.push_back(Utf8Of(Format.Name));
	}
	return Result;
}

const SdpVideoFormat Vp8("VP8");
const SdpVideoFormat Vp9("VP9", {{"profile-id", "0"}});
// Shares its SDP name with Vp9 and differs only in profile-id, so it is the parameter that has to
// lead to the name VP9_PROFILE_2 in the results.
const SdpVideoFormat Vp9Profile2("VP9", {{"profile-id", "2"}});
const SdpVideoFormat H264("H264", {{"packetization-mode", "1"}, {"profile-level-id", "42e01f"}});

TEST(RtcpSupportedVideoFormats, AreTheEncoderFormatsTheDecoderListsTooInTheEncodersOrder)
{
	const struct
	{
		const char* Name;
		std::vector<SdpVideoFormat> Encoders;
		std::vector<SdpVideoFormat> Decoders;
		// The names in the order they must come out; an empty list means that the two sides have
		// no format in common.
		std::vector<std::string> Expected;
	} Cases[] = {
		{"the same lists", {Vp8, Vp9, Vp9Profile2, H264}, {Vp8, Vp9, Vp9Profile2, H264}, {"VP8", "VP9", "VP9_PROFILE_2", "H264"}},
		{"the encoder's order, not the decoder's", {H264, Vp8}, {Vp8, H264}, {"H264", "VP8"}},
		{"a codec only the encoder has", {Vp8, H264}, {H264}, {"H264"}},
		{"a codec only the decoder has", {Vp8}, {Vp8, H264}, {"VP8"}},
		{"names in another case", {SdpVideoFormat("vp8")}, {Vp8}, {"vp8"}},
		{"profile 2 in another case of the name", {SdpVideoFormat("vp9", {{"profile-id", "2"}})}, {Vp9Profile2}, {"VP9_PROFILE_2"}},
		{"profile 2 only on the encoder side", {Vp9Profile2}, {Vp9}, {}},
		{"values in another case", {H264}, {SdpVideoFormat("H264", {{"packetization-mode", "1"}, {"profile-level-id", "42E01F"}})},
			{"H264"}},
		{"another value", {H264}, {SdpVideoFormat("H264", {{"packetization-mode", "0"}, {"profile-level-id", "42e01f"}})}, {}},
		{"a key the decoder lacks", {H264}, {SdpVideoFormat("H264", {{"packetization-mode", "1"}})}, {}},
		{"a key only the decoder has", {Vp8}, {SdpVideoFormat("VP8", {{"max-fr", "30"}})}, {}},
		{"one of two variants", {H264, SdpVideoFormat("H264", {{"packetization-mode", "0"}, {"profile-level-id", "42e01f"}})}, {H264},
			{"H264"}},
		{"nothing listed", {}, {Vp8}, {}},
	};
	for (const auto& Case : Cases)
	{
		EXPECT_EQ(Names(SupportedVideoFormats(Case.Encoders, Case.Decoders)), Case.Expected) << Case.Name;
	}
}

// The offer is written only for the variant a connection sends, so each format keeps the
// encoder's parameters as the encoder spells them.
TEST(RtcpSupportedVideoFormats, KeepTheEncoderFormatsParameters)
{
	// The decoder side has another order and spells the level 42E01F, so a result with 42e01f in
	// the order H264, VP9, VP8 can only have come from the encoder's list.
	const TArray<FRtcpVideoFormat> Formats = SupportedVideoFormats({H264, Vp9Profile2, Vp8},
		{Vp8, SdpVideoFormat("H264", {{"packetization-mode", "1"}, {"profile-level-id", "42E01F"}}), Vp9Profile2});
	std::vector<std::string> Texts;
	for (const FRtcpVideoFormat& Format : Formats)
	{
		// One text per format, the name and then " key=value" for each parameter in stored order;
		// VP8 has no parameters and stays a bare "VP8".
		std::string Text = Utf8Of(Format.Name);
		for (const FRtcpVideoFormatParameter& Parameter : Format.Parameters)
		{
			Text += " " + Utf8Of(Parameter.Key) + "=" + Utf8Of(Parameter.Value);
		}
		Texts.push_back(Text);
	}
	EXPECT_EQ(Texts, (std::vector<std::string>{"H264 packetization-mode=1 profile-level-id=42e01f", "VP9_PROFILE_2 profile-id=2", "VP8"}));
}

// A picture the fake decoder hands out, and what its callback saw.
class FRecordingCallback final : public DecodedImageCallback
{
public:
	// Leaves two traces for the decoder to find: a timestamp moved on by 1000 and the result 7.
	// Both have to travel back through the adapter.
	int32 Decoded(VideoFrame& Frame) override
	{
		Buffers.push_back(Frame.video_frame_buffer());
		Frame.set_timestamp_us(Frame.timestamp_us() + 1000);
		return 7;
	}
	// Strong references, so the buffers can still be examined after the frame that carried them
	// has gone.
	std::vector<TStrongPtr<VideoFrameBuffer>> Buffers;
};

class FFakeDecoder final : public VideoDecoder
{
public:
	int32 InitDecode(const SdpVideoFormat&) override { return Ok; }
	// Ignores the input and calls back at once, on the caller's thread, so the results can be read
	// as soon as Decode returns. A callback must have been registered before. The timestamp is
	// read again from the same frame after the call, which shows whether the callback's change
	// arrived.
	int32 Decode(const EncodedImage&, int64) override
	{
		VideoFrame Frame = VideoFrame::Builder().set_video_frame_buffer(Picture).set_timestamp_us(5000).set_rotation(90).build();
		LastResult = Callback->Decoded(Frame);
		LastTimestampUs = Frame.timestamp_us();
		return Ok;
	}
	int32 RegisterDecodeCompleteCallback(DecodedImageCallback* InCallback) override
	{
		Callback = InCallback;
		// A result of its own, so the test can see that the adapter passes on the decoder's answer
		// to a registration.
		return 3;
	}
	int32 Release() override { return Ok; }
	const char* ImplementationName() const override { return "fake"; }

	// Created once with the decoder and used for each Decode, which lets the test compare pointers
	// to tell wrapping from copying.
	TStrongPtr<I420Buffer> Picture = I420Buffer::Create(4, 2);
	// Not owned: the registered callback must outlive the last Decode.
	DecodedImageCallback* Callback = nullptr;
	int32 LastResult = 0;
	int64 LastTimestampUs = 0;
};

TEST(RtcpVideoDecoderAdapter, HandsEachPictureWrappedToTheLastRegisteredCallbackAndTakesBackItsTimestamp)
{
	auto Owned = std::make_unique<FFakeDecoder>();
	// Taken before ownership moves into the adapter; the reference stays good as long as the
	// adapter keeps the decoder alive.
	FFakeDecoder& Real = *Owned;
	FVideoDecoderAdapter Adapter(std::move(Owned));
	FRecordingCallback First;
	FRecordingCallback Second;
	EXPECT_EQ(Adapter.RegisterDecodeCompleteCallback(&First), 3);
	// The second registration replaces the first, so after one Decode First must be empty and
	// Second must hold one picture.
	EXPECT_EQ(Adapter.RegisterDecodeCompleteCallback(&Second), 3);
	EXPECT_STREQ(Adapter.ImplementationName(), "fake");
	EXPECT_EQ(Adapter.Decode(EncodedImage{}, 0), VideoDecoder::Ok);
	EXPECT_TRUE(First.Buffers.empty());
	ASSERT_EQ(Second.Buffers.size(), 1u);
	auto* Wrapped = dynamic_cast<FDecodedVideoBuffer*>(Second.Buffers[0].Get());
	ASSERT_NE(Wrapped, nullptr);
	EXPECT_EQ(Wrapped->GetDecoded().Get(), Real.Picture.Get()) << "the picture was copied, not wrapped";
	EXPECT_EQ(Wrapped->PixelFormat(), EVideoPixelFormat::I420);
	EXPECT_EQ(Real.LastResult, 7);
	// The decoder sent 5000 and Second added 1000; 6000 here means that the change was written
	// back into the decoder's own frame.
	EXPECT_EQ(Real.LastTimestampUs, 6000);
}

class FListingDecoders final : public VideoDecoderFactory
{
public:
	explicit FListingDecoders(std::vector<SdpVideoFormat> InFormats)
		: Formats(std::move(InFormats))
	{
	}
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return Formats; }
	// Notes the name asked for and makes a fake whatever the format is, even one that Formats does
	// not list. This lets the test ask the creating factory for VP8 although it lists VP9 alone.
	std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& Format) override
	{
		Asked.push_back(Format.name);
		return std::make_unique<FFakeDecoder>();
	}
	std::vector<SdpVideoFormat> Formats;
	std::vector<std::string> Asked;
};

TEST(RtcpVideoDecoderFactoryAdapter, ListsTheQueriedFactorysFormatsAndMakesWrappedDecodersThroughTheOther)
{
	// The two factories list different formats and keep separate records, so a mix-up of their
	// roles shows both in the listing and in Asked.
	auto Listing = MakeStrong<FListingDecoders>(std::vector<SdpVideoFormat>{Vp8, H264});
	auto Creating = MakeStrong<FListingDecoders>(std::vector<SdpVideoFormat>{Vp9});
	FVideoDecoderFactoryAdapter Adapter(Listing, MakeStrong<FWrappedVideoDecoderFactory>(Creating));
	ASSERT_EQ(Adapter.GetSupportedFormats().size(), 2u);
	EXPECT_EQ(Adapter.GetSupportedFormats()[1].name, "H264");
	const std::unique_ptr<VideoDecoder> Decoder = Adapter.LegacyCreateVideoDecoder(Vp8);
	EXPECT_NE(dynamic_cast<FVideoDecoderAdapter*>(Decoder.get()), nullptr);
	EXPECT_TRUE(Listing->Asked.empty());
	EXPECT_EQ(Creating->Asked, std::vector<std::string>{"VP8"});
}
} // namespace
} // namespace LibRtc
