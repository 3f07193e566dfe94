// A room's received data packet against its anchor, as ratios: one 1020-byte packet through
// FRTCData::DataOutput (the room context taken, the sender's id looked up, the subscriber list copied
// under its read lock, each subscriber called) with 0, 1 and 8 subscribers, against a
// std::shared_mutex shared lock plus a std::vector copy of as many std::function callables, each then
// called with the packet.
#include "BenchRatioReporter.h"
#include "Misc/AccountIdRegistry.h"
#include "RTCRoom.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 PacketBytes = 1020;

std::vector<uint8> Packet()
{
	std::vector<uint8> Bytes(PacketBytes);
	for (int32 At = 0; At < PacketBytes; ++At)
	{
		Bytes[static_cast<size_t>(At)] = static_cast<uint8>(At * 7);
	}
	return Bytes;
}

// A room's data part with Subscribers data-received subscribers, each summing one byte of the packet.
struct FBenchDataRoom
{
	explicit FBenchDataRoom(int64 Subscribers)
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Context->Self = Context;
		Context->LogContext = FString(u"LocalProductUserId=[u] RoomName=[bench]");
		Data->Context = Context.Get();
		Data->Self = Data;
		for (int64 At = 0; At < Subscribers; ++At)
		{
			Context->DataReceivedSubscribers.Add(TAudioSubscriber<QNV_RTCData_DataReceivedCallbackInfo>{static_cast<uint64>(At + 1),
				MakeStrong<TCallable<void(QNV_RTCData_DataReceivedCallbackInfo&)>>([this](QNV_RTCData_DataReceivedCallbackInfo& Info) {
					Heard += static_cast<const uint8*>(Info.Data)[Info.DataLengthBytes - 1];
				})});
		}
	}
	TStrongPtr<FRTCRoomContext> Context = MakeStrong<FRTCRoomContext>();
	TStrongPtr<FRTCData> Data = MakeStrong<FRTCData>();
	int64 Heard = 0;
};

void BM_Room_DataOutput(benchmark::State& State)
{
	FBenchDataRoom Room(State.range(0));
	const std::vector<uint8> Bytes = Packet();
	const FString Sender(u"0123456789abcdef0123456789abcdef");
	for (auto _ : State)
	{
		Room.Data->DataOutput(Sender, TArrayView<const uint8>(Bytes.data(), PacketBytes));
		benchmark::DoNotOptimize(Room.Heard);
	}
}
BENCHMARK(BM_Room_DataOutput)->Arg(0)->Arg(1)->Arg(8);

void BM_Anchor_SharedMutexCallablesCopy(benchmark::State& State)
{
	std::shared_mutex Mutex;
	int64 Heard = 0;
	std::vector<std::function<void(const uint8*, int32)>> List;
	for (int64 At = 0; At < State.range(0); ++At)
	{
		List.emplace_back([&Heard](const uint8* Bytes, int32 Length) { Heard += Bytes[Length - 1]; });
	}
	const std::vector<uint8> Bytes = Packet();
	for (auto _ : State)
	{
		std::vector<std::function<void(const uint8*, int32)>> Copy;
		{
			std::shared_lock Lock(Mutex);
			Copy = List;
		}
		for (const auto& Callable : Copy)
		{
			Callable(Bytes.data(), PacketBytes);
		}
		benchmark::DoNotOptimize(Heard);
	}
}
BENCHMARK(BM_Anchor_SharedMutexCallablesCopy)->Arg(0)->Arg(1)->Arg(8);
} // namespace

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_Room_DataOutput/0", "BM_Anchor_SharedMutexCallablesCopy/0", ""},
		{"BM_Room_DataOutput/1", "BM_Anchor_SharedMutexCallablesCopy/1", ""},
		{"BM_Room_DataOutput/8", "BM_Anchor_SharedMutexCallablesCopy/8", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
