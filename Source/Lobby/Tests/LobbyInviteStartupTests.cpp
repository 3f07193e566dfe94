// The lobby client's own side of invites and UI events, on a real platform without a backend: which
// start-up invites Init keeps and the lines it writes for the others, and how UI events reach their
// subscribers or are declined.
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "Lobby/LobbyClient.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "PlatformTestSupport.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// The sender's id differs from the recipient's, so the first test can also use it as the other
// user who logs in while the invite is pending.
const std::string StartupSender = "00000000000000000000000000000b02";
const std::string StartupRecipient = "00000000000000000000000000000a01";

// Payload and Type go in as raw JSON, so a string value must bring its own quotes:
// "\"lobbyinvite\"" becomes "type":"lobbyinvite", while "{}" becomes an empty payload object.
std::string StartupDocumentOf(const std::string& Payload, const std::string& Type)
{
	return "{\"from\":\"" + StartupSender + "\",\"to\":\"" + StartupRecipient + "\",\"productId\":null,\"sandboxId\":\"sb\",\"payload\":" + Payload
		+ ",\"type\":" + Type + "}";
}

// Base64 is the form the payload parameter arrives in; the result is a std::string so that it can
// go straight into the environment.
std::string EncodedStartupDocument(const std::string& Text)
{
	return Utf8Of(Base64EncodeString(FStringOf(Text)));
}

// The four start-up parameters for the scope; an empty value leaves its variable unset.
class FScopedLobbyStartupParameters
{
public:
	// Must be alive before the client's Init, which reads the variables. The environment belongs
	// to the whole process, so two instances at once would overwrite each other's values.
	FScopedLobbyStartupParameters(const std::string& InviteId, const std::string& Payload)
	{
		Set("QNV_INVITEID", InviteId);
		Set("QNV_INVITEFROM", "1111111111111111111111111111aaaa");
		Set("QNV_ZELKUSERID", "2222222222222222222222222222bbbb");
		Set("QNV_PAYLOAD", Payload);
	}
	~FScopedLobbyStartupParameters()
	{
		// The names are cleared, not put back to what they held before the scope, so the next case
		// starts with none of them set.
		for (const char* Name : {"QNV_INVITEID", "QNV_INVITEFROM", "QNV_ZELKUSERID", "QNV_PAYLOAD"})
		{
			unsetenv(Name);
		}
	}
	// A copy's destructor would unset the variables while the original still counts on them.
	FScopedLobbyStartupParameters(const FScopedLobbyStartupParameters&) = delete;
	FScopedLobbyStartupParameters& operator=(const FScopedLobbyStartupParameters&) = delete;

private:
	static void Set(const char* Name, const std::string& Value)
	{
		// A variable set to "" still exists for getenv. Unsetting it makes the parameter really
		// absent, even if the test process inherited one.
		if (Value.empty())
		{
			unsetenv(Name);
		}
		else
		{
			// The last argument replaces an existing value. setenv copies the text, so Value may
			// go away afterwards.
			setenv(Name, Value.c_str(), 1);
		}
	}
};

// What the UI-event subscribers saw, in order.
std::vector<std::string> GUiEventLines;
// The subscribers are plain functions without captures, so the id to remove and the client to call
// reach them through these globals. Both must be set before the event is sent.
uint64 GRemovedDuringDelivery = 0;
FLobbyClient* GDeliveringClient = nullptr;

void QNV_CALL OnNativeInviteFirst(const QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo* Info)
{
	// Appending a null char pointer would be undefined, so this line relies on NativeAccountId
	// being an empty string when the event has no user, which gives "first psn [] lobby-7".
	GUiEventLines.push_back(std::string("first ") + Info->NativeAccountType + " [" + Info->NativeAccountId + "] " + Info->LobbyId);
	// Takes the second subscriber away and adds a third while the delivery runs.
	GDeliveringClient->RemoveNotifySendLobbyNativeInviteRequested(GRemovedDuringDelivery);
	const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions Options{1};
	// A lambda without captures converts to the plain callback type. Its line must not show up in
	// the delivery that is under way.
	GDeliveringClient->AddNotifySendLobbyNativeInviteRequested(Options, nullptr, [](const QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo*) {
		GUiEventLines.push_back("added during the delivery");
	});
}

void QNV_CALL OnNativeInviteSecond(const QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo* Info)
{
	GUiEventLines.push_back("second " + std::to_string(Info->UiEventId));
}
} // namespace

// The fixture makes the platform for each test but leaves the client to MakeClient, because Init
// reads the environment and a test has to set that up first.
class LobbyInviteStartupTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The registry outlives a single test, so a later test in the same process finds it and
		// must not create it again.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(),
			std::make_unique<PlatformFakes::FFakeComponentFactory>(std::make_shared<PlatformFakes::FFakeFactorySettings>()));
		ASSERT_TRUE(Platform);
		// Collects what the client acknowledges by itself. The listener captures this, so TearDown
		// removes it before the fixture goes.
		Acknowledged = Platform->GetSubscriptionBroker()->AddListener<FUiEventAcknowledgedEvent>(
			[this](const FUiEventAcknowledgedEvent& Event) { Acks.emplace_back(Event.UiEventId, Event.Result); });
	}

	void TearDown() override
	{
		// Null when the test has already shut down and reset its own client, as the start-up test
		// does after each case.
		if (Client)
		{
			Client->Shutdown();
		}
		Platform->GetSubscriptionBroker()->RemoveListener(Acknowledged);
		// Comes last, since the client was initialised with this platform and the broker used
		// above is obtained from it.
		ReleasePlatform(Platform);
	}

	// A lobby client of the platform, initialised now (reading the start-up parameters).
	FLobbyClient& MakeClient()
	{
		// The fixture holds the strong pointer, so the returned reference is good until Client is
		// reset or the next MakeClient replaces it.
		Client = MakeStrong<FLobbyClient>();
		Client->SetSelf(Client);
		EXPECT_TRUE(Client->Init(Platform));
		return *Client;
	}

	// A member initialiser runs before SetUp, so the setting is in force when the platform is
	// created; being declared first, it is also destroyed last.
	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FLobbyClient> Client;
	FSubscriptionId Acknowledged;
	std::vector<std::pair<uint64, QNV_EResult>> Acks;
};

TEST_F(LobbyInviteStartupTest, InitKeepsOnlyACompleteLobbyInviteAndNamesWhatItDrops)
{
	struct FCase
	{
		const char* Label;
		std::string InviteId;
		std::string Payload;
		// The lobby line Init writes; empty when none.
		std::string Line;
		// Whether GetStartupInvite holds a value after Init.
		bool bPending;
	};
	const std::string Complete = EncodedStartupDocument(StartupDocumentOf("{\"inviteId\":\"inv-9\"}", "\"lobbyinvite\""));
	// The rows part silent drops from reported ones. A missing parameter or another type writes
	// nothing; text that does not decode, a document that does not read and an empty inviteId each
	// have their own outcome. The type is compared with case, so "LobbyInvite" is dropped as
	// quietly as a session's invite.
	const FCase Cases[] = {
		{"complete", "launch", Complete, "LogQNVLobby: Verbose: Pending lobby invite found", true},
		{"no invite id parameter", "", Complete, "", false},
		{"no payload parameter", "launch", "", "", false},
		{"not Base64", "launch", "no*base64", "LogQNVLobby: Warning: Failed to decode the startup invite payload", false},
		{"a JSON array", "launch", EncodedStartupDocument("[1]"), "LogQNVLobby: Warning: Failed to process the startup invite payload", false},
		{"payload without inviteId", "launch", EncodedStartupDocument(StartupDocumentOf("{}", "\"lobbyinvite\"")),
			"LogQNVLobby: Warning: Failed to process the startup invite payload", false},
		{"empty inviteId", "launch", EncodedStartupDocument(StartupDocumentOf("{\"inviteId\":\"\"}", "\"lobbyinvite\"")),
			"LogQNVLobby: Warning: Invite payload incomplete", false},
		{"a session's invite", "launch", EncodedStartupDocument(StartupDocumentOf("{\"inviteId\":\"inv-9\"}", "\"matchmakinginvite\"")), "", false},
		{"the type in other letters", "launch", EncodedStartupDocument(StartupDocumentOf("{\"inviteId\":\"inv-9\"}", "\"LobbyInvite\"")), "", false},
	};
	// The line for a kept invite is Verbose and would not be captured at the default level.
	const PlatformTest::FScopedVerbosity Verbose(LogQNVLobby, EVerbosity::Verbose);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		// The parameters and the log capture both have to exist before MakeClient, because Init
		// reads the one and writes to the other during that call.
		const FScopedLobbyStartupParameters Parameters(Case.InviteId, Case.Payload);
		FCapturedLogLines Captured;
		FLobbyClient& Lobby = MakeClient();
		std::vector<std::string> LobbyLines;
		for (const std::string& Line : Captured.Lines())
		{
			// rfind with position 0 matches at the start of the line alone, which leaves out the
			// lines of other log categories.
			if (Line.rfind("LogQNVLobby: ", 0) == 0)
			{
				LobbyLines.push_back(Line);
			}
		}
		// Whole lists are compared, so an extra lobby line fails the case as much as a missing
		// one.
		EXPECT_EQ(LobbyLines, Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>({Case.Line}));
		// An ASSERT, because the block below calls Get on the value.
		ASSERT_EQ(Lobby.GetStartupInvite().HasValue(), Case.bPending);
		if (Case.bPending)
		{
			const FStartupInviteParameters& Pending = Lobby.GetStartupInvite().Get();
			// The two ids come from different places: "launch" is the QNV_INVITEID variable and
			// "inv-9" stands inside the decoded document. The recipient is likewise the document's
			// "to", not the 2222... id of QNV_ZELKUSERID.
			EXPECT_EQ(Utf8Of(Pending.InviteId), "launch");
			EXPECT_EQ(Utf8Of(Pending.Payload.InviteId), "inv-9");
			EXPECT_EQ(Utf8Of(ProductUserIdToString(Pending.ToUserId)), StartupRecipient);
			// A login of another user leaves it pending; the shutdown drops it.
			Lobby.OnConnectLoginStatusChanged(ProductUserIdFromString(FStringOf(StartupSender)), 0, 2);
			EXPECT_TRUE(Lobby.GetStartupInvite().HasValue());
			Lobby.Shutdown();
			EXPECT_FALSE(Lobby.GetStartupInvite().HasValue());
		}
		// The complete case has shut its client down already, so Shutdown has to bear a second
		// call. The reset gives the next case a fresh client.
		Client->Shutdown();
		Client.Reset();
	}
}

TEST_F(LobbyInviteStartupTest, UiEventsWithoutSubscribersAreDeclined)
{
	FLobbyClient& Lobby = MakeClient();
	const QNV_ProductUserId User = ProductUserIdFromString(FStringOf(StartupRecipient));
	FCapturedLogLines Captured;
	Lobby.NotifyJoinLobbyAccepted(User, FString(u"lobby-1"), 41);
	Lobby.NotifySendLobbyNativeInviteRequested(User, FInternedName::FromWide(u"psn"), FString(u"lobby-1"), 42);
	// Each declined event is acknowledged exactly once, with its own id and in the order sent.
	EXPECT_EQ(Acks, (std::vector<std::pair<uint64, QNV_EResult>>{{41, QNV_NotImplemented}, {42, QNV_NotImplemented}}));
	EXPECT_TRUE(Captured.Contains(
		"LogQNVLobby: Warning: Join accepted rejected. QNV_Lobby_AddNotifyJoinLobbyAccepted must be called to support this UI event."));
	// Nothing was looked up for the declined join.
	EXPECT_FALSE(Lobby.FindUiEvent(41));

	QNV_HLobbyDetails Details = nullptr;
	// The first field is the options version and the second the event id. Id 0 is refused as a
	// parameter, 41 is well formed but unknown, and version 2 is refused with an error of its own;
	// none of the three may write Details.
	const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions Zero{1, 0};
	EXPECT_EQ(Lobby.CopyLobbyDetailsHandleByUiEventId(Zero, &Details), QNV_InvalidParameters);
	const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions Unknown{1, 41};
	EXPECT_EQ(Lobby.CopyLobbyDetailsHandleByUiEventId(Unknown, &Details), QNV_NotFound);
	const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions Version{2, 41};
	EXPECT_EQ(Lobby.CopyLobbyDetailsHandleByUiEventId(Version, &Details), QNV_IncompatibleVersion);
	EXPECT_EQ(Details, nullptr);
}

TEST_F(LobbyInviteStartupTest, ADeliveryCallsTheSubscribersItBeganWith)
{
	FLobbyClient& Lobby = MakeClient();
	GDeliveringClient = &Lobby;
	GUiEventLines.clear();
	const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions Options{1};
	// Subscribers are called in the order they were added, so this one runs while the second is
	// still waiting for its turn.
	ASSERT_NE(Lobby.AddNotifySendLobbyNativeInviteRequested(Options, nullptr, &OnNativeInviteFirst), 0u);
	// The id must be stored before the event is sent, because the first subscriber removes it from
	// inside its callback.
	GRemovedDuringDelivery = Lobby.AddNotifySendLobbyNativeInviteRequested(Options, nullptr, &OnNativeInviteSecond);
	const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions Wrong{2};
	// Had this added a subscriber despite its 0, "second 9" would appear twice below.
	EXPECT_EQ(Lobby.AddNotifySendLobbyNativeInviteRequested(Wrong, nullptr, &OnNativeInviteSecond), 0u);

	Lobby.NotifySendLobbyNativeInviteRequested(nullptr, FInternedName::FromWide(u"psn"), FString(u"lobby-7"), 9);
	// The subscriber removed during the delivery is still called and the one added during it is
	// not, so the set of callees is fixed when the delivery starts.
	EXPECT_EQ(GUiEventLines, std::vector<std::string>({"first psn [] lobby-7", "second 9"}));
	EXPECT_TRUE(Acks.empty()) << "a delivered event is the game's to acknowledge";
	// The client is shut down in TearDown, so the global must not keep pointing at it.
	GDeliveringClient = nullptr;
}
