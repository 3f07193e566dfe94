// A hot path's usage counter, which finds its counters once and then adds to them directly: what
// it adds lands in the owner's provider that the analytics component reports, also after the
// provider has grown (new APIs recorded by name) well past the size it had when the counters
// were found.
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "PlatformTestSupport.h"
#include "TestPlatformOptions.h"

using namespace PlatformTest;

namespace
{
TEST(ApiUsageCounter, CountsLandInTheReportedMetricAfterItGrows)
{
	FScopedTestConfig Config(NoShutdownWaitConfig);
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	const TStrongPtr<IPlatformInterface> Shared = Platform;
	FApiUsageCounter Counter(EApiUsageOwner::Stats, u"TestComponent", u"QNV_Test_Hot");
	Counter.Record(Shared, EApiUsageKind::Success);
	for (int32 Index = 0; Index < 300; ++Index)
	{
		RecordApiUsageWithPlatform(Shared, EApiUsageOwner::Stats, FString(u"TestComponent"), FString::Printf(u"QNV_Test_Other%d", Index),
			EApiUsageKind::Success);
	}
	Counter.Record(Shared, EApiUsageKind::Success);
	struct FCase
	{
		QNV_EResult Result;
		EApiUsageKind Kind;
	};
	const FCase Cases[] = {
		{QNV_InvalidParameters, EApiUsageKind::InvalidUsage},
		{QNV_TooManyRequests, EApiUsageKind::Throttled},
		{QNV_OperationWillRetry, EApiUsageKind::Retry},
		{QNV_NotFound, EApiUsageKind::Failure},
	};
	for (const FCase& Case : Cases)
	{
		Counter.RecordForResult(Shared, Case.Result);
	}
	// A login step is no outcome.
	Counter.RecordForResult(Shared, QNV_Auth_MFARequired);

	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
	ASSERT_NE(Analytics, nullptr);
	const FApiUsageMetric* Metric = FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Stats);
	ASSERT_NE(Metric, nullptr);
	const FString Component(u"TestComponent");
	EXPECT_EQ(Metric->Count(Component, FString(u"QNV_Test_Hot"), EApiUsageKind::Success), 2u);
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Metric->Count(Component, FString(u"QNV_Test_Hot"), Case.Kind), 1u);
	}
	EXPECT_EQ(Metric->Count(Component, FString(u"QNV_Test_Other7"), EApiUsageKind::Success), 1u);
	ReleasePlatform(Platform);
}

// The counter keeps the analytics component it resolved: given another platform (one made where
// a released one was included) it must count there, never in the component it saw before.
TEST(ApiUsageCounter, CountsLandInThePlatformGivenEachTime)
{
	FScopedTestConfig Config(NoShutdownWaitConfig);
	FApiUsageCounter Counter(EApiUsageOwner::Stats, u"TestComponent", u"QNV_Test_Moving");
	const FString Component(u"TestComponent");
	const FString Api(u"QNV_Test_Moving");
	auto Counted = [&](const TStrongPtr<FZelkGamesPlatform>& Platform) {
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::Stats);
		return Metric ? Metric->Count(Component, Api, EApiUsageKind::Success) : 0u;
	};
	TStrongPtr<FZelkGamesPlatform> First = Create(ValidPlatformOptions());
	TStrongPtr<FZelkGamesPlatform> Second = Create(ValidPlatformOptions());
	ASSERT_TRUE(First && Second);
	Counter.Record(First, EApiUsageKind::Success);
	Counter.Record(Second, EApiUsageKind::Success);
	Counter.Record(Second, EApiUsageKind::Success);
	Counter.Record(First, EApiUsageKind::Success);
	EXPECT_EQ(Counted(First), 2u);
	EXPECT_EQ(Counted(Second), 2u);
	for (int32 Round = 0; Round < 3; ++Round)
	{
		ReleasePlatform(First);
		First = Create(ValidPlatformOptions());
		ASSERT_TRUE(First);
		Counter.Record(First, EApiUsageKind::Success);
		EXPECT_EQ(Counted(First), 1u);
	}
	EXPECT_EQ(Counted(Second), 2u);
	ReleasePlatform(First);
	ReleasePlatform(Second);
}
} // namespace
