// Two product users of one P2P client connected to each other over real peer connections on
// 127.0.0.1, for the benchmarks that measure packets through QNV_P2P_SendPacket and
// QNV_P2P_ReceivePacket. The platform is one of TestSupport's fakes whose product-user messaging
// hands each signal to its recipient's handlers on the next pump, so the handshake runs as it does
// between two machines, without a backend. Ticking thread only (the benchmark's).
#pragma once

#include "FakePlatformComponents.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "P2P/P2PClient.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"
#include "qnv_p2p.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace BenchSupport
{
using namespace Zelk::Farlink;

// Product-user messaging between users of this process: what one sends reaches the handlers of
// its recipient at the next Pump.
class FLoopbackMessaging final : public FMessagingComponent
{
public:
	bool IsUserConnected(void*) const override { return true; }
	bool SendMessage(const FMessagingMessage& Message) override
	{
		Pending.push_back(Message);
		return true;
	}
	uint64 AddMessageHandler(void* UserId, const FString&, FMessagingHandler Handler) override
	{
		Handlers.push_back({++LastId, UserId, std::move(Handler)});
		return LastId;
	}
	bool RemoveMessageHandler(uint64* HandlerId) override
	{
		for (size_t Index = 0; Index < Handlers.size(); ++Index)
		{
			if (Handlers[Index].Id == *HandlerId)
			{
				Handlers.erase(Handlers.begin() + static_cast<std::ptrdiff_t>(Index));
				*HandlerId = 0;
				return true;
			}
		}
		return false;
	}
	FString GetName() const override { return FString(u"LoopbackMessaging"); }

	void Pump()
	{
		std::vector<FMessagingMessage> Due = std::move(Pending);
		Pending.clear();
		for (const FMessagingMessage& Message : Due)
		{
			for (size_t Index = 0; Index < Handlers.size(); ++Index)
			{
				if (Handlers[Index].UserId == Message.ToId)
				{
					Handlers[Index].Handler.Invoke(Message);
				}
			}
		}
	}

private:
	struct FHandler
	{
		uint64 Id = 0;
		void* UserId = nullptr;
		FMessagingHandler Handler;
	};
	std::vector<FHandler> Handlers;
	std::vector<FMessagingMessage> Pending;
	uint64 LastId = 0;
};

class FP2PPair
{
public:
	FP2PPair()
	{
		InitializeConfigCache(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"));
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bRecordAnalytics = false;
		Settings->bBuildP2P = false;
		Settings->MakeConnectMessaging = [] { return TStrongPtr<IComponent>(MakeStrong<FLoopbackMessaging>()); };
		Platform = CreatePlatform(ValidPlatformOptions(), FString(u"Bench"), FString(u"1.0"), 0,
			std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		if (!Platform)
		{
			return;
		}
		Messaging = PlatformFakes::ComponentAs<FLoopbackMessaging>(Platform->GetConnectMessaging());
		A = ProductUserIdFromString(FString(u"00000000000000000000000000000a01"));
		B = ProductUserIdFromString(FString(u"00000000000000000000000000000b02"));
		PlatformFakes::FFakeConnectClient& Connect = *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect());
		Connect.SetProductUser(A, u"a-token", 3600.0);
		Connect.SetProductUser(B, u"b-token", 3600.0);
		Client = MakeStrong<FP2PClient>();
		Client->SetSelf(Client);
		if (!Messaging || !Client->Init(Platform) || !Client->GetNetworkManager())
		{
			return;
		}
		Client->LoadConfig();
		// ICE on loopback only.
		Client->GetNetworkManager()->SetAllowedAddresses({"127.0.0.1"});
		Client->OnConnectLoginStatusChanged(A, 0, 2);
		Client->OnConnectLoginStatusChanged(B, 0, 2);
		Holder = Client;
		Handle = reinterpret_cast<QNV_HP2P>(&Holder);

		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions Up = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, nullptr, nullptr};
		for (const QNV_ProductUserId User : {A, B})
		{
			QNV_P2P_AddNotifyPeerConnectionEstablishedOptions Options = Up;
			Options.LocalUserId = User;
			QNV_P2P_AddNotifyPeerConnectionEstablished(Handle, &Options, &Established,
				[](const QNV_P2P_OnPeerConnectionEstablishedInfo* Info) { ++*static_cast<int*>(Info->ClientData); });
		}
		const QNV_P2P_AcceptConnectionOptions FromA = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, A, B, &Socket};
		const QNV_P2P_AcceptConnectionOptions FromB = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, B, A, &Socket};
		if (QNV_P2P_AcceptConnection(Handle, &FromA) != QNV_Success || QNV_P2P_AcceptConnection(Handle, &FromB) != QNV_Success)
		{
			return;
		}
		bReady = StepUntil([this] { return Established >= 2; }, 20.0);
	}
	FP2PPair(const FP2PPair&) = delete;
	FP2PPair& operator=(const FP2PPair&) = delete;

	// One turn of the game's loop: the platform's tick (the callback queue), the client's, and
	// the signals in flight.
	void Step()
	{
		Platform->Tick();
		Client->Tick(0.0f);
		Messaging->Pump();
	}

	// Steps until Done, for at most Seconds.
	bool StepUntil(const std::function<bool()>& Done, double Seconds)
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
		while (!Done())
		{
			if (std::chrono::steady_clock::now() > Deadline)
			{
				return false;
			}
			Step();
			// A game's loop does not spin on the core the real-time layer's threads need.
			std::this_thread::yield();
		}
		return true;
	}

	QNV_EResult Send(QNV_ProductUserId From, QNV_ProductUserId To, QNV_EPacketReliability Reliability, const std::vector<uint8>& Bytes)
	{
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
		Options.LocalUserId = From;
		Options.RemoteUserId = To;
		Options.SocketId = &Socket;
		Options.Channel = 0;
		Options.DataSizeBytes = static_cast<uint32_t>(Bytes.size());
		Options.Data = Bytes.data();
		Options.Reliability = Reliability;
		return QNV_P2P_SendPacket(Handle, &Options);
	}

	// Reads every packet waiting for User; how many there were.
	int Drain(QNV_ProductUserId User)
	{
		int Count = 0;
		const QNV_P2P_ReceivePacketOptions Options = {QNV_P2P_RECEIVEPACKET_API_LATEST, User, sizeof(Buffer), nullptr};
		QNV_ProductUserId Peer = nullptr;
		QNV_P2P_SocketId From = {};
		uint8_t Channel = 0;
		uint32_t Written = 0;
		while (QNV_P2P_ReceivePacket(Handle, &Options, &Peer, &From, &Channel, Buffer, &Written) == QNV_Success)
		{
			++Count;
		}
		return Count;
	}

	TStrongPtr<FZelkGamesPlatform> Platform;
	FLoopbackMessaging* Messaging = nullptr;
	TStrongPtr<FP2PClient> Client;
	TStrongPtr<IComponent> Holder;
	QNV_HP2P Handle = nullptr;
	QNV_ProductUserId A = nullptr;
	QNV_ProductUserId B = nullptr;
	QNV_P2P_SocketId Socket = {QNV_P2P_SOCKETID_API_LATEST, "Bench"};
	int Established = 0;
	bool bReady = false;
	uint8 Buffer[1200] = {};
};
} // namespace BenchSupport
