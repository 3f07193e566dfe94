/*
 * Holds the table of video codecs with their GStreamer elements, and decodes received video
 * through it. The factories offer the table's formats whose elements this process can load, and a
 * decoder is made from the row that matches the requested format. The decoder runs one GStreamer
 * element between two pads of its own, without a pipeline: InitDecode must succeed before Decode,
 * each encoded image is pushed in on the caller's thread, and caps events tell the output side how
 * to read the pictures it copies out for the callback.
 */
#include "RtcVideoCodecs.h"

#include "GstRuntime.h"
#include "RtcLogging.h"
#include "RtcSdp.h"
#include "VideoFrameBuffer.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace LibRtc
{
namespace
{
// H.264 as the layer sends it: constrained baseline, level 3.1, fragmented NAL units (mode 1).
// Mode 0 (one NAL unit per packet) is only received: the encoder cannot bound its NAL units to a
// packet.
SdpVideoFormat H264Format(const char* PacketizationMode)
{
	// In the profile-level-id the last two digits are the level times ten in hexadecimal: 1f is
	// 31, level 3.1.
	return SdpVideoFormat("H264", {{"level-asymmetry-allowed", "1"}, {"packetization-mode", PacketizationMode}, {"profile-level-id", "42e01f"}});
}

// openh264dec takes only caps that name a profile; it decodes every baseline one alike.
constexpr const char* H264DecoderCaps =
	"video/x-h264,stream-format=(string)byte-stream,alignment=(string)au,profile=(string)constrained-baseline";

// Real-time encoding with a key frame at least every second at 30 frames per second, so that a
// receiver that lost one recovers without asking.
const std::vector<FVideoCodecRow>& BuildRows()
{
	// Never destroyed: the rows are read by streaming threads that may outlive static destruction.
	static const auto* Rows = new std::vector<FVideoCodecRow>{
		{SdpVideoFormat("VP8"), "vp8enc deadline=1 keyframe-max-dist=30", "rtpvp8pay picture-id-mode=15-bit", "rtpvp8depay",
			"video/x-vp8", "video/x-vp8", "vp8dec", {"vp8enc", "rtpvp8pay"}, {"rtpvp8depay", "vp8dec"}},
		{SdpVideoFormat("VP9", {{"profile-id", "0"}}), "vp9enc deadline=1 keyframe-max-dist=30 lag-in-frames=0",
			"rtpvp9pay picture-id-mode=15-bit", "rtpvp9depay", "video/x-vp9", "video/x-vp9", "vp9dec", {"vp9enc", "rtpvp9pay"},
			{"rtpvp9depay", "vp9dec"}},
		// Profile 2 is 10-bit 4:2:0: the source's 8-bit picture is widened before the encoder.
		{SdpVideoFormat("VP9", {{"profile-id", "2"}}),
			"videoconvert ! video/x-raw,format=I420_10LE ! vp9enc deadline=1 keyframe-max-dist=30 lag-in-frames=0 ! "
			"video/x-vp9,profile=(string)2",
			"rtpvp9pay picture-id-mode=15-bit", "rtpvp9depay", "video/x-vp9", "video/x-vp9", "vp9dec", {"videoconvert", "vp9enc", "rtpvp9pay"},
			{"rtpvp9depay", "vp9dec"}},
		{SdpVideoFormat("AV1"), "av1enc cpu-used=8 keyframe-max-dist=30", "rtpav1pay", "rtpav1depay",
			"video/x-av1,stream-format=(string)obu-stream,alignment=(string)tu",
			"video/x-av1,stream-format=(string)obu-stream,alignment=(string)tu", "av1dec", {"av1enc", "rtpav1pay"},
			{"rtpav1depay", "av1dec"}},
		// openh264 refuses a variable frame rate (the source's 0/1): it is told a nominal one. The
		// decoder takes whole access units with their profile, which the parser states.
		{H264Format("1"),
			"capssetter caps=\"video/x-raw,framerate=(fraction)30/1\" ! openh264enc gop-size=30 ! "
			"video/x-h264,profile=(string)constrained-baseline",
			"rtph264pay config-interval=-1 aggregate-mode=zero-latency", "rtph264depay ! h264parse",
			"video/x-h264,stream-format=(string)byte-stream,alignment=(string)au", H264DecoderCaps, "openh264dec",
			{"capssetter", "openh264enc", "rtph264pay"}, {"rtph264depay", "h264parse", "openh264dec"}},
		{H264Format("0"), "", "", "rtph264depay ! h264parse", "video/x-h264,stream-format=(string)byte-stream,alignment=(string)au",
			H264DecoderCaps, "openh264dec", {}, {"rtph264depay", "h264parse", "openh264dec"}, false},
	};
	return *Rows;
}

// Parameter names compare without case, the value comes back as written, and the first match wins.
std::string ParameterOr(const SdpVideoFormat& Format, const char* Key, const char* Default)
{
	for (const auto& [Name, Value] : Format.parameters)
	{
		if (strcasecmp(Name.c_str(), Key) == 0)
		{
			return Value;
		}
	}
	return Default;
}

// Decides whether two formats mean the same row of the table. Only the parameters that tell rows
// apart are compared, so a peer's format may carry others and still match.
bool IsSameVariant(const SdpVideoFormat& Left, const SdpVideoFormat& Right)
{
	if (strcasecmp(Left.name.c_str(), Right.name.c_str()) != 0)
	{
		return false;
	}
	if (strcasecmp(Left.name.c_str(), "VP9") == 0)
	{
		// A VP9 format that names no profile counts as profile 0, so it matches the first VP9 row
		// and not the 10-bit one.
		return ParameterOr(Left, "profile-id", "0") == ParameterOr(Right, "profile-id", "0");
	}
	if (strcasecmp(Left.name.c_str(), "H264") == 0)
	{
		// The profile is the first two hexadecimal digits: 42 is baseline, which constrained
		// baseline (42e0, 42c0) is part of.
		const auto IsBaseline = [](const SdpVideoFormat& Format) {
			return strncasecmp(ParameterOr(Format, "profile-level-id", "42").c_str(), "42", 2) == 0;
		};
		// A missing packetization mode counts as 0, so a bare "H264" matches the receive-only row
		// and not the one that sends. The level is ignored: 42e01f and 42001f match. Both sides
		// must be baseline, so two equal formats of another profile, such as 640c1f, do not match.
		return ParameterOr(Left, "packetization-mode", "0") == ParameterOr(Right, "packetization-mode", "0") && IsBaseline(Left) &&
			IsBaseline(Right);
	}
	// The other codecs have one row each and match by name alone.
	return true;
}

// The names of those of Names that do not load, comma-separated; empty when all load.
std::string MissingElements(const std::vector<const char*>& Names)
{
	std::string Missing;
	for (const char* Name : Names)
	{
		// The lookup returns a reference of its own, which is given back at once since only the
		// factory's presence matters.
		GstElementFactory* Factory = gst_element_factory_find(Name);
		if (Factory)
		{
			gst_object_unref(Factory);
			continue;
		}
		Missing += (Missing.empty() ? "" : ", ") + std::string(Name);
	}
	return Missing;
}

std::string FormatText(const SdpVideoFormat& Format)
{
	std::string Text = Format.name;
	for (const auto& [Name, Value] : Format.parameters)
	{
		// These two are what distinguish rows of the same name in the log, as in "VP9
		// profile-id=2".
		if (Name == "profile-id" || Name == "packetization-mode")
		{
			Text += " " + Name + "=" + Value;
		}
	}
	return Text;
}

// The formats of one side whose elements load, looked up once per process: the elements a
// process can load do not change while it runs. A format left out is logged once.
std::vector<SdpVideoFormat> LoadableFormats(bool bSend)
{
	// Initialising a static local runs once even when several threads arrive together; the others
	// wait for it. Should GStreamer fail to start on that first call, both lists stay empty for
	// the rest of the process.
	static const auto* Lists = [] {
		auto* Result = new std::vector<SdpVideoFormat>[2];
		if (!GstRuntime::Start())
		{
			return Result;
		}
		for (const FVideoCodecRow& Row : BuildRows())
		{
			// A receive-only row counts as missing nothing for sending, so that it is not logged
			// for a side it never offers.
			const std::string SendMissing = Row.bSends ? MissingElements(Row.SendElements) : std::string();
			const std::string ReceiveMissing = MissingElements(Row.ReceiveElements);
			if (Row.bSends && SendMissing.empty())
			{
				// Index 1 is the sending list and index 0 the receiving one, as the return below
				// picks them. Both keep the order of the rows.
				Result[1].push_back(Row.Format);
			}
			if (ReceiveMissing.empty())
			{
				Result[0].push_back(Row.Format);
			}
			if (!SendMissing.empty() || !ReceiveMissing.empty())
			{
				// The separator goes in only when both sides miss something: "vp8enc" and "vp8dec"
				// give "vp8enc, vp8dec".
				const std::string Missing = SendMissing + (SendMissing.empty() || ReceiveMissing.empty() ? "" : ", ") + ReceiveMissing;
				LogMessage::Log(LS_INFO, "The video codec " + FormatText(Row.Format) + " is left out where its GStreamer elements do not load: " +
						Missing);
			}
		}
		return Result;
	}();
	return Lists[bSend ? 1 : 0];
}

// Answers only which formats can be sent; the encoding itself is described by the launch texts in
// the table's rows.
class FBuiltinVideoEncoderFactory final : public VideoEncoderFactory
{
public:
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return LoadableFormats(true); }
	CodecSupport QueryVideoEncoder(const SdpVideoFormat& Format) const override
	{
		return {ListsVideoCodec(GetSupportedFormats(), Format), false};
	}
};

class FBuiltinVideoDecoderFactory final : public VideoDecoderFactory
{
public:
	std::vector<SdpVideoFormat> GetSupportedFormats() const override { return LoadableFormats(false); }
	std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& Format) override
	{
		const FVideoCodecRow* Row = FindVideoCodecRow(Format);
		// A format can have a row and still be refused, because the row's elements may not load
		// here. The row itself stays valid for the whole process, as the table is never freed.
		if (!Row || !ListsVideoCodec(GetSupportedFormats(), Format))
		{
			return nullptr;
		}
		return std::make_unique<FGstVideoDecoder>(*Row);
	}
};

// The rows and columns of a picture in GStreamer's default layout: each row padded to four bytes,
// the luma plane as high as the even height.
void CopyRows(const uint8* From, size_t FromStride, uint8* To, size_t ToStride, size_t RowBytes, int Rows)
{
	for (int Row = 0; Row < Rows; ++Row)
	{
		// The two strides may differ, so the plane cannot be copied in one piece; only the
		// picture's bytes are written, not the padding at the end of a row.
		std::memcpy(To + static_cast<size_t>(Row) * ToStride, From + static_cast<size_t>(Row) * FromStride, RowBytes);
	}
}
} // namespace

const std::vector<FVideoCodecRow>& VideoCodecRows()
{
	return BuildRows();
}

// The first matching row wins. The pointer leads into the table, so callers neither free it nor
// need to worry about its lifetime; it is null when no row matches.
const FVideoCodecRow* FindVideoCodecRow(const SdpVideoFormat& Format)
{
	for (const FVideoCodecRow& Row : BuildRows())
	{
		if (IsSameVariant(Row.Format, Format))
		{
			return &Row;
		}
	}
	return nullptr;
}

// Compares by variant rather than by equal parameters, so an H.264 format that differs only in its
// level is still found.
bool ListsVideoCodec(const std::vector<SdpVideoFormat>& Formats, const SdpVideoFormat& Format)
{
	for (const SdpVideoFormat& Listed : Formats)
	{
		if (IsSameVariant(Listed, Format))
		{
			return true;
		}
	}
	return false;
}

std::string VideoRtpCaps(const FVideoCodecRow& Row, int PayloadType)
{
	// For VP9 profile 0 and payload type 98 this gives
	// "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000,profile-id=(string)0".
	std::string Caps = "application/x-rtp,media=video,encoding-name=" + UpperAscii(Row.Format.name) +
		",payload=" + std::to_string(PayloadType) + ",clock-rate=90000";
	for (const auto& [Name, Value] : Row.Format.parameters)
	{
		// The type is spelled out because GStreamer would otherwise read a value such as 0 or 1 as
		// an integer, which does not match a string field.
		Caps += "," + Name + "=(string)" + Value;
	}
	return Caps;
}

TStrongPtr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory()
{
	return MakeStrong<FBuiltinVideoEncoderFactory>();
}

TStrongPtr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory()
{
	return MakeStrong<FBuiltinVideoDecoderFactory>();
}

// Copies a decoded picture out of GStreamer's memory, so the result does not depend on the buffer.
// Null for a format other than the two planar 4:2:0 ones, a size that is not positive, or a buffer
// that is too small or cannot be mapped.
TStrongPtr<VideoFrameBuffer> CopyRawPicture(GstBuffer* Buffer, const std::string& Format, int Width, int Height)
{
	const bool bTenBit = Format == "I420_10LE";
	if ((!bTenBit && Format != "I420") || Width <= 0 || Height <= 0)
	{
		return nullptr;
	}
	const size_t Sample = bTenBit ? 2 : 1;
	// Chroma is rounded up, so that an odd last column or row still has its colour sample.
	const int ChromaWidth = (Width + 1) / 2;
	const int ChromaHeight = (Height + 1) / 2;
	// Worked for 5x3 in 8 bits: chroma is 3x2, the luma stride 8 and the chroma stride 4. Luma
	// takes 8 * 4 = 32 bytes, its height rounded up to even, so U begins at 32, V at 40, and the
	// whole picture needs 48 bytes.
	const size_t StrideY = (static_cast<size_t>(Width) * Sample + 3) & ~size_t(3);
	const size_t StrideC = (static_cast<size_t>(ChromaWidth) * Sample + 3) & ~size_t(3);
	const size_t OffsetU = StrideY * static_cast<size_t>((Height + 1) & ~1);
	const size_t OffsetV = OffsetU + StrideC * static_cast<size_t>(ChromaHeight);
	const size_t Size = OffsetV + StrideC * static_cast<size_t>(ChromaHeight);
	GstMapInfo Map;
	if (!gst_buffer_map(Buffer, &Map, GST_MAP_READ))
	{
		return nullptr;
	}
	TStrongPtr<VideoFrameBuffer> Result;
	// Checked before any row is read: the size comes from the caps and not from the buffer, and a
	// mismatch would read past the mapping.
	if (Map.size >= Size && bTenBit)
	{
		if (TStrongPtr<I010Buffer> Picture = I010Buffer::Create(Width, Height))
		{
			// The target's strides count 16-bit samples while CopyRows counts bytes, hence the
			// doubling.
			CopyRows(Map.data, StrideY, reinterpret_cast<uint8*>(Picture->MutableDataY()), static_cast<size_t>(Picture->StrideY()) * 2,
				static_cast<size_t>(Width) * 2, Height);
			CopyRows(Map.data + OffsetU, StrideC, reinterpret_cast<uint8*>(Picture->MutableDataU()),
				static_cast<size_t>(Picture->StrideU()) * 2, static_cast<size_t>(ChromaWidth) * 2, ChromaHeight);
			CopyRows(Map.data + OffsetV, StrideC, reinterpret_cast<uint8*>(Picture->MutableDataV()),
				static_cast<size_t>(Picture->StrideV()) * 2, static_cast<size_t>(ChromaWidth) * 2, ChromaHeight);
			Result = Picture;
		}
	}
	else if (Map.size >= Size)
	{
		if (TStrongPtr<I420Buffer> Picture = I420Buffer::Create(Width, Height))
		{
			CopyRows(Map.data, StrideY, Picture->MutableDataY(), static_cast<size_t>(Picture->StrideY()), static_cast<size_t>(Width), Height);
			CopyRows(Map.data + OffsetU, StrideC, Picture->MutableDataU(), static_cast<size_t>(Picture->StrideU()),
				static_cast<size_t>(ChromaWidth), ChromaHeight);
			CopyRows(Map.data + OffsetV, StrideC, Picture->MutableDataV(), static_cast<size_t>(Picture->StrideV()),
				static_cast<size_t>(ChromaWidth), ChromaHeight);
			Result = Picture;
		}
	}
	// Reached on every path after a successful mapping, including those that leave the result
	// null.
	gst_buffer_unmap(Buffer, &Map);
	return Result;
}

FGstVideoDecoder::FGstVideoDecoder(const FVideoCodecRow& InRow)
	: Row(InRow)
{
}

FGstVideoDecoder::~FGstVideoDecoder()
{
	Release();
}

// The format passed in is not used: the row given at construction already decides the element and
// its caps.
int32 FGstVideoDecoder::InitDecode(const SdpVideoFormat&)
{
	// A repeated call starts afresh; without this the earlier element and pads would leak.
	Release();
	Element = gst_element_factory_make(Row.DecoderElement, nullptr);
	if (!Element)
	{
		return Error;
	}
	// New elements and pads come with a floating reference. Sinking it makes this object the
	// owner, which Release relies on when it gives up one reference for each.
	gst_object_ref_sink(Element);
	Input = GST_PAD(gst_object_ref_sink(gst_pad_new("src", GST_PAD_SRC)));
	// Any picture: a pad without a template would take only the caps it had first, and a stream
	// that changes size would stop at the change.
	static GstStaticPadTemplate AnyPicture = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
	Output = GST_PAD(gst_object_ref_sink(gst_pad_new_from_static_template(&AnyPicture, "sink")));
	// The static callbacks find their decoder through this pointer, so it is set before the pad is
	// activated and data can arrive.
	gst_pad_set_element_private(Output, this);
	gst_pad_set_chain_function(Output, &FGstVideoDecoder::OnPicture);
	gst_pad_set_event_function(Output, &FGstVideoDecoder::OnEvent);
	GstPad* ElementSink = gst_element_get_static_pad(Element, "sink");
	GstPad* ElementSource = gst_element_get_static_pad(Element, "src");
	const bool bLinked = ElementSink && ElementSource && gst_pad_link(Input, ElementSink) == GST_PAD_LINK_OK &&
		gst_pad_link(ElementSource, Output) == GST_PAD_LINK_OK;
	// The pads were fetched only for linking and the links stay without these references. Clearing
	// also copes with a pad that was not found.
	gst_clear_object(&ElementSink);
	gst_clear_object(&ElementSource);
	// An inactive pad refuses data as flushing, so both ends are active before the first event is
	// pushed.
	gst_pad_set_active(Input, TRUE);
	gst_pad_set_active(Output, TRUE);
	if (!bLinked || gst_element_set_state(Element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
	{
		// Undoes a half-made setup, so that Decode finds no element and answers with an error.
		Release();
		return Error;
	}
	// The element runs on the caller's thread: each push decodes, and its pictures reach OnPicture
	// before the push returns.
	gst_pad_push_event(Input, gst_event_new_stream_start("video"));
	// GStreamer expects stream start, caps and segment in this order ahead of the first buffer.
	// The caps event holds its own reference, so the local one is dropped; the pushes take over
	// the events themselves.
	GstCaps* Caps = gst_caps_from_string(Row.DecoderCaps);
	gst_pad_push_event(Input, gst_event_new_caps(Caps));
	gst_caps_unref(Caps);
	GstSegment Segment;
	gst_segment_init(&Segment, GST_FORMAT_TIME);
	gst_pad_push_event(Input, gst_event_new_segment(&Segment));
	return Ok;
}

// Pictures that the element finishes during the push reach the callback before this returns. An
// image may also yield none, which is no error.
int32 FGstVideoDecoder::Decode(const EncodedImage& Image, int64 InRenderTimeMs)
{
	if (!Element || Image.Data.empty())
	{
		return Error;
	}
	RenderTimeMs = InRenderTimeMs;
	// The bytes are copied, so the caller may reuse the image once this returns, even if the
	// element keeps the buffer for longer.
	GstBuffer* Buffer = gst_buffer_new_memdup(Image.Data.data(), Image.Data.size());
	// GStreamer marks the frames that depend on others, not the key frames; an unmarked buffer is
	// taken for a point where decoding can start.
	if (!Image.bKeyFrame)
	{
		GST_BUFFER_FLAG_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT);
	}
	// The push takes over the buffer whatever its outcome, so there is nothing to release on
	// failure.
	return gst_pad_push(Input, Buffer) == GST_FLOW_OK ? Ok : Error;
}

int32 FGstVideoDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* InCallback)
{
	// Release leaves the callback in place, so it may be registered before or after InitDecode. It
	// must stay alive for as long as Decode can be called.
	Callback = InCallback;
	return Ok;
}

// May be called repeatedly and before InitDecode: clearing sets each pointer to null, and a null
// one is skipped.
int32 FGstVideoDecoder::Release()
{
	if (Element)
	{
		// The element is stopped before its pads are shut and released, so that none of its work
		// can reach OnPicture with this object half torn down.
		gst_element_set_state(Element, GST_STATE_NULL);
		gst_pad_set_active(Input, FALSE);
		gst_pad_set_active(Output, FALSE);
	}
	gst_clear_object(&Input);
	gst_clear_object(&Output);
	gst_clear_object(&Element);
	// With no format and no size, CopyRawPicture refuses any picture until the next stream's caps
	// have arrived.
	PictureFormat.clear();
	Width = 0;
	Height = 0;
	return Ok;
}

// The output pad's chain function, which owns the buffer it is given and so must release it. The
// copy is made first, and the frame can therefore outlive the buffer.
GstFlowReturn FGstVideoDecoder::OnPicture(GstPad* Pad, GstObject*, GstBuffer* Buffer)
{
	auto* Self = static_cast<FGstVideoDecoder*>(gst_pad_get_element_private(Pad));
	TStrongPtr<VideoFrameBuffer> Picture = CopyRawPicture(Buffer, Self->PictureFormat, Self->Width, Self->Height);
	gst_buffer_unref(Buffer);
	if (Picture && Self->Callback)
	{
		// The timestamp is the moment the picture came out of the decoder, not a time carried by
		// the encoded image.
		VideoFrame Frame = VideoFrame::Builder().set_video_frame_buffer(std::move(Picture)).set_timestamp_us(TimeMicros()).build();
		Self->Callback->Decoded(Frame, std::nullopt, std::nullopt);
	}
	// A picture that could not be copied is dropped without stopping the stream, so Decode does
	// not report it.
	return GST_FLOW_OK;
}

// Caps come ahead of the first picture and again when the size or format changes, so the fields
// set here fit the pictures that follow.
gboolean FGstVideoDecoder::OnEvent(GstPad* Pad, GstObject*, GstEvent* Event)
{
	auto* Self = static_cast<FGstVideoDecoder*>(gst_pad_get_element_private(Pad));
	if (GST_EVENT_TYPE(Event) == GST_EVENT_CAPS)
	{
		GstCaps* Caps = nullptr;
		gst_event_parse_caps(Event, &Caps);
		const GstStructure* Structure = Caps ? gst_caps_get_structure(Caps, 0) : nullptr;
		const gchar* Format = Structure ? gst_structure_get_string(Structure, "format") : nullptr;
		// The text belongs to the event's caps, so it is copied before the event is released
		// below.
		Self->PictureFormat = Format ? Format : "";
		// If either dimension is missing both are zeroed, so that a new width is never paired with
		// an old height.
		if (!Structure || !gst_structure_get_int(Structure, "width", &Self->Width) ||
			!gst_structure_get_int(Structure, "height", &Self->Height))
		{
			Self->Width = 0;
			Self->Height = 0;
		}
	}
	// The handler owns the event. No element follows this pad, so events end here and are reported
	// as handled.
	gst_event_unref(Event);
	return TRUE;
}
} // namespace LibRtc
