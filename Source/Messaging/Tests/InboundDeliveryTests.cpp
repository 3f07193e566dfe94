// Pushed product-user frames through the product-user component's subscription: which frames reach
// which handlers, in which order, and how a block check holds back what arrives after it. The
// block check runs against the fake Connect's scripted mapping answers and the scripted friends
// component.
#include "Messaging/StompMessaging.h"
#include "MessagingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace Zelk::Farlink;
using namespace MessagingTest;

constexpr const char16_t* LocalText = u"0123456789abcdef0123456789abcdef";
constexpr const char16_t* SenderText = u"fedcba9876543210fedcba9876543210";

class InboundDeliveryTest : public ::testing::Test
{
protected:
	explicit InboundDeliveryTest(const char16_t* Config = u"[Messaging.Stomp]\nUrl=\"wss://messaging.invalid/\"\n"
														  u"BlocklistMessageTypeFilters=invite.*\n")
		: Fixture(Config)
	{
		Local = ProductUserIdFromString(FString(LocalText));
		Sender = ProductUserIdFromString(FString(SenderText));
		Fixture.Connect().SetProductUser(Local, u"connect-token", 3600.0);
		Fixture.Connect().SetCachedExternalAccount(Local, 0, u"local-account");
		Messaging = Fixture.MakeComponent<FStompMessaging>(Clients);
		Messaging->OnConnectLoginStatusChanged(Local, 0, 2);
		Clients->Last().Accept();
	}
	~InboundDeliveryTest() override
	{
		Messaging->Shutdown();
	}

	// A handler that writes "<name>:<type>:<payload>" down.
	uint64 Listen(const char16_t* Pattern, const std::string& Name)
	{
		return Messaging->AddMessageHandler(Local, FString(Pattern), [this, Name](const FMessagingMessage& Message) {
			Got.push_back(Name + ":" + Utf8Of(Message.MessageType) + ":" + Utf8Of(Message.Payload.GetBytes()));
		});
	}
	void Subscribed()
	{
		ASSERT_EQ(Clients->Last().Subscriptions.size(), 1u);
		Clients->Last().AnswerSubscribe(0, true);
	}
	static std::string Frame(const char* Type, const char* Payload, const char* From = nullptr, const char16_t* To = LocalText)
	{
		std::string Body = std::string("{\"payload\":") + Payload + ",\"to\":\"" + Utf8Of(FString(To)) + "\",\"type\":\"" + Type + "\"";
		if (From)
		{
			Body += std::string(",\"from\":\"") + From + "\"";
		}
		return Body + "}";
	}
	void Push(const std::string& Body, const char16_t* Source = u"trusted") { Clients->Last().Push(0, Body, Source); }

	FMessagingPlatform Fixture;
	std::shared_ptr<FFakeStompClients> Clients = std::make_shared<FFakeStompClients>();
	TStrongPtr<FStompMessaging> Messaging;
	QNV_ProductUserId Local = nullptr;
	QNV_ProductUserId Sender = nullptr;
	std::vector<std::string> Got;
};

TEST_F(InboundDeliveryTest, FramesReachTheHandlersTheirTrustAndTypeAllow)
{
	Listen(u"chat.message", "chat");
	Listen(u"chat.*", "wild");
	Listen(u"com.zelkgames.p2p.*", "p2p");
	Subscribed();
	const std::string Sender8 = Utf8Of(FString(SenderText));
	struct FCase
	{
		std::string Body;
		const char16_t* Source;
		std::vector<std::string> Got;
		const char* Warning;
	};
	const FCase Cases[] = {
		{Frame("chat.message", "{\"n\":1}"), u"trusted", {"chat:chat.message:{\"n\":1}", "wild:chat.message:{\"n\":1}"}, nullptr},
		{Frame("chat.message", "1", Sender8.c_str()), u"TRUSTED", {"chat:chat.message:1", "wild:chat.message:1"}, nullptr},
		{Frame("chat.message", "2"), nullptr, {}, nullptr},
		{Frame("chat.message", "3"), u"partner", {}, nullptr},
		{Frame("com.zelkgames.p2p.offer", "4"), nullptr, {"p2p:com.zelkgames.p2p.offer:4"}, nullptr},
		{Frame("com.zelkgames.p2p.offer", "5"), u"trusted", {"p2p:com.zelkgames.p2p.offer:5"}, nullptr},
		{"{\"payload\":{},\"to\":5,\"type\":\"chat.message\"}", u"trusted", {}, "Stomp message error: parsing failed"},
		{Frame("", "{}"), u"trusted", {}, "Stomp message error: missing type"},
		{"", u"trusted", {}, "Stomp message error: parsing failed"},
		{"{\"to\":\"x\"", u"trusted", {}, "Stomp message error: parsing failed"},
		// "to" is the sender's word: a frame for another user is not this user's.
		{Frame("chat.message", "6", nullptr, SenderText), u"trusted", {}, "Stomp message error: recipient is not the subscribed user"},
		// An untrusted message of a filtered type that names no sender cannot be checked.
		{Frame("invite.sent", "7"), nullptr, {}, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Body);
		FCapturedLogLines Log;
		Got.clear();
		Push(Case.Body, Case.Source);
		Fixture.Pump();
		EXPECT_EQ(Got, Case.Got);
		if (Case.Warning)
		{
			EXPECT_TRUE(Log.HasLineContaining(std::string("LogQNVMessaging: Warning: ") + Case.Warning)) << Log.Text();
		}
	}
	FCapturedLogLines Log;
	Listen(u"invite.*", "invite");
	Push(Frame("invite.sent", "8"), nullptr);
	Fixture.Pump();
	EXPECT_TRUE(Log.HasLineContaining("Blocked incoming message from user on blocklist.")) << Log.Text();
}

// Every message names its own sender, whatever came before it: runs from one sender, a sender's id
// in another case (the same user), another sender, an empty id and none at all.
TEST_F(InboundDeliveryTest, EachMessageCarriesTheSenderItsFrameNames)
{
	std::vector<QNV_ProductUserId> Senders;
	Messaging->AddMessageHandler(Local, FString(u"chat.*"), [&Senders](const FMessagingMessage& Message) {
		Senders.push_back(Message.FromProductUser());
	});
	Subscribed();
	const char* Other = "00000000000000000000000000000b02";
	const std::string Upper = Utf8Of(FString(u"FEDCBA9876543210FEDCBA9876543210"));
	const std::string Sender8 = Utf8Of(FString(SenderText));
	const QNV_ProductUserId OtherId = ProductUserIdFromString(FString(u"00000000000000000000000000000b02"));
	for (const char* From : {Sender8.c_str(), Sender8.c_str(), Upper.c_str(), Other, "", Sender8.c_str(), static_cast<const char*>(nullptr), Other})
	{
		Push(Frame("chat.message", "1", From));
	}
	Fixture.Pump();
	EXPECT_EQ(Senders, std::vector<QNV_ProductUserId>({Sender, Sender, Sender, OtherId, nullptr, Sender, nullptr, OtherId}));
}

// The service marks what it vouches for with the header "x-zelk-source: trusted". Header names are
// case-sensitive and a repeated name keeps its first value, so a mark in another case (which a
// relay that only strips the service's own name would pass on) or behind the service's own header
// trusts nothing. The frames come as bytes through the real parser, as the connection reads them.
TEST_F(InboundDeliveryTest, OnlyTheServicesExactMarkMakesAFrameTrusted)
{
	Listen(u"chat.message", "chat");
	Subscribed();
	struct FCase
	{
		const char* HeaderLines;
		bool bTrusted;
	};
	const FCase Cases[] = {
		{"x-zelk-source:trusted\n", true},
		// The value is the service's own word; its case does not matter.
		{"x-zelk-source:TRUSTED\n", true},
		{"X-Zelk-Source:trusted\n", false},
		{"X-ZELK-SOURCE:trusted\n", false},
		{"X-Zelk-Source:trusted\nx-zelk-source:partner\n", false},
		{"x-zelk-source:partner\nX-Zelk-Source:trusted\n", false},
		{"x-zelk-source:partner\nx-zelk-source:trusted\n", false},
		{"x-zelk-source:trusted\nx-zelk-source:partner\n", true},
		{"x-zelk-source: trusted\n", false},
		{"", false},
	};
	int32 Payload = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.HeaderLines);
		Got.clear();
		const std::string Body = Frame("chat.message", std::to_string(++Payload).c_str());
		const std::string Bytes = std::string("MESSAGE\ndestination:/q\nmessage-id:1\nsubscription:sub-0\n") + Case.HeaderLines + "\n" + Body
			+ std::string(1, '\0');
		TStrongPtr<FStompFrame> Received;
		FStompParser Parser([&Received](const TStrongPtr<FStompFrame>& Parsed) { Received = Parsed; });
		ASSERT_TRUE(Parser.ProcessData(reinterpret_cast<const uint8*>(Bytes.data()), static_cast<int64>(Bytes.size())));
		ASSERT_TRUE(Received);
		Clients->Last().Subscriptions.at(0).Callback.Invoke(FStompMessage(Received));
		Fixture.Pump();
		EXPECT_EQ(Got, Case.bTrusted ? std::vector<std::string>{"chat:chat.message:" + std::to_string(Payload)} : std::vector<std::string>{});
	}
}

TEST_F(InboundDeliveryTest, ABlockCheckHoldsBackLaterMessagesAndTheyLeaveInOrder)
{
	Listen(u"*", "all");
	Subscribed();
	const std::string Sender8 = Utf8Of(FString(SenderText));
	struct FCase
	{
		TMaybe<bool> FriendsAnswer;
		bool bMappingFails;
		std::vector<std::string> Got;
		bool bBlockedLine;
	};
	const std::vector<std::string> AllThree = {"all:invite.sent:1", "all:chat.a:2", "all:chat.b:3"};
	const std::vector<std::string> LastTwo = {"all:chat.a:2", "all:chat.b:3"};
	const FCase Cases[] = {
		{TMaybe<bool>(false), false, AllThree, false},
		{TMaybe<bool>(true), false, LastTwo, true},
		// Undecided (friends has no state, or the sender has no account): delivered.
		{TMaybe<bool>(), false, AllThree, false},
		{TMaybe<bool>(true), true, AllThree, false},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		Got.clear();
		Fixture.Friends().Default = Case.FriendsAnswer;
		Push(Frame("invite.sent", "1", Sender8.c_str()));
		Push(Frame("chat.a", "2"));
		Push(Frame("chat.b", "3"));
		Fixture.Pump();
		EXPECT_TRUE(Got.empty()) << "delivered before the check ended";
		ASSERT_FALSE(Fixture.Connect().Lookups.empty());
		EXPECT_EQ(Utf8Of(Fixture.Connect().Lookups.back()->Target), Sender8);
		PlatformFakes::FFakeConnectClient::FMappingAnswer Answer;
		Answer.Result = Case.bMappingFails ? QNV_NotFound : QNV_Success;
		Answer.ExternalAccountId = FString(u"sender-account");
		Fixture.Connect().ScriptedAnswers.push_back(Answer);
		Fixture.Pump();
		EXPECT_EQ(Got, Case.Got);
		EXPECT_EQ(Log.HasLineContaining("LogQNVMessaging: Log: Blocked incoming message from user on blocklist. ToId=[012...def] FromId=[fed...210]"),
			Case.bBlockedLine)
			<< Log.Text();
	}
	ASSERT_FALSE(Fixture.Friends().Questions.empty());
	EXPECT_EQ(Utf8Of(ZelkAccountIdToString(Fixture.Friends().Questions.back().first)), "local-account");
	EXPECT_EQ(Utf8Of(ZelkAccountIdToString(Fixture.Friends().Questions.back().second)), "sender-account");
}

class InboundDeliveryDropUndecidedTest : public InboundDeliveryTest
{
protected:
	InboundDeliveryDropUndecidedTest()
		: InboundDeliveryTest(u"[Messaging.Stomp]\nUrl=\"wss://messaging.invalid/\"\nBlocklistMessageTypeFilters=invite.*\n"
							  u"bDropMessagesIfUnknownBlocklistStatus=true\n")
	{
	}
};

TEST_F(InboundDeliveryDropUndecidedTest, AnUndecidedSenderIsDroppedWhenTheSettingSaysSo)
{
	Listen(u"*", "all");
	Subscribed();
	const std::string Sender8 = Utf8Of(FString(SenderText));
	Fixture.Friends().Default = TMaybe<bool>();
	Push(Frame("invite.sent", "1", Sender8.c_str()));
	Push(Frame("chat.a", "2"));
	PlatformFakes::FFakeConnectClient::FMappingAnswer Answer;
	Answer.ExternalAccountId = FString(u"sender-account");
	Fixture.Connect().ScriptedAnswers.push_back(Answer);
	Fixture.Pump();
	EXPECT_EQ(Got, std::vector<std::string>({"all:chat.a:2"}));
	Got.clear();
	Fixture.Friends().Default = TMaybe<bool>(false);
	Push(Frame("invite.sent", "3", Sender8.c_str()));
	Fixture.Connect().ScriptedAnswers.push_back(Answer);
	Fixture.Pump();
	EXPECT_EQ(Got, std::vector<std::string>({"all:invite.sent:3"}));
}

TEST_F(InboundDeliveryTest, HandlersSeeOneDispatchPerTickAndTableChangesCountFromTheNextMessage)
{
	std::vector<uint64> Added;
	Messaging->AddMessageHandler(Local, FString(u"chat.*"), [this, &Added](const FMessagingMessage& Message) {
		Got.push_back("first:" + Utf8Of(Message.Payload.GetBytes()));
		if (Added.empty())
		{
			Added.push_back(Listen(u"chat.*", "added"));
		}
	});
	Subscribed();
	Push(Frame("chat.a", "1"));
	Push(Frame("chat.b", "2"));
	EXPECT_TRUE(Got.empty());
	Fixture.Platform->Tick();
	// The handler added while "1" was delivered does not get "1"; "2" is delivered after it.
	EXPECT_EQ(Got, std::vector<std::string>({"first:1", "first:2", "added:chat.b:2"}));
	Got.clear();
	Push(Frame("chat.c", "3"));
	Fixture.Pump();
	EXPECT_EQ(Got, std::vector<std::string>({"first:3", "added:chat.c:3"}));
	const uint64 Unknown = ~uint64(0);
	EXPECT_FALSE(Messaging->FindSubscription(Local)->RemoveHandler(Unknown));
}
// Handlers get the payload's bytes as the frame carried them, in the frame's body, which the
// message keeps while it waits (the client is done with the frame by then): each message keeps its
// own bytes, and a copy of a message that a handler keeps holds bytes of its own, untouched by
// later batches.
TEST_F(InboundDeliveryTest, PayloadsKeepTheirBytesAcrossBatchesAndAKeptCopyOutlivesTheDelivery)
{
	std::vector<FMessagingMessage> Kept;
	Messaging->AddMessageHandler(Local, FString(u"chat.*"), [this, &Kept](const FMessagingMessage& Message) {
		Got.push_back(Utf8Of(Message.Payload.GetBytes()));
		Kept.push_back(Message);
	});
	Subscribed();
	const auto Text = [](char Letter, size_t Size) { return "\"" + std::string(Size, Letter) + "\""; };
	// Small and large bodies, one far larger than the rest.
	const std::vector<std::vector<std::string>> Batches = {
		{Text('a', 5000), "{ \"n\" : [1, 2] }", Text('b', 70000), Text('c', 4000)},
		{Text('d', 100), Text('e', 5000), "7", Text('f', 30)},
	};
	std::vector<std::string> Expected;
	for (const std::vector<std::string>& Batch : Batches)
	{
		for (const std::string& Payload : Batch)
		{
			Push(Frame("chat.message", Payload.c_str()));
			Expected.push_back(Payload);
		}
		Fixture.Pump();
	}
	EXPECT_EQ(Got, Expected);
	ASSERT_EQ(Kept.size(), Expected.size());
	for (size_t Index = 0; Index < Kept.size(); ++Index)
	{
		EXPECT_EQ(Utf8Of(Kept[Index].Payload.GetBytes()), Expected[Index]) << Index;
	}
}
} // namespace
