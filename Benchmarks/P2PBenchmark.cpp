// The P2P client's packet paths and socket-id lookups, each against a plain anchor doing the same
// work per iteration:
// - the send path (SendPacket through the frame's run on the data channel that takes it) for 100
//   bytes and the largest packet, against memcpy into a mutex-guarded std::deque and back out;
// - the receive path (a data channel's frame handed over, moved into the channel queues, read) with
//   1, 16 and 256 channels, against the same anchor;
// - socket-id map lookups by names in other letter case, against std::unordered_map with a
//   case-folded hash and equality.
// The client runs on a platform of TestSupport's fakes with one logged-in user and one accepted
// connection; the data channels keep what they are given, so each iteration empties them.
#include "BenchFakePlatform.h"
#include "BenchRatioReporter.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/GlobalId.h"
#include "P2P/P2PClient.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr uint32 LargestPacket = 1170;
constexpr int32 PacketsPerReceiveRun = 256;
constexpr int32 ReceivedPacketSize = 100;

class FP2PFixture
{
public:
	FP2PFixture()
	{
		if (!Platform)
		{
			return;
		}
		Local = ProductUserIdFromString(FString(u"00000000000000000000000000000a01"));
		Remote = ProductUserIdFromString(FString(u"00000000000000000000000000000b02"));
		PlatformFakes::FFakeConnectClient& Connect = *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect());
		Connect.SetProductUser(Local, u"local-token", 3600.0);
		Connect.SetProductUser(Remote, u"remote-token", 3600.0);
		Client = MakeStrong<FP2PClient>();
		Client->SetSelf(Client);
		Client->Init(Platform);
		Client->LoadConfig();
		Client->OnConnectLoginStatusChanged(Local, 0, 2);
		Peer = Client->AddPeer(Local, Remote);
		Connection = Peer->AddConnection(FP2PSocketId::FromName("game"), FGlobalId(1, 0, 0, 0),
			FRtcPeerConnectionInfo::AcceptedLocally | FRtcPeerConnectionInfo::AcceptedRemotely, Peer->TakeRouteId(), TMaybe<uint8>(RemoteRoute));
		Peer->PeerConnection->State = ERtcPeerConnectionState::Connected;
		FRtcPeerConnectionAsyncProxy& Proxy = *Peer->PeerConnection->Proxy;
		Proxy.bHasPeerConnection = true;
		// The run the proxy posts waits here until the benchmark runs it, as the RTC thread would.
		Proxy.SetPoster([this](TCallable<void()>&& Task) { Posted = std::move(Task); });
		State = Client->FindLocalPlayerState(Local);
	}
	~FP2PFixture()
	{
		State = TStrongPtr<FP2PLocalPlayerState>();
		Connection = TStrongPtr<FRtcPeerConnectionInfo>();
		Peer = TStrongPtr<FRtcPeer>();
		if (Client)
		{
			Client->Shutdown();
			Client = TStrongPtr<FP2PClient>();
		}
	}
	FP2PFixture(const FP2PFixture&) = delete;
	FP2PFixture& operator=(const FP2PFixture&) = delete;

	bool Ready() const { return Platform && State; }

	void RunPosted()
	{
		TCallable<void()> Task = std::move(Posted);
		Posted = TCallable<void()>();
		if (Task.IsSet())
		{
			Task.Invoke();
		}
	}

	static constexpr uint8 RemoteRoute = 4;
	// First, so that the platform goes after everything built on it.
	BenchSupport::FBenchFakePlatform Fake;
	TStrongPtr<FZelkGamesPlatform>& Platform = Fake.Platform;
	TStrongPtr<FP2PClient> Client;
	TStrongPtr<FRtcPeer> Peer;
	TStrongPtr<FRtcPeerConnectionInfo> Connection;
	TStrongPtr<FP2PLocalPlayerState> State;
	TCallable<void()> Posted;
	QNV_ProductUserId Local = nullptr;
	QNV_ProductUserId Remote = nullptr;
};

// The anchor's queue: bytes copied in under a mutex and taken back out.
struct FLockedByteQueue
{
	std::mutex Mutex;
	std::deque<std::vector<uint8>> Packets;

	void Push(const uint8* Data, size_t Size)
	{
		std::vector<uint8> Copy(Size);
		std::memcpy(Copy.data(), Data, Size);
		std::lock_guard Lock(Mutex);
		Packets.push_back(std::move(Copy));
	}
	size_t Pop()
	{
		std::lock_guard Lock(Mutex);
		const size_t Size = Packets.front().size();
		Packets.pop_front();
		return Size;
	}
};

void BM_P2P_SendPath(benchmark::State& Bench)
{
	FP2PFixture Fixture;
	if (!Fixture.Ready())
	{
		Bench.SkipWithError("the platform could not be created");
		return;
	}
	const uint32 Size = static_cast<uint32>(Bench.range(0));
	const std::vector<uint8> Payload(Size, 0x5A);
	const FP2PSocketId Socket = FP2PSocketId::FromName("game");
	QNV_P2P_SendPacketOptions Options = {};
	Options.ApiVersion = 3;
	Options.LocalUserId = Fixture.Local;
	Options.RemoteUserId = Fixture.Remote;
	Options.SocketId = &Socket;
	Options.Channel = 1;
	Options.DataSizeBytes = Size;
	Options.Data = Payload.data();
	Options.Reliability = QNV_P2PR_ReliableOrdered;
	FRtcPeerConnectionDataChannel& Channel = Fixture.Peer->PeerConnection->Proxy->ReliableOrderedChannel;
	for (auto _ : Bench)
	{
		if (const QNV_EResult Result = Fixture.Client->SendPacket(Options); Result != QNV_Success)
		{
			Bench.SkipWithError(QNV_EResult_ToString(Result));
			break;
		}
		Fixture.RunPosted();
		benchmark::DoNotOptimize(Channel.SentFrames.Num());
		// The wire takes everything at once: nothing stays buffered.
		Channel.SentFrames.Reset();
		Channel.BufferedAmount = 0;
	}
	Bench.SetBytesProcessed(Bench.iterations() * static_cast<int64>(Size));
}
BENCHMARK(BM_P2P_SendPath)->Arg(100)->Arg(LargestPacket);

void BM_Anchor_LockedDequeSend(benchmark::State& Bench)
{
	const size_t Size = static_cast<size_t>(Bench.range(0));
	const std::vector<uint8> Payload(Size, 0x5A);
	FLockedByteQueue Queue;
	for (auto _ : Bench)
	{
		Queue.Push(Payload.data(), Size);
		benchmark::DoNotOptimize(Queue.Pop());
	}
	Bench.SetBytesProcessed(Bench.iterations() * static_cast<int64>(Size));
}
BENCHMARK(BM_Anchor_LockedDequeSend)->Arg(100)->Arg(LargestPacket);

void BM_P2P_ReceivePath(benchmark::State& Bench)
{
	FP2PFixture Fixture;
	if (!Fixture.Ready())
	{
		Bench.SkipWithError("the platform could not be created");
		return;
	}
	const int32 Channels = static_cast<int32>(Bench.range(0));
	double Time = 0.0;
	for (auto _ : Bench)
	{
		for (int32 Index = 0; Index < PacketsPerReceiveRun; ++Index)
		{
			FP2PAsyncReceivedPacket Packet;
			Packet.RemoteUserId = Fixture.Remote;
			Packet.RouteId = FP2PFixture::RemoteRoute;
			Packet.Channel = static_cast<uint8>(Index % Channels);
			Packet.Reliability = 2;
			Packet.ReceiveTime = (Time += 1.0);
			Packet.Data.AddUninitialized(ReceivedPacketSize);
			std::memset(Packet.Data.GetData(), 7, ReceivedPacketSize);
			Fixture.State->EnqueueReceivedPacket(std::move(Packet));
		}
		Fixture.State->ProcessAsyncPackets(PacketsPerReceiveRun);
		for (int32 Index = 0; Index < PacketsPerReceiveRun; ++Index)
		{
			TMaybe<FP2PReceivedPacket> Packet = Fixture.State->PopNextPacket(0, false);
			if (!Packet.HasValue())
			{
				Bench.SkipWithError("a packet was lost");
				return;
			}
			benchmark::DoNotOptimize(Packet.Get().Data.Num());
		}
	}
	Bench.SetItemsProcessed(Bench.iterations() * PacketsPerReceiveRun);
}
BENCHMARK(BM_P2P_ReceivePath)->Arg(1)->Arg(16)->Arg(256);

void BM_Anchor_LockedDequeReceive(benchmark::State& Bench)
{
	const std::vector<uint8> Payload(ReceivedPacketSize, 7);
	FLockedByteQueue Queue;
	for (auto _ : Bench)
	{
		for (int32 Index = 0; Index < PacketsPerReceiveRun; ++Index)
		{
			Queue.Push(Payload.data(), Payload.size());
		}
		for (int32 Index = 0; Index < PacketsPerReceiveRun; ++Index)
		{
			benchmark::DoNotOptimize(Queue.Pop());
		}
	}
	Bench.SetItemsProcessed(Bench.iterations() * PacketsPerReceiveRun);
}
// The channel count does not change the anchor's work; its rows pair with the subject's.
BENCHMARK(BM_Anchor_LockedDequeReceive)->Arg(1)->Arg(16)->Arg(256);

constexpr int32 SocketNames = 64;

std::vector<std::string> Names(bool bUpper)
{
	std::vector<std::string> Out;
	for (int32 Index = 0; Index < SocketNames; ++Index)
	{
		std::string Name = "Game-Socket-" + std::to_string(Index);
		for (char& Char : Name)
		{
			Char = static_cast<char>(bUpper ? std::toupper(static_cast<unsigned char>(Char)) : std::tolower(static_cast<unsigned char>(Char)));
		}
		Out.push_back(Name);
	}
	return Out;
}

void BM_P2P_SocketIdLookup(benchmark::State& Bench)
{
	THashMap<FP2PSocketId, int32> Map;
	const std::vector<std::string> Stored = Names(false);
	for (int32 Index = 0; Index < SocketNames; ++Index)
	{
		Map.Put(FP2PSocketId::FromName(Stored[Index].c_str()), Index);
	}
	std::vector<FP2PSocketId> Keys;
	for (const std::string& Name : Names(true))
	{
		Keys.push_back(FP2PSocketId::FromName(Name.c_str()));
	}
	for (auto _ : Bench)
	{
		int64 Sum = 0;
		for (const FP2PSocketId& Key : Keys)
		{
			const int32* Found = Map.Find(Key);
			Sum += Found ? *Found : -1000;
		}
		benchmark::DoNotOptimize(Sum);
	}
	Bench.SetItemsProcessed(Bench.iterations() * SocketNames);
}
BENCHMARK(BM_P2P_SocketIdLookup);

// ASCII folding, as socket names are ASCII; the C library's tolower would read the locale.
char FoldAscii(char C)
{
	return C >= 'A' && C <= 'Z' ? static_cast<char>(C + ('a' - 'A')) : C;
}

struct FFoldedHash
{
	size_t operator()(const std::string& Text) const
	{
		size_t Hash = 14695981039346656037ull;
		for (const char Char : Text)
		{
			Hash = (Hash ^ static_cast<size_t>(static_cast<unsigned char>(FoldAscii(Char)))) * 1099511628211ull;
		}
		return Hash;
	}
};

struct FFoldedEqual
{
	bool operator()(const std::string& Lhs, const std::string& Rhs) const
	{
		if (Lhs.size() != Rhs.size())
		{
			return false;
		}
		for (size_t Index = 0; Index < Lhs.size(); ++Index)
		{
			if (FoldAscii(Lhs[Index]) != FoldAscii(Rhs[Index]))
			{
				return false;
			}
		}
		return true;
	}
};

void BM_Anchor_FoldedUnorderedMapLookup(benchmark::State& Bench)
{
	std::unordered_map<std::string, int32, FFoldedHash, FFoldedEqual> Map;
	const std::vector<std::string> Stored = Names(false);
	for (int32 Index = 0; Index < SocketNames; ++Index)
	{
		Map.emplace(Stored[Index], Index);
	}
	const std::vector<std::string> Keys = Names(true);
	for (auto _ : Bench)
	{
		int64 Sum = 0;
		for (const std::string& Key : Keys)
		{
			const auto Found = Map.find(Key);
			Sum += Found != Map.end() ? Found->second : -1000;
		}
		benchmark::DoNotOptimize(Sum);
	}
	Bench.SetItemsProcessed(Bench.iterations() * SocketNames);
}
BENCHMARK(BM_Anchor_FoldedUnorderedMapLookup);
} // namespace

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_P2P_SendPath/100", "BM_Anchor_LockedDequeSend/100", ""},
		{"BM_P2P_SendPath/1170", "BM_Anchor_LockedDequeSend/1170", ""},
		{"BM_P2P_ReceivePath/1", "BM_Anchor_LockedDequeReceive/1", ""},
		{"BM_P2P_ReceivePath/16", "BM_Anchor_LockedDequeReceive/16", ""},
		{"BM_P2P_ReceivePath/256", "BM_Anchor_LockedDequeReceive/256", ""},
		{"BM_P2P_SocketIdLookup", "BM_Anchor_FoldedUnorderedMapLookup", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
