// What the custom-invite scenarios against the emulator share: two product users logged in on one
// platform, the game's custom-invite notifications and send completions recorded as the C
// interface hands them over, the custom-invite service's controls, and the subscription broker's
// invite events counted. Header-only; one scenario per process.
#pragma once

#include "CustomInvites/CustomInvitesClient.h"
#include "MessagingEmulatorSupport.h"
#include "Platform/InviteEvents.h"
#include "Platform/SubscriptionBroker.h"
#include "qnv_custominvites.h"

#include <regex>
#include <string>
#include <vector>

namespace CustomInvitesEmulatorSupport
{
using namespace MessagingEmulatorSupport;

inline QNV_HCustomInvites InvitesOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetCustomInvitesInterface(Running.Handle);
}

inline FCustomInvitesClient& InvitesClient(const FEmulatorPlatform& Running)
{
	return *ComponentBehindHandle<FCustomInvitesClient>(InvitesOf(Running));
}

inline std::string Invites(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "custominvites/" + Operation, Body);
}

// A user as the library's log lines abbreviate it.
inline std::string AbbreviatedUser(QNV_ProductUserId User)
{
	return Utf8Of(AbbreviateProductUserId(User));
}

// One notification as the game saw it: "<kind> from=<sender> to=<local> id=<id> payload=<payload>".
struct FNotified
{
	std::vector<std::string> Lines;
};

template <typename TInfo>
void QNV_CALL RecordNotification(const TInfo* Info, const char* Kind)
{
	FNotified& Into = *static_cast<FNotified*>(Info->ClientData);
	Into.Lines.push_back(std::string(Kind) + " from=" + UserText(Info->TargetUserId) + " to=" + UserText(Info->LocalUserId)
		+ " id=" + (Info->CustomInviteId ? Info->CustomInviteId : "(null)") + " payload=" + (Info->Payload ? Info->Payload : "(null)"));
}

inline void QNV_CALL OnReceived(const QNV_CustomInvites_OnCustomInviteReceivedCallbackInfo* Info)
{
	RecordNotification(Info, "received");
}

inline void QNV_CALL OnAccepted(const QNV_CustomInvites_OnCustomInviteAcceptedCallbackInfo* Info)
{
	RecordNotification(Info, "accepted");
}

// Subscribes Into to the received and accepted notifications.
inline void Listen(const FEmulatorPlatform& Running, FNotified& Into)
{
	const QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions Received = {QNV_CUSTOMINVITES_ADDNOTIFYCUSTOMINVITERECEIVED_API_LATEST};
	const QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions Accepted = {QNV_CUSTOMINVITES_ADDNOTIFYCUSTOMINVITEACCEPTED_API_LATEST};
	EXPECT_NE(QNV_CustomInvites_AddNotifyCustomInviteReceived(InvitesOf(Running), &Received, &Into, &OnReceived), 0u);
	EXPECT_NE(QNV_CustomInvites_AddNotifyCustomInviteAccepted(InvitesOf(Running), &Accepted, &Into, &OnAccepted), 0u);
}

// A send's completion as the game saw it.
struct FSent
{
	int Calls = 0;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ProductUserId LocalUserId = nullptr;
	std::vector<std::string> Targets;
};

inline void QNV_CALL OnSent(const QNV_CustomInvites_SendCustomInviteCallbackInfo* Info)
{
	FSent& Into = *static_cast<FSent*>(Info->ClientData);
	++Into.Calls;
	Into.Result = Info->ResultCode;
	Into.LocalUserId = Info->LocalUserId;
	Into.Targets.clear();
	for (uint32_t Index = 0; Index < Info->TargetUserIdsCount; ++Index)
	{
		Into.Targets.push_back(UserText(Info->TargetUserIds[Index]));
	}
}

inline QNV_EResult SetInvite(const FEmulatorPlatform& Running, QNV_ProductUserId User, const char* Payload, int32_t Version = 1)
{
	QNV_CustomInvites_SetCustomInviteOptions Options = {};
	Options.ApiVersion = Version;
	Options.LocalUserId = User;
	Options.Payload = Payload;
	return QNV_CustomInvites_SetCustomInvite(InvitesOf(Running), &Options);
}

// Sends User's invite to Targets (Count of them, all by default) and ticks until the completion
// came; the completion never runs inside the call.
inline FSent Send(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::vector<QNV_ProductUserId>& Targets,
	int32_t Version = 1, int64_t Count = -1)
{
	QNV_CustomInvites_SendCustomInviteOptions Options = {};
	Options.ApiVersion = Version;
	Options.LocalUserId = User;
	Options.TargetUserIds = Targets.empty() ? nullptr : Targets.data();
	Options.TargetUserIdsCount = Count < 0 ? static_cast<uint32_t>(Targets.size()) : static_cast<uint32_t>(Count);
	FSent Sent;
	QNV_CustomInvites_SendCustomInvite(InvitesOf(Running), &Options, &Sent, &OnSent);
	EXPECT_EQ(Sent.Calls, 0) << "completed inside the call";
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Sent.Calls > 0; }, 20.0));
	return Sent;
}

inline QNV_EResult Finalize(const FEmulatorPlatform& Running, QNV_ProductUserId Local, QNV_ProductUserId Sender, const std::string& Id,
	QNV_EResult ProcessingResult = QNV_Success)
{
	QNV_CustomInvites_FinalizeInviteOptions Options = {};
	Options.ApiVersion = QNV_CUSTOMINVITES_FINALIZEINVITE_API_LATEST;
	Options.TargetUserId = Sender;
	Options.LocalUserId = Local;
	Options.CustomInviteId = Id.c_str();
	Options.ProcessingResult = ProcessingResult;
	return QNV_CustomInvites_FinalizeInvite(InvitesOf(Running), &Options);
}

// The requests the custom-invite service took, in order: (from, to, body, authorization).
struct FSentRequest
{
	std::string From;
	std::string To;
	std::string Body;
	std::string Authorization;
};

inline std::vector<FSentRequest> SentRequests(const FEmulatorPlatform& Running)
{
	std::vector<FSentRequest> Out;
	const std::string Text = Invites(Running, "sent");
	FJsonVariant Root;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Sent = JsonObjectGetField(**Root.GetIf<4>(), FString(u"sent"));
	if (!Sent.GetIf<5>())
	{
		return Out;
	}
	for (const FJsonVariant& Entry : **Sent.GetIf<5>())
	{
		if (Entry.GetIf<4>())
		{
			const FJsonObject& Object = **Entry.GetIf<4>();
			Out.push_back({ReadText(Object, u"from"), ReadText(Object, u"to"), ReadText(Object, u"body"), ReadText(Object, u"authorization")});
		}
	}
	return Out;
}

// The condensed body the library sends for one target.
inline std::string SendBody(const std::string& To, const std::string& InviteId, const std::string& Payload)
{
	return R"({"toPuid":")" + To + R"(","version":1,"inviteId":")" + InviteId + R"(","payload":")" + Payload + R"("})";
}

// The invite id of a body as the library writes it; empty when the body is not of that form.
inline std::string InviteIdOf(const std::string& Body)
{
	std::smatch Match;
	static const std::regex Form(R"re(^\{"toPuid":"[^"]+","version":1,"inviteId":"([0-9A-F]{32})","payload":".*"\}$)re");
	return std::regex_match(Body, Match, Form) ? Match[1].str() : std::string();
}

// Two product users of one platform, logged in through QNV_Connect_Login and subscribed on their
// messaging connections.
struct FTwoUsers
{
	QNV_ProductUserId P1 = nullptr;
	QNV_ProductUserId P2 = nullptr;
	std::string P1Text;
	std::string P2Text;
};

inline void WaitSubscribed(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	FStompMessaging& Messaging = UserMessaging(Running);
	FCapturedLogLines Log;
	EXPECT_TRUE(TickUntil(Running.Handle, [&] {
		const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(User);
		return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
	}, 20.0)) << [&] {
		const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(User);
		return Subscription ? "state " + std::to_string(static_cast<int>(Subscription->GetState())) : std::string("no subscription");
	}() << "\n" << Log.Text();
}

inline FTwoUsers LogInTwo(const FEmulatorPlatform& Running)
{
	FTwoUsers Users;
	const FConnectRecorder First = LogInProductUser(Running, "invites-p1-" + RunId());
	const FConnectRecorder Second = LogInProductUser(Running, "invites-p2-" + RunId());
	EXPECT_EQ(First.Result, QNV_Success);
	EXPECT_EQ(Second.Result, QNV_Success);
	Users.P1 = First.User;
	Users.P2 = Second.User;
	Users.P1Text = UserText(Users.P1);
	Users.P2Text = UserText(Users.P2);
	WaitSubscribed(Running, Users.P1);
	WaitSubscribed(Running, Users.P2);
	return Users;
}

// A platform of the library's own components with a fresh custom-invite service.
inline FEmulatorPlatform StartInvitesPlatform(const std::string& ExtraSettings = std::string())
{
	FEmulatorPlatform Running = StartMessagingPlatform(std::string(), ExtraSettings);
	Invites(Running, "reset");
	return Running;
}

// Ticks a few times more, so that a notification too many would show.
inline void TickSome(const FEmulatorPlatform& Running, int Ticks = 20)
{
	for (int Tick = 0; Tick < Ticks; ++Tick)
	{
		QNV_Platform_Tick(Running.Handle);
	}
}

// Counts the broker's invite events of one type while it lives.
template <typename TEvent>
struct TEventCount
{
	explicit TEventCount(const FEmulatorPlatform& Running)
		: Broker(Running.Platform->GetSubscriptionBroker())
	{
		Id = Broker->AddListener<TEvent>(TCallable<void(const TEvent&)>([this](const TEvent&) { ++Count; }));
	}
	~TEventCount() { Broker->RemoveListener(Id); }
	TEventCount(const TEventCount&) = delete;
	TEventCount& operator=(const TEventCount&) = delete;

	TStrongPtr<FSubscriptionBroker> Broker;
	FSubscriptionId Id;
	int Count = 0;
};
} // namespace CustomInvitesEmulatorSupport
