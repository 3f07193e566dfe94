// The service operations on a platform built with the fake components: retried attempts reach the
// completion as 19 before the final result, the retry and completion events name the operation's
// service and operation, a payload that does not read gives 12 with the serialization Error line,
// and once the platform is gone results still arrive while no event is recorded.
#include "Backend/ProgressionSnapshotOperations.h"
#include "Backend/ReportsOperations.h"
#include "Backend/RtcOperations.h"
#include "Backend/SanctionsOperations.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Backend/StatsIngestOperations.h"
#include "Backend/TelemetryOperations.h"
#include "Backend/TitleStorageOperations.h"
#include "FakePlatformComponents.h"
#include "OperationFixtureSupport.h"
#include "PlatformTestSupport.h"

#include <gtest/gtest.h>

using namespace OperationFixtures;
using namespace PlatformFakes;

namespace
{
class ServiceOperationEvents : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(Platform);
		Analytics = ComponentAs<FRecordingAnalytics>(AnalyticsComponent);
		ASSERT_NE(Analytics, nullptr);
	}
	void TearDown() override { ReleasePlatform(Platform); }

	// Each recorded event as "<name> <attribute values...>".
	std::vector<std::string> Events() const
	{
		std::vector<std::string> Out;
		for (const FRecordingAnalytics::FEvent& Event : Analytics->Events)
		{
			std::string Line = Utf8Of(Event.Name);
			for (const FEventAttribute& Attribute : Event.Attributes)
			{
				Line += " " + Utf8Of(Attribute.Name) + "=" + Utf8Of(Attribute.Value);
			}
			Out.push_back(Line);
		}
		return Out;
	}

	// An attempt retried twice, then answered 200 with Body: 19, 19 and the final result, two retry
	// events and one complete event, all under the operation's names.
	template <const auto& Operation>
	void ExpectRetriedTwice(const std::string& Body)
	{
		const std::string Names = "ServiceName=" + Utf8Of(FString(Operation.ServiceName))
			+ " OperationName=" + Utf8Of(FString(Operation.OperationName));
		SCOPED_TRACE(Names);
		Analytics->Events.clear();
		TBoundOperation<Operation> Bound(Platform->AsShared());
		const TStrongPtr<IHttpResponse> Busy = ResponseOf(503, "busy");
		Bound.WillRetry(Busy);
		Bound.WillRetry(Busy);
		Bound.Finish(ResponseOf(200, Body));
		EXPECT_EQ(Bound.Codes(), (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_Success}));
		ASSERT_EQ(Bound.Delivered.size(), 3u);
		// Each notice carries the response of its failed attempt.
		EXPECT_EQ(Bound.Delivered[0].Response.Get(), Busy.Get());
		EXPECT_EQ(Bound.Delivered[2].Response->GetResponseCode(), 200);
		EXPECT_EQ(Events(), (std::vector<std::string>{"DEVERE.HTTP.Retry " + Names, "DEVERE.HTTP.Retry " + Names,
								"DEVERE.HTTP.Complete " + Names + " HttpStatusCode=200 StatusText=success"}));
	}

	// A 200 whose body is empty: 12, the Error line with the request's own correlation id and no
	// address, and the complete event's failure text.
	template <const auto& Operation>
	void ExpectEmptyBodyFails()
	{
		const std::string Service = Utf8Of(FString(Operation.ServiceName));
		const std::string OperationName = Utf8Of(FString(Operation.OperationName));
		SCOPED_TRACE(OperationName);
		Analytics->Events.clear();
		FCapturedLogLines Log;
		TBoundOperation<Operation> Bound(Platform->AsShared());
		TStrongPtr<FFakeHttpResponse> Response = ResponseOf(200, "");
		Response->URL = FString(u"https://secret.invalid/v1/path?token=abc");
		Bound.Finish(Response);
		EXPECT_EQ(Bound.Codes(), std::vector<QNV_EResult>{QNV_UnrecognizedResponse});
		EXPECT_TRUE(Log.Contains("LogHttpSerialization: Error: Received successful response code from backend, but failed to deserialize "
								 "payload. ServiceName=["
			+ Service + "], OperationName=[" + OperationName + "], Url=[<Redacted>], HttpStatus=[200], CorrId=[" + RequestCorrelationId + "]"))
			<< Log.Text();
		EXPECT_EQ(Log.Text().find("secret.invalid"), std::string::npos);
		EXPECT_EQ(Events(), (std::vector<std::string>{"DEVERE.HTTP.Complete ServiceName=" + Service + " OperationName=" + OperationName
								+ " HttpStatusCode=200 StatusText=model_deserialization_failure"}));
	}

	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<FFakeComponentFactory>());
	// Held by the test so that its events can be read after the platform is gone.
	TStrongPtr<IComponent> AnalyticsComponent = Platform ? Platform->GetAnalytics() : TStrongPtr<IComponent>();
	FRecordingAnalytics* Analytics = nullptr;
};

TEST_F(ServiceOperationEvents, RetriedTwiceDeliversTwoNoticesThenTheResult)
{
	ExpectRetriedTwice<StatsAchievementsOperations::GetPlayerAchievements>(Fixture("player-achievements.json"));
	ExpectRetriedTwice<StatsAchievementsOperations::UnlockPlayerAchievements>(Fixture("unlock-player-achievements.json"));
	ExpectRetriedTwice<StatsAchievementsOperations::GetAchievementDefinitionsV2>(Fixture("achievement-definitions.json"));
	ExpectRetriedTwice<StatsAchievementsOperations::GetPlayerStats>(Fixture("player-stats.json"));
	ExpectRetriedTwice<StatsAchievementsOperations::QueryBulkPlayerStats>(Fixture("bulk-player-stats.json"));
	ExpectRetriedTwice<StatsIngestOperations::IngestStats>("");
	ExpectRetriedTwice<TelemetryOperations::SendEvents>("not JSON");
	ExpectRetriedTwice<TitleStorageOperations::MatchBulkPathLink>(Fixture("title-storage-match.json"));
	ExpectRetriedTwice<TitleStorageOperations::MatchTag>(Fixture("title-storage-match.json"));
	ExpectRetriedTwice<ProgressionSnapshotOperations::PostSnapshot>("");
	ExpectRetriedTwice<ProgressionSnapshotOperations::DeleteSnapshot>("");
	ExpectRetriedTwice<ReportsOperations::PlayerBehaviorReport>("{}");
	ExpectRetriedTwice<RtcOperations::JoinRoom>(Fixture("rtc-join-room.json"));
	ExpectRetriedTwice<RtcOperations::RemoveParticipant>("");
	ExpectRetriedTwice<RtcOperations::ModifyParticipant>("");
	ExpectRetriedTwice<SanctionsOperations::PublicGetCompactPlayerSanctions>(Fixture("sanctions.json"));
}

TEST_F(ServiceOperationEvents, EmptyBodyOfAModelOperationGivesTheModelError)
{
	ExpectEmptyBodyFails<StatsAchievementsOperations::GetPlayerAchievements>();
	ExpectEmptyBodyFails<StatsAchievementsOperations::UnlockPlayerAchievements>();
	ExpectEmptyBodyFails<StatsAchievementsOperations::GetAchievementDefinitionsV2>();
	ExpectEmptyBodyFails<StatsAchievementsOperations::GetPlayerStats>();
	ExpectEmptyBodyFails<StatsAchievementsOperations::QueryBulkPlayerStats>();
	ExpectEmptyBodyFails<TitleStorageOperations::MatchBulkPathLink>();
	ExpectEmptyBodyFails<TitleStorageOperations::MatchTag>();
	ExpectEmptyBodyFails<RtcOperations::JoinRoom>();
	ExpectEmptyBodyFails<SanctionsOperations::PublicGetCompactPlayerSanctions>();
}

// Requests in flight hold the platform weakly: once it is gone a notice and the final result still
// reach the completion, and nothing more is recorded.
TEST_F(ServiceOperationEvents, ResultsArriveWithoutEventsOnceThePlatformIsGone)
{
	TBoundOperation<SanctionsOperations::PublicGetCompactPlayerSanctions> WithModel(Platform->AsShared());
	TBoundOperation<StatsIngestOperations::IngestStats> Bodiless(Platform->AsShared());
	WithModel.WillRetry(ResponseOf(503, ""));
	ASSERT_EQ(Events().size(), 1u);

	ReleasePlatform(Platform);
	ASSERT_FALSE(Platform);
	WithModel.WillRetry(ResponseOf(503, ""));
	WithModel.Finish(ResponseOf(200, Fixture("sanctions.json")));
	Bodiless.Finish(ResponseOf(204, ""));

	EXPECT_EQ(WithModel.Codes(), (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_Success}));
	ASSERT_NE(WithModel.Delivered.back().GetModel(), nullptr);
	EXPECT_EQ(WithModel.Delivered.back().GetModel()->Elements.Get().Num(), 2);
	EXPECT_EQ(Bodiless.Codes(), std::vector<QNV_EResult>{QNV_Success});
	EXPECT_EQ(Events().size(), 1u);
}
} // namespace
