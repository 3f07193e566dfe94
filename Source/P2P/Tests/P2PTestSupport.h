// Shared pieces of the P2P tests: a platform of fakes (Auth, Connect, analytics) with two logged-in
// product users and the P2P client made on it as the platform makes it, helpers that give a user a
// peer with an accepted connection (the handshake's result) and that hand the user packets as a
// data channel would, and readers of the usage outcomes.
#pragma once

#include "Backend/QNVAuthOperations.h"
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "Json/JsonWriter.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/GlobalId.h"
#include "P2P/P2PClient.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace P2PTest
{
using namespace Zelk::Farlink;

inline FP2PSocketId Socket(const char* Name)
{
	return FP2PSocketId::FromName(Name);
}

// The product-user messaging component as the signalling sees it: a log of what was handed to it,
// whether a user's connection is up, a refusal switch, and delivery of a message to the handlers
// of its recipient.
class FScriptedMessaging final : public FMessagingComponent
{
public:
	bool IsUserConnected(void* UserId) const override { return !Disconnected.Contains(UserId); }
	bool SendMessage(const FMessagingMessage& Message) override
	{
		Attempts.Add(Message);
		if (bRefuse)
		{
			return false;
		}
		Sent.Add(Message);
		return true;
	}
	uint64 AddMessageHandler(void* UserId, const FString& Pattern, FMessagingHandler Handler) override
	{
		(void)Pattern;
		Handlers.Add(FHandler{++LastHandlerId, UserId, std::move(Handler)});
		return LastHandlerId;
	}
	bool RemoveMessageHandler(uint64* HandlerId) override
	{
		for (int32 Index = 0; Index < Handlers.Num(); ++Index)
		{
			if (Handlers[Index].Id == *HandlerId)
			{
				Handlers.RemoveAt(Index);
				*HandlerId = 0;
				return true;
			}
		}
		return false;
	}
	FString GetName() const override { return FString(u"ScriptedMessaging"); }

	// Hands the message to the handlers registered for the user (not necessarily its recipient).
	void Deliver(void* UserId, const FMessagingMessage& Message)
	{
		for (int32 Index = 0; Index < Handlers.Num(); ++Index)
		{
			if (Handlers[Index].UserId == UserId)
			{
				Handlers[Index].Handler.Invoke(Message);
			}
		}
	}
	void SetConnected(void* UserId, bool bUp)
	{
		Disconnected.Remove(UserId);
		if (!bUp)
		{
			Disconnected.Add(UserId);
		}
	}

	// Accepted messages, and every message handed over, accepted or not.
	TArray<FMessagingMessage> Sent;
	TArray<FMessagingMessage> Attempts;
	bool bRefuse = false;

private:
	struct FHandler
	{
		uint64 Id = 0;
		void* UserId = nullptr;
		FMessagingHandler Handler;
	};
	TArray<FHandler> Handlers;
	TArray<void*> Disconnected;
	uint64 LastHandlerId = 0;
};

// One signal as it went out: its type and its envelope read back.
struct FSentSignal
{
	QNV_ProductUserId From = nullptr;
	QNV_ProductUserId To = nullptr;
	EP2PSignalingMessageType Type = EP2PSignalingMessageType::RequestConnection;
	FP2PSignalEnvelope Envelope;
};

inline FSentSignal ReadSignal(const FMessagingMessage& Message)
{
	FSentSignal Signal;
	Signal.From = Message.FromProductUser();
	Signal.To = Message.ToProductUser();
	const TMaybe<EP2PSignalingMessageType> Type = FindSignalingMessageType(Message.MessageType);
	EXPECT_TRUE(Type.HasValue()) << Utf8Of(Message.MessageType);
	Signal.Type = Type.HasValue() ? Type.Get() : EP2PSignalingMessageType::RequestConnection;
	EXPECT_EQ(FP2PSignalEnvelope::Read(Message.Payload.GetBytes(), Signal.Envelope), FP2PSignalEnvelope::EReadResult::Valid)
		<< Utf8Of(Message.Payload.GetBytes());
	return Signal;
}

// A data channel of the scripted layer: its settings, its state (set by the test), what was sent
// on it and its observer, to which the test hands messages.
class FScriptedDataChannel final : public LibRtc::DataChannelInterface
{
public:
	FScriptedDataChannel(std::string InLabel, const LibRtc::DataChannelInit& InInit)
		: Label(std::move(InLabel))
		, Init(InInit)
	{
	}
	void RegisterObserver(LibRtc::DataChannelObserver* InObserver) override { Observer = InObserver; }
	void UnregisterObserver() override
	{
		Observer = nullptr;
		bUnregistered = true;
	}
	std::string label() const override { return Label; }
	int id() const override { return Init.id; }
	bool ordered() const override { return Init.ordered; }
	std::optional<int> maxRetransmitsOpt() const override { return Init.maxRetransmits; }
	bool negotiated() const override { return Init.negotiated; }
	DataState state() const override { return State; }
	uint64 buffered_amount() const override { return 0; }
	bool Send(const LibRtc::DataBuffer& Buffer) override
	{
		Sent.emplace_back(Buffer.data.begin(), Buffer.data.end());
		return State == kOpen;
	}
	void Close() override { State = kClosed; }

	std::string Label;
	LibRtc::DataChannelInit Init;
	DataState State = kOpen;
	LibRtc::DataChannelObserver* Observer = nullptr;
	bool bUnregistered = false;
	std::vector<std::vector<uint8>> Sent;
};

// A peer connection of the scripted layer: the channels made on it (a label in RefusedChannel is
// refused), its observer, and whether it was closed.
class FScriptedPeerConnection final : public LibRtc::PeerConnectionInterface
{
public:
	TStrongPtr<LibRtc::DataChannelInterface> CreateDataChannel(const std::string& Label, const LibRtc::DataChannelInit* Init) override
	{
		if (Label == RefusedChannel)
		{
			return TStrongPtr<LibRtc::DataChannelInterface>();
		}
		TStrongPtr<FScriptedDataChannel> Channel = MakeStrong<FScriptedDataChannel>(Label, *Init);
		Channels.push_back(Channel);
		return Channel;
	}
	// Offers and answers carry an ICE password, which no log line may show.
	static constexpr const char* Sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-pwd:scriptedicepassword\r\n";

	void CreateOffer(TStrongPtr<LibRtc::CreateSessionDescriptionObserver> Done, const RTCOfferAnswerOptions&) override
	{
		Done->OnSuccess(std::make_unique<LibRtc::SessionDescriptionInterface>(LibRtc::SdpType::kOffer, Sdp));
	}
	void CreateAnswer(TStrongPtr<LibRtc::CreateSessionDescriptionObserver> Done, const RTCOfferAnswerOptions&) override
	{
		Done->OnSuccess(std::make_unique<LibRtc::SessionDescriptionInterface>(LibRtc::SdpType::kAnswer, Sdp));
	}
	void SetLocalDescription(TStrongPtr<LibRtc::SetSessionDescriptionObserver> Done,
		std::unique_ptr<LibRtc::SessionDescriptionInterface> Description) override
	{
		Settle(*Description, kHaveLocalOffer);
		Done->OnSuccess();
	}
	void SetRemoteDescription(TStrongPtr<LibRtc::SetSessionDescriptionObserver> Done,
		std::unique_ptr<LibRtc::SessionDescriptionInterface> Description) override
	{
		Settle(*Description, kHaveRemoteOffer);
		Done->OnSuccess();
	}
	void AddIceCandidate(std::unique_ptr<LibRtc::IceCandidateInterface> Candidate, TCallable<void(LibRtc::RTCError)> Done) override
	{
		std::string Text;
		Candidate->ToString(&Text);
		AppliedCandidates.push_back(Text);
		Done.Invoke(LibRtc::RTCError::OK());
	}
	void RestartIce() override { ++IceRestarts; }
	RTCConfiguration GetConfiguration() override { return Configuration; }
	// Refused with ConfigurationError's text while it is set.
	LibRtc::RTCError SetConfiguration(const RTCConfiguration& InConfiguration) override
	{
		if (!ConfigurationError.empty())
		{
			return LibRtc::RTCError(LibRtc::RTCErrorType::INVALID_MODIFICATION, ConfigurationError);
		}
		Configuration = InConfiguration;
		++ConfigurationsSet;
		return LibRtc::RTCError::OK();
	}
	SignalingState signaling_state() override { return Signaling; }
	IceConnectionState ice_connection_state() override { return kIceConnectionNew; }
	IceConnectionState standardized_ice_connection_state() override { return kIceConnectionNew; }
	PeerConnectionState peer_connection_state() override { return PeerConnectionState::kNew; }
	IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
	std::string GetRemoteCertificatePem() override { return {}; }
	// The peer-to-peer service asks for no statistics: an empty report at once.
	void GetStats(TStrongPtr<LibRtc::RTCStatsCollectorCallback> Callback) override
	{
		Callback->OnStatsDelivered(LibRtc::RTCStatsReport::Create());
	}
	void Close() override { bClosed = true; }

	FScriptedDataChannel* Channel(const char* Label) const
	{
		for (const TStrongPtr<FScriptedDataChannel>& Channel : Channels)
		{
			if (Channel->Label == Label)
			{
				return Channel.Get();
			}
		}
		return nullptr;
	}

	// An offer leaves the given state; an answer makes it stable.
	void Settle(const LibRtc::SessionDescriptionInterface& Description, SignalingState OnOffer)
	{
		Signaling = Description.GetType() == LibRtc::SdpType::kOffer ? OnOffer : kStable;
		Observer->OnSignalingChange(Signaling);
	}

	RTCConfiguration Configuration;
	LibRtc::PeerConnectionObserver* Observer = nullptr;
	SignalingState Signaling = kStable;
	std::vector<std::string> AppliedCandidates;
	int MinPort = -1;
	int MaxPort = -1;
	std::string RefusedChannel;
	std::vector<TStrongPtr<FScriptedDataChannel>> Channels;
	bool bClosed = false;
	int IceRestarts = 0;
	int ConfigurationsSet = 0;
	std::string ConfigurationError;
};

// The real-time layer's factory as the client's network start sees it, without GStreamer: it
// records the threads it was made on and the peer connections it made; while Refuse() is set the
// maker gives none. Connections are made on the signalling thread; a test reads them once the
// creation's result has come back to the ticking thread.
class FScriptedRtcFactory final : public LibRtc::PeerConnectionFactoryInterface
{
public:
	TStrongPtr<LibRtc::PeerConnectionInterface> CreatePeerConnection(const LibRtc::PeerConnectionInterface::RTCConfiguration& Configuration,
		std::unique_ptr<LibRtc::BasicPortAllocator> Allocator, std::unique_ptr<LibRtc::RTCCertificateGeneratorInterface> Generator,
		LibRtc::PeerConnectionObserver* Observer) override
	{
		(void)Generator;
		if (bRefuseConnections)
		{
			return TStrongPtr<LibRtc::PeerConnectionInterface>();
		}
		TStrongPtr<FScriptedPeerConnection> Connection = MakeStrong<FScriptedPeerConnection>();
		Connection->Configuration = Configuration;
		Connection->Observer = Observer;
		Connection->MinPort = Allocator ? Allocator->min_port() : -1;
		Connection->MaxPort = Allocator ? Allocator->max_port() : -1;
		Connection->RefusedChannel = RefusedChannel;
		Connections.push_back(Connection);
		return Connection;
	}

	static TStrongPtr<LibRtc::PeerConnectionFactoryInterface> Make(LibRtc::PeerConnectionFactoryDependencies Dependencies)
	{
		++Made();
		if (Refuse())
		{
			return TStrongPtr<LibRtc::PeerConnectionFactoryInterface>();
		}
		TStrongPtr<FScriptedRtcFactory> Factory = MakeStrong<FScriptedRtcFactory>();
		Factory->Dependencies = Dependencies;
		return Factory;
	}
	// How many factories were asked for, and whether the next ones are refused.
	static int32& Made()
	{
		static int32 Count = 0;
		return Count;
	}
	static bool& Refuse()
	{
		static bool bRefuse = false;
		return bRefuse;
	}

	LibRtc::PeerConnectionFactoryDependencies Dependencies;
	bool bRefuseConnections = false;
	std::string RefusedChannel;
	std::vector<TStrongPtr<FScriptedPeerConnection>> Connections;
};

// The payload of an offer or answer signal: {"v":1,"d":<description text>} with the scripted
// layer's SDP and the given type text.
inline FString DescriptionPayload(const char* Type)
{
	FRtcSessionDescriptionMessage Message{FString(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Type))),
		FString(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(FScriptedPeerConnection::Sdp)))};
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteIntField(FString(u"v"), 1);
	Writer.WriteStringField(FString(u"d"), Message.ToJson());
	Writer.EndObject();
	FString Out;
	Writer.GetOutput(Out);
	return Out;
}

class FP2PPlatform
{
public:
	// bSwapUsers: the "b02" user is the local one, for the other side of a pair.
	explicit FP2PPlatform(const char16_t* ConfigText = u"", bool bSwapUsers = false)
		: Config(*(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0.05\n") + FString(ConfigText)))
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bBuildP2P = false;
		Settings->MakeConnectMessaging = [] { return TStrongPtr<IComponent>(MakeStrong<FScriptedMessaging>()); };
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		Local = ProductUserIdFromString(FString(u"00000000000000000000000000000a01"));
		Remote = ProductUserIdFromString(FString(u"00000000000000000000000000000b02"));
		if (bSwapUsers)
		{
			std::swap(Local, Remote);
		}
		Connect().SetProductUser(Local, u"local-token", 3600.0);
		Connect().SetProductUser(Remote, u"remote-token", 3600.0);
		SetP2PPeerConnectionFactoryMaker(&FScriptedRtcFactory::Make);
		Client = MakeStrong<FP2PClient>();
		Client->SetSelf(Client);
		EXPECT_TRUE(Client->Init(Platform));
		Client->LoadConfig();
		Client->OnConnectLoginStatusChanged(Local, 0, 2);
	}
	~FP2PPlatform()
	{
		Client->Shutdown();
		Client = TStrongPtr<FP2PClient>();
		ReleasePlatform(Platform);
	}
	FP2PPlatform(const FP2PPlatform&) = delete;
	FP2PPlatform& operator=(const FP2PPlatform&) = delete;

	PlatformFakes::FFakeConnectClient& Connect() const { return *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect()); }

	FScriptedRtcFactory& Factory() const { return *dynamic_cast<FScriptedRtcFactory*>(Client->GetPeerConnectionFactory().Get()); }
	// Runs what the signalling thread was given, then what it handed back to the ticking thread,
	// until both are quiet.
	void Settle() const
	{
		for (int32 Round = 0; Round < 4; ++Round)
		{
			if (Client->GetSignalingThread())
			{
				Client->GetSignalingThread()->BlockingCall([] {});
			}
			Platform->Tick();
		}
	}

	FScriptedMessaging& Messaging() const { return *PlatformFakes::ComponentAs<FScriptedMessaging>(Platform->GetConnectMessaging()); }
	// The signals handed to messaging and accepted, in order.
	TArray<FSentSignal> Signals() const
	{
		TArray<FSentSignal> Out;
		for (const FMessagingMessage& Message : Messaging().Sent)
		{
			Out.Add(ReadSignal(Message));
		}
		return Out;
	}
	// While set, every signal of the local user to Remote is refused: the queue is full.
	void RefuseSignals(bool bRefuse)
	{
		const TStrongPtr<FP2PLocalPlayerState> State = Client->GetOrCreateLocalPlayerState(Local);
		State->SignalingStates.Remove(Remote);
		if (!bRefuse)
		{
			return;
		}
		Messaging().SetConnected(Local, false);
		const FGlobalId Filler(99, 0, 0, 0);
		while (Client->SendSignalMessage(Local, Remote, EP2PSignalingMessageType::ConnectionRenegotiate, Filler, FString(u"{\"v\":1}")))
		{
		}
		Messaging().SetConnected(Local, true);
	}

	uint32 Usage(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = PlatformFakes::ComponentAs<IAnalyticsComponent>(Platform->GetAnalytics());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::P2P) : nullptr;
		return Metric ? Metric->Count(FString(u"P2PClient"), FString(Api), Kind) : 0;
	}

	// A peer of Remote with an accepted connection on the socket: our route 0, the remote's RouteId.
	TStrongPtr<FRtcPeerConnectionInfo> Accepted(const char* SocketName, uint8 RouteId, uint32 GuidWord = 1)
	{
		const TStrongPtr<FRtcPeer> Peer = Client->AddPeer(Local, Remote);
		return Peer->AddConnection(Socket(SocketName), FGlobalId(GuidWord, 0, 0, 0),
			FRtcPeerConnectionInfo::AcceptedLocally | FRtcPeerConnectionInfo::AcceptedRemotely, Peer->TakeRouteId(), TMaybe<uint8>(RouteId));
	}

	// A frame from Remote as a data channel hands it over.
	static FP2PAsyncReceivedPacket Frame(QNV_ProductUserId From, uint8 RouteId, uint8 Channel, int32 Size, double Time, int32 Reliability = 2,
		uint8 Fill = 7)
	{
		FP2PAsyncReceivedPacket Packet;
		Packet.RemoteUserId = From;
		Packet.RouteId = RouteId;
		Packet.Channel = Channel;
		Packet.Reliability = Reliability;
		Packet.ReceiveTime = Time;
		for (int32 Index = 0; Index < Size; ++Index)
		{
			Packet.Data.Add(Fill);
		}
		return Packet;
	}

	PlatformTest::FScopedTestConfig Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FP2PClient> Client;
	QNV_ProductUserId Local = nullptr;
	QNV_ProductUserId Remote = nullptr;
};
} // namespace P2PTest
