// Shared pieces of the messaging tests: a STOMP client without a network that records what the
// components ask of it (CONNECT headers, subscriptions, sends) and raises its events when the test
// says, a factory handing out such clients, and a platform with the fake Auth, Connect, analytics
// and a friends component whose block-list answers the test scripts. The platform's clock and the
// components' clock stand still unless the test moves FFakeClock; Pump runs what was posted.
#pragma once

#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "IStompClient.h"
#include "Messaging/StompConnection.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CoreTicker.h"
#include "PlatformTestSupport.h"
#include "StompFrame.h"
#include "String/CharConversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace MessagingTest
{
using namespace Zelk::Farlink;

class FFakeStompClient final : public IStompClient
{
public:
	struct FSubscription
	{
		FString Destination;
		FStompHeaders Headers;
		FStompSubscriptionEvent Callback;
		FStompRequestCompleted Receipt;
		FString Id;
	};
	struct FSend
	{
		FString Destination;
		std::string Body;
		FStompHeaders Headers;
	};

	void Connect(const FStompHeaders& Headers) override { Connects.push_back(Headers); }
	void Disconnect(const FStompHeaders&) override {}
	bool IsConnected() override { return bConnected; }
	FString Subscribe(const FString& Destination, const FStompSubscriptionEvent& Callback, const FStompRequestCompleted& Receipt) override
	{
		return Subscribe(Destination, FStompHeaders(), Callback, Receipt);
	}
	FString Subscribe(const FString& Destination, const FStompHeaders& Headers, const FStompSubscriptionEvent& Callback,
		const FStompRequestCompleted& Receipt) override
	{
		const FString Id = FString::Printf(u"sub-%d", static_cast<int32>(Subscriptions.size()));
		Subscriptions.push_back(FSubscription{Destination, Headers, Callback, Receipt, Id});
		return Id;
	}
	void Unsubscribe(const FString& SubscriptionId, const FStompRequestCompleted& Receipt) override
	{
		Unsubscribes.push_back(SubscriptionId);
		UnsubscribeReceipts.push_back(Receipt);
	}
	void SendText(const FString& Destination, const FString& Body, const FStompHeaders& Headers, const FStompRequestCompleted&) override
	{
		Sends.push_back(FSend{Destination, Utf8Of(Body), Headers});
	}
	void SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompHeaders& Headers, const FStompRequestCompleted&) override
	{
		Sends.push_back(FSend{Destination, std::string(Body.begin(), Body.end()), Headers});
	}
	void SendText(const FString& Destination, const FString& Body, const FStompRequestCompleted& Receipt) override
	{
		SendText(Destination, Body, FStompHeaders(), Receipt);
	}
	void SendBytes(const FString& Destination, const TArray<uint8>& Body, const FStompRequestCompleted& Receipt) override
	{
		SendBytes(Destination, Body, FStompHeaders(), Receipt);
	}
	FStompConnectedEvent& OnConnected() override { return ConnectedEvent; }
	FStompConnectionErrorEvent& OnConnectionError() override { return ConnectionErrorEvent; }
	FStompErrorEvent& OnError() override { return ErrorEvent; }
	FStompClosedEvent& OnClosed() override { return ClosedEvent; }
	bool Tick(float) override { return true; }

	// The service's answers.
	void Accept()
	{
		bConnected = true;
		ConnectedEvent.Broadcast(FString(u"1.2"), FString(u"session"), FString(u"fake"));
	}
	void Refuse(const FString& Error) { ConnectionErrorEvent.Broadcast(Error); }
	void Close(const FString& Reason = FString(u"closed"))
	{
		bConnected = false;
		ClosedEvent.Broadcast(Reason);
	}
	void ErrorFrame(const FString& Text) { ErrorEvent.Broadcast(Text); }
	void AnswerSubscribe(size_t Index, bool bSuccess) { Subscriptions.at(Index).Receipt.Invoke(bSuccess, bSuccess ? FString() : FString(u"refused")); }
	// A MESSAGE frame on subscription Index; Source is the "x-zelk-source" header, none when null.
	void Push(size_t Index, const std::string& Body, const char16_t* Source = u"trusted")
	{
		TStrongPtr<FStompFrame> Frame = MakeStrong<FStompFrame>();
		Frame->Command = FStompNames::Get().Message;
		Frame->Body = TArray<uint8>();
		Frame->Body.Append(reinterpret_cast<const uint8*>(Body.data()), static_cast<int32>(Body.size()));
		if (Source)
		{
			Frame->OtherHeaders.Add(FStompTextHeader{FString(u"x-zelk-source"), FString(Source)});
		}
		const FStompMessage Message(Frame);
		Subscriptions.at(Index).Callback.Invoke(Message);
	}

	FString Url;
	FString Authorization;
	THashMap<FString, FString> UpgradeHeaders;
	std::vector<FStompHeaders> Connects;
	std::vector<FSubscription> Subscriptions;
	std::vector<FString> Unsubscribes;
	std::vector<FStompRequestCompleted> UnsubscribeReceipts;
	std::vector<FSend> Sends;
	bool bConnected = false;

private:
	FStompConnectedEvent ConnectedEvent;
	FStompConnectionErrorEvent ConnectionErrorEvent;
	FStompErrorEvent ErrorEvent;
	FStompClosedEvent ClosedEvent;
};

// Every client made through Factory, in order.
struct FFakeStompClients
{
	std::vector<TStrongPtr<FFakeStompClient>> Made;

	static FStompClientFactory Factory(const std::shared_ptr<FFakeStompClients>& Clients)
	{
		return [Clients](const FString& Url, const FString& Authorization, const THashMap<FString, FString>& Headers) {
			TStrongPtr<FFakeStompClient> Client = MakeStrong<FFakeStompClient>();
			Client->Url = Url;
			Client->Authorization = Authorization;
			Client->UpgradeHeaders = Headers;
			Clients->Made.push_back(Client);
			return TStrongPtr<IStompClient>(Client);
		};
	}
	// The newest client; a test that expected one and finds none fails, on a stand-in that takes
	// its calls.
	FFakeStompClient& Last()
	{
		if (Made.empty())
		{
			ADD_FAILURE() << "no STOMP client was made";
			static FFakeStompClient None;
			return None;
		}
		return *Made.back();
	}
};

inline std::string HeaderOf(const FStompHeaders& Headers, const char* Name)
{
	const FString* Value = Headers.Find(FInternedName::FromAnsi(Name));
	return Value ? Utf8Of(*Value) : std::string("<none>");
}

// A platform of fakes for the messaging components. ConfigText is appended to the SDK ini.
class FMessagingPlatform
{
public:
	explicit FMessagingPlatform(const char16_t* ConfigText = u"")
		: Config(*(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0.05\n") + FString(ConfigText)))
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bScriptedFriends = true;
		Settings->bBuildP2P = false;
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		if (Platform)
		{
			Platform->SetClock(&PlatformFakes::FFakeClock::Read);
		}
	}
	~FMessagingPlatform()
	{
		if (Platform)
		{
			Platform->SetClock(nullptr);
			ReleasePlatform(Platform);
		}
	}
	FMessagingPlatform(const FMessagingPlatform&) = delete;
	FMessagingPlatform& operator=(const FMessagingPlatform&) = delete;

	PlatformFakes::FFakeConnectClient& Connect() const { return *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect()); }
	PlatformFakes::FFakeAuthClient& Auth() const { return *PlatformFakes::ComponentAs<PlatformFakes::FFakeAuthClient>(Platform->GetAuth()); }
	PlatformFakes::FScriptedFriendsClient& Friends() const
	{
		return *PlatformFakes::ComponentAs<PlatformFakes::FScriptedFriendsClient>(Platform->GetFriends());
	}
	PlatformFakes::FRecordingAnalytics& Analytics() const
	{
		return *PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(Platform->GetAnalytics());
	}
	// Runs what was posted, and what that posted in turn.
	void Pump(int32 Passes = 4) const
	{
		for (int32 Pass = 0; Pass < Passes; ++Pass)
		{
			Platform->Tick();
		}
	}
	// Fires what the core ticker holds once Seconds of its time have passed.
	static void AdvanceCoreTicker(float Seconds) { FCoreTicker::GetCoreTicker()->Tick(Seconds); }

	template <typename TComponent>
	TStrongPtr<TComponent> MakeComponent(const std::shared_ptr<FFakeStompClients>& Clients) const
	{
		TStrongPtr<TComponent> Component = MakeStrong<TComponent>();
		Component->SetSelf(Component);
		Component->SetClientFactory(FFakeStompClients::Factory(Clients));
		EXPECT_TRUE(Component->Init(Platform));
		return Component;
	}

	PlatformTest::FScopedTestConfig Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
};
} // namespace MessagingTest
