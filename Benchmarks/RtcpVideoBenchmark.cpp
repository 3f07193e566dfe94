// The RTCP video channels' per-frame cost against the copy they avoid: pushing a 1280x720 I420
// frame (the shared frame record, the buffer adapter, the layer frame, and the I420 view an encoder
// asks for) and delivering a decoded 1280x720 I420 picture to an incoming channel (the decoded
// buffer wrapper, the frame object, its planes read by the callback), each against a memcpy of one
// 1280x720 I420 frame. Both in frames per second.
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr int Width = 1280;
constexpr int Height = 720;
constexpr size_t I420Bytes = Width * Height * 3 / 2;

// A remote track with one sink, delivering in place.
class FBenchVideoTrack final : public VideoTrackInterface
{
public:
	std::string id() const override { return "remote"; }
	bool enabled() const override { return true; }
	bool set_enabled(bool) override { return true; }
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* InSink, const VideoSinkWants&) override { Sink = InSink; }
	void RemoveSink(VideoSinkInterface<VideoFrame>*) override { Sink = nullptr; }

	VideoSinkInterface<VideoFrame>* Sink = nullptr;
};

void BM_AnchorMemcpyI420Frame(benchmark::State& State)
{
	std::vector<uint8> From(I420Bytes, 1);
	std::vector<uint8> To(I420Bytes);
	for (auto _ : State)
	{
		std::memcpy(To.data(), From.data(), From.size());
		benchmark::DoNotOptimize(To.data());
		benchmark::ClobberMemory();
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}
BENCHMARK(BM_AnchorMemcpyI420Frame);

void BM_PushI420Frame(benchmark::State& State)
{
	TStrongPtr<FRtcpClient> Client = MakeStrong<FRtcpClient>();
	std::vector<uint8> Pixels(I420Bytes, 1);
	const FVideoFramePlanes Planes{Pixels.data(), Pixels.data() + Width * Height,
		Pixels.data() + Width * Height + Width * Height / 4, Width, Width / 2, Width / 2};
	auto Output = std::make_shared<FVideoFrameOutput>([](const VideoFrame& Frame) {
		TStrongPtr<I420BufferInterface> View = Frame.video_frame_buffer()->ToI420();
		benchmark::DoNotOptimize(View->DataY());
	});
	FRtcpOutgoingVideoChannel Channel(Output, nullptr);
	int64 Timestamp = 0;
	for (auto _ : State)
	{
		FVideoBuffer Record{0, Width, Height, &Planes, ++Timestamp, 0, nullptr, nullptr};
		benchmark::DoNotOptimize(Channel.PushFrame(Client->CreateVideoFrame(0, Record)));
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}
BENCHMARK(BM_PushI420Frame);

void BM_DeliverDecodedI420Frame(benchmark::State& State)
{
	TStrongPtr<FBenchVideoTrack> Track = MakeStrong<FBenchVideoTrack>();
	TStrongPtr<FRtcpIncomingVideoChannel> Channel =
		FRtcpIncomingVideoChannel::Create(Track, [](std::unique_ptr<FDecodedVideoFrame>& Frame) {
			benchmark::DoNotOptimize(Frame->Planes()->DataY);
		});
	Channel->AttachSink();
	const VideoFrame Decoded = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(Width, Height)).build();
	for (auto _ : State)
	{
		Track->Sink->OnFrame(Decoded);
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()));
}
BENCHMARK(BM_DeliverDecodedI420Frame);
} // namespace
