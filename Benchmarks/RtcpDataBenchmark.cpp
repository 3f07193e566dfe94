// The RTCP data channel's send and receive paths against the bare copy they stand for: pushing a
// 1,020-byte chunk (framing it as one 1,024-byte TLV message, counting it in the send-buffer
// estimate, the correction of the estimate) against a memcpy of 1,020 bytes, and parsing a received
// 1,024-byte message with an identifier (the parse, the message object, the hand-over) against a
// memcpy of 1,024 bytes. Both in bytes per second; the WebRTC channel underneath takes every message
// and does nothing, and posted tasks run in place.
#include "Protocols/Rtcp/RtcpDataChannel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace LibRtc;

namespace
{
class FNullDataChannel final : public DataChannelInterface
{
public:
	void RegisterObserver(DataChannelObserver* InObserver) override { Observer = InObserver; }
	void UnregisterObserver() override { Observer = nullptr; }
	std::string label() const override { return "DataChannelLabel"; }
	int id() const override { return 1; }
	bool ordered() const override { return true; }
	std::optional<int> maxRetransmitsOpt() const override { return {}; }
	bool negotiated() const override { return true; }
	DataState state() const override { return kOpen; }
	uint64 buffered_amount() const override { return 0; }
	bool Send(const DataBuffer& Buffer) override
	{
		benchmark::DoNotOptimize(Buffer.data.data());
		return true;
	}
	void Close() override {}

	DataChannelObserver* Observer = nullptr;
};

struct FOpenChannel
{
	FOpenChannel()
	{
		Channel = FRtcpDataChannel::Create(
			WebRtc, [](uint64) {},
			[this](const TArray<FString>& Identifiers, TStrongPtr<FRtcpDataMessage> Message) {
				benchmark::DoNotOptimize(Identifiers.Num());
				benchmark::DoNotOptimize(Message->GetData().Data);
			},
			[](TCallable<void()> Task) { Task.Invoke(); }, [](TCallable<void()>) {});
		WebRtc->Observer->OnStateChange();
	}
	~FOpenChannel()
	{
		Channel.Reset();
	}

	TStrongPtr<FNullDataChannel> WebRtc = MakeStrong<FNullDataChannel>();
	TStrongPtr<FRtcpDataChannel> Channel;
};

void BM_AnchorMemcpy1020(benchmark::State& State)
{
	std::vector<uint8> From(1020, 1);
	std::vector<uint8> To(1024);
	for (auto _ : State)
	{
		std::memcpy(To.data() + 4, From.data(), From.size());
		benchmark::DoNotOptimize(To.data());
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 1020);
}
BENCHMARK(BM_AnchorMemcpy1020);

void BM_PushDataImpl1020(benchmark::State& State)
{
	FOpenChannel Open;
	std::vector<uint8> Chunk(1020, 1);
	uint64 Sent = 0;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Open.Channel->PushDataImpl(Chunk.data(), 1020, {}, Sent));
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 1020);
}
BENCHMARK(BM_PushDataImpl1020);

void BM_AnchorMemcpy1024(benchmark::State& State)
{
	std::vector<uint8> From(1024, 1);
	std::vector<uint8> To(1024);
	for (auto _ : State)
	{
		std::memcpy(To.data(), From.data(), From.size());
		benchmark::DoNotOptimize(To.data());
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 1024);
}
BENCHMARK(BM_AnchorMemcpy1024);

void BM_OnMessageParse1024(benchmark::State& State)
{
	FOpenChannel Open;
	// An 8-byte identifier element, then the payload element filling the rest of 1,024 bytes.
	std::vector<uint8> Message = {0, 2, 0, 4, 'u', 's', 'e', 'r', 0, 1, 0x03, 0xF8};
	Message.resize(1024, 7);
	const DataBuffer Received(Message, true);
	for (auto _ : State)
	{
		Open.WebRtc->Observer->OnMessage(Received);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * 1024);
}
BENCHMARK(BM_OnMessageParse1024);
} // namespace
