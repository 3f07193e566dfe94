// Many exchanges at once on the I/O thread while the ticking thread polls them: every request
// completes once, with its own body (the hand-over of each record is what a race would break).
#include "HttpEmulatorSupport.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Misc/CoreTicker.h"

#include <chrono>
#include <thread>

namespace
{
class HttpExchangeConcurrency : public HttpAgainstEmulator
{
};
} // namespace

TEST_F(HttpExchangeConcurrency, ManyRequestsInFlightEachCompleteOnceWithTheirOwnBody)
{
	constexpr int32 Count = 32;
	std::vector<FCompletion> Completions(Count);
	std::vector<TStrongPtr<IHttpRequest>> Requests;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		const std::string Path = "/test/status/200?body=reply-" + std::to_string(Index);
		Requests.push_back(MakeRequest(Index % 2 == 0 ? HttpsUrl(Path) : HttpUrl(Path), Completions[Index]));
		ASSERT_TRUE(Requests.back()->ProcessRequest());
	}
	// One request is cancelled while the others run.
	Requests[5]->CancelRequest();

	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (LoadHttpModule()->GetHttpManager()->GetRequestCount() > 0 && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		FCoreTicker::GetCoreTicker()->Tick(0.002f);
	}
	for (int32 Index = 0; Index < Count; ++Index)
	{
		SCOPED_TRACE(Index);
		EXPECT_EQ(Completions[Index].Calls, 1);
		if (Index == 5)
		{
			EXPECT_FALSE(Completions[Index].bSucceeded);
			continue;
		}
		ASSERT_TRUE(Completions[Index].bSucceeded);
		EXPECT_EQ(Utf8Of(Completions[Index].Response->GetContentAsString()), "reply-" + std::to_string(Index));
	}
}
