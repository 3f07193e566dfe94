#include "Misc/ExecRegistrant.h"

#include "Logging/FatalError.h"

#include "ScopedAllocatorOverride.h"
#include "HAL/BlockRounding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
	class FTestHandler final : public FExecRegistrant
	{
	public:
		bool Exec(const TCHAR* /*Command*/, FOutputDevice& /*Out*/) override { return true; }
	};

	// Keeps the base Exec.
	class FBaseExecHandler final : public FExecRegistrant
	{
	};

	std::vector<FExecRegistrant*> Registered()
	{
		const TArrayView<FExecRegistrant* const> Handlers = FExecRegistrant::GetHandlers();
		return std::vector<FExecRegistrant*>(Handlers.begin(), Handlers.end());
	}

	// Handlers made elsewhere in the process (static ones) come first; tests look at what follows.
	std::vector<FExecRegistrant*> Plus(std::vector<FExecRegistrant*> Before, std::initializer_list<FExecRegistrant*> Added)
	{
		Before.insert(Before.end(), Added.begin(), Added.end());
		return Before;
	}

	// The base Exec never touches the device it is given; the output device type is not needed here.
	FOutputDevice& UnusedDevice()
	{
		alignas(16) static unsigned char Storage[64];
		return *reinterpret_cast<FOutputDevice*>(Storage);
	}
} // namespace

TEST(ExecRegistrantList, ListsHandlersInOrderAndDropsOnlyTheDestroyedOne)
{
	const std::vector<FExecRegistrant*> Before = Registered();
	std::optional<FTestHandler> A(std::in_place);
	std::optional<FTestHandler> B(std::in_place);
	std::optional<FTestHandler> C(std::in_place);
	EXPECT_EQ(Registered(), Plus(Before, {&*A, &*B, &*C}));

	B.reset();
	EXPECT_EQ(Registered(), Plus(Before, {&*A, &*C}));
	A.reset();
	EXPECT_EQ(Registered(), Plus(Before, {&*C}));
	C.reset();
	EXPECT_EQ(Registered(), Before);
}

TEST(ExecRegistrantList, AHandlerRegisteredTwiceIsRemovedEntirelyByOneDestruction)
{
	const std::vector<FExecRegistrant*> Before = Registered();
	// Constructing twice in the same place without destroying in between registers one address twice.
	alignas(FTestHandler) unsigned char Storage[sizeof(FTestHandler)];
	FTestHandler* Twice = new (Storage) FTestHandler;
	FTestHandler Between;
	EXPECT_EQ(new (Storage) FTestHandler, Twice);
	ASSERT_EQ(Registered(), Plus(Before, {Twice, &Between, Twice}));

	Twice->~FTestHandler();
	EXPECT_EQ(Registered(), Plus(Before, {&Between}));
}

TEST(ExecRegistrantList, KeepsEightHandlersWithoutTheHeapThenGrowsAsAnArray)
{
	// Handlers made at start-up (the module manager) already take part of the inline room; the
	// counts below are of the whole list.
	const std::vector<FExecRegistrant*> Before = Registered();
	const int32 Base = static_cast<int32>(Before.size());
	ASSERT_LT(Base, 8);
	std::optional<FTestHandler> Handlers[40];
	std::vector<FExecRegistrant*> Expected = Before;
	{
		FScopedAllocatorOverride Heap(&RoundUpTo64);
		const auto MakeUpTo = [&](int32 Count) {
			for (int32 Index = static_cast<int32>(Expected.size()); Index < Count; ++Index)
			{
				Handlers[Index - Base].emplace();
				Expected.push_back(&*Handlers[Index - Base]);
			}
		};

		MakeUpTo(8);
		EXPECT_EQ(Heap.NumMallocs, 0);
		EXPECT_TRUE(Heap.RoundRequests.empty());

		// 9 + 9 * 3 / 8 + 16 = 28 entries asked, 256 bytes given: room for 32.
		MakeUpTo(9);
		EXPECT_EQ(Heap.NumMallocs, 1);
		EXPECT_EQ(Heap.RoundRequests, std::vector<SIZE_T>{28 * sizeof(void*)});
		MakeUpTo(32);
		EXPECT_EQ(Heap.NumMallocs, 1);
		EXPECT_TRUE(Heap.ReallocSizes.empty());

		// 33 + 12 + 16 = 61 entries asked, rounded to 512 bytes.
		MakeUpTo(33);
		EXPECT_EQ(Heap.ReallocSizes, std::vector<SIZE_T>{512});
		EXPECT_EQ(Registered(), Expected);

		// Emptied back to eight entries, the list returns to its static room and frees its block.
		for (int32 Index = 32; Index >= 8; --Index)
		{
			EXPECT_EQ(Heap.NumFrees, 0) << Index;
			Handlers[Index - Base].reset();
			Expected.pop_back();
		}
		EXPECT_EQ(Heap.NumFrees, 1);
		EXPECT_EQ(Registered(), Expected);
	}
	for (std::optional<FTestHandler>& Handler : Handlers)
	{
		Handler.reset();
	}
	EXPECT_EQ(Registered(), Before);
}

TEST(ExecRegistrantList, AHandlerDestroyedAfterTheListIsReleasedAtExitFindsItEmpty)
{
	// A fresh copy of the program, in which the list is first used inside the statement below.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			// Made before the list, so destroyed after the list's release at exit; its handlers keep
			// the list on the heap until then. A destroyed list would be read after its block went.
			struct FLateOwner
			{
				FTestHandler* Handlers[12] = {};
				~FLateOwner()
				{
					for (FTestHandler* Handler : Handlers)
					{
						delete Handler;
					}
				}
			};
			static FLateOwner Owner;
			for (FTestHandler*& Handler : Owner.Handlers)
			{
				Handler = new FTestHandler;
			}
			std::exit(0);
		},
		testing::ExitedWithCode(0), "");
}

TEST(ExecRegistrantExec, TheBaseReportsAFatalErrorAndAnswersFalse)
{
	FBaseExecHandler Base;
	FTestHandler Derived;

	testing::internal::CaptureStderr();
	EXPECT_FALSE(Base.Exec(u"anything", UnusedDevice()));
	constexpr char Report[] = "LowLevelFatalError [File:Engine/Source/Runtime/Core/Public/Misc/Exec] [Line: 23] \nPure virtual not implemented (FExec::Exec)\n";
	// The report reaches the system log (stderr) and becomes the error history.
	EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::EndsWith(Report));
	TCHAR History[ErrorHistoryUnits];
	CopyErrorHistory(History, ErrorHistoryUnits);
	EXPECT_EQ(std::u16string(History).substr(0, sizeof(Report) - 1), std::u16string(Report, Report + sizeof(Report) - 1));

	// A handler reached through the list runs its own Exec.
	testing::internal::CaptureStderr();
	EXPECT_TRUE(FExecRegistrant::GetHandlers()[FExecRegistrant::GetHandlers().Num() - 1]->Exec(u"anything", UnusedDevice()));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
