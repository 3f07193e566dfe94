// Host-name resolution from several threads at once: the subsystem's host-name cache is shared,
// guarded by its own lock, and every thread gets a complete answer whether it resolved the name
// itself or found it cached by another.
#include "Linux/SocketSubsystemLinux.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
TEST(SocketResolveConcurrency, ThreadsShareTheHostNameCache)
{
	FSocketSubsystemLinux Subsystem;
	constexpr int32 ThreadCount = 6;
	constexpr int32 Rounds = 40;
	const char* const Names[] = {"localhost", "LOCALHOST", "127.0.0.1", "LocalHost"};
	std::atomic<int32> Wrong{0};
	std::atomic<int32> Cached{0};
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < ThreadCount; ++Thread)
	{
		Threads.emplace_back([&, Thread] {
			for (int32 Round = 0; Round < Rounds; ++Round)
			{
				std::unique_ptr<FResolveInfo> Info(Subsystem.ResolveHostAsync(Names[(Thread + Round) % 4]));
				const TStrongPtr<FInternetAddr> Address = Info->GetResolvedAddress();
				if (!Info->IsComplete() || Info->GetErrorCode() != 0 || !Address ||
					Utf8Of(Address->ToString(false)) != "127.0.0.1")
				{
					++Wrong;
				}
				if (dynamic_cast<FResolveInfoCached*>(Info.get()) != nullptr)
				{
					++Cached;
				}
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	EXPECT_EQ(Wrong.load(), 0);
	// Two distinct names (the cache ignores case): all but the first lookups of each come from it.
	EXPECT_GE(Cached.load(), ThreadCount * Rounds - 2 * ThreadCount);
}
} // namespace
