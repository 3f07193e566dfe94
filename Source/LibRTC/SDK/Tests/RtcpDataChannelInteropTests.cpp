// The RTCP data channel on a real connection: an aiortc peer answers the layer's offer on the
// negotiated channel of id 1. The wrapper reports readiness once, on the tick, when the channel
// opens; a pushed chunk reaches aiortc as exactly its TLV message, and aiortc's messages (the echo
// of ours and one of its own) come out parsed. A sender that filled the layer's buffer to its limit
// (the layer holding its sends) is refused until the buffer drains, is told so through the
// buffered-amount change, and goes on; aiortc gets every message in order. The test thread plays
// the game thread and ticks. Each runs in a network namespace of its own, in a fresh process.
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "GstPeerConnection.h"
#include "RtcAiortcPeer.h"
#include "RtcTestPeers.h"
#include "RtcpLogLevels.h"
#include "Sessions/TickService.h"

#include "CapturedLogLines.h"
#include "FreshProcess.h"
#include "TestText.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
struct FReceived
{
	std::vector<std::string> Identifiers;
	std::vector<uint8> Payload;
	bool operator==(const FReceived&) const = default;
};

// The layer's peer with its negotiated channels, aiortc answering its offer with Arguments, and
// the wrapper over the channel of id 1, made on the signalling thread as the connection makes it;
// its readiness reports and parsed messages kept for the test thread, which ticks.
struct FDataScene
{
	explicit FDataScene(const std::vector<std::string>& Arguments)
		: Aiortc(Arguments)
		, Alice("Alice", AliceOptions())
	{
	}

	static FPeerOptions AliceOptions()
	{
		FPeerOptions Options;
		Options.AllowedAddresses = {"10.78.0.1"};
		return Options;
	}

	// Empty once the wrapper exists and the offer is answered and applied.
	std::string Start()
	{
		if (!Alice.Create())
		{
			return Alice.Failure;
		}
		Tick.Start();
		WebRtcChannel = Alice.Channels[0].Channel;
		if (WebRtcChannel->id() != 1)
		{
			return "the first channel is not id 1";
		}
		Thread* Signaling = Alice.SignalingThread.get();
		Signaling->BlockingCall([&] {
			Channel = FRtcpDataChannel::Create(
				WebRtcChannel, [this](uint64 Size) { Ready.push_back(Size); },
				[this](const TArray<FString>& Identifiers, TStrongPtr<FRtcpDataMessage> Message) {
					FReceived Entry;
					for (const FString& Identifier : Identifiers)
					{
						Entry.Identifiers.push_back(Utf8Of(Identifier));
					}
					const FRtcpDataMessage::FData Data = Message->GetData();
					Entry.Payload.assign(Data.Data, Data.Data + Data.Size);
					std::lock_guard Lock(ReceivedMutex);
					Received.push_back(std::move(Entry));
				},
				[Signaling](TCallable<void()> Task) { Signaling->PostTask(std::move(Task)); },
				[this](TCallable<void()> Task) {
					Tick.AddTask([Run = std::move(Task)] {
						Run.Invoke();
						return true;
					});
				});
		});
		return OfferToAiortc(Alice, Aiortc);
	}

	// Ticks as the game would until Condition holds, up to Seconds.
	bool TickUntil(const std::function<bool()>& Condition, double Seconds)
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
		while (!Condition() && std::chrono::steady_clock::now() < Deadline)
		{
			Tick.Tick(0.01f);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return Condition();
	}

	// The open's one readiness report of 1024, on the tick.
	void ExpectOneReadinessAfterOpen(FMismatches& Mismatches)
	{
		Mismatches.Expect(TickUntil([&] { return !Ready.empty(); }, 30), "no readiness after the channel opened");
		TickUntil([] { return false; }, 0.2);
		Mismatches.Expect(Ready == std::vector<uint64>{1024}, ("readiness after the open: " + std::to_string(Ready.size()) + " reports").c_str());
	}

	bool HasReceived(const FReceived& Expected)
	{
		std::lock_guard Lock(ReceivedMutex);
		return std::find(Received.begin(), Received.end(), Expected) != Received.end();
	}

	// Closed while the channel is open: the wrapper's close runs on the signalling thread.
	~FDataScene()
	{
		Channel.Reset();
		if (Alice.Connection)
		{
			Alice.Connection->Close();
		}
	}

	FAiortcPeer Aiortc;
	FTestPeer Alice;
	FTickService Tick;
	TStrongPtr<DataChannelInterface> WebRtcChannel;
	TStrongPtr<FRtcpDataChannel> Channel;
	std::vector<uint64> Ready;
	std::mutex ReceivedMutex;
	std::vector<FReceived> Received;
};

std::string DataChannelScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	FDataScene Scene({"--raw-echo"});
	Failure = Scene.Start();
	if (Failure.empty())
	{
		Scene.ExpectOneReadinessAfterOpen(Mismatches);

		FRtcpDataSendOptions Send;
		Send.Identifier = FStringOf("user-1");
		Send.Identifiers.Add(FStringOf("room"));
		const std::vector<uint8> Payload = {0x00, 0xFF, 0x80, 0x0A, 0x41};
		uint64 Sent = 0;
		Mismatches.Expect(Scene.Channel->PushDataImpl(Payload.data(), static_cast<uint32>(Payload.size()), Send, Sent) == EResultCode::Success,
			"the chunk was not sent");
		Mismatches.Expect(Sent == Payload.size(), "not the whole chunk was sent");
		const std::vector<uint8> Message = {0, 2, 0, 6, 'u', 's', 'e', 'r', '-', '1', 0, 3, 0, 4, 'r', 'o', 'o', 'm', 0, 1, 0, 5, 0x00,
			0xFF, 0x80, 0x0A, 0x41};
		Mismatches.Expect(!Scene.Aiortc.ReadLineWith("\"received\": \"RO\", \"kind\": \"binary\", \"hex\": \"" + Hex(Message) + "\"").empty(),
			"aiortc did not receive the TLV message byte for byte");
		Mismatches.Expect(Scene.TickUntil([&] { return Scene.HasReceived({{"user-1"}, Payload}); }, 20), "the echo did not come out parsed");

		const std::vector<uint8> Own = {0, 2, 0, 4, 'p', 'e', 'e', 'r', 0, 1, 0, 3, 'a', 'b', 'c'};
		Scene.Aiortc.Send("{\"type\": \"send\", \"label\": \"RO\", \"hex\": \"" + Hex(Own) + "\"}");
		Mismatches.Expect(Scene.TickUntil([&] { return Scene.HasReceived({{"peer"}, {'a', 'b', 'c'}}); }, 20), "aiortc's own message did not come out");
	}
	return Mismatches.Lines + (Failure.empty() ? "" : Failure + "\n");
}

// The chunk of a given index: 1020 bytes that start with the index and differ from every other's.
std::vector<uint8> NumberedChunk(uint32 Index)
{
	std::vector<uint8> Chunk(1020);
	for (size_t At = 0; At < Chunk.size(); ++At)
	{
		Chunk[At] = static_cast<uint8>(Index * 7 + At * 13);
	}
	for (int Byte = 0; Byte < 4; ++Byte)
	{
		Chunk[Byte] = static_cast<uint8>(Index >> (24 - 8 * Byte));
	}
	return Chunk;
}

// The SHA-256 aiortc's digest gives the TLV messages of the first Count chunks: each message's
// length in 4 bytes big-endian, then the message (one payload element, 00 01 03 FC, and the chunk).
std::string DigestOfChunks(uint32 Count)
{
	EVP_MD_CTX* Context = EVP_MD_CTX_new();
	EVP_DigestInit_ex(Context, EVP_sha256(), nullptr);
	const uint8 Head[] = {0, 0, 4, 0, 0, 1, 3, 0xFC};
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		const std::vector<uint8> Chunk = NumberedChunk(Index);
		EVP_DigestUpdate(Context, Head, sizeof(Head));
		EVP_DigestUpdate(Context, Chunk.data(), Chunk.size());
	}
	std::vector<uint8> Digest(32);
	unsigned int Size = 0;
	EVP_DigestFinal_ex(Context, Digest.data(), &Size);
	EVP_MD_CTX_free(Context);
	return Hex(Digest);
}

// The layer holds the sends behind a backlog of 16 MiB less 512 KiB; chunks of 1020 bytes fill
// 1024-byte messages, so the 512th takes the buffered amount to its limit exactly. The sender is
// then refused (9002, no readiness report), and so is a message handed to the layer directly.
// Released, the buffer drains: the change from the limit reports room on the tick, the sender goes
// on, and aiortc gets every message of both runs in order, byte for byte.
std::string HeldAtTheLimitScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	FDataScene Scene({"--digest"});
	Failure = Scene.Start();
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Scene.ExpectOneReadinessAfterOpen(Mismatches);
	constexpr uint32 ToLimit = 512;
	constexpr uint64 Backlog = DataChannelInterface::MaxSendQueueSize - ToLimit * MaxTlvMessageSize;
	constexpr uint32 AfterResume = 16;
	SetSendHeldForTesting(Scene.WebRtcChannel.Get(), true, Backlog);
	// The backlog reaches the wrapper's estimate through the buffered-amount change.
	Mismatches.Expect(WaitUntil([&] { return Scene.Channel->GetCache()->CachedBufferedAmount.load() == Backlog; }, 20),
		"the wrapper did not learn of the backlog");
	uint32 Pushed = 0;
	for (; Pushed < ToLimit; ++Pushed)
	{
		const std::vector<uint8> Chunk = NumberedChunk(Pushed);
		uint64 Sent = 0;
		if (Scene.Channel->PushDataImpl(Chunk.data(), uint32(Chunk.size()), FRtcpDataSendOptions(), Sent) != EResultCode::Success || Sent != Chunk.size())
		{
			break;
		}
	}
	Mismatches.Expect(Pushed == ToLimit, ("only " + std::to_string(Pushed) + " chunks went out before the limit").c_str());
	Mismatches.Expect(Scene.WebRtcChannel->buffered_amount() == DataChannelInterface::MaxSendQueueSize,
		("the held messages count " + std::to_string(Scene.WebRtcChannel->buffered_amount()) + " bytes").c_str());
	// Every push but the one that reached the limit reported room.
	Scene.TickUntil([&] { return Scene.Ready.size() >= ToLimit; }, 30);
	Scene.TickUntil([] { return false; }, 0.2);
	Mismatches.Expect(Scene.Ready.size() == ToLimit && std::count(Scene.Ready.begin(), Scene.Ready.end(), 1024) == int64(ToLimit),
		("the fill reported room " + std::to_string(Scene.Ready.size()) + " times").c_str());

	std::optional<FCapturedLogLines> Log;
	std::optional<FRtcpLogLevels> Levels;
	Log.emplace();
	Levels.emplace();
	{
		const std::vector<uint8> Chunk = NumberedChunk(Pushed);
		uint64 Sent = 1;
		Mismatches.Expect(Scene.Channel->PushDataImpl(Chunk.data(), uint32(Chunk.size()), FRtcpDataSendOptions(), Sent) == EResultCode::MessageIsTooBig &&
				Sent == 0,
			"a chunk at the limit was not refused as too big");
		Mismatches.Expect(!Scene.WebRtcChannel->Send(DataBuffer(Chunk.data(), 1, true)), "the layer took a byte past its limit");
	}
	const size_t ReadyAtLimit = Scene.Ready.size();
	Scene.TickUntil([] { return false; }, 0.3);
	Mismatches.Expect(Scene.Ready.size() == ReadyAtLimit, "a full buffer reported room");
	Mismatches.Expect(!LinesWith(*Log, "PushDataImpl: Failed to form TLV message. Original chunk size: 1020").empty(),
		"the refusal at the limit was not logged");

	SetSendHeldForTesting(Scene.WebRtcChannel.Get(), false);
	Mismatches.Expect(Scene.TickUntil([&] { return Scene.Ready.size() > ReadyAtLimit; }, 30), "the drained buffer reported no room");
	Mismatches.Expect(Scene.Ready.size() > ReadyAtLimit && Scene.Ready[ReadyAtLimit] == 1024, "the room reported after the drain is not 1024");
	Mismatches.Expect(!LinesWith(*Log, "OnBufferedAmountChange On buffered amount change, previous amount: 16777216,").empty(),
		"no buffered-amount change from the limit was seen");
	Levels.reset();
	Log.reset();
	for (uint32 Index = 0; Index < AfterResume; ++Index, ++Pushed)
	{
		const std::vector<uint8> Chunk = NumberedChunk(Pushed);
		uint64 Sent = 0;
		Mismatches.Expect(Scene.Channel->PushDataImpl(Chunk.data(), uint32(Chunk.size()), FRtcpDataSendOptions(), Sent) == EResultCode::Success &&
				Sent == Chunk.size(),
			"the resumed sender was refused");
	}

	const std::string Expected = DigestOfChunks(Pushed);
	std::string Digest;
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (std::chrono::steady_clock::now() < Deadline)
	{
		Scene.Aiortc.Send(R"({"type": "digest", "label": "RO"})");
		Digest = Scene.Aiortc.ReadLineWith("\"digest\"");
		if (JsonNumber(Digest, "messages").value_or(0) >= Pushed)
		{
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	Mismatches.Expect(JsonNumber(Digest, "messages").value_or(0) == Pushed && JsonNumber(Digest, "bytes").value_or(0) == double(Pushed) * 1024 &&
			Digest.find("\"sha256\": \"" + Expected + "\"") != std::string::npos,
		("aiortc did not get every message in order: " + Digest).c_str());
	return Mismatches.Lines;
}
} // namespace

TEST(RtcpDataChannelInterop, TlvMessagesPassBothWaysAndReadinessFollowsTheOpenOnTheTick)
{
	ExpectInNamespace(&DataChannelScenario);
}

TEST(RtcpDataChannelInteropConcurrency, ASenderHeldAtTheLimitResumesOnceTheBufferDrains)
{
	ExpectInNamespace(&HeldAtTheLimitScenario);
}
