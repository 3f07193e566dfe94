/*
 * Checks a ring buffer and the in-place clamp and gain routines, mostly from tables of cases. A
 * ring case is a capacity and a script of pushes, pops and peeks run in order on one ring, because
 * each step's answers depend on what the earlier steps left there. An arithmetic case is copied
 * into a fresh array, changed in place and compared as a whole.
 */
#include "DSP/BufferArithmetic.h"
#include "DSP/CircularAudioBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One step on a ring: push or pop (or peek) a count, with the count the call must answer and,
// for reads, the elements it must give.
struct FRingStep
{
	enum EKind
	{
		Push,
		Pop,
		Peek,
	};
	EKind Kind;
	std::vector<int32> Values; // pushed, or expected out of a read
	// A read may ask for more than Values holds, as 9 from a ring with 4 elements; a push needs at
	// least this many in Values.
	uint32 Count;			   // asked for
	uint32 Expected;		   // answered
	uint32 AvailableAfter;
};

struct FRingCase
{
	const char* Name;
	uint32 Capacity;
	std::vector<FRingStep> Steps;
};

TEST(CircularAudioBuffer, StepsAnswerAsTheTableSays)
{
	// The wrap cases push more elements in total than the ring has room for, popping some in
	// between: with capacity 4, pushing 3, popping 2 and pushing 3 more leaves 3, 4, 5, 6, the
	// last of them past the wrap.
	const FRingCase Cases[] = {
		{"AFullRingTakesCapacityAndThenNothing", 4,
			{{FRingStep::Push, {1, 2, 3, 4, 5}, 5, 4, 4}, {FRingStep::Push, {6}, 1, 0, 4},
				{FRingStep::Pop, {1, 2, 3, 4}, 9, 4, 0}}},
		{"AnEmptyRingGivesNothing", 3, {{FRingStep::Pop, {}, 2, 0, 0}, {FRingStep::Peek, {}, 2, 0, 0}}},
		{"WrappedElementsComeOutInPushOrder", 4,
			{{FRingStep::Push, {1, 2, 3}, 3, 3, 3}, {FRingStep::Pop, {1, 2}, 2, 2, 1},
				{FRingStep::Push, {4, 5, 6}, 3, 3, 4}, {FRingStep::Pop, {3, 4, 5, 6}, 4, 4, 0}}},
		{"PeekThenPopGiveTheSameElementsAndEmptyTheRing", 5,
			{{FRingStep::Push, {7, 8, 9}, 3, 3, 3}, {FRingStep::Peek, {7, 8, 9}, 3, 3, 3},
				{FRingStep::Pop, {7, 8, 9}, 3, 3, 0}}},
		{"APeekAcrossTheWrapCopiesBothParts", 3,
			{{FRingStep::Push, {1, 2, 3}, 3, 3, 3}, {FRingStep::Pop, {1, 2}, 2, 2, 1},
				{FRingStep::Push, {4, 5}, 2, 2, 3}, {FRingStep::Peek, {3, 4, 5}, 5, 3, 3}}},
		{"AShortReadTakesWhatIsThere", 8, {{FRingStep::Push, {1, 2}, 2, 2, 2}, {FRingStep::Pop, {1, 2}, 6, 2, 0}}},
		{"ACapacityOfZeroHoldsNothing", 0, {{FRingStep::Push, {1}, 1, 0, 0}, {FRingStep::Pop, {}, 1, 0, 0}}},
	};
	for (const FRingCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TCircularAudioBuffer<int32> Ring;
		Ring.SetCapacity(Case.Capacity);
		// GetCapacity answers one more than SetCapacity was given, while the room in an empty ring
		// is the number given.
		EXPECT_EQ(Ring.GetCapacity(), Case.Capacity + 1);
		int32 StepIndex = 0;
		for (const FRingStep& Step : Case.Steps)
		{
			SCOPED_TRACE("step " + std::to_string(StepIndex++));
			if (Step.Kind == FRingStep::Push)
			{
				EXPECT_EQ(Ring.Push(Step.Values.data(), Step.Count), Step.Expected);
			}
			else
			{
				// Sized for the whole request, then cut to the answered count, so a short read is
				// compared only on the elements it gave.
				std::vector<int32> Out(Step.Count, -1);
				const uint32 Got = Step.Kind == FRingStep::Pop ? Ring.Pop(Out.data(), Step.Count) : Ring.Peek(Out.data(), Step.Count);
				EXPECT_EQ(Got, Step.Expected);
				Out.resize(Got);
				EXPECT_EQ(Out, Step.Values);
			}
			EXPECT_EQ(Ring.GetNumAvailable(), Step.AvailableAfter);
		}
	}
}

TEST(CircularAudioBuffer, SetCapacityEmptiesAndZeroesTheRing)
{
	TCircularAudioBuffer<float> Ring(4);
	const float Values[] = {1.f, 2.f, 3.f};
	Ring.Push(Values, 3);
	Ring.SetCapacity(6);
	EXPECT_EQ(Ring.GetNumAvailable(), 0u);
	EXPECT_EQ(Ring.GetRemainder(), 6u);
	// What was pushed before is gone: a later partial push followed by a long peek sees only it.
	Ring.Push(Values, 1);
	// The -1 filler shows that Peek leaves the places beyond its answered count untouched.
	float Out[6] = {-1.f, -1.f, -1.f, -1.f, -1.f, -1.f};
	EXPECT_EQ(Ring.Peek(Out, 6), 1u);
	EXPECT_EQ(Out[0], 1.f);
	EXPECT_EQ(Out[1], -1.f);
}

struct FArithmeticCase
{
	const char* Name;
	std::vector<float> In;
	// The lower bound of a clamp, or the gain of a scaling, which ignores B.
	float A;
	float B;
	bool bClamp;
	std::vector<float> Expected;
};

TEST(BufferArithmetic, InPlaceRoutinesGiveTheTableResults)
{
	const FArithmeticCase Cases[] = {
		{"ClampRaisesAndLowersOnlyWhatIsOutside", {2.f, -3.f, 0.5f, 1.f}, -1.f, 1.f, true, {1.f, -1.f, 0.5f, 1.f}},
		{"ClampWorksOnEveryGroupOfFour", {0.f, 0.f, 0.f, 0.f, 5.f, -5.f, 0.25f, -1.f}, -1.f, 1.f, true,
			{0.f, 0.f, 0.f, 0.f, 1.f, -1.f, 0.25f, -1.f}},
		{"ClampToInt16RangeKeepsInnerValues", {40000.f, -40000.f, 12.f, -32767.f}, -32767.f, 32767.f, true,
			{32767.f, -32767.f, 12.f, -32767.f}},
		{"GainZeroZeroesTheBuffer", {1.f, -2.f, 3.f, 0.5f}, 0.f, 0.f, false, {0.f, 0.f, 0.f, 0.f}},
		{"GainScalesEverySample", {1.f, -2.f, 3.f, 0.5f, 4.f, 4.f, 4.f, 4.f}, 0.5f, 0.f, false,
			{0.5f, -1.f, 1.5f, 0.25f, 2.f, 2.f, 2.f, 2.f}},
	};
	for (const FArithmeticCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TArray<float> Buffer;
		Buffer.Append(Case.In.data(), static_cast<int32>(Case.In.size()));
		if (Case.bClamp)
		{
			ClampBufferInPlace(Buffer, Case.A, Case.B);
		}
		else
		{
			ScaleBufferInPlace(Buffer.GetData(), Buffer.Num(), Case.A);
		}
		// Exact comparison works because the gains 0 and 0.5 round nothing here, and the -0 from
		// -2 times 0 equals 0.
		EXPECT_EQ(std::vector<float>(Buffer.begin(), Buffer.end()), Case.Expected);
	}
}
} // namespace
