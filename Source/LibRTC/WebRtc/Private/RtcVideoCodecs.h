// The video codecs the layer carries through GStreamer, one row each: the SDP format it is named by,
// the elements of a send branch (encoder and payloader) and of a receive branch (depayloader and
// decoder). The decoder
// of a row, FGstVideoDecoder, drives its GStreamer element directly: Decode pushes one frame into
// it and its pictures come out, copied into the layer's buffers, before Decode returns.
//
// Rows and readers are pure; any thread. A decoder is used as VideoDecoder says.
#pragma once

#include "GstIncludes.h"
#include "RtcAudioSdp.h"
#include "VideoCodecs.h"

#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
struct FVideoCodecRow
{
	// As the built-in factories list it.
	SdpVideoFormat Format;
	// gst-launch descriptions: what turns the source's I420 into the payloader's input, and the
	// payloader (its payload type is set by the branch).
	const char* Encoder;
	const char* Payloader;
	// The depayloader, the caps of what it hands the decoder, and the caps the decoder is told its
	// input has (a decoder may insist on a field, such as H.264's profile, that no stream needs).
	const char* Depayloader;
	const char* EncodedCaps;
	const char* DecoderCaps;
	const char* DecoderElement;
	// Every element each side needs, for the check that they load.
	std::vector<const char*> SendElements;
	std::vector<const char*> ReceiveElements;
	// Whether the receiving side lists the row (a format only a decoder takes, such as H.264's
	// single-NAL mode, which the payloader cannot keep to).
	bool bSends = true;
};

// Every row, in the built-in factories' order.
const std::vector<FVideoCodecRow>& VideoCodecRows();
// The row that carries Format: the same name (any case) and, where the name has variants, the
// same variant (VP9's "profile-id", 0 when absent; H.264's "packetization-mode", 0 when absent, and
// a baseline "profile-level-id"). Null for none.
const FVideoCodecRow* FindVideoCodecRow(const SdpVideoFormat& Format);
// Whether a format of Formats is the same codec as Format by the rule above.
bool ListsVideoCodec(const std::vector<SdpVideoFormat>& Formats, const SdpVideoFormat& Format);

// The caps of Row's RTP stream at PayloadType, its format's parameters as fields (webrtcbin writes
// them as the payload type's fmtp line).
std::string VideoRtpCaps(const FVideoCodecRow& Row, int PayloadType);

// The layer's decoder of one row's frames.
class FGstVideoDecoder final : public VideoDecoder
{
public:
	explicit FGstVideoDecoder(const FVideoCodecRow& InRow);
	~FGstVideoDecoder() override;
	int32 InitDecode(const SdpVideoFormat& Format) override;
	int32 Decode(const EncodedImage& Image, int64 RenderTimeMs) override;
	int32 RegisterDecodeCompleteCallback(DecodedImageCallback* InCallback) override;
	int32 Release() override;
	const char* ImplementationName() const override { return Row.DecoderElement; }

private:
	static GstFlowReturn OnPicture(GstPad* Pad, GstObject* Parent, GstBuffer* Buffer);
	static gboolean OnEvent(GstPad* Pad, GstObject* Parent, GstEvent* Event);

	const FVideoCodecRow& Row;
	DecodedImageCallback* Callback = nullptr;
	GstElement* Element = nullptr;
	// Ours: what feeds the element and what takes its pictures.
	GstPad* Input = nullptr;
	GstPad* Output = nullptr;
	// Of the pictures, from the element's caps.
	std::string PictureFormat;
	int Width = 0;
	int Height = 0;
	int64 RenderTimeMs = 0;
};

// A raw picture in GStreamer's default layout (no video meta) as one of the layer's buffers: I420
// as an I420Buffer, I420_10LE as an I010Buffer; empty for any other format or a short buffer.
TStrongPtr<VideoFrameBuffer> CopyRawPicture(GstBuffer* Buffer, const std::string& Format, int Width, int Height);
} // namespace LibRtc
