// Pushed product-user messages through the messaging side, with the STOMP codec alone as anchor:
// - the subject cuts a batch of MESSAGE frames out of their bytes, reads and checks each body,
//   queues it and dispatches it to its handler on the platform's tick, with 1, 10 or 100 patterns
//   registered (every dispatch copies the handler table, one pattern of which matches);
// - the anchor only cuts the same bytes into frames.
// Bodies of about 200 bytes and 4 KiB; the ratio says what reading, checking and delivering adds.
#include "BenchFakePlatform.h"
#include "BenchRatioReporter.h"
#include "Messaging/StompSubscription.h"
#include "Misc/AccountIdRegistry.h"
#include "StompFrame.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 FramesPerBatch = 64;
constexpr const char* LocalUser = "0123456789abcdef0123456789abcdef";

// One batch of MESSAGE frames, each in the bytes of its own WebSocket message.
std::vector<std::string> MakeFrames(int64 PayloadBytes)
{
	std::vector<std::string> Frames;
	for (int32 Index = 0; Index < FramesPerBatch; ++Index)
	{
		std::string Body = std::string("{\"payload\":{\"n\":") + std::to_string(Index) + ",\"text\":\"";
		const std::string Tail = std::string("\"},\"from\":\"fedcba9876543210fedcba9876543210\",\"to\":\"") + LocalUser
			+ "\",\"type\":\"bench.type.0\"}";
		while (static_cast<int64>(Body.size() + Tail.size()) < PayloadBytes)
		{
			Body += static_cast<char>('a' + Body.size() % 26);
		}
		Body += Tail;
		Frames.push_back("MESSAGE\ndestination:/d/account/u\nmessage-id:m" + std::to_string(Index)
			+ "\nsubscription:sub-0\nx-zelk-source:trusted\ncontent-length:" + std::to_string(Body.size()) + "\n\n" + Body + '\0');
	}
	return Frames;
}

// The platform goes after the subscription made on it.
struct FMessagingFixture
{
	BenchSupport::FBenchFakePlatform Fake;
	TStrongPtr<FZelkGamesPlatform>& Platform = Fake.Platform;
	TStrongPtr<FStompSubscription> Subscription;
};

void BM_Messaging_ParseCheckQueueDispatch(benchmark::State& State)
{
	FMessagingFixture Fixture;
	if (!Fixture.Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	Fixture.Subscription = FStompSubscription::Create(Fixture.Platform, User, FString(u"/d/account/u"), MakeStrong<FBlocklistFilterConfig>());
	int64 Delivered = 0;
	for (int64 Pattern = 0; Pattern < State.range(1); ++Pattern)
	{
		const FString Name = FString::Printf(u"bench.type.%lld%s", static_cast<long long>(Pattern), Pattern == 0 ? u"" : u".*");
		Fixture.Subscription->AddHandler([&Delivered](const FMessagingMessage& Message) {
			benchmark::DoNotOptimize(Message.Payload.GetBytes().Num());
			++Delivered;
		},
			Name);
	}
	const std::vector<std::string> Frames = MakeFrames(State.range(0));
	FStompParser Parser([&Fixture](const TStrongPtr<FStompFrame>& Frame) { Fixture.Subscription->OnMessage(FStompMessage(Frame)); });
	for (auto _ : State)
	{
		for (const std::string& Frame : Frames)
		{
			Parser.ProcessData(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size()));
		}
		Fixture.Platform->Tick();
	}
	if (Delivered != State.iterations() * FramesPerBatch)
	{
		State.SkipWithError("not every message reached its handler");
	}
	State.SetItemsProcessed(State.iterations() * FramesPerBatch);
}
BENCHMARK(BM_Messaging_ParseCheckQueueDispatch)->ArgsProduct({{200, 4096}, {1, 10, 100}});

// Anchor: the STOMP codec alone on the same bytes.
void BM_Anchor_StompCodec(benchmark::State& State)
{
	const std::vector<std::string> Frames = MakeFrames(State.range(0));
	int64 Cut = 0;
	FStompParser Parser([&Cut](const TStrongPtr<FStompFrame>& Frame) {
		benchmark::DoNotOptimize(Frame->Body.Num());
		++Cut;
	});
	for (auto _ : State)
	{
		for (const std::string& Frame : Frames)
		{
			Parser.ProcessData(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size()));
		}
	}
	benchmark::DoNotOptimize(Cut);
	State.SetItemsProcessed(State.iterations() * FramesPerBatch);
}
BENCHMARK(BM_Anchor_StompCodec)->ArgsProduct({{200, 4096}, {1, 10, 100}});
} // namespace

int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs;
	for (const char* Size : {"200", "4096"})
	{
		for (const char* Patterns : {"1", "10", "100"})
		{
			const std::string Args = std::string("/") + Size + "/" + Patterns;
			Pairs.push_back({"BM_Messaging_ParseCheckQueueDispatch" + Args, "BM_Anchor_StompCodec" + Args, ""});
		}
	}
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
