/*
 * Pins down the capacity, buffer identity, element lifetime and contents of TArray after its
 * growing, shrinking, copying and editing operations. Many tests run a table of cases and compare
 * Max and Num with exact numbers, so a change to the growth or shrink rule shows up here first.
 * Allocator overrides replace size rounding and record requests, while an element type that logs
 * its destruction shows which elements die. Small helpers build arrays whose capacity the tests
 * depend on.
 */
#include "Containers/Array.h"

#include "ScopedAllocatorOverride.h"
#include "HAL/BlockRounding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

// The buffer pointer and the two counts are the whole of an array: strings rely on that layout.
static_assert(sizeof(TArray<uint8>) == 16);
// An 8-byte pointer and two 4-byte counts make 16, whatever the element type is.
static_assert(sizeof(TArray<FScriptContainerElement*>) == 16);

namespace
{
// Twelve does not divide the usual block sizes, so a rounded block can end in bytes too few for
// another element.
struct FTwelveBytes
{
	int32 A, B, C;
};

// Ignores the requested size. For one-byte elements the answer is also the element count, and it
// exceeds the signed 32-bit maximum of 2147483647.
SIZE_T ThreeGigabytes(SIZE_T) { return SIZE_T(3000000000u); }

TArray<int32> Iota(int32 Count, int32 First = 0)
{
	TArray<int32> Result;
	// Adding one at a time leaves the slack of the growth rule, which tests rely on: a count of 4
	// gives a capacity of 4, and a count of 5 gives 22.
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Result.Add(First + Index);
	}
	return Result;
}

// Carries over the elements but not the capacity, so comparing two results says nothing about
// slack.
std::vector<int32> ToVector(const TArray<int32>& Array)
{
	return std::vector<int32>(Array.begin(), Array.end());
}

// An array of Count zeroed 2-byte elements in a buffer of exactly Capacity elements.
TArray<int16> ShortsWithCapacity(int32 Capacity, int32 Count)
{
	TArray<int16> Result;
	// The capacity must be set first. Otherwise SetNumZeroed would choose the buffer size from
	// Count.
	Result.SetCapacity(Capacity);
	Result.SetNumZeroed(Count);
	return Result;
}
} // namespace

TEST(ArrayGrowth, AppendingOneAtATimeFollowsTheGrowthRule)
{
	struct FCase
	{
		int32 NumAppended;
		int32 ExpectedMax;
	};
	// The first buffer holds 4. After that the capacity is the needed count plus three eighths of
	// it, rounded down, plus 16: 5 + 1 + 16 = 22, 23 + 8 + 16 = 47 and 48 + 18 + 16 = 82.
	const FCase Cases[] = {{1, 4}, {4, 4}, {5, 22}, {22, 22}, {23, 47}, {47, 47}, {48, 82}};

	TArray<int32> Array;
	int32 Appended = 0;
	for (const FCase& Case : Cases)
	{
		// Appended carries over from case to case, so the cases must stay in ascending order.
		while (Appended < Case.NumAppended)
		{
			Array.Add(Appended++);
		}
		EXPECT_EQ(Array.Max(), Case.ExpectedMax) << "after " << Case.NumAppended << " appends";
	}
	EXPECT_EQ(ToVector(Array), ToVector(Iota(48)));
}

TEST(ArrayGrowth, FirstBufferHoldsTheCountButAtLeastFour)
{
	// Each case starts from an array without a buffer. A first request for 5 gets exactly 5,
	// without the slack of later growth, while a request for 3 is raised to 4.
	struct FCase
	{
		const char* Name;
		std::function<void(TArray<int32>&)> Grow;
		int32 ExpectedNum;
		int32 ExpectedMax;
	};
	const int32 Nine[9] = {};
	const FCase Cases[] = {
		{"AddZeroed(5)", [](TArray<int32>& A) { A.AddZeroed(5); }, 5, 5},
		{"AddUninitialized(3)", [](TArray<int32>& A) { A.AddUninitialized(3); }, 3, 4},
		{"Append 9 from a pointer", [&Nine](TArray<int32>& A) { A.Append(Nine, 9); }, 9, 9},
		{"Append an array of 6", [](TArray<int32>& A) { A.Append(Iota(6)); }, 6, 6},
		{"SetNum(6)", [](TArray<int32>& A) { A.SetNum(6); }, 6, 6},
		{"SetNumZeroed(2)", [](TArray<int32>& A) { A.SetNumZeroed(2); }, 2, 4},
		{"InsertUninitialized(0, 7)", [](TArray<int32>& A) { A.InsertUninitialized(0, 7); }, 7, 7},
		{"EmplaceDefault", [](TArray<int32>& A) { *A.EmplaceDefault() = 1; }, 1, 4},
	};
	for (const FCase& Case : Cases)
	{
		TArray<int32> Array;
		Case.Grow(Array);
		EXPECT_EQ(Array.Num(), Case.ExpectedNum) << Case.Name;
		EXPECT_EQ(Array.Max(), Case.ExpectedMax) << Case.Name;
	}
}

TEST(ArrayGrowth, AppendingAnArrayToAFullOneRaisesCapacityToExactlyTheNewCount)
{
	TArray<int32> Array = Iota(4);
	// The array has to be full here, or the append would fit and show nothing about growth.
	ASSERT_EQ(Array.Max(), 4);
	Array.Append(Iota(3, 4));
	EXPECT_EQ(Array.Max(), 7);
	EXPECT_EQ(ToVector(Array), ToVector(Iota(7)));

	// The pointer form grows by the growth rule instead.
	const int32 More[1] = {7};
	Array.Append(More, 1);
	EXPECT_EQ(Array.Max(), 8 + 3 + 16);
}

TEST(ArrayGrowth, TheAllocatorsRoundedSizeDecidesTheCapacity)
{
	{
		FScopedAllocatorOverride Allocator(RoundUpTo16);
		TArray<FTwelveBytes> Array;
		Array.AddZeroed(5);
		// Five elements take 60 bytes, rounded to 64. The 4 bytes left over hold no sixth element,
		// so the capacity stays 5 and the reallocation asks for 60 bytes rather than 64.
		EXPECT_EQ(Allocator.RoundRequests, std::vector<SIZE_T>{60});
		EXPECT_EQ(Allocator.ReallocSizes, std::vector<SIZE_T>{60});
		EXPECT_EQ(Array.Max(), 5);
	}
	{
		FScopedAllocatorOverride Allocator(RoundUpTo64);
		TArray<int32> Array;
		Array.Add(1);
		// The minimum of four elements is 16 bytes, and the rounded 64 bytes hold 16 elements.
		EXPECT_EQ(Allocator.RoundRequests, std::vector<SIZE_T>{16});
		EXPECT_EQ(Array.Max(), 16) << "the extra room of a 64-byte block is used";
		EXPECT_EQ(Allocator.ReallocSizes, std::vector<SIZE_T>{64});
		// Values 2 to 16 fit into the first block, so just the 17th causes a second request.
		for (int32 Value = 2; Value <= 17; ++Value)
		{
			Array.Add(Value);
		}
		// 17 + 6 + 16 = 39 elements are 156 bytes, rounded to 192.
		EXPECT_EQ(Allocator.RoundRequests, (std::vector<SIZE_T>{16, 156}));
		EXPECT_EQ(Array.Max(), 48);
	}
}

TEST(ArrayGrowth, CapacityThatDoesNotFitIn31BitsBecomesTheLargestSigned32BitCount)
{
	struct FCase
	{
		const char* Name;
		std::function<void(TArray<uint8>&)> Grow;
	};
	const FCase Cases[] = {
		{"growth", [](TArray<uint8>& A) { A.AddUninitialized(1); }},
		{"SetCapacity", [](TArray<uint8>& A) { A.SetCapacity(10); }},
		{"copy", [](TArray<uint8>& A) { A = TArray<uint8>{1, 2, 3}; }},
	};
	for (const FCase& Case : Cases)
	{
		FScopedAllocatorOverride Allocator(ThreeGigabytes);
		Allocator.StandInAbove = 1 << 20;
		TArray<uint8> Array;
		Case.Grow(Array);
		EXPECT_EQ(Array.Max(), 2147483647) << Case.Name;
		ASSERT_FALSE(Allocator.ReallocSizes.empty()) << Case.Name;
		// The request must match the capped capacity, not the three billion bytes the rounding
		// offered.
		EXPECT_EQ(Allocator.ReallocSizes.back(), SIZE_T(2147483647)) << Case.Name;
	}
}

TEST(ArrayShrink, RemovalWithShrinkingKeepsSmallSlackAndOtherwiseShrinksToTheCount)
{
	struct FCase
	{
		int32 Capacity;
		int32 Remaining;
		int32 ExpectedMax;
	};
	// Elements are 2 bytes wide. The buffer shrinks when the spare room is at least 16384 bytes or
	// less than two thirds is used, but only if more than 64 elements are spare or none remain.
	// For 100 -> 35, 35 * 3 = 105 is below 100 * 2 and 65 are spare, so it shrinks. For 100 -> 36
	// the 64 spare elements keep the buffer.
	const FCase Cases[] = {
		{100, 40, 100},       // 60 spare: under 65
		{100, 30, 30},        // 70 spare and under two thirds used
		{100, 36, 100},       // 64 spare
		{100, 35, 35},        // 65 spare
		{300, 200, 300},      // exactly two thirds used
		{300, 199, 199},
		{20000, 13500, 20000}, // 13000 spare bytes and two thirds used
		{20000, 19000, 20000},
		{20000, 12000, 12000}, // under two thirds used
		{30000, 21000, 21000}, // 18000 spare bytes: over 16 KiB although two thirds are used
		{30000, 21809, 30000}, // 16382 spare bytes
		{30000, 21808, 21808}, // 16384 spare bytes
		{100, 0, 0},          // an emptied array gives its buffer back
	};
	for (const FCase& Case : Cases)
	{
		FScopedAllocatorOverride Allocator;
		TArray<int16> Array = ShortsWithCapacity(Case.Capacity, Case.Capacity);
		// Building the array already made requests, so the checks below count from here.
		const SIZE_T ReallocsBefore = Allocator.ReallocSizes.size();
		const int16* BufferBefore = Array.GetData();

		// Removes the tail, so no survivors need to move and any reallocation comes from shrinking
		// alone.
		Array.RemoveAt(Case.Remaining, Case.Capacity - Case.Remaining);

		EXPECT_EQ(Array.Num(), Case.Remaining);
		EXPECT_EQ(Array.Max(), Case.ExpectedMax) << Case.Capacity << " -> " << Case.Remaining;
		if (Case.ExpectedMax == Case.Capacity)
		{
			EXPECT_EQ(Allocator.ReallocSizes.size(), ReallocsBefore) << Case.Capacity << " -> " << Case.Remaining;
			EXPECT_EQ(Array.GetData(), BufferBefore);
		}
		else
		{
			ASSERT_EQ(Allocator.ReallocSizes.size(), ReallocsBefore + 1) << Case.Capacity << " -> " << Case.Remaining;
			// In the emptied case this expects a size of 0: the buffer is given back through a
			// reallocation to zero bytes.
			EXPECT_EQ(Allocator.ReallocSizes.back(), SIZE_T(Case.ExpectedMax) * 2);
		}
		if (Case.ExpectedMax == 0)
		{
			EXPECT_EQ(Array.GetData(), nullptr);
		}
	}
}

TEST(ArrayShrink, RemovalWithoutShrinkingAndEmptyRemovalKeepTheBuffer)
{
	TArray<int16> Array = ShortsWithCapacity(100, 100);
	Array.RemoveAt(10, 90, false);
	EXPECT_EQ(Array.Num(), 10);
	EXPECT_EQ(Array.Max(), 100);

	// Erasing nothing does not shrink either, even though the slack would allow it.
	Array.EraseRange(0, 0, true);
	EXPECT_EQ(Array.Max(), 100);
	// Removing one of ten leaves 91 spare elements and far less than two thirds used, so now the
	// buffer shrinks to 9.
	Array.EraseRange(0, 1, true);
	EXPECT_EQ(Array.Num(), 9);
	EXPECT_EQ(Array.Max(), 9);

	// Shrinking through SetNum removes with the same rule.
	TArray<int16> Other = ShortsWithCapacity(100, 100);
	Other.SetNum(0, false);
	EXPECT_EQ(Other.Max(), 100);
	Other.SetNum(0);
	EXPECT_EQ(Other.Max(), 100) << "nothing was removed";
	// Gives the next call an element to remove, because shrinking is considered only when
	// something goes.
	Other.SetNum(1);
	Other.SetNum(0);
	EXPECT_EQ(Other.Max(), 0);
	EXPECT_EQ(Other.GetData(), nullptr);
}

TEST(ArrayCapacity, ClearResetAndReleaseLeaveTheExpectedBuffer)
{
	struct FCase
	{
		const char* Name;
		std::function<void(TArray<int32>&)> Apply;
		int32 ExpectedMax;
		bool bSameBuffer;
	};
	// The cases start with 6 elements in a buffer for 10. Clear sets exactly the capacity it is
	// given, so Clear(4) shrinks, whereas Reset and Reserve only ever raise it. Reserve also keeps
	// the elements.
	const FCase Cases[] = {
		{"Clear()", [](TArray<int32>& A) { A.Clear(); }, 0, false},
		{"Clear(Max)", [](TArray<int32>& A) { A.Clear(10); }, 10, true},
		{"Clear(4)", [](TArray<int32>& A) { A.Clear(4); }, 4, false},
		{"Reset()", [](TArray<int32>& A) { A.Reset(); }, 10, true},
		{"Reset(10)", [](TArray<int32>& A) { A.Reset(10); }, 10, true},
		{"Reset(20)", [](TArray<int32>& A) { A.Reset(20); }, 20, false},
		{"Reset then ReleaseStorage", [](TArray<int32>& A) { A.Reset(); A.ReleaseStorage(); }, 0, false},
		{"Reserve(5)", [](TArray<int32>& A) { A.Reserve(5); }, 10, true},
		{"Reserve(11)", [](TArray<int32>& A) { A.Reserve(11); }, 11, false},
	};
	for (const FCase& Case : Cases)
	{
		TArray<int32> Array;
		Array.SetCapacity(10);
		Array.SetNumZeroed(6);
		const int32* Before = Array.GetData();
		const int32 NumBefore = Array.Num();

		Case.Apply(Array);

		EXPECT_EQ(Array.Max(), Case.ExpectedMax) << Case.Name;
		// The start of the case name selects the expected count, so a case that keeps its elements
		// must have a name beginning with Reserve.
		if (std::string(Case.Name).rfind("Reserve", 0) == 0)
		{
			EXPECT_EQ(Array.Num(), NumBefore) << Case.Name;
		}
		else
		{
			EXPECT_EQ(Array.Num(), 0) << Case.Name;
		}
		// A false flag is not checked the other way round, as a reallocation may return the same
		// address.
		if (Case.bSameBuffer)
		{
			EXPECT_EQ(Array.GetData(), Before) << Case.Name;
		}
		if (Case.ExpectedMax == 0)
		{
			EXPECT_EQ(Array.GetData(), nullptr) << Case.Name;
		}
	}
}

TEST(ArrayCapacity, ReleaseStorageOfAnArrayWithoutBufferDoesNotReachTheAllocator)
{
	FScopedAllocatorOverride Allocator;
	TArray<int32> Array;
	// Both calls leave the capacity at zero, so neither a reallocation nor a free may be recorded.
	Array.ReleaseStorage();
	Array.SetCapacity(0);
	EXPECT_TRUE(Allocator.ReallocSizes.empty());
	EXPECT_EQ(Allocator.NumFrees, 0);
}

TEST(ArrayCopy, CopyAssignmentReusesABufferThatIsLargeEnough)
{
	struct FCase
	{
		int32 TargetMax;
		int32 SourceCount;
		int32 ExpectedMax;
	};
	// The case {5, 0, 5} shows that an empty source still leaves the target its buffer. In {2, 3,
	// 3} the new buffer fits the source exactly, without the minimum of four that appending has.
	const FCase Cases[] = {{10, 3, 10}, {2, 3, 3}, {5, 0, 5}, {0, 0, 0}, {0, 2, 2}};
	for (const FCase& Case : Cases)
	{
		TArray<int32> Target;
		Target.SetCapacity(Case.TargetMax);
		Target.SetNumZeroed(Case.TargetMax);
		const TArray<int32> Source = Iota(Case.SourceCount, 100);

		Target = Source;

		EXPECT_EQ(Target.Max(), Case.ExpectedMax) << Case.TargetMax << " <- " << Case.SourceCount;
		EXPECT_EQ(ToVector(Target), ToVector(Source));
	}

	// A too-small target gets the quantized count.
	FScopedAllocatorOverride Allocator(RoundUpTo16);
	TArray<int32> Target;
	Target.SetCapacity(2);
	const TArray<int32> Source = {1, 2, 3};
	Target = Source;
	EXPECT_EQ(Target.Max(), 4);
}

TEST(ArrayCopy, CopyConstructionGetsAnExactBufferWithoutSlack)
{
	const TArray<int32> Source = Iota(5);
	// Makes sure the source has slack, so that a capacity of 5 in the copy shows that the slack
	// was not copied.
	ASSERT_EQ(Source.Max(), 22);
	const TArray<int32> Copy(Source);
	EXPECT_EQ(Copy.Max(), 5);
	EXPECT_EQ(ToVector(Copy), ToVector(Source));

	const TArray<int32> Empty;
	const TArray<int32> EmptyCopy(Empty);
	EXPECT_EQ(EmptyCopy.Max(), 0);
	EXPECT_EQ(EmptyCopy.GetData(), nullptr);
}

TEST(ArrayCopy, SelfAssignmentLeavesTheArrayUnchanged)
{
	TArray<int32> Array = Iota(5);
	TArray<int32>& Alias = Array;
	const int32* Buffer = Array.GetData();

	Array = Alias;
	EXPECT_EQ(Array.GetData(), Buffer);
	EXPECT_EQ(Array.Max(), 22);
	EXPECT_EQ(ToVector(Array), ToVector(Iota(5)));

	// Source and target are one object. A move that first freed the target's buffer would lose the
	// very elements it is meant to take.
	Array = std::move(Alias);
	EXPECT_EQ(Array.GetData(), Buffer);
	EXPECT_EQ(ToVector(Array), ToVector(Iota(5)));
}

TEST(ArrayCopy, MoveTakesTheBufferAndLeavesTheSourceEmpty)
{
	TArray<int32> Source = Iota(5);
	const int32* Buffer = Source.GetData();

	TArray<int32> Constructed(std::move(Source));
	EXPECT_EQ(Constructed.GetData(), Buffer);
	EXPECT_EQ(Constructed.Num(), 5);
	EXPECT_EQ(Constructed.Max(), 22);
	// The source must forget the buffer, or both arrays would free it when they are destroyed.
	EXPECT_EQ(Source.GetData(), nullptr);
	EXPECT_EQ(Source.Num(), 0);
	EXPECT_EQ(Source.Max(), 0);

	TArray<int32> Assigned = Iota(3);
	Assigned = std::move(Constructed);
	EXPECT_EQ(Assigned.GetData(), Buffer);
	EXPECT_EQ(ToVector(Assigned), ToVector(Iota(5)));
	EXPECT_EQ(Constructed.GetData(), nullptr);
	EXPECT_EQ(Constructed.Max(), 0);
}

namespace
{
// An element that records its destruction, to check which elements die and in what order.
struct FLoggedElement
{
	// Shared by all elements, and it must be set before the first one dies because the destructor
	// uses it without a null check.
	static inline std::vector<int32>* Log = nullptr;
	int32 Id;

	explicit FLoggedElement(int32 InId) : Id(InId) {}
	// Copies keep the Id, so the death of a temporary copy is logged under the same number as its
	// original.
	FLoggedElement(const FLoggedElement& Other) = default;
	FLoggedElement& operator=(const FLoggedElement&) = default;
	~FLoggedElement() { Log->push_back(Id); }
	bool operator==(const FLoggedElement& Other) const { return Id == Other.Id; }
};

class ArrayElementLifetime : public testing::Test
{
protected:
	std::vector<int32> Destroyed;

	// Points the log at this test's own vector. Elements must not outlive the test, since the
	// vector goes away with the fixture.
	void SetUp() override { FLoggedElement::Log = &Destroyed; }

	static TArray<FLoggedElement> Make(int32 Count)
	{
		TArray<FLoggedElement> Result;
		for (int32 Id = 0; Id < Count; ++Id)
		{
			Result.Emplace(Id);
		}
		return Result;
	}

	static std::vector<int32> Ids(const TArray<FLoggedElement>& Array)
	{
		std::vector<int32> Result;
		for (const FLoggedElement& Element : Array)
		{
			Result.push_back(Element.Id);
		}
		return Result;
	}
};
} // namespace

TEST_F(ArrayElementLifetime, DestroyingTheArrayDestroysEveryElementInIndexOrder)
{
	{
		TArray<FLoggedElement> Array = Make(5);
		// Drops anything logged while the array was built, so that only the deaths at the end of
		// the scope are compared.
		Destroyed.clear();
	}
	EXPECT_EQ(Destroyed, (std::vector<int32>{0, 1, 2, 3, 4}));
}

TEST_F(ArrayElementLifetime, EraseRangeDestroysOnlyTheRemovedElementsAndClosesTheGap)
{
	TArray<FLoggedElement> Array = Make(6);
	Destroyed.clear();
	// The arguments are a first index and a count. Elements 4 and 5 move down without being
	// logged, so closing the gap runs no destructors.
	Array.EraseRange(1, 3);
	EXPECT_EQ(Destroyed, (std::vector<int32>{1, 2, 3}));
	EXPECT_EQ(Ids(Array), (std::vector<int32>{0, 4, 5}));

	Destroyed.clear();
	Array.RemoveAt(2);
	EXPECT_EQ(Destroyed, std::vector<int32>{5});
	EXPECT_EQ(Ids(Array), (std::vector<int32>{0, 4}));
}

TEST_F(ArrayElementLifetime, AssignmentDestroysTheTargetsOldElements)
{
	TArray<FLoggedElement> Target = Make(3);
	const TArray<FLoggedElement> Source = Make(1);
	Destroyed.clear();
	Target = Source;
	// The Ids belong to the target's three old elements. The source's element 0 is copied and
	// stays alive.
	EXPECT_EQ(Destroyed, (std::vector<int32>{0, 1, 2}));
	EXPECT_EQ(Ids(Target), std::vector<int32>{0});

	TArray<FLoggedElement> Moved = Make(2);
	Destroyed.clear();
	Target = std::move(Moved);
	EXPECT_EQ(Destroyed, std::vector<int32>{0}) << "only the target's one element dies; the moved ones live on";
	EXPECT_EQ(Ids(Target), (std::vector<int32>{0, 1}));
}

TEST_F(ArrayElementLifetime, RemoveTakesOutEveryEqualElementAndKeepsTheOrder)
{
	TArray<FLoggedElement> Array;
	for (int32 Id : {1, 2, 1, 3, 1})
	{
		Array.Emplace(Id);
	}
	Destroyed.clear();
	EXPECT_EQ(Array.Remove(FLoggedElement(1)), 3);
	EXPECT_EQ(Ids(Array), (std::vector<int32>{2, 3}));
	// The key is a temporary that dies at the end of the statement above. A total of exactly 4
	// also means that no further copy of it was made and destroyed.
	EXPECT_EQ(std::count(Destroyed.begin(), Destroyed.end(), 1), 4) << "three elements and the key";
	EXPECT_EQ(Array.Remove(FLoggedElement(7)), 0);
}

TEST(ArrayElements, SetNumConstructsNewElementsOfClassType)
{
	// Garbage in a grown array of arrays would be freed when the outer array dies.
	TArray<TArray<int32>> Outer;
	Outer.SetNum(3);
	for (TArray<int32>& Inner : Outer)
	{
		EXPECT_TRUE(Inner.IsEmpty());
		EXPECT_EQ(Inner.GetData(), nullptr);
		Inner.Add(1);
	}
	// Goes from 3 to 20 elements, so the buffer has to grow and the added slots must be
	// constructed as well.
	Outer.SetNum(20);
	EXPECT_EQ(Outer[19].Num(), 0);
}

TEST(ArrayElements, ElementsOwningBuffersSurviveRelocation)
{
	TArray<TArray<int32>> Outer;
	for (int32 Index = 0; Index < 100; ++Index)
	{
		// Lengths run from 1 to 7 and the first values differ, so a lost or swapped inner buffer
		// shows up in the comparison.
		Outer.Add(Iota(Index % 7 + 1, Index));
	}
	Outer.Insert(Iota(3, -3), 0);
	Outer.RemoveAt(50, 40);
	ASSERT_EQ(Outer.Num(), 61);
	EXPECT_EQ(ToVector(Outer[0]), ToVector(Iota(3, -3)));
	for (int32 Index = 1; Index < Outer.Num(); ++Index)
	{
		// The insertion at 0 shifts the originals up by one, so index 49 holds original 48.
		// Removing indices 50 to 89 then takes out originals 49 to 88, and index 50 holds original
		// 50 + 39 = 89.
		const int32 Original = Index <= 49 ? Index - 1 : Index + 39;
		EXPECT_EQ(ToVector(Outer[Index]), ToVector(Iota(Original % 7 + 1, Original))) << Index;
	}
}

TEST(ArrayAliasing, ElementsOfTheArrayItselfCanBeAddedWhileItGrows)
{
	struct FCase
	{
		const char* Name;
		std::function<void(TArray<TArray<int32>>&)> Apply;
		std::vector<int32> ExpectedFirsts;
	};
	// Each argument refers to memory inside the array being changed. Growth moves that memory and
	// Insert also shifts it, so the value must be secured first. Append(A) must also stop after
	// the original four elements.
	const FCase Cases[] = {
		{"Add(A[0])", [](auto& A) { A.Add(A[0]); }, {0, 1, 2, 3, 0}},
		{"Emplace(A[3])", [](auto& A) { A.Emplace(A[3]); }, {0, 1, 2, 3, 3}},
		{"Insert(A[3], 0)", [](auto& A) { A.Insert(A[3], 0); }, {3, 0, 1, 2, 3}},
		{"Insert(A[0], 1)", [](auto& A) { A.Insert(A[0], 1); }, {0, 0, 1, 2, 3}},
		{"Append(A)", [](auto& A) { A.Append(A); }, {0, 1, 2, 3, 0, 1, 2, 3}},
		{"Append(A.GetData() + 2, 2)", [](auto& A) { A.Append(A.GetData() + 2, 2); }, {0, 1, 2, 3, 2, 3}},
	};
	for (const FCase& Case : Cases)
	{
		TArray<TArray<int32>> Array;
		for (int32 Index = 0; Index < 4; ++Index)
		{
			Array.Add(Iota(3, Index));
		}
		ASSERT_EQ(Array.Num(), Array.Max()) << "the next addition has to move the buffer";

		Case.Apply(Array);

		std::vector<int32> Firsts;
		for (const TArray<int32>& Inner : Array)
		{
			// An inner array copied from stale memory could have a wrong length, so this is
			// checked before its first element is read.
			ASSERT_EQ(Inner.Num(), 3) << Case.Name;
			Firsts.push_back(Inner[0]);
		}
		EXPECT_EQ(Firsts, Case.ExpectedFirsts) << Case.Name;
	}
}

TEST(ArrayAliasing, RemovingAnElementOfTheArrayItselfRemovesItsValue)
{
	// The first survivor is moved over the key's slot while the search goes on.
	TArray<int32> Array = {1, 2, 1, 3, 2};
	// If the key were read from its slot after that move, it would be 2, and the search would go
	// on to remove the wrong elements.
	EXPECT_EQ(Array.Remove(Array[0]), 2);
	EXPECT_EQ(ToVector(Array), (std::vector<int32>{2, 3, 2}));
}

TEST(ArrayModify, InsertOpensAGapAndMovesTheTailUp)
{
	TArray<int32> Array = Iota(4);
	EXPECT_EQ(Array.Insert(9, 1), 1);
	EXPECT_EQ(ToVector(Array), (std::vector<int32>{0, 9, 1, 2, 3}));
	// An index equal to Num is allowed and appends at the end.
	EXPECT_EQ(Array.Insert(8, Array.Num()), 5);
	EXPECT_EQ(ToVector(Array), (std::vector<int32>{0, 9, 1, 2, 3, 8}));

	Array.InsertUninitialized(0, 2);
	// The two new slots hold no defined values, so both are written before the array is read.
	Array[0] = 6;
	Array[1] = 7;
	EXPECT_EQ(ToVector(Array), (std::vector<int32>{6, 7, 0, 9, 1, 2, 3, 8}));
}

TEST(ArrayModify, ZeroedAdditionsReturnTheFirstNewIndexAndClearReusedSlots)
{
	TArray<int32> Array = {5, 6};
	// The returned index is the count before the addition.
	EXPECT_EQ(Array.AddZeroed(3), 2);
	EXPECT_EQ(ToVector(Array), (std::vector<int32>{5, 6, 0, 0, 0}));

	// Slots left behind by a removal without shrinking still hold old values; the zeroed forms
	// must overwrite them.
	for (int32& Value : Array)
	{
		Value = -1;
	}
	Array.SetNum(1, false);
	Array.SetNumZeroed(4);
	EXPECT_EQ(ToVector(Array), (std::vector<int32>{-1, 0, 0, 0}));
}

TEST(ArrayModify, EmplaceDefaultHandsOutTheNewLastSlot)
{
	// Four elements fill the buffer, so the new slot lies in a grown one: 5 + 1 + 16 = 22. The
	// pointer is good only until the buffer moves again.
	TArray<int32> Array = Iota(4);
	int32* Slot = Array.EmplaceDefault();
	EXPECT_EQ(Array.Num(), 5);
	EXPECT_EQ(Array.Max(), 22);
	EXPECT_EQ(Slot, &Array.Last());
	*Slot = 42;
	EXPECT_EQ(Array[4], 42);
}

TEST(ArrayModify, FindGivesTheFirstMatchingIndexOrMinusOne)
{
	const TArray<int32> Array = {4, 7, 4, 9};
	struct FCase
	{
		int32 Value;
		int32 Expected;
	};
	for (const FCase& Case : {FCase{4, 0}, FCase{7, 1}, FCase{9, 3}, FCase{5, -1}})
	{
		EXPECT_EQ(Array.Find(Case.Value), Case.Expected) << Case.Value;
		EXPECT_EQ(Array.Contains(Case.Value), Case.Expected != -1) << Case.Value;
	}
	EXPECT_EQ(TArray<int32>().Find(0), -1);
	EXPECT_EQ(Array.Last(), 9);
	// The argument counts back from the last element: with four elements, 3 leads to index 4 - 1 -
	// 3 = 0.
	EXPECT_EQ(Array.Last(3), 4);
}
