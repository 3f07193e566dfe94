// A session's join accepted outside the game, raised in the overlay's place with an id of the UI
// component's registry: the session is fetched from the emulator and kept under the id, the game's
// acknowledgement reaches the overlay, and once the registry lets the event go the session is no
// longer found by it. One scenario per process.
#include "FakeSessionsOverlay.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "UI/UIClient.h"
#include "qnv_sessions.h"
#include "qnv_ui.h"

#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// Follows one UI event id from the overlay to the game and back. The fake overlay accepts a join
// and gets an id from the UI registry, and the sessions component, once ticked, reports that same
// id through OnJoinAccepted into GAcceptedIds. The test then acknowledges the id, copies the
// session kept under it, and finally drops the event, after which both calls must answer not
// found.
std::vector<uint64> GAcceptedIds;

void QNV_CALL OnJoinAccepted(const QNV_Sessions_JoinSessionAcceptedCallbackInfo* Info)
{
	GAcceptedIds.push_back(Info->UiEventId);
}

TEST(SessionsUiEventsAgainstEmulator, AJoinAcceptedCarriesAnIdOfTheUiRegistry)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		ServiceCall(Running, "sessions/reset");
		const QNV_ProductUserId Guest = LogInProductUser(Running, "sessions-ui-" + RunId()).User;
		const std::string Public = R"({"deployment":"deployment-1","id":"party-ui","bucket":"mode:1","settings":{"maxPublicPlayers":4,)"
			R"("allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,"allowJoinInProgress":true,)"
			R"("allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},"totalPlayers":0,)"
			R"("openPublicPlayers":4,"publicPlayers":[],"started":false,"attributes":{}})";
		// The session must be on the service before the join is accepted, because the join names
		// it only by its id.
		ServiceCall(Running, "sessions/put", R"({"document":{"publicData":)" + Public + R"(},"lock":"lock-u","owner":")" + UserText(Guest) + "\"}");
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		const QNV_Sessions_AddNotifyJoinSessionAcceptedOptions Notify{1};
		ASSERT_NE(QNV_Sessions_AddNotifyJoinSessionAccepted(Sessions, &Notify, nullptr, &OnJoinAccepted), 0u);
		FFakeSessionsOverlay Overlay(Running.Platform->AsShared());
		FUIClient& UIClient = *ComponentAs<FUIClient>(Running.Platform->GetUI());

		// The registry holds the event as soon as this returns, with the session id as its key
		// text, so it can be checked before any tick. The game's notification comes later and
		// needs ticking.
		const uint64 Accepted = Overlay.AcceptJoin(Guest, FString(u"party-ui"));
		const TMaybe<FUiEventRecord> Record = UIClient.FindUiEvent(Accepted);
		ASSERT_TRUE(Record.HasValue());
		EXPECT_EQ(Record.Get().Kind, 1);
		EXPECT_EQ(Utf8Of(Record.Get().KeyText), "party-ui");
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !GAcceptedIds.empty(); }));
		EXPECT_EQ(GAcceptedIds, std::vector<uint64>{Accepted});

		const QNV_HUI UI = QNV_Platform_GetUIInterface(Running.Handle);
		const QNV_UI_AcknowledgeEventIdOptions Ack{QNV_UI_ACKNOWLEDGEEVENTID_API_LATEST, Accepted, QNV_Success};
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, &Ack), QNV_Success);
		// No tick lies between the acknowledgement and this check, so the overlay must have been
		// told within the call, with the id and the result the game gave.
		EXPECT_EQ(Overlay.Acknowledged, (std::vector<std::pair<uint64, QNV_EResult>>{{Accepted, QNV_Success}}));
		const QNV_Sessions_CopySessionHandleByUiEventIdOptions ById{QNV_SESSIONS_COPYSESSIONHANDLEBYUIEVENTID_API_LATEST, Accepted};
		QNV_HSessionDetails Details = nullptr;
		// Acknowledging does not end the event: the session can still be copied by its id
		// afterwards. The copied handle belongs to the caller, hence the release.
		ASSERT_EQ(QNV_Sessions_CopySessionHandleByUiEventId(Sessions, &ById, &Details), QNV_Success);
		QNV_SessionDetails_Release(Details);

		// Dropping the event is what ends the id. The same two option structs are used again, so
		// only the registry's state can account for the different answers.
		Overlay.Drop(Accepted);
		QNV_HSessionDetails Gone = nullptr;
		EXPECT_EQ(QNV_Sessions_CopySessionHandleByUiEventId(Sessions, &ById, &Gone), QNV_NotFound);
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, &Ack), QNV_NotFound);
		StopPlatform(Running);
	});
}
} // namespace
