#include "FakeHttpRequest.h"
#include "HttpRetrySystem.h"
#include "String/CharConversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Managers on several threads (the platform's and the analytics uploader's) share the alternate
// domains of a service. When all their requests fail on the same host at once, the shared index
// must move exactly one step and every request must follow it, not skip a host.
TEST(HttpRetryDomainsConcurrency, RequestsFailingTogetherMoveTheSharedIndexOneStep)
{
	constexpr int32 ThreadCount = 8;
	TArray<FString> Hosts;
	Hosts.Add(FString(u"a.test"));
	Hosts.Add(FString(u"b.test"));
	Hosts.Add(FString(u"c.test"));
	const TStrongPtr<FHttpRetrySystem::FRetryDomains> Domains = MakeStrong<FHttpRetrySystem::FRetryDomains>(std::move(Hosts));

	struct FLane
	{
		std::unique_ptr<FHttpRetrySystem::FManager> Manager;
		TStrongPtr<FFakeHttpRequest> Inner;
		TStrongPtr<FHttpRetrySystem::FRequest> Wrapper;
	};
	std::vector<FLane> Lanes(ThreadCount);
	for (FLane& Lane : Lanes)
	{
		Lane.Manager = std::make_unique<FHttpRetrySystem::FManager>(TMaybe<uint32>(5u), TMaybe<double>());
		Lane.Inner = FFakeHttpRequest::Make();
		Lane.Inner->SetURL(u"https://api.example.com/p");
		Lane.Wrapper = FHttpRetrySystem::FRequest::Make(*Lane.Manager, TStrongPtr<IHttpRequest>(Lane.Inner), TMaybe<uint32>(),
			TMaybe<double>(), THashSet<int32>(), THashSet<FInternedName>(), Domains, 60.0f, 2.0f, 1.0f, 0.5f, 1.0f);
		ASSERT_TRUE(Lane.Wrapper->ProcessRequest());
		Lane.Inner->Finish(EHttpRequestStatus::ConnectionError);
	}

	std::atomic<int32> Ready{0};
	std::vector<std::thread> Threads;
	for (FLane& Lane : Lanes)
	{
		Threads.emplace_back([&Lane, &Ready] {
			Ready.fetch_add(1);
			while (Ready.load() < ThreadCount)
			{
			}
			Lane.Manager->Update();
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}

	EXPECT_EQ(Domains->ActiveIndex.load(), 1);
	for (const FLane& Lane : Lanes)
	{
		ASSERT_EQ(Lane.Inner->StartedURLs.Num(), 2);
		const FWideToUtf8 Url(*Lane.Inner->StartedURLs[1], Lane.Inner->StartedURLs[1].Len());
		EXPECT_EQ(std::string(Url.Get(), static_cast<size_t>(Url.Length())), "https://b.test/p");
	}
	for (FLane& Lane : Lanes)
	{
		Lane.Wrapper->CancelRequest();
		Lane.Manager->Update();
	}
}
