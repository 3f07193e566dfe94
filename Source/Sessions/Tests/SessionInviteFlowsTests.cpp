// The invite flows behind their checks, their requests held and answered by the test: a send's
// request and completion, a reject whose invite a query removed meanwhile, and a query's retry
// notice and its refusal of a second query while it runs.
#include "Platform/InviteEvents.h"
#include "Platform/SubscriptionBroker.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
// Holds the results in the order the callbacks arrive. The calls pass null client data, so the
// callback has nothing but this global to write to; a test clears it before its first call, or
// results of an earlier test would show up in its comparison.
std::vector<QNV_EResult> GInviteFlowResults;

// One body serves the send, reject and query callbacks, because it reads nothing of the info but
// ResultCode. Each instantiation has the exact signature its API expects.
template <typename TInfo>
void QNV_CALL RecordInviteFlow(const TInfo* Info)
{
	GInviteFlowResults.push_back(Info->ResultCode);
}

std::string HeldRoute(const FTestSessionsClient::FHeldTask& Held)
{
	const TStrongPtr<IHttpRequest> Http = Held.Task->GetRequest();
	return Utf8Of(Http->GetVerb()) + " " + Utf8Of(Http->GetURL());
}
} // namespace

TEST(SessionInviteFlows, SendAsksTheServiceForTheRecordsSessionAndReportsItsAnswer)
{
	FSessionsPlatform Fixture;
	GInviteFlowResults.clear();
	// The route must carry this id and not the session's name. The options below spell the name
	// "game", so the lookup has to ignore case to find "Game".
	Fixture.AddSession(u"Game")->Details.SessionId = FString(u"game-1");
	const QNV_Sessions_SendInviteOptions Options{1, "game", Fixture.Local, Fixture.Other};
	QNV_Sessions_SendInvite(Fixture.Handle(), &Options, nullptr, &RecordInviteFlow<QNV_Sessions_SendInviteCallbackInfo>);
	// An assertion that ends the test, since the next lines index Held[0].
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	EXPECT_EQ(Fixture.Client->Held[0].UserId, Fixture.Local);
	// The invited user stands in the path and the sender in the query: Other ends in b02, Local in
	// a01.
	EXPECT_EQ(HeldRoute(Fixture.Client->Held[0]), "POST https://sessions.test/v1/" + Utf8Of(Fixture.Platform->GetDeploymentId())
			+ "/sessions/game-1/invites/00000000000000000000000000000b02?from=00000000000000000000000000000a01");
	// The numeric code is 0, so the expected result has to come from the status or the error text.
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 403,
		u"{\"errorCode\":\"errors.com.zelkgames.sessiontracker.operation_not_allowed\",\"errorMessage\":\"no\",\"numericErrorCode\":0}");
	Fixture.Platform->Tick();
	EXPECT_EQ(GInviteFlowResults, std::vector<QNV_EResult>{QNV_Sessions_NotAllowed});
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_SendInvite", EApiUsageKind::Failure), 1u);
}

TEST(SessionInviteFlows, ARejectOfAnInviteRemovedMeanwhileReportsTheAnswerAndRemovesNothingTwice)
{
	FSessionsPlatform Fixture;
	GInviteFlowResults.clear();
	Fixture.AddInvite(u"invite-1", Fixture.Local, u"session-7");
	std::vector<std::string> Removed;
	const TStrongPtr<FSubscriptionBroker> Broker = Fixture.Platform->GetSubscriptionBroker();
	// The lambda writes to the local Removed by reference, so the listener has to be taken off
	// before the test returns.
	FSubscriptionId Listener = Broker->AddListener<FInviteRemovedEvent>(
		[&Removed](const FInviteRemovedEvent& Event) { Removed.push_back(Utf8Of(ProductUserIdToString(Event.InviteUserId))); });

	// The invite was added as "invite-1"; the upper-case id has to find it all the same.
	const QNV_Sessions_RejectInviteOptions Options{1, Fixture.Local, "INVITE-1"};
	QNV_Sessions_RejectInvite(Fixture.Handle(), &Options, nullptr, &RecordInviteFlow<QNV_Sessions_RejectInviteCallbackInfo>);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	// The route names the invite's session.
	EXPECT_EQ(HeldRoute(Fixture.Client->Held[0]), "DELETE https://sessions.test/v1/" + Utf8Of(Fixture.Platform->GetDeploymentId())
			+ "/sessions/session-7/invites/00000000000000000000000000000a01");
	// Takes the invite away while the DELETE is still held, so its completion finds nothing left
	// to remove.
	Fixture.Client->RemoveInvite(Fixture.Local, FString(u"invite-1"));
	AnswerHeldTask(*Fixture.Client->Held[0].Task, 204);
	Fixture.Platform->Tick();
	EXPECT_EQ(GInviteFlowResults, std::vector<QNV_EResult>{QNV_Success});
	// One entry in all: a second removal event from the completion would add another.
	EXPECT_EQ(Removed, std::vector<std::string>{"00000000000000000000000000000b02"});
	Broker->RemoveListener(Listener);
}

TEST(SessionInviteFlows, AQueryPassesARetryNoticeOnAndRefusesASecondQueryUntilItEnds)
{
	FSessionsPlatform Fixture;
	GInviteFlowResults.clear();
	const QNV_Sessions_QueryInvitesOptions Options{1, Fixture.Local};
	QNV_Sessions_QueryInvites(Fixture.Handle(), &Options, nullptr, &RecordInviteFlow<QNV_Sessions_QueryInvitesCallbackInfo>);
	ASSERT_EQ(Fixture.Client->Held.Num(), 1);
	// The task stays unanswered after this notice, so the query is still running when the second
	// one is made below.
	AnnounceRetry(*Fixture.Client->Held[0].Task);
	Fixture.Platform->Tick();
	Fixture.Platform->Tick();
	QNV_Sessions_QueryInvites(Fixture.Handle(), &Options, nullptr, &RecordInviteFlow<QNV_Sessions_QueryInvitesCallbackInfo>);
	Fixture.Platform->Tick();
	EXPECT_EQ(GInviteFlowResults, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_AlreadyPending}));
	EXPECT_TRUE(Fixture.Client->GetPendingInviteQuery().HasValue());
	// The refused query sent no request of its own.
	EXPECT_EQ(Fixture.Client->Held.Num(), 1);

	AnswerHeldTask(*Fixture.Client->Held[0].Task, 200, u"{\"invites\":[]}");
	Fixture.Platform->Tick();
	Fixture.Platform->Tick();
	// The first query's callback has now run twice, with the retry notice and with the final
	// result, and the refusal lies between them.
	EXPECT_EQ(GInviteFlowResults, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_AlreadyPending, QNV_Success}));
	EXPECT_FALSE(Fixture.Client->GetPendingInviteQuery().HasValue());
	// The retry notice counts as no outcome: one success for the first query, one failure for the
	// refused second.
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_QueryInvites", EApiUsageKind::Success), 1u);
	EXPECT_EQ(Fixture.Usage(u"QNV_Sessions_QueryInvites", EApiUsageKind::Failure), 1u);
}
