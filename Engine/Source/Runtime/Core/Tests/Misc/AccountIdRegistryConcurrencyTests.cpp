#include "Misc/AccountIdRegistry.h"

#include "LiveAccountIdRegistry.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace
{
constexpr int32 NumThreads = 8;
constexpr int32 NumSharedIds = 200;
constexpr int32 NumOwnIds = 300;

// The shared id's text in one of three spellings that intern to one handle.
FString SharedIdText(int32 Index, int32 Spelling)
{
	FString Text = FString::Printf(u"Concurrent-Shared-Id-%d", Index);
	if (Spelling == 1)
	{
		Text.UpperCaseInPlace();
	}
	else if (Spelling == 2)
	{
		Text.LowerCaseInPlace();
	}
	return Text;
}

struct FThreadResult
{
	std::vector<QNV_ZelkAccountId> Zelk = std::vector<QNV_ZelkAccountId>(NumSharedIds);
	std::vector<QNV_ProductUserId> ProductUser = std::vector<QNV_ProductUserId>(NumSharedIds);
	int32 Errors = 0;
};

// Interns the shared ids (each thread in its own order and spelling, all starting together so that
// first insertions race) and ids of its own that grow the tables while the others look up; every
// handle is tested, converted and copied out as soon as it is known.
void InternAndLookUp(int32 Thread, std::barrier<>& Start, FThreadResult& Result)
{
	FAccountIdRegistry& Registry = *FAccountIdRegistry::Get();
	Start.arrive_and_wait();
	for (int32 Step = 0; Step < NumSharedIds; ++Step)
	{
		const int32 Index = (Step * 7 + Thread * 29) % NumSharedIds;
		const FString Text = SharedIdText(Index, (Thread + Step) % 3);
		const QNV_ZelkAccountId Zelk = Registry.InternZelkAccountId(Text);
		const QNV_ProductUserId ProductUser = ProductUserIdFromString(Text);
		Result.Zelk[Index] = Zelk;
		Result.ProductUser[Index] = ProductUser;

		Result.Errors += IsValidZelkAccountId(Zelk) && IsRegisteredProductUserId(&ProductUser) ? 0 : 1;
		Result.Errors += IsValidZelkAccountId(reinterpret_cast<QNV_ZelkAccountId>(ProductUser)) ? 1 : 0;
		Result.Errors += ZelkAccountIdToString(Zelk) == Text ? 0 : 1;
		Result.Errors += AbbreviateProductUserId(ProductUser).Len() == 9 ? 0 : 1;
		char Buffer[64];
		int32_t Length = sizeof(Buffer);
		Result.Errors += CopyZelkAccountIdToCallerBuffer(Zelk, Buffer, &Length) == QNV_Success ? 0 : 1;

		for (int32 Own = Step; Own < NumOwnIds; Own += NumSharedIds)
		{
			const QNV_ZelkAccountId Mine = Registry.InternZelkAccountId(FString::Printf(u"Concurrent-Own-%d-%d", Thread, Own));
			Result.Errors += IsValidZelkAccountId(Mine) ? 0 : 1;
		}
	}
}
} // namespace

TEST(AccountIdRegistryConcurrency, EightThreadsInterningAndLookingUpAgreeOnEveryHandle)
{
	LiveAccountIdRegistry();
	std::barrier<> Start(NumThreads);
	std::vector<FThreadResult> Results(NumThreads);
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back(InternAndLookUp, Thread, std::ref(Start), std::ref(Results[Thread]));
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}

	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		EXPECT_EQ(Results[Thread].Errors, 0) << "thread " << Thread;
	}
	for (int32 Index = 0; Index < NumSharedIds; ++Index)
	{
		const QNV_ZelkAccountId Zelk = Results[0].Zelk[Index];
		const QNV_ProductUserId ProductUser = Results[0].ProductUser[Index];
		EXPECT_NE(static_cast<const void*>(Zelk), static_cast<const void*>(ProductUser));
		for (int32 Thread = 1; Thread < NumThreads; ++Thread)
		{
			EXPECT_EQ(Results[Thread].Zelk[Index], Zelk) << "id " << Index << ", thread " << Thread;
			EXPECT_EQ(Results[Thread].ProductUser[Index], ProductUser) << "id " << Index << ", thread " << Thread;
		}
	}
}
