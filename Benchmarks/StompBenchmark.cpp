// The STOMP codec against the raw byte work it cannot avoid.
//   - Parsing: back-to-back MESSAGE frames with 1 KiB bodies (one received WebSocket frame of 64 of
//     them) cut by ProcessData and each dispatched to its subscription's callback through a lookup
//     of the "subscription" header, as the client does; anchor: a memchr scan for the NUL that ends
//     each frame over the same bytes. Counter "frames/s" per core; the ratio is the parse rate over
//     the scan rate. The parse must reach at least 200,000 frames/s per core.
//   - Encoding: a SEND frame with a 1 KiB body written by EncodeFrame; anchor: memcpy of as many
//     bytes. Counter bytes/s for both.
#include "Containers/HashMap.h"
#include "StompFrame.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{
constexpr int32 FramesPerChunk = 64;
constexpr int32 BodySize = 1024;

FStompHeaders MessageHeaders(int32 Index)
{
	const FStompNames& N = FStompNames::Get();
	FStompHeaders Headers;
	Headers.Put(N.Destination, FString(u"/user/queue/notifications"));
	Headers.Put(N.MessageId, FString::Printf(u"msg-%d", Index));
	Headers.Put(N.Subscription, FString(u"sub-0"));
	Headers.Put(N.ContentType, FString(u"application/json"));
	return Headers;
}

TArray<uint8> Body(int32 Size)
{
	TArray<uint8> Bytes;
	for (int32 Index = 0; Index < Size; ++Index)
	{
		Bytes.Add(static_cast<uint8>('a' + Index % 26));
	}
	return Bytes;
}

// One received WebSocket frame holding FramesPerChunk MESSAGE frames.
const TArray<uint8>& MessageChunk()
{
	static const TArray<uint8> Chunk = [] {
		TArray<uint8> Bytes;
		const TArray<uint8> Payload = Body(BodySize);
		for (int32 Index = 0; Index < FramesPerChunk; ++Index)
		{
			FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Message, MessageHeaders(Index), Payload), Bytes);
		}
		return Bytes;
	}();
	return Chunk;
}

void BM_ParseAndDispatchMessages(benchmark::State& State)
{
	const TArray<uint8>& Chunk = MessageChunk();
	THashMap<FString, TCallable<void(const IStompMessage&)>> Subscriptions;
	int64 Delivered = 0;
	int64 BodyBytes = 0;
	Subscriptions.Put(FString(u"sub-0"), TCallable<void(const IStompMessage&)>([&](const IStompMessage& Message) {
		++Delivered;
		BodyBytes += Message.GetRawBodySize();
	}));
	const FInternedName Subscription = FStompNames::Get().Subscription;
	FStompParser Parser([&](const TStrongPtr<FStompFrame>& Frame) {
		const FString* Id = Frame->Headers.Find(Subscription);
		if (const auto* Callback = Id ? Subscriptions.Find(*Id) : nullptr)
		{
			Callback->Invoke(FStompMessage(Frame));
		}
	});
	for (auto _ : State)
	{
		if (!Parser.ProcessData(Chunk.GetData(), Chunk.Num()))
		{
			State.SkipWithError("the chunk was refused");
			break;
		}
	}
	benchmark::DoNotOptimize(BodyBytes);
	if (Delivered != static_cast<int64>(State.iterations()) * FramesPerChunk)
	{
		State.SkipWithError("not every frame reached its subscription");
	}
	State.counters["frames/s"] = benchmark::Counter(static_cast<double>(Delivered), benchmark::Counter::kIsRate);
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Chunk.Num());
}
BENCHMARK(BM_ParseAndDispatchMessages);

// Anchor: finds each frame's terminating NUL in the same bytes and nothing else.
void BM_AnchorMemchrFrameScan(benchmark::State& State)
{
	const TArray<uint8>& Chunk = MessageChunk();
	int64 Found = 0;
	for (auto _ : State)
	{
		const uint8* Cursor = Chunk.GetData();
		const uint8* const End = Cursor + Chunk.Num();
		while (Cursor < End)
		{
			const void* Nul = std::memchr(Cursor, 0, static_cast<size_t>(End - Cursor));
			if (!Nul)
			{
				break;
			}
			++Found;
			Cursor = static_cast<const uint8*>(Nul) + 1;
		}
		benchmark::DoNotOptimize(Found);
	}
	State.counters["frames/s"] = benchmark::Counter(static_cast<double>(Found), benchmark::Counter::kIsRate);
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Chunk.Num());
}
BENCHMARK(BM_AnchorMemchrFrameScan);

void BM_EncodeSendFrame(benchmark::State& State)
{
	FStompHeaders Headers;
	Headers.Put(FStompNames::Get().Destination, FString(u"/app/chat/room-1"));
	Headers.Put(FStompNames::Get().ContentType, FString(u"application/json"));
	const FStompFrame Frame(FStompNames::Get().Send, Headers, Body(BodySize));
	TArray<uint8> Out;
	for (auto _ : State)
	{
		Out.Reset();
		FStompParser::EncodeFrame(Frame, Out);
		benchmark::DoNotOptimize(Out.GetData());
	}
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Out.Num());
}
BENCHMARK(BM_EncodeSendFrame);

// Anchor: copies as many bytes as one encoded frame.
void BM_AnchorMemcpyFrameBytes(benchmark::State& State)
{
	FStompHeaders Headers;
	Headers.Put(FStompNames::Get().Destination, FString(u"/app/chat/room-1"));
	Headers.Put(FStompNames::Get().ContentType, FString(u"application/json"));
	TArray<uint8> Source;
	FStompParser::EncodeFrame(FStompFrame(FStompNames::Get().Send, Headers, Body(BodySize)), Source);
	TArray<uint8> Out;
	for (auto _ : State)
	{
		Out.Reset();
		Out.AddUninitialized(Source.Num());
		std::memcpy(Out.GetData(), Source.GetData(), static_cast<size_t>(Source.Num()));
		benchmark::DoNotOptimize(Out.GetData());
		benchmark::ClobberMemory();
	}
	State.SetBytesProcessed(static_cast<int64>(State.iterations()) * Source.Num());
}
BENCHMARK(BM_AnchorMemcpyFrameBytes);
} // namespace
