// What the messaging scenarios against the emulator share: a platform of the library's own
// components (real Auth, Connect and both messaging components, a friends component whose block
// answers the scenario scripts), the emulator's messaging controls, and readers of its connection
// log (upgrade headers, the frames the client sent, subscriptions, when each upgrade came).
// Header-only; one scenario per process.
#pragma once

#include "ConnectEmulatorSupport.h"
#include "Messaging/StompMessaging.h"
#include "Messaging/ZelkConnectMessagingClient.h"
#include "Platform/ComponentFactory.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace MessagingEmulatorSupport
{
using namespace ConnectEmulatorSupport;

using FPairs = std::vector<std::pair<std::string, std::string>>;

// The library's own components, with the scripted friends component in place of the stand-in and
// the recording analytics fake.
class FMessagingFactory final : public IComponentFactory
{
public:
	bool CreateAnalytics(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		TStrongPtr<FRecordingAnalytics> Analytics = MakeStrong<FRecordingAnalytics>();
		Out = Analytics;
		Out->SetSelf(Out);
		return true;
	}
	bool CreateFriend(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		TStrongPtr<FScriptedFriendsClient> Friends = MakeStrong<FScriptedFriendsClient>();
		Out = Friends;
		Out->SetSelf(Out);
		return true;
	}
};

inline std::unique_ptr<IComponentFactory> MakeMessagingFactory()
{
	return std::make_unique<FMessagingFactory>();
}

// A platform against a freshly reset QNVAuth module and messaging service, with ProductSections
// (a JSON object of sections, "" for none) as the product document's "client", both documents
// applied and the request log emptied (which also ends every messaging connection, so a scenario
// empties it only before its logins).
inline FEmulatorPlatform StartMessagingPlatform(const std::string& ProductSections = std::string(), const std::string& ExtraSettings = std::string())
{
	UsePrivateDataHome();
	EmulatorControl("service/qnvauth/reset");
	FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, ExtraSettings, false, &MakeMessagingFactory);
	if (!ProductSections.empty())
	{
		EmulatorControl("service/sdkconfig/set", "{\"document\": \"product\", \"client\": " + ProductSections + "}");
	}
	EXPECT_TRUE(WaitForSdkConfig(Running));
	ClearRequestLog(Running);
	return Running;
}

// A fresh account known to the account service, logged in by password asking ScopeFlags (the
// presence scope by default, which an account connection needs); the account's id. BeforeLogin
// runs with the account's id before the login starts (to add a handler: the account component
// drops every message, its connection's confirmation too, while the account has none).
inline std::string LogInScopedAccount(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, const std::string& Name,
	int32_t ScopeFlags = QNV_AS_BasicProfile | QNV_AS_Presence, const std::function<void(QNV_ZelkAccountId)>& BeforeLogin = nullptr)
{
	AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
	// Unique per run: the service keeps its accounts across scenarios.
	const std::string Username = Name + "-" + RunId() + "@example.invalid";
	const std::string Account =
		JsonMember(AccountService(Running, "accounts/add", "{\"username\": \"" + Username + "\", \"password\": \"" + Name + "-pass\"}"), u"id");
	EXPECT_FALSE(Account.empty());
	if (BeforeLogin)
	{
		BeforeLogin(QNV_ZelkAccountId_FromString(Account.c_str()));
	}
	EXPECT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, Username.c_str(), (Name + "-pass").c_str()), QNV_AUTH_LOGIN_API_LATEST,
		ScopeFlags));
	EXPECT_EQ(Recorder.LoginResult, QNV_Success);
	return Account;
}

inline FStompMessaging& UserMessaging(const FEmulatorPlatform& Running)
{
	return *ComponentAs<FStompMessaging>(Running.Platform->GetConnectMessaging());
}

inline FZelkConnectMessagingClient& AccountMessaging(const FEmulatorPlatform& Running)
{
	return *ComponentAs<FZelkConnectMessagingClient>(Running.Platform->GetZelkMessaging());
}

inline FScriptedFriendsClient& Friends(const FEmulatorPlatform& Running)
{
	return *ComponentAs<FScriptedFriendsClient>(Running.Platform->GetFriends());
}

inline std::string Messaging(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "messaging/" + Operation, Body);
}

// One upgrade the messaging service saw, as its connection log shows it.
struct FUpgrade
{
	std::string Name;
	std::string Broker;
	std::string Path;
	std::string Query;
	std::string TokenOwner;
	double Time = 0.0;
	FPairs Headers;
	// The client's frames in order, raw.
	std::vector<std::string> Frames;
	// Each SUBSCRIBE's headers in order.
	std::vector<FPairs> Subscriptions;
	bool bRefused = false;
	bool bClosed = false;

	std::string Header(const std::string& Name) const
	{
		for (const auto& [Key, Value] : Headers)
		{
			if (strcasecmp(Key.c_str(), Name.c_str()) == 0)
			{
				return Value;
			}
		}
		return std::string("\x01");
	}
	bool HasHeader(const std::string& Name) const { return Header(Name) != "\x01"; }
	// The first frame of the client whose command is Command; "" when none.
	std::string FrameOf(const std::string& Command) const
	{
		for (const std::string& Frame : Frames)
		{
			if (Frame.rfind(Command + "\n", 0) == 0)
			{
				return Frame;
			}
		}
		return std::string();
	}
};

inline FPairs PairsOf(const FJsonVariant& Value)
{
	FPairs Pairs;
	if (!Value.GetIf<5>())
	{
		return Pairs;
	}
	for (const FJsonVariant& Pair : **Value.GetIf<5>())
	{
		if (Pair.GetIf<5>() && (*Pair.GetIf<5>())->Num() == 2)
		{
			FString Name;
			FString Text;
			JsonReadString((**Pair.GetIf<5>())[0], Name);
			JsonReadString((**Pair.GetIf<5>())[1], Text);
			Pairs.emplace_back(Utf8Of(Name), Utf8Of(Text));
		}
	}
	return Pairs;
}

// The upgrades of one kind ("user" or "account"), in the order they came.
inline std::vector<FUpgrade> Upgrades(const FEmulatorPlatform& Running, const std::string& Kind)
{
	const std::string Text = ControlCall(Running, "service/messaging/connections");
	std::vector<FUpgrade> Out;
	FJsonVariant Root;
	if (!ParseJsonUtf8(Text.data(), static_cast<int32>(Text.size()), Root) || !Root.GetIf<4>())
	{
		ADD_FAILURE() << Text;
		return Out;
	}
	const FJsonVariant& Connections = JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections"));
	if (!Connections.GetIf<5>())
	{
		return Out;
	}
	for (const FJsonVariant& Entry : **Connections.GetIf<5>())
	{
		if (!Entry.GetIf<4>())
		{
			continue;
		}
		const FJsonObject& Object = **Entry.GetIf<4>();
		FUpgrade Upgrade;
		Upgrade.Broker = ReadText(Object, u"broker");
		if (Upgrade.Broker != "messaging-" + Kind)
		{
			continue;
		}
		Upgrade.Name = ReadText(Object, u"name");
		Upgrade.Path = ReadText(Object, u"path");
		Upgrade.Query = ReadText(Object, u"query");
		Upgrade.TokenOwner = ReadText(Object, u"token_owner");
		JsonReadDouble(JsonObjectGetField(Object, FString(u"time")), Upgrade.Time);
		Upgrade.Headers = PairsOf(JsonObjectGetField(Object, FString(u"upgrade_headers")));
		const FJsonVariant& Frames = JsonObjectGetField(Object, FString(u"frames"));
		if (Frames.GetIf<5>())
		{
			for (const FJsonVariant& Frame : **Frames.GetIf<5>())
			{
				if (Frame.GetIf<4>())
				{
					Upgrade.Frames.push_back(ReadText(**Frame.GetIf<4>(), u"raw"));
				}
			}
		}
		const FJsonVariant& Subscriptions = JsonObjectGetField(Object, FString(u"subscription_history"));
		if (Subscriptions.GetIf<5>())
		{
			for (const FJsonVariant& Subscription : **Subscriptions.GetIf<5>())
			{
				if (Subscription.GetIf<4>())
				{
					Upgrade.Subscriptions.push_back(PairsOf(JsonObjectGetField(**Subscription.GetIf<4>(), FString(u"headers"))));
				}
			}
		}
		const FJsonVariant& Closed = JsonObjectGetField(Object, FString(u"closed"));
		Upgrade.bClosed = Closed.GetIf<4>() != nullptr;
		Upgrade.bRefused = Upgrade.bClosed && JsonObjectGetField(**Closed.GetIf<4>(), FString(u"refused")).GetKind() != EJsonVariantKind::Null;
		Out.push_back(std::move(Upgrade));
	}
	std::sort(Out.begin(), Out.end(), [](const FUpgrade& A, const FUpgrade& B) { return A.Time < B.Time; });
	return Out;
}

// Ticks until the kind has Count upgrades whose last one satisfies Ready (by default: subscribed
// once); the upgrades then.
inline std::vector<FUpgrade> WaitForUpgrades(const FEmulatorPlatform& Running, const std::string& Kind, size_t Count,
	const std::function<bool(const FUpgrade&)>& Ready = [](const FUpgrade& Last) { return !Last.Subscriptions.empty(); },
	double Seconds = 20.0)
{
	std::vector<FUpgrade> Seen;
	EXPECT_TRUE(TickUntil(
		Running.Handle,
		[&] {
			Seen = Upgrades(Running, Kind);
			return Seen.size() >= Count && Ready(Seen[Count - 1]);
		},
		Seconds))
		<< Kind << ": " << Seen.size() << " upgrades";
	return Seen;
}

// The names of the pairs, in order.
inline std::vector<std::string> NamesOf(const FPairs& Pairs)
{
	std::vector<std::string> Names;
	for (const auto& Pair : Pairs)
	{
		Names.push_back(Pair.first);
	}
	return Names;
}

inline std::string ValueOf(const FPairs& Pairs, const std::string& Name)
{
	for (const auto& [Key, Value] : Pairs)
	{
		if (Key == Name)
		{
			return Value;
		}
	}
	return std::string("\x01");
}

// The account's messaging connection id as the platform holds it; "" when it holds none.
inline std::string ConnectionIdOf(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	const TMaybe<FString> Id = Running.Platform->GetConnectionId(Account);
	return Id.HasValue() ? Utf8Of(Id.Get()) : std::string();
}

// The Zelk account linked to a product user, in the emulator's records and in the Connect
// component's cache (filled by a product-user query through the C interface).
inline void LinkZelkAccount(const FEmulatorPlatform& Running, QNV_ProductUserId Local, const std::string& User, const std::string& Account)
{
	QnvAuth(Running, "accounts", "{\"user\":\"" + User + "\",\"accounts\":[{\"accountId\":\"" + Account + "\",\"identityProviderId\":\"zelkgames\"}]}");
	const QNV_ProductUserId Target = QNV_ProductUserId_FromString(User.c_str());
	const QNV_Connect_QueryProductUserIdMappingsOptions Options{2, Local, 0, &Target, 1};
	bool bDone = false;
	QNV_Connect_QueryProductUserIdMappings(ConnectOf(Running), &Options, &bDone, [](const QNV_Connect_QueryProductUserIdMappingsCallbackInfo* Info) {
		*static_cast<bool*>(Info->ClientData) = Info->ResultCode != QNV_OperationWillRetry;
	});
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return bDone; }));
}

// Text as a JSON string.
inline std::string JsonQuoted(const std::string& Text)
{
	std::string Out = "\"";
	for (const char Char : Text)
	{
		if (Char == '"' || Char == '\\')
		{
			Out += '\\';
		}
		Out += Char;
	}
	return Out + "\"";
}

// The integer member Name of a JSON object's text; -1 when absent.
inline int32 JsonCount(const std::string& Json, const char16_t* Name)
{
	FJsonVariant Root;
	int32 Count = -1;
	if (!ParseJsonUtf8(Json.data(), static_cast<int32>(Json.size()), Root) || !Root.GetIf<4>()
		|| !JsonReadInt32(JsonObjectGetField(**Root.GetIf<4>(), FString(Name)), Count))
	{
		return -1;
	}
	return Count;
}

// What a handler saw: one line per message, "<type> from=<sender> to=<recipient> <payload>".
struct FReceived
{
	std::vector<std::string> Lines;

	FMessagingHandler Handler(const std::string& Tag = std::string())
	{
		return FMessagingHandler([this, Tag](const FMessagingMessage& Message) {
			Lines.push_back(Tag + Utf8Of(Message.MessageType) + " from=" + UserText(static_cast<QNV_ProductUserId>(Message.FromId)) + " "
				+ Utf8Of(Message.Payload.GetBytes()));
		});
	}
};
} // namespace MessagingEmulatorSupport
