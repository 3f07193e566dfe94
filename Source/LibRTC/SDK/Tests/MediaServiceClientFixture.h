// A media-service client over fake WebSockets, a scripted negotiation and the session's real tick
// service, which the test ticks with the deltas it chooses. Every one of the 38 event callbacks is
// bound and records what it was raised with as one line ("27 joined b").
#pragma once

#include "FakeWebSocket.h"
#include "MediaServiceTestTexts.h"
#include "MediaStreamFakes.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Sessions/SessionRegistry.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MediaServiceClientFixture
{
using namespace LibRtc;
using MediaServiceTestTexts::FJoinRes;

// Stands in for the client's socket factory and keeps what it was asked for. The three vectors
// grow together, so the same index in each belongs to one connection attempt, and Sockets.size()
// counts the attempts: 1 after a join, 2 once the first reconnection has opened its socket.
class FFakeSocketFactory final : public IMediaWebSocketFactory
{
public:
	TStrongPtr<IWebSocket> CreateWebSocket(const FString& Url, const FString& Protocol) override
	{
		Urls.push_back(Utf8Of(Url));
		Protocols.push_back(Utf8Of(Protocol));
		TStrongPtr<FFakeWebSocket> Socket = MakeStrong<FFakeWebSocket>();
		Socket->RemoteAddress = u"127.0.0.9";
		Socket->RemotePort = static_cast<uint16>(443);
		Socket->LocalPort = static_cast<uint16>(50000);
		// The factory keeps its own strong reference, so a test can still read the frames and
		// CloseCalls of a socket after the client has let it go.
		Sockets.push_back(Socket);
		return Socket;
	}
	std::vector<std::string> Urls;
	std::vector<std::string> Protocols;
	std::vector<TStrongPtr<FFakeWebSocket>> Sockets;
};

// The negotiation as the test drives it: it records each round; the test makes the connection and
// reports the result.
class FScriptedNegotiation final : public IRtcpNegotiation
{
public:
	// Nothing is answered here. The round stays open until the test calls OnNegotiationFinished or
	// ReportMediaConnectionResult on the conference's wrapper, which lets it look at the state in
	// between.
	void Negotiate(FRtcpConnectionWrapper& Wrapper) override
	{
		++Rounds;
		Last = Wrapper.WeakSelf;
	}
	// The completion runs inside the call, so whatever waits for the cleared connection goes on at
	// once. That is why a test can check the result of LeaveConference on the next line, without a
	// tick.
	void ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection>, TCallable<void()> Completion) override
	{
		++Cleared;
		Completion.Invoke();
	}
	int Rounds = 0;
	int Cleared = 0;
	TWeakRef<FRtcpConnectionWrapper> Last;
};

// Owns the client and all it talks to. The callbacks, the negotiation factory and the join
// recorder capture this, so a fixture has to stay where it was constructed for as long as its
// client may call back.
struct FClientFixture
{
	// The same id opens the session, finds its tick service and goes into the conference; with
	// different ids the ticks would not drive this conference. Fixtures do not collide on it
	// because each makes its own registry.
	static constexpr uint64 SessionId = 1;
	TStrongPtr<FSessionRegistry> Sessions = MakeStrong<FSessionRegistry>();
	TStrongPtr<FFakeSocketFactory> Factory = MakeStrong<FFakeSocketFactory>();
	TStrongPtr<FMediaServiceClient> Client;
	std::vector<TStrongPtr<FScriptedNegotiation>> Negotiations;
	// Lines stand in the order the events were raised. Tests compare the whole vector, so an
	// extra, missing or reordered event fails them; many clear it after Connect to leave the
	// join's own events out.
	std::vector<std::string> Events;
	// What the join completions were called with, apart from Events: a join that fails shows up
	// here, while a conference that fails after it was connected shows up there as "1 failed".
	std::vector<std::pair<int32, std::string>> Completions;
	TStrongPtr<FConference> Conference;

	// Only prepares: no socket is made before Join, so a test can still change the conference or
	// replace a callback.
	explicit FClientFixture(FConferenceSettings Settings = DefaultSettings())
	{
		Sessions->InitSession(SessionId);
		Client = MakeStrong<FMediaServiceClient>(Sessions, FRtcpClient::Get(), Factory);
		// Can be set only now, since the strong pointer exists only once the constructor has
		// returned. A weak reference keeps the client from holding itself alive.
		Client->WeakSelf = Client;
		// Runs a signalling task inside the call that posts it, so its effects are there when that
		// call returns and the tests need no waiting.
		Client->SetSignalingRunnerForTesting([](TCallable<void()> Task) { Task.Invoke(); });
		// The client gets a second reference to the object kept in Negotiations, through which the
		// test reads the counters.
		Client->SetNegotiationFactory([this](const FConferencePtr&) {
			Negotiations.push_back(MakeStrong<FScriptedNegotiation>());
			return TStrongPtr<IRtcpNegotiation>(Negotiations.back());
		});
		BindAll();
		Conference = MakeConference(SessionId, 7, u"me", Settings);
	}
	// A destructor's body runs before the members are destroyed, so the session is shut down while
	// the registry, the client and the event vectors still exist.
	~FClientFixture() { Sessions->ShutdownSession(SessionId); }

	// Static because the constructor uses it as a default argument, before there is a fixture.
	// Tests also take it as a base and change one field. The URL has to be a "wss" one, as the
	// client opens no other.
	static FConferenceSettings DefaultSettings()
	{
		FConferenceSettings Settings;
		Settings.MediaServerUrl = u"wss://127.0.0.1:9/rooms/r1";
		Settings.Ticket = u"ticket-secret-123";
		return Settings;
	}

	// A null participant becomes "?", so the event still leaves a line that a comparison can show.
	static std::string Name(const FParticipantPtr& Participant) { return Participant ? Utf8Of(Participant->Id) : "?"; }

	void BindAll()
	{
		auto Record = [this](std::string Line) { Events.push_back(std::move(Line)); };
		Client->SetOnConferenceError([Record](const FConferencePtr&, int32 Code, const FString& Text) {
			// Without a text no trailing space is added: "1 failed 4014" against "1 failed 4012
			// refused".
			Record("1 failed " + std::to_string(Code) + (Text.IsEmpty() ? "" : " " + Utf8Of(Text)));
		});
		Client->SetOnParticipantAudioMuted([Record](const FConferencePtr&, const FParticipantPtr& P, int32 Reason) {
			Record("2 muted " + Name(P) + " " + std::to_string(Reason));
		});
		Client->SetOnParticipantAudioUnmuted([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("3 " + Name(P)); });
		Client->SetOnOwnAudioMutedRemotely([Record](const FConferencePtr&) { Record("4 own muted"); });
		Client->SetOnOwnAudioUnmutedRemotely([Record](const FConferencePtr&) { Record("5 own unmuted"); });
		Client->SetOnScreencastChanged([Record](const FConferencePtr&, const FParticipantPtr& P, bool bOn) {
			// std::to_string turns the bool into an int, so the line ends in 1 or 0.
			Record("6 screencast " + Name(P) + " " + std::to_string(bOn));
		});
		Client->SetOnOwnAudioChannelFailed([Record](const FConferencePtr&, int32 Code) { Record("7 " + std::to_string(Code)); });
		Client->SetOnOwnVideoChannelFailed([Record](const FConferencePtr&, int32 Code) { Record("8 " + std::to_string(Code)); });
		Client->SetOnOwnDataChannelFailed([Record](const FConferencePtr&, int32 Code) { Record("9 " + std::to_string(Code)); });
		Client->SetOnParticipantVideoMuted([Record](const FConferencePtr&, const FParticipantPtr& P, int32 Reason) {
			Record("10 video off " + Name(P) + " " + std::to_string(Reason));
		});
		Client->SetOnParticipantVideoUnmuted([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("11 " + Name(P)); });
		Client->SetOnOwnVideoMutedRemotely([Record](const FConferencePtr&) { Record("12"); });
		Client->SetOnOwnVideoUnmutedRemotely([Record](const FConferencePtr&) { Record("13"); });
		Client->SetOnForceReconnectRequested([Record](const FConferencePtr&) { Record("14 unavailable"); });
		Client->SetOnParticipantSttFailed([Record](const FConferencePtr&, const FParticipantPtr& P, int32) { Record("15 " + Name(P)); });
		Client->SetOnParticipantAudioChannelFailed([Record](const FConferencePtr&, const FParticipantPtr& P, int32) { Record("16 " + Name(P)); });
		Client->SetOnParticipantVideoChannelFailed([Record](const FConferencePtr&, const FParticipantPtr& P, int32) { Record("17 " + Name(P)); });
		Client->SetOnSttTextReceived([Record](const FConferencePtr&, const FParticipantPtr& P, const FString& Text) {
			Record("18 stt " + Name(P) + " " + Utf8Of(Text));
		});
		Client->SetOnTransferRequested([Record](const FConferencePtr&, const FTransferMessage& M) { Record("19 transfer " + Utf8Of(M.Url)); });
		Client->SetOnControlSecondary([Record](const FConferencePtr&, const FControlSecondaryState& S) {
			Record("20 secondary " + std::to_string(S.bEnabled) + " " + std::to_string(S.bAudioSendingEnabled));
		});
		Client->SetOnParticipantAudioOpened([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("21 audio " + Name(P)); });
		Client->SetOnParticipantAudioClosed([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("22 audio " + Name(P)); });
		Client->SetOnParticipantVideoOpened([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("23 video " + Name(P)); });
		Client->SetOnParticipantVideoClosed([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("24 video " + Name(P)); });
		Client->SetOnParticipantDataOpened([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("25 " + Name(P)); });
		Client->SetOnParticipantDataClosed([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("26 " + Name(P)); });
		// These two stand in for the event chain, which enters a joined participant into the
		// conference's set and takes a departed one out.
		Client->SetOnParticipantJoinedEvent([Record](const FConferencePtr& C, const FParticipantPtr& P) {
			// Later steps look the participant up by id in this set, as the speech-to-text test
			// does with Find.
			C->Participants.Put(P->Id, FParticipantPtr(P));
			Record("27 joined " + Name(P));
		});
		Client->SetOnParticipantLeftEvent([Record](const FConferencePtr& C, const FParticipantPtr& P) {
			// The name is read before the removal, so the line does not depend on the set still
			// holding the participant.
			Record("28 left " + Name(P));
			C->Participants.Remove(P->Id);
		});
		Client->SetOnDataChannelReady([Record](const FConferencePtr&, uint64 Size) { Record("29 ready " + std::to_string(Size)); });
		Client->SetOnDataReceived([Record](const FConferencePtr&, const TArray<FString>& Ids, const TArray<uint8>& Data) {
			Record("30 data " + std::to_string(Ids.Num()) + " " + std::to_string(Data.Num()));
		});
		Client->SetOnReconnected([Record](const FConferencePtr&, const TStrongPtr<IRtcpMediaConnection>& C) {
			Record(std::string("31 restored ") + (C ? "with" : "without") + " connection");
		});
		Client->SetOnOwnSpeakingStarted([Record](const FConferencePtr&) { Record("32 own speaking"); });
		Client->SetOnOwnSpeakingStopped([Record](const FConferencePtr&) { Record("33 own silent"); });
		Client->SetOnParticipantSpeakingStarted([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("34 speaking " + Name(P)); });
		Client->SetOnParticipantSpeakingStopped([Record](const FConferencePtr&, const FParticipantPtr& P) { Record("35 silent " + Name(P)); });
		Client->SetOnReconnectionStarted([Record](const FConferencePtr&, int32 Code) { Record("36 reconnecting " + std::to_string(Code)); });
		Client->SetOnReconnectionFinished([Record](const FConferencePtr&, int32 Code) { Record("37 reconnected " + std::to_string(Code)); });
		Client->SetOnSignalingConnectionEstablished([Record](const FConferencePtr&, const FCandidateReport& R) {
			// The three statuses are written as numbers with nothing between them: "38 signalling
			// 002" is 0 for the local peer address, 0 for IPv4 and 2 for IPv6.
			Record("38 signalling " + std::to_string(static_cast<int32>(R.LocalPeerAddressStatus.Get()))
				+ std::to_string(static_cast<int32>(R.MediaServerIpv4Status.Get()))
				+ std::to_string(static_cast<int32>(R.MediaServerIpv6Status.Get())));
		});
	}

	// Appends on each call instead of keeping the last result, so the size of Completions shows
	// whether a join was completed twice.
	FJoinCompletion Recorder()
	{
		return [this](const FConferencePtr&, int32 Code, const FString& Text) { Completions.emplace_back(Code, Utf8Of(Text)); };
	}
	void Join() { Client->JoinConference(Conference, Recorder()); }
	// The newest socket, so after a reconnection it is a different one. Needs a join that opened a
	// socket: back() on an empty vector is undefined.
	FFakeWebSocket& Socket() { return *Factory->Sockets.back(); }
	void Tick(float Seconds) { Sessions->GetTickService(SessionId)->Tick(Seconds); }
	// Ticks in steps of one second.
	void Advance(int Seconds)
	{
		// Separate ticks let the client act between the seconds; one Tick(5.0f) would show it five
		// seconds as a single step.
		for (int Step = 0; Step < Seconds; ++Step)
		{
			Tick(1.0f);
		}
	}
	// The socket's events reach the client on the session's next tick, as in a game, where the
	// WebSockets module raises them outside the platform's tick: each of these raises one and ticks
	// the session without moving its clock.
	void Opened()
	{
		Socket().SimulateConnected();
		Deliver();
	}
	void Refused(const FString& Error)
	{
		Socket().SimulateConnectionError(Error);
		Deliver();
	}
	void Closed(int32 Code, const FString& Reason)
	{
		Socket().SimulateClosed(Code, Reason);
		Deliver();
	}
	// With bLast false the message stays open for a further fragment; Receive sends a whole
	// message in one piece.
	void ReceiveFragment(const std::string& Text, bool bLast)
	{
		Socket().ReceiveText(Text, bLast);
		Deliver();
	}
	void Receive(const std::string& Text) { ReceiveFragment(Text, true); }
	void Deliver() { Tick(0.0f); }
	FScriptedNegotiation& Negotiation() { return *Negotiations.back(); }
	// Returns a strong pointer of its own, which keeps the wrapper alive through a call that makes
	// the conference drop it. Null until a join response has been accepted.
	TStrongPtr<FRtcpConnectionWrapper> Wrapper() { return Conference->RtcpConnectionWrapper; }
	// Join, open, accept, make the media connection and report it: a connected conference.
	void Connect(const std::string& JoinRes = FJoinRes().Text())
	{
		Join();
		Opened();
		Receive(JoinRes);
		// ASSERT_TRUE leaves Connect only, not the test that called it.
		ASSERT_TRUE(Wrapper().IsValid());
		// Comes before the result, because control messages are dropped as long as there is no
		// media connection.
		Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
		Wrapper()->OnNegotiationFinished();
		Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	}
	// The texts sent on the current socket, pings left out.
	std::vector<std::string> SentMessages()
	{
		std::vector<std::string> Out;
		for (const std::string& Frame : Socket().Sent())
		{
			// A ping is a single space. Without this filter the counts would depend on how many
			// seconds a test has ticked.
			if (Frame != " ")
			{
				Out.push_back(Frame);
			}
		}
		return Out;
	}
};
} // namespace MediaServiceClientFixture
