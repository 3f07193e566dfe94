// Custom invites through the C interface against the emulator, product users P1 and P2 logged in
// on one platform: an invite set, sent and received end to end, the send's checks and how its
// targets' answers combine, the checks of a set payload, the pushed messages the component takes
// or drops, a log-out, throttling and a cancelled send. One scenario per process.
#include "CustomInvitesEmulatorSupport.h"

using namespace CustomInvitesEmulatorSupport;

namespace
{
// Follows one invite through all its stages. The id read out of the request body is the one the
// notification must carry and the one that finalizes the invite, so a failure early on makes the
// later checks meaningless.
TEST(CustomInvitesAgainstEmulator, P1SendsItsInviteToP2WhoReceivesAndFinalizesIt)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartInvitesPlatform();
		const FTwoUsers Users = LogInTwo(Running);
		FNotified Notified;
		// Notified goes to the interface by address as the ClientData, so it has to stay alive for
		// as long as this platform is ticked.
		Listen(Running, Notified);

		ASSERT_EQ(SetInvite(Running, Users.P1, "join me"), QNV_Success);
		const FSent Sent = Send(Running, Users.P1, {Users.P2});
		EXPECT_EQ(Sent.Result, QNV_Success);
		EXPECT_EQ(Sent.LocalUserId, Users.P1);
		EXPECT_EQ(Sent.Targets, std::vector<std::string>({Users.P2Text}));

		// The request: the sender's Connect token, JSON, the members in order, a 32-digit id.
		const std::vector<FSentRequest> Requests = SentRequests(Running);
		ASSERT_EQ(Requests.size(), 1u);
		const std::string InviteId = InviteIdOf(Requests[0].Body);
		// InviteIdOf gives an empty string for a body of another form. Stopping here keeps an
		// empty id out of the comparisons and Finalize calls below.
		ASSERT_FALSE(InviteId.empty()) << Requests[0].Body;
		// The pattern in InviteIdOf accepts any target and any payload; the comparison with the
		// whole body pins those down too.
		EXPECT_EQ(Requests[0].Body, SendBody(Users.P2Text, InviteId, "join me"));
		// The service's own record names the token's owner in angle brackets, while the logged
		// request below holds the token itself. Together they tie the request to P1.
		EXPECT_EQ(Requests[0].Authorization, "Bearer <" + Users.P1Text + ">");
		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/custominvites/");
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Method, "POST");
		EXPECT_EQ(Logged[0].Path, "/custominvites/v1/deployment-1/custominvite");
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, Users.P1));
		EXPECT_EQ(Logged[0].Header("Content-Type"), "application/json");
		EXPECT_TRUE(Logged[0].HasHeader("X-Zelk-Correlation-ID"));
		EXPECT_EQ(Logged[0].Body, Requests[0].Body);

		// P2 hears of it on a later tick, from P1.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Notified.Lines.empty(); }, 20.0));
		TickSome(Running);
		EXPECT_EQ(Notified.Lines,
			std::vector<std::string>({"received from=" + Users.P1Text + " to=" + Users.P2Text + " id=" + InviteId + " payload=join me"}));

		// Found with the id in other letter case, then gone.
		std::string Lower = InviteId;
		// Going through unsigned char matters: std::tolower is undefined for a negative char.
		std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char Char) { return static_cast<char>(std::tolower(Char)); });
		// Both counters start after the invite was received, so they count just what finalizing
		// raises. They are destroyed after StopPlatform, which works because each holds a strong
		// pointer to the broker it unsubscribes from.
		TEventCount<FInviteRemovedEvent> Removed(Running);
		TEventCount<FCustomInviteFinalizedEvent> Finalized(Running);
		// A wrong id is refused and leaves the invite in place, as the success on the next line
		// needs it.
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, "another-id"), QNV_NotFound);
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, Lower), QNV_Success);
		// No tick lies between Finalize and these two checks: the removal is raised inside the
		// call, the finalized event waits for a tick.
		EXPECT_EQ(Removed.Count, 1);
		EXPECT_EQ(Finalized.Count, 0) << "heard on a later tick";
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, InviteId), QNV_NotFound);
		TickSome(Running);
		EXPECT_EQ(Finalized.Count, 1);
		StopPlatform(Running);
	});
}

// The order of the steps matters: the refusals run while P1 has no invite, "first" is set after
// them, and each later step resets the service so that its request count starts from zero.
TEST(CustomInvitesAgainstEmulator, SendChecksItsCallAndCombinesItsTargetsAnswers)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartInvitesPlatform();
		const FTwoUsers Users = LogInTwo(Running);
		// Captures from before the first refusal to the end. Its address also serves below as a
		// handle that is not null and yet no product user.
		FCapturedLogLines Log;

		// Refused before any request, each on a later tick and with no targets.
		const QNV_ProductUserId NotAUser = reinterpret_cast<QNV_ProductUserId>(&Log);
		const QNV_ProductUserId NotLoggedIn = QNV_ProductUserId_FromString("puid-not-logged-in");
		struct FRefusal
		{
			const char* Name;
			QNV_ProductUserId User;
			// An empty list reaches the call as a null pointer, which is how the row with {} and
			// count 2 gets its null targets.
			std::vector<QNV_ProductUserId> Targets;
			int32_t Version;
			// -1 makes Send pass the list's size; 0 or more is passed as it stands, so a count can
			// disagree with the list.
			int64_t Count;
			QNV_EResult Result;
		};
		// No invite is set during any row, yet just the first gets QNV_NotFound. The others show
		// that version, count, targets and user are checked before the invite is looked up.
		const FRefusal Refusals[] = {
			{"no invite set", Users.P1, {Users.P2}, 1, -1, QNV_NotFound},
			{"version 2", Users.P1, {Users.P2}, 2, -1, QNV_IncompatibleVersion},
			{"count 0", Users.P1, {Users.P2}, 1, 0, QNV_InvalidParameters},
			{"null targets with a count", Users.P1, {}, 1, 2, QNV_InvalidParameters},
			{"a user not logged in", NotLoggedIn, {Users.P2}, 1, -1, QNV_InvalidUser},
		};
		for (const FRefusal& Refusal : Refusals)
		{
			SCOPED_TRACE(Refusal.Name);
			const FSent Sent = Send(Running, Refusal.User, Refusal.Targets, Refusal.Version, Refusal.Count);
			EXPECT_EQ(Sent.Result, Refusal.Result);
			EXPECT_TRUE(Sent.Targets.empty());
		}
		EXPECT_TRUE(Log.Contains(
			"LogQNVCustomInvites: Error: Incompatible QNV_CustomInvites_SendCustomInvite version specified (2), expected range (1 to 1)"))
			<< Log.Text();
		ASSERT_EQ(SetInvite(Running, Users.P1, "first"), QNV_Success);
		// The one target is dropped as invalid, and an empty remainder is an error, not a success
		// with nothing to do.
		EXPECT_EQ(Send(Running, Users.P1, {NotAUser}).Result, QNV_InvalidParameters) << "no valid target is left";
		EXPECT_TRUE(SentRequests(Running).empty());

		// Repeats and invalid handles are skipped: one request.
		FSent Sent = Send(Running, Users.P1, {Users.P2, NotAUser, Users.P2});
		EXPECT_EQ(Sent.Result, QNV_Success);
		// Three entries shrink to one, and the completion lists that reduced set rather than what
		// the caller passed.
		EXPECT_EQ(Sent.Targets, std::vector<std::string>({Users.P2Text}));
		ASSERT_EQ(SentRequests(Running).size(), 1u);

		// Two targets (the sender itself is not left out), both taken: the same id and payload.
		Invites(Running, "reset");
		Sent = Send(Running, Users.P1, {Users.P2, Users.P1});
		EXPECT_EQ(Sent.Result, QNV_Success);
		EXPECT_EQ(Sent.Targets.size(), 2u);
		std::vector<FSentRequest> Requests = SentRequests(Running);
		ASSERT_EQ(Requests.size(), 2u);
		// Also needed by the last step, where the invite is replaced but the running send must
		// still carry this id. Requests come in target order, so the first is P2's.
		const std::string InviteId = InviteIdOf(Requests[0].Body);
		EXPECT_EQ(Requests[0].Body, SendBody(Users.P2Text, InviteId, "first"));
		EXPECT_EQ(Requests[1].Body, SendBody(Users.P1Text, InviteId, "first"));

		// One of two fails: its code, not a partial result, and the other target listed.
		Invites(Running, "reset");
		// Only P2's request is answered with the 403; its errorCode is what comes out as
		// QNV_AccessDenied.
		Invites(Running, "fail",
			R"({"to":")" + Users.P2Text + R"(","status":403,"body":{"errorCode":"errors.com.zelkgames.common.policy_denied","errorMessage":"no"}})");
		Sent = Send(Running, Users.P1, {Users.P2, Users.P1});
		EXPECT_EQ(Sent.Result, QNV_AccessDenied);
		// The completion lists the targets that took the invite: P2 and P1 were asked, P2 was
		// refused, P1 remains.
		EXPECT_EQ(Sent.Targets, std::vector<std::string>({Users.P1Text}));
		EXPECT_TRUE(Log.Contains("LogQNVCustomInvites: Log: Failed to send custom invite. Error=QNV_AccessDenied")) << Log.Text();

		// The invite changed while the requests run: they carry what was copied at the call.
		Invites(Running, "reset");
		// Called directly because Send ticks until the completion, which would leave no moment to
		// change the invite in between.
		QNV_CustomInvites_SendCustomInviteOptions Options = {QNV_CUSTOMINVITES_SENDCUSTOMINVITE_API_LATEST, Users.P1, &Users.P2, 1};
		FSent During;
		QNV_CustomInvites_SendCustomInvite(InvitesOf(Running), &Options, &During, &OnSent);
		ASSERT_EQ(SetInvite(Running, Users.P1, "second"), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return During.Calls > 0; }, 20.0));
		EXPECT_EQ(During.Result, QNV_Success);
		Requests = SentRequests(Running);
		ASSERT_EQ(Requests.size(), 1u);
		EXPECT_EQ(Requests[0].Body, SendBody(Users.P2Text, InviteId, "first"));
		StopPlatform(Running);
	});
}

// Looks at the stored invite itself, since SetCustomInvite returns just a result code: the id and
// the change events tell whether a call made a new invite, kept the old one or cleared it.
TEST(CustomInvitesAgainstEmulator, SetPayloadIsCheckedAndOnlyAnotherPayloadMakesANewInvite)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartInvitesPlatform();
		const FConnectRecorder Login = LogInProductUser(Running, "invites-set-" + RunId());
		ASSERT_EQ(Login.Result, QNV_Success);
		const QNV_ProductUserId User = Login.User;
		FCustomInvitesClient& Client = InvitesClient(Running);
		TEventCount<FCustomInviteChangedEvent> Changed(Running);
		// Empty when no invite is stored, so a cleared invite and one never set read alike.
		const auto IdOf = [&] {
			const TStrongPtr<FCustomInvite> Invite = Client.FindLocalCustomInvite(User);
			return Invite ? Utf8Of(Invite->InviteId) : std::string();
		};

		const std::string Limit(QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH, 'x');
		{
			FCapturedLogLines Log;
			// The bound is inclusive: 501 characters are refused here, and the 500 of Limit are
			// accepted further down.
			EXPECT_EQ(SetInvite(Running, User, (Limit + "y").c_str()), QNV_InvalidParameters);
			EXPECT_TRUE(Log.Contains("LogQNV: Error: Payload must be less than (500) characters")) << Log.Text();
			EXPECT_TRUE(Log.Contains("LogQNVCustomInvites: Error: Invalid parameter QNV_CustomInvites_SetCustomInviteOptions.Payload reason: "
									 "can't be longer than QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH"))
				<< Log.Text();
			// Null is an error, unlike the empty string, which clears the invite in the last step
			// below.
			EXPECT_EQ(SetInvite(Running, User, nullptr), QNV_InvalidParameters);
			EXPECT_TRUE(Log.Contains("LogQNV: Error: Payload cannot be null")) << Log.Text();
			EXPECT_TRUE(Log.Contains(
				"LogQNVCustomInvites: Error: Invalid parameter QNV_CustomInvites_SetCustomInviteOptions.Payload reason: incorrectly formed."))
				<< Log.Text();
			EXPECT_EQ(SetInvite(Running, User, "p", 2), QNV_IncompatibleVersion);
			EXPECT_TRUE(Log.Contains(
				"LogQNVCustomInvites: Error: Incompatible QNV_CustomInvites_SetCustomInvite version specified (2), expected range (1 to 1)"));
			const QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions Accepted = {2};
			// 0 is the id of no subscription. The null ClientData does no harm, as OnAccepted is
			// never registered.
			EXPECT_EQ(QNV_CustomInvites_AddNotifyCustomInviteAccepted(InvitesOf(Running), &Accepted, nullptr, &OnAccepted), 0u);
			EXPECT_TRUE(Log.Contains("LogQNVCustomInvites: Error: Incompatible QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions version "
									 "specified (2), expected range (1 to 1)"));
			EXPECT_EQ(SetInvite(Running, QNV_ProductUserId_FromString("puid-nobody"), "p"), QNV_InvalidUser);
		}
		// None of the refused calls stored an invite or raised a change event.
		EXPECT_EQ(Changed.Count, 0);
		EXPECT_TRUE(IdOf().empty());

		ASSERT_EQ(SetInvite(Running, User, Limit.c_str()), QNV_Success);
		const std::string First = IdOf();
		EXPECT_TRUE(std::regex_match(First, std::regex("[0-9A-F]{32}"))) << First;
		// The first invite counts as a change, hence Changes starts at 1 below. The event comes
		// inside the call, with no tick needed.
		EXPECT_EQ(Changed.Count, 1);

		// With both flags false the step must keep the id it found.
		struct FStep
		{
			const char* Payload;
			bool bNewId;
			bool bCleared;
		};
		// The change count runs 1 before the steps, then 2 for the new payload, 2 for its repeat,
		// 3 for the other letter case and 4 for the clearing.
		const FStep Steps[] = {
			{"Code-AbC", true, false},
			{"Code-AbC", false, false},
			// Another letter case is another payload for the game that reads it.
			{"code-abc", true, false},
			{"", false, true},
		};
		std::string Previous = First;
		int Changes = 1;
		for (const FStep& Step : Steps)
		{
			SCOPED_TRACE(Step.Payload);
			ASSERT_EQ(SetInvite(Running, User, Step.Payload), QNV_Success);
			const std::string Now = IdOf();
			if (Step.bCleared)
			{
				// Clearing is a change only if there was an invite to clear; here it is the one of
				// "code-abc", so the count goes from 3 to 4.
				Changes += Previous.empty() ? 0 : 1;
				EXPECT_TRUE(Now.empty());
			}
			else if (Step.bNewId)
			{
				++Changes;
				EXPECT_NE(Now, Previous);
				EXPECT_EQ(Now.size(), 32u);
			}
			else
			{
				EXPECT_EQ(Now, Previous);
			}
			EXPECT_EQ(Changed.Count, Changes);
			Previous = Now;
		}
		// A user may send to itself, as the send test shows, so QNV_NotFound comes from the
		// missing invite and not from the target.
		EXPECT_EQ(Send(Running, User, {User}).Result, QNV_NotFound) << "an empty payload cleared the invite";
		StopPlatform(Running);
	});
}
} // namespace
