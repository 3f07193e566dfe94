// Shared pieces of the P2P tests: a platform of fakes (Auth, Connect, analytics) with two logged-in
// product users and the P2P client made on it as the platform makes it, helpers that give a user a
// peer with an accepted connection (the handshake's result) and that hand the user packets as a
// data channel would, and readers of the usage outcomes.
#pragma once

#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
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

class FP2PPlatform
{
public:
	explicit FP2PPlatform(const char16_t* ConfigText = u"")
		: Config(*(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0.05\n") + FString(ConfigText)))
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bBuildP2P = false;
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		Local = ProductUserIdFromString(FString(u"00000000000000000000000000000a01"));
		Remote = ProductUserIdFromString(FString(u"00000000000000000000000000000b02"));
		Connect().SetProductUser(Local, u"local-token", 3600.0);
		Connect().SetProductUser(Remote, u"remote-token", 3600.0);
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

	uint32 Usage(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = PlatformFakes::ComponentAs<IAnalyticsComponent>(Platform->GetAnalytics());
		const FApiUsageMetric* Metric = Analytics ? Analytics->FindUsageMetric(FString(u"P2PClient")) : nullptr;
		return Metric ? Metric->Count(FString(Api), Kind) : 0;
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
