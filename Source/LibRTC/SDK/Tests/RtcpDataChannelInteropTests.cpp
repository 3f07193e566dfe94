// The RTCP data channel on a real connection: an aiortc peer answers the layer's offer and echoes
// every message on the negotiated channel of id 1 unchanged. The wrapper reports readiness once, on
// the tick, when the channel opens; a pushed chunk reaches aiortc as exactly its TLV message, and
// aiortc's messages (the echo and one of its own) come out parsed. The test thread plays the game
// thread and ticks. It runs in a network namespace of its own, in a fresh process.
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcAiortcPeer.h"
#include "RtcTestPeers.h"
#include "Sessions/TickService.h"

#include "FreshProcess.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

std::string DataChannelScenario()
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure + "\n";
	}
	FMismatches Mismatches;
	FAiortcPeer Aiortc({"--raw-echo"});
	FPeerOptions Options;
	Options.AllowedAddresses = {"10.78.0.1"};
	FTestPeer Alice("Alice", Options);
	if (!Alice.Create())
	{
		return Alice.Failure + "\n";
	}
	FTickService Tick;
	Tick.Start();
	std::vector<uint64> Ready;
	std::mutex ReceivedMutex;
	std::vector<FReceived> Received;
	Thread* Signaling = Alice.SignalingThread.get();
	TStrongPtr<DataChannelInterface> WebRtcChannel = Alice.Channels[0].Channel;
	if (WebRtcChannel->id() != 1)
	{
		return "the first channel is not id 1\n";
	}
	TStrongPtr<FRtcpDataChannel> Channel;
	// Made on the signalling thread, where the channel's observer is called.
	Signaling->BlockingCall([&] {
		Channel = FRtcpDataChannel::Create(
			WebRtcChannel, [&Ready](uint64 Size) { Ready.push_back(Size); },
			[&](const TArray<FString>& Identifiers, TStrongPtr<FRtcpDataMessage> Message) {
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
			[&Tick](TCallable<void()> Task) {
				Tick.AddTask([Run = std::move(Task)] {
					Run.Invoke();
					return true;
				});
			});
	});
	// Ticks as the game would until Condition holds, up to Seconds.
	const auto TickUntil = [&](const std::function<bool()>& Condition, double Seconds) {
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
		while (!Condition() && std::chrono::steady_clock::now() < Deadline)
		{
			Tick.Tick(0.01f);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return Condition();
	};
	const auto HasReceived = [&](const FReceived& Expected) {
		std::lock_guard Lock(ReceivedMutex);
		return std::find(Received.begin(), Received.end(), Expected) != Received.end();
	};
	Failure = OfferToAiortc(Alice, Aiortc);
	if (Failure.empty())
	{
		Mismatches.Expect(TickUntil([&] { return !Ready.empty(); }, 30), "no readiness after the channel opened");
		TickUntil([] { return false; }, 0.2);
		Mismatches.Expect(Ready == std::vector<uint64>{1024}, ("readiness after the open: " + std::to_string(Ready.size()) + " reports").c_str());

		FRtcpDataSendOptions Send;
		Send.Identifier = FStringOf("user-1");
		Send.Identifiers.Add(FStringOf("room"));
		const std::vector<uint8> Payload = {0x00, 0xFF, 0x80, 0x0A, 0x41};
		uint64 Sent = 0;
		Mismatches.Expect(Channel->PushDataImpl(Payload.data(), static_cast<uint32>(Payload.size()), Send, Sent) == EResultCode::Success,
			"the chunk was not sent");
		Mismatches.Expect(Sent == Payload.size(), "not the whole chunk was sent");
		const std::vector<uint8> Message = {0, 2, 0, 6, 'u', 's', 'e', 'r', '-', '1', 0, 3, 0, 4, 'r', 'o', 'o', 'm', 0, 1, 0, 5, 0x00,
			0xFF, 0x80, 0x0A, 0x41};
		Mismatches.Expect(!Aiortc.ReadLineWith("\"received\": \"RO\", \"kind\": \"binary\", \"hex\": \"" + Hex(Message) + "\"").empty(),
			"aiortc did not receive the TLV message byte for byte");
		Mismatches.Expect(TickUntil([&] { return HasReceived({{"user-1"}, Payload}); }, 20), "the echo did not come out parsed");

		const std::vector<uint8> Own = {0, 2, 0, 4, 'p', 'e', 'e', 'r', 0, 1, 0, 3, 'a', 'b', 'c'};
		Aiortc.Send("{\"type\": \"send\", \"label\": \"RO\", \"hex\": \"" + Hex(Own) + "\"}");
		Mismatches.Expect(TickUntil([&] { return HasReceived({{"peer"}, {'a', 'b', 'c'}}); }, 20), "aiortc's own message did not come out");
	}
	// Closed while the channel is open: the wrapper's close runs on the signalling thread.
	Channel.Reset();
	Alice.Connection->Close();
	return Mismatches.Lines + (Failure.empty() ? "" : Failure + "\n");
}
} // namespace

TEST(RtcpDataChannelInterop, TlvMessagesPassBothWaysAndReadinessFollowsTheOpenOnTheTick)
{
	ExpectInNamespace(&DataChannelScenario);
}
