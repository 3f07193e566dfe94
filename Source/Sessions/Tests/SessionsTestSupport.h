// A platform with the fake Auth, Connect and analytics components, a recording product-user
// messaging component, and a sessions client of the test's own behind an interface handle the C
// functions take. Two product users are registered; Local is logged in.
#pragma once

#include "FakeHttpResponse.h"
#include "FakePlatformComponents.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "Platform/HttpComponent.h"
#include "Sessions/SessionsClient.h"
#include "qnv_sessions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace SessionsTest
{
using namespace Zelk::Farlink;

// Hands out handler ids and keeps the handlers; refuses a removal of an unknown id.
class FRecordingMessaging final : public FMessagingComponent
{
public:
	FString GetName() const override { return FString(u"ConnectMessaging"); }
	bool IsUserConnected(void*) const override { return true; }
	bool SendMessage(const FMessagingMessage&) override { return true; }
	uint64 AddMessageHandler(void* UserId, const FString& Pattern, FMessagingHandler Handler) override
	{
		Handlers.Add(FHandler{++LastHandlerId, UserId, Pattern, std::move(Handler)});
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

	struct FHandler
	{
		uint64 Id = 0;
		void* UserId = nullptr;
		FString Pattern;
		FMessagingHandler Handler;
	};
	TArray<FHandler> Handlers;
	uint64 LastHandlerId = 0;
};

// Holds the backend tasks it would queue; the test answers them through their requests' handlers.
class FTestSessionsClient final : public FSessionsClient
{
public:
	bool QueueBackendTask(QNV_ProductUserId LocalUserId, TStrongPtr<FBackendTask> Task) override
	{
		if (!bHoldTasks)
		{
			return FSessionsClient::QueueBackendTask(LocalUserId, std::move(Task));
		}
		EXPECT_EQ(Task->CreateRequest(), QNV_Success);
		Held.Add(FHeldTask{LocalUserId, std::move(Task)});
		return true;
	}

	struct FHeldTask
	{
		QNV_ProductUserId UserId = nullptr;
		TStrongPtr<FBackendTask> Task;
	};
	bool bHoldTasks = true;
	TArray<FHeldTask> Held;
};

// Answers a held task: Status 0 is a dropped connection; the result reaches its completion on the
// platform's next tick. A retry notice leaves the task waiting.
inline void AnswerHeldTask(FBackendTask& Task, int32 Status, const char16_t* Body = u"")
{
	const TStrongPtr<IHttpRequest> Http = Task.GetRequest();
	ASSERT_TRUE(Http);
	TStrongPtr<IHttpResponse> Response;
	if (Status != 0)
	{
		const TStrongPtr<FFakeHttpResponse> Fake = FFakeHttpResponse::Make(Status);
		Fake->SetHeader(FString(u"Content-Type"), FString(u"application/json"));
		Fake->SetContentAsString(FString(Body));
		Response = Fake;
	}
	// A copy, as the HTTP layer runs it: the task unbinds its handlers as it finishes.
	const FHttpRequestCompleteDelegate Handler = Http->OnProcessRequestComplete();
	Handler.Execute(Http, Response, Status != 0);
	Task.TriggerCompletion();
}

inline void AnnounceRetry(FBackendTask& Task)
{
	const TStrongPtr<IHttpRequest> Http = Task.GetRequest();
	ASSERT_TRUE(Http);
	const FHttpRequestWillRetryDelegate Handler = Http->OnRequestWillRetry();
	Handler.Execute(Http, TStrongPtr<IHttpResponse>(FFakeHttpResponse::Make(503)), 1.0f);
}

class FSessionsPlatform
{
public:
	explicit FSessionsPlatform(const char16_t* ConfigText = u"")
		: Config(*(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n") + FString(ConfigText)))
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bBuildP2P = false;
		Settings->MakeConnectMessaging = [] { return TStrongPtr<IComponent>(MakeStrong<FRecordingMessaging>()); };
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
		Local = ProductUserIdFromString(FString(u"00000000000000000000000000000a01"));
		Other = ProductUserIdFromString(FString(u"00000000000000000000000000000b02"));
		Connect().SetProductUser(Local, u"local-token", 3600.0);
		// The platform's own sessions component answers the service's base URL.
		SessionsConfig->BaseUrl = FString(u"https://sessions.test");
		if (IHttpComponent* Sessions = dynamic_cast<IHttpComponent*>(Platform->GetSessions().Get()))
		{
			Sessions->SetServiceConfig(FString(u"Sessions"), SessionsConfig);
		}
		Client = MakeStrong<FTestSessionsClient>();
		Client->SetSelf(Client);
		EXPECT_TRUE(Client->Init(Platform));
		Holder = Client;
	}
	~FSessionsPlatform()
	{
		Client->Shutdown();
		Holder = TStrongPtr<IComponent>();
		Client = TStrongPtr<FTestSessionsClient>();
		ReleasePlatform(Platform);
	}
	FSessionsPlatform(const FSessionsPlatform&) = delete;
	FSessionsPlatform& operator=(const FSessionsPlatform&) = delete;

	QNV_HSessions Handle() { return reinterpret_cast<QNV_HSessions>(&Holder); }
	PlatformFakes::FFakeConnectClient& Connect() const
	{
		return *PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect());
	}
	FRecordingMessaging& Messaging() const { return *PlatformFakes::ComponentAs<FRecordingMessaging>(Platform->GetConnectMessaging()); }
	uint32 Usage(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = PlatformFakes::ComponentAs<IAnalyticsComponent>(Platform->GetAnalytics());
		// The pushed invites count under the message handling's owner.
		const EApiUsageOwner Owner =
			FString(Api) == FString(u"SessionInviteParsing") ? EApiUsageOwner::SessionInviteMessages : EApiUsageOwner::Sessions;
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, Owner) : nullptr;
		return Metric ? Metric->Count(FString(u"SessionsClient"), FString(Api), Kind) : 0;
	}
	// A kept record of that name, for Local.
	TStrongPtr<FActiveSessionDetails> AddSession(const char16_t* Name, int32 State = QNV_OSS_Pending)
	{
		TStrongPtr<FActiveSessionDetails> Record = Client->MakeNamedSession(FString(Name));
		Record->SetLocalUserId(Local);
		Record->SessionState = State;
		Client->AddNamedSession(Record);
		return Record;
	}
	FSessionInvite AddInvite(const char16_t* InviteId, QNV_ProductUserId Recipient, const char16_t* SessionId)
	{
		FSessionInvite Invite;
		Invite.InviteId = FString(InviteId);
		Invite.Recipient = Recipient;
		Invite.Sender = Other;
		Invite.Session.SessionId = FString(SessionId);
		Client->StoreInvite(Invite);
		return Invite;
	}

	PlatformTest::FScopedTestConfig Config;
	TStrongPtr<FServiceConfig> SessionsConfig = MakeStrong<FServiceConfig>();
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FTestSessionsClient> Client;
	TStrongPtr<IComponent> Holder;
	QNV_ProductUserId Local = nullptr;
	QNV_ProductUserId Other = nullptr;
};
} // namespace SessionsTest
