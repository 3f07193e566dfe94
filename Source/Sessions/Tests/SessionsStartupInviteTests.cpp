// The session invite handed to the process at start-up: how each kind of document reads, which
// documents are the sessions client's, and the lines Init writes for them.
#include "CapturedLogLines.h"
#include "Misc/Base64.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"
#include "Sessions/SessionStartupInvite.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace SessionsTest;

namespace
{
// These two ids go into the document's "from" and "to" and are compared with the fixture's users:
// Fixture.Local must be the recipient and Fixture.Other the sender, or the checks on ToUserId,
// FromUserId and the fetch URL fail.
const std::string SenderPuid = "00000000000000000000000000000b02";
const std::string RecipientPuid = "00000000000000000000000000000a01";
// The account ids reach the client only through the environment. They differ from the ids above on
// purpose of the checks: the pending invite is expected to carry the users of the document, not
// these.
const std::string SenderAccount = "1111111111111111111111111111aaaa";
const std::string RecipientAccount = "2222222222222222222222222222bbbb";

// Payload, Type and ProductId are pasted in as raw JSON, so the caller brings the quotes for a
// string value: "\"lobbyinvite\"" is a string, while null and 7 stand bare. This is what lets a
// case pass a value of the wrong kind, such as a string where an object belongs.
std::string StartupDocument(const std::string& Payload = "{\"inviteId\":\"inv-9\"}", const std::string& Type = "\"matchmakinginvite\"",
	const std::string& ProductId = "null")
{
	return "{\"from\":\"" + SenderPuid + "\",\"to\":\"" + RecipientPuid + "\",\"productId\":" + ProductId
		+ ",\"sandboxId\":\"sb\",\"payload\":" + Payload + ",\"type\":" + Type + "}";
}

std::string Encoded(const std::string& Text)
{
	return Utf8Of(Base64EncodeString(FStringOf(Text)));
}

// Sets the four start-up parameters for the scope.
class FScopedStartupParameters
{
public:
	// Must be built before the FSessionsPlatform that should see the values, because the client
	// reads them while it is initialised. The two account ids are the same in each case; only the
	// invite id and the payload vary.
	FScopedStartupParameters(const std::string& InviteId, const std::string& Payload)
	{
		setenv("QNV_INVITEID", InviteId.c_str(), 1);
		setenv("QNV_INVITEFROM", SenderAccount.c_str(), 1);
		setenv("QNV_ZELKUSERID", RecipientAccount.c_str(), 1);
		setenv("QNV_PAYLOAD", Payload.c_str(), 1);
	}
	// Unsets the variables instead of restoring earlier values, so a later test in the same
	// process starts without a start-up invite.
	~FScopedStartupParameters()
	{
		unsetenv("QNV_INVITEID");
		unsetenv("QNV_INVITEFROM");
		unsetenv("QNV_ZELKUSERID");
		unsetenv("QNV_PAYLOAD");
	}
	// A copy's destructor would unset the variables while the other object's scope still relies on
	// them.
	FScopedStartupParameters(const FScopedStartupParameters&) = delete;
	FScopedStartupParameters& operator=(const FScopedStartupParameters&) = delete;
};

struct FStartupCase
{
	const char* Label;
	std::string InviteId;
	std::string Payload;
	// The Warning or Verbose line Init writes; empty when none.
	std::string Line;
	// Whether GetPendingStartupInvite holds a value after Init. Only the complete document leaves
	// one.
	bool bPending;
};

TEST(SessionsStartupInvite, InitReadsTheParametersAndWritesEachOutcomesLine)
{
	// Each case after the first changes one thing in the complete input. The outcomes fall into
	// layers: text that does not decode, a document of the wrong shape, and a payload without an
	// invite id each have their own warning. An empty parameter and a type that is not exactly
	// "matchmakinginvite" are passed over without a line, since such a start-up is no error for
	// this client.
	const FStartupCase Cases[] = {
		{"complete", "launch-invite", Encoded(StartupDocument()), "LogQNVSessions: Verbose: Pending session invite found", true},
		{"payload parameter empty", "launch-invite", "", "", false},
		{"not Base64", "launch-invite", "***", "LogQNVSessions: Warning: Failed to decode the startup invite payload", false},
		{"a JSON array", "launch-invite", Encoded("[1,2]"), "LogQNVSessions: Warning: Failed to process the startup invite payload", false},
		{"productId a number", "launch-invite", Encoded(StartupDocument("{\"inviteId\":\"inv-9\"}", "\"matchmakinginvite\"", "7")),
			"LogQNVSessions: Warning: Failed to process the startup invite payload", false},
		{"payload not an object", "launch-invite", Encoded(StartupDocument("\"inv-9\"")),
			"LogQNVSessions: Warning: Failed to process the startup invite payload", false},
		{"empty payload invite id", "launch-invite", Encoded(StartupDocument("{\"inviteId\":\"\"}")),
			"LogQNVSessions: Warning: Invite payload incomplete", false},
		{"type of another letter case", "launch-invite", Encoded(StartupDocument("{\"inviteId\":\"inv-9\"}", "\"MatchmakingInvite\"")), "", false},
		{"another component's type", "launch-invite", Encoded(StartupDocument("{\"inviteId\":\"inv-9\"}", "\"lobbyinvite\"")), "", false},
	};
	for (const FStartupCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		// The order of these locals matters. Capture, verbosity and parameters must be in place
		// before the fixture is built, because Init writes its line during that construction, and
		// the line for a found invite is only Verbose. Destruction runs in reverse, so the fixture
		// goes first.
		FCapturedLogLines Log;
		const PlatformTest::FScopedVerbosity Verbose(LogQNVSessions, EVerbosity::Verbose);
		const FScopedStartupParameters Parameters(Case.InviteId, Case.Payload);
		FSessionsPlatform Fixture;
		EXPECT_EQ(Fixture.Client->GetPendingStartupInvite().HasValue(), Case.bPending);
		if (Case.Line.empty())
		{
			// This fragment covers both "Failed to" warnings, which end in "startup invite
			// payload". The other two possible lines do not contain it in this form and are
			// checked separately.
			EXPECT_FALSE(Log.HasLineContaining("invite payload")) << Log.Text();
			EXPECT_FALSE(Log.HasLineContaining("Invite payload incomplete")) << Log.Text();
			EXPECT_FALSE(Log.HasLineContaining("Pending session invite found")) << Log.Text();
		}
		else
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}
		if (Case.bPending)
		{
			// A reference into the client's pending invite, so it must not be read after the
			// Shutdown below, which empties it.
			const FSessionCommandlineInvite& Invite = Fixture.Client->GetPendingStartupInvite().Get();
			EXPECT_EQ(Invite.ToUserId, Fixture.Local);
			EXPECT_EQ(Invite.FromUserId, Fixture.Other);
			// Two ids travel with one invite: this one comes from QNV_INVITEID, the next from the
			// payload object inside the document. The fetch and the callbacks use the second.
			EXPECT_EQ(Utf8Of(Invite.InviteId), "launch-invite");
			EXPECT_EQ(Utf8Of(Invite.Payload.InviteId), "inv-9");
			// A productId of null reads as unset and is accepted, whereas the number 7 in the
			// table makes the whole document fail.
			EXPECT_FALSE(Invite.ProductId.HasValue());
			EXPECT_EQ(Utf8Of(Invite.SandboxId.Get()), "sb");
			// Shutdown forgets it.
			Fixture.Client->Shutdown();
			EXPECT_FALSE(Fixture.Client->GetPendingStartupInvite().HasValue());
		}
	}
}
} // namespace

namespace
{
// The caller passes the platform's own deployment id, so the session belongs to the deployment the
// client runs in. The numbers agree with each other: 4 places, 1 player, 3 open.
std::string InviteSessionJson(const std::string& Deployment)
{
	return "{\"deployment\":\"" + Deployment
		+ "\",\"id\":\"invited-session\",\"bucket\":\"b\",\"settings\":{\"maxPublicPlayers\":4,\"allowInvites\":true,"
		  "\"shouldAdvertise\":false,\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,"
		  "\"allowConferenceRoom\":false,\"checkSanctions\":false,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},\"totalPlayers\":1,"
		  "\"openPublicPlayers\":3,\"publicPlayers\":[\"x\"],\"started\":false,\"attributes\":{\"ADDRESS_s\":\"10.1.1.1\",\"MODE_l\":2}}";
}

// Global because the callback is a plain function and the tests subscribe with null client data.
// Each test that uses it clears it first.
std::vector<std::string> GAccepted;
void QNV_CALL RecordAccepted(const QNV_Sessions_SessionInviteAcceptedCallbackInfo* Info)
{
	GAccepted.push_back(std::string(Info->SessionId) + " " + Info->InviteId);
}

TEST(SessionsStartupInvite, TheRecipientsLoginFetchesTheInviteAndTellsTheAcceptedSubscribers)
{
	const FScopedStartupParameters Parameters("launch-invite", Encoded(StartupDocument()));
	FSessionsPlatform Fixture;
	ASSERT_TRUE(Fixture.Client->GetPendingStartupInvite().HasValue());
	GAccepted.clear();
	QNV_Sessions_AddNotifySessionInviteAcceptedOptions Options{1};
	// Subscribed before the login, so that a listener exists by the time the fetch completes.
	ASSERT_NE(QNV_Sessions_AddNotifySessionInviteAccepted(Fixture.Handle(), &Options, nullptr, &RecordAccepted), 0u);

	// Another user: nothing.
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Other, 0, 2);
	// Held collects the tasks the client starts and keeps them after they are answered, so a count
	// that stays the same means that nothing new was sent.
	EXPECT_EQ(Fixture.Client->Held.Num(), 0);
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	EXPECT_EQ(Fixture.Client->Held[0].UserId, Fixture.Local);
	EXPECT_EQ(Utf8Of(FString(Fixture.Client->Held[0].Task->GetTaskName())), "SessionRetrieveInviteTask");
	// The URL carries inv-9 from the document's payload, not launch-invite from the environment.
	EXPECT_NE(Utf8Of(Fixture.Client->Held[0].Task->GetRequest()->GetURL()).find("/invites/" + RecipientPuid + "/inv-9"), std::string::npos);
	// Pending while the fetch runs.
	EXPECT_TRUE(Fixture.Client->GetPendingStartupInvite().HasValue());

	// Answering only completes the request; the task's completion runs in the platform tick that
	// follows. Without that tick the checks below would still see the invite pending.
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, *FStringOf(InviteSessionJson(Utf8Of(Fixture.Platform->GetDeploymentId()))));
	Fixture.Platform->Tick();
	EXPECT_FALSE(Fixture.Client->GetPendingStartupInvite().HasValue());
	EXPECT_EQ(GAccepted, std::vector<std::string>{"invited-session inv-9"});
	// The invite is kept like any received one, its session as the backend described it.
	const FSessionInvite* Invite = Fixture.Client->FindInvite(Fixture.Local, FString(u"INV-9"));
	// Stored as inv-9 and looked up as INV-9, so the lookup ignores letter case.
	ASSERT_NE(Invite, nullptr);
	// The ADDRESS_s attribute becomes the host address and leaves the attribute list. Of the two
	// attributes in the JSON only MODE_l remains, hence the count of 1 below.
	EXPECT_EQ(Utf8Of(Invite->Session.HostAddr), "10.1.1.1");
	// The permission level is derived from several flags: here shouldAdvertise is false and
	// allowJoinViaPresence is true.
	EXPECT_EQ(Invite->Session.Settings.PermissionLevel, QNV_OSPF_JoinViaPresence);
	EXPECT_EQ(Invite->Session.Settings.Attributes.Num(), 1);
	EXPECT_EQ(Invite->Session.NumOpenPublicConnections, 3u);
}

TEST(SessionsStartupInvite, AFailedFetchWarnsWithTheResultAndDropsTheInvite)
{
	const FScopedStartupParameters Parameters("launch-invite", Encoded(StartupDocument()));
	FSessionsPlatform Fixture;
	GAccepted.clear();
	QNV_Sessions_AddNotifySessionInviteAcceptedOptions Options{1};
	// With a subscriber in place, the empty GAccepted further down shows that the failure itself
	// kept the callback from running.
	QNV_Sessions_AddNotifySessionInviteAccepted(Fixture.Handle(), &Options, nullptr, &RecordAccepted);
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	FCapturedLogLines Log;
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 404, u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.invite_not_found\",\"errorMessage\":\"x\"}");
	Fixture.Platform->Tick();
	// The errorCode in the body, not just the 404 status, selects this specific result; a 404 with
	// session_not_found leads to a different path in the sync tests.
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Failed to resolve the command line invite QNV_Sessions_InviteNotFound")) << Log.Text();
	EXPECT_FALSE(Fixture.Client->GetPendingStartupInvite().HasValue());
	EXPECT_TRUE(GAccepted.empty());
	// A later login finds nothing to resolve.
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Local, 2, 0);
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	// Still only the first, answered task: the failed invite is dropped for good and is not
	// fetched again by the same user's next login.
	EXPECT_EQ(Fixture.Client->Held.Num(), 1);
}

std::vector<std::string> GReceived;
void QNV_CALL RecordReceived(const QNV_Sessions_SessionInviteReceivedCallbackInfo* Info)
{
	GReceived.push_back(Info->InviteId);
}

TEST(SessionsInvites, APushedInviteIsFetchedStoredAndAnnounced)
{
	FSessionsPlatform Fixture;
	GReceived.clear();
	QNV_Sessions_AddNotifySessionInviteReceivedOptions Options{1};
	QNV_Sessions_AddNotifySessionInviteReceived(Fixture.Handle(), &Options, nullptr, &RecordReceived);
	Fixture.AddInvite(u"older", Fixture.Local, u"s0");
	Fixture.Client->OnConnectLoginStatusChanged(Fixture.Local, 0, 2);
	FMessagingMessage Message;
	Message.FromId = Fixture.Other;
	Message.ToId = Fixture.Local;
	Message.Payload = FString(u"{\"inviteId\":\"pushed-1\",\"fromDisplayName\":\"Bo\"}");
	// Delivers the message straight to the registered handler. The message names only the invite
	// and the sender's display name, so the client has to fetch the session before it can store or
	// announce anything.
	Fixture.Messaging().Handlers[0].Handler.Invoke(Message);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, *FStringOf(InviteSessionJson(Utf8Of(Fixture.Platform->GetDeploymentId()))));
	Fixture.Platform->Tick();
	// Only the pushed invite is announced; the older one was placed in the store by the fixture.
	EXPECT_EQ(GReceived, std::vector<std::string>{"pushed-1"});
	// The newer invite of the same sender replaces the older one.
	EXPECT_FALSE(Fixture.Client->FindInvite(Fixture.Local, FString(u"older")));
	const FSessionInvite* Invite = Fixture.Client->FindInvite(Fixture.Local, FString(u"pushed-1"));
	ASSERT_NE(Invite, nullptr);
	EXPECT_EQ(Utf8Of(Invite->SenderName.Get()), "Bo");
	QNV_Sessions_GetInviteCountOptions Count{1, Fixture.Local};
	// One, not two, because the pushed invite took the older one's place.
	EXPECT_EQ(QNV_Sessions_GetInviteCount(Fixture.Handle(), &Count), 1u);
}
} // namespace

namespace
{
// Pairs of UI event id and result, in the order in which they were published.
std::vector<std::pair<uint64, QNV_EResult>> GAcknowledged;
std::vector<uint64> GJoinAccepted;
void QNV_CALL RecordJoinAccepted(const QNV_Sessions_JoinSessionAcceptedCallbackInfo* Info)
{
	GJoinAccepted.push_back(Info->UiEventId);
}

// Records the acknowledgements and join results the client publishes.
class FUiEventListeners
{
public:
	// Clears the shared lists, so each test sees only its own events. It keeps a reference to the
	// fixture, so it must be declared after it and be destroyed before it.
	explicit FUiEventListeners(FSessionsPlatform& InFixture)
		: Fixture(InFixture)
	{
		GAcknowledged.clear();
		GJoinAccepted.clear();
		const TStrongPtr<FSubscriptionBroker> Broker = Fixture.Platform->GetSubscriptionBroker();
		Acknowledged = Broker->AddListener<FUiEventAcknowledgedEvent>(
			[](const FUiEventAcknowledgedEvent& Event) { GAcknowledged.emplace_back(Event.UiEventId, Event.Result); });
		// Captures this, so the object has to stay where it is while subscribed. An entry is the
		// session id, a space and the numeric result, as in "s2 16".
		JoinResults = Broker->AddListener<FSessionJoinResultEvent>(
			[this](const FSessionJoinResultEvent& Event) { Results.push_back(Utf8Of(Event.SessionId) + " " + std::to_string(Event.Result)); });
	}
	// Ends the subscriptions before Results is destroyed; a later event would otherwise call into
	// a dead object.
	~FUiEventListeners()
	{
		const TStrongPtr<FSubscriptionBroker> Broker = Fixture.Platform->GetSubscriptionBroker();
		Broker->RemoveListener(Acknowledged);
		Broker->RemoveListener(JoinResults);
	}
	// The lambda of a copy would still point at the original, and both destructors would remove
	// the same subscriptions.
	FUiEventListeners(const FUiEventListeners&) = delete;
	FUiEventListeners& operator=(const FUiEventListeners&) = delete;

	FSessionsPlatform& Fixture;
	FSubscriptionId Acknowledged;
	FSubscriptionId JoinResults;
	std::vector<std::string> Results;
};

TEST(SessionsUiEvents, UnsubscribedEventsAreAnsweredAtOnce)
{
	FSessionsPlatform Fixture;
	FUiEventListeners Listeners(Fixture);
	FCapturedLogLines Log;
	Fixture.Client->OnJoinSessionAccepted(Fixture.Local, FString(u"s1"), 31);
	// An accepted invite comes without a UI event id, so its refusal is published as a join result
	// for session s2. The accepted join above has event 31 and is acknowledged under that id.
	Fixture.Client->OnSessionInviteAccepted(Fixture.Local, Fixture.Other, FString(u"s2"), FString(u"inv"));
	EXPECT_EQ(Fixture.Client->Held.Num(), 0);
	EXPECT_EQ(GAcknowledged, (std::vector<std::pair<uint64, QNV_EResult>>{{31, QNV_NotImplemented}}));
	EXPECT_EQ(Listeners.Results, std::vector<std::string>{"s2 16"});
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Join accepted rejected. QNV_Sessions_AddNotifyJoinSessionAccepted must be called to "
							 "support this UI event."))
		<< Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVSessions: Warning: Invite accepted rejected. QNV_Sessions_AddNotifySessionInviteAccepted must be called "
							 "to support this UI event."))
		<< Log.Text();
}

TEST(SessionsUiEvents, AnAcceptedJoinFetchesTheSessionOrAcknowledgesTheFailure)
{
	FSessionsPlatform Fixture;
	FUiEventListeners Listeners(Fixture);
	QNV_Sessions_AddNotifyJoinSessionAcceptedOptions Options{1};
	QNV_Sessions_AddNotifyJoinSessionAccepted(Fixture.Handle(), &Options, nullptr, &RecordJoinAccepted);
	const std::string Deployment = Utf8Of(Fixture.Platform->GetDeploymentId());

	Fixture.Client->OnJoinSessionAccepted(Fixture.Local, FString(u"invited-session"), 41);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	EXPECT_EQ(Utf8Of(FString(Fixture.Client->Held[0].Task->GetTaskName())), "FindSessionByIdTask");
	// This answer wraps the session in publicData, unlike the invite answer, which is the bare
	// session object.
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, *FStringOf("{\"publicData\":" + InviteSessionJson(Deployment) + "}"));
	Fixture.Platform->Tick();
	EXPECT_EQ(GJoinAccepted, std::vector<uint64>{41});
	// Success publishes no acknowledgement here. The subscriber gets the event id and uses it to
	// look up the fetched session.
	EXPECT_TRUE(GAcknowledged.empty());
	ASSERT_TRUE(Fixture.Client->FindSessionByUiEventId(41));
	EXPECT_EQ(Utf8Of(Fixture.Client->FindSessionByUiEventId(41)->SessionId), "invited-session");

	struct FFailure
	{
		const char16_t* Body;
		int32 Status;
		QNV_EResult Acknowledged;
	};
	// Being refused and not existing are both reported as QNV_NotFound, so the two look alike to
	// the listener. Status 0 with an empty body stands for a request that got no answer.
	const FFailure Failures[] = {
		{u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.operation_not_allowed\",\"errorMessage\":\"x\"}", 403, QNV_NotFound},
		{u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.session_not_found\",\"errorMessage\":\"x\"}", 404, QNV_NotFound},
		{u"", 0, QNV_NoConnection},
	};
	uint64 EventId = 50;
	for (const FFailure& Failure : Failures)
	{
		GAcknowledged.clear();
		// The id is raised before use, giving 51, 52 and 53, so no failure can be mistaken for
		// another or for event 41.
		Fixture.Client->OnJoinSessionAccepted(Fixture.Local, FString(u"s"), ++EventId);
		// The newest task is the one to answer, as the tasks of earlier passes are still in Held.
		AnswerHeldTask(*Fixture.Client->Held.Last().Task, Failure.Status, Failure.Body);
		Fixture.Platform->Tick();
		EXPECT_EQ(GAcknowledged, (std::vector<std::pair<uint64, QNV_EResult>>{{EventId, Failure.Acknowledged}})) << Failure.Status;
		EXPECT_FALSE(Fixture.Client->FindSessionByUiEventId(EventId));
	}
	// Still only the successful event: failures reach the acknowledgement listeners but not the
	// join subscribers.
	EXPECT_EQ(GJoinAccepted, std::vector<uint64>{41});
}
} // namespace
