/*
 * Checks TOneOf, a tagged union that stores one of several alternatives plus the index of the
 * active one. Construction picks the alternative, and copies, moves, assignment, destruction and
 * equality then have to act on that one alone. FTracked makes this visible: it counts copies and
 * destructions in an FAltLog, and its move marks the source. The owning test uses the strong count
 * of a TStrongPtr as its counter instead.
 */
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	struct FAltLog
	{
		int32 Copies = 0;
		int32 Destructions = 0;
	};

	// An alternative that records copies and destructions; relocatable byte-wise.
	struct FTracked
	{
		FTracked(FAltLog& InLog, int32 InValue)
			: Log(&InLog)
			, Value(InValue)
		{
		}
		FTracked(const FTracked& Other)
			: Log(Other.Log)
			, Value(Other.Value)
		{
			++Log->Copies;
		}
		// Moves are not counted; they leave -1 in the source, so a test can tell a move from a
		// copy. Log is kept, so the moved-from object still records its destruction.
		FTracked(FTracked&& Other) noexcept
			: Log(Other.Log)
			, Value(Other.Value)
		{
			Other.Value = -1;
		}
		~FTracked() { ++Log->Destructions; }
		friend bool operator==(const FTracked& Lhs, const FTracked& Rhs) { return Lhs.Value == Rhs.Value; }
		FAltLog* Log;
		int32 Value;
	};

	using FResult = TOneOf<FTracked, int32>;
}

TEST(OneOf, HoldsTheAlternativeItWasBuiltWith)
{
	FAltLog Log;
	FResult Payload(FTracked(Log, 7));
	// The argument type selects the alternative, so the int32 lands in index 1.
	FResult Code(int32(19));
	// Here the index tag names the alternative and the 3 is only its initial value.
	FResult Indexed(TOneOfIndex<1>{}, 3);

	EXPECT_EQ(Payload.ActiveIndex(), 0);
	ASSERT_NE(Payload.GetIf<0>(), nullptr);
	EXPECT_EQ(Payload.GetIf<0>()->Value, 7);
	EXPECT_EQ(Payload.GetIf<1>(), nullptr);

	EXPECT_EQ(Code.ActiveIndex(), 1);
	EXPECT_EQ(*Code.GetIf<1>(), 19);
	EXPECT_EQ(Code.GetIf<0>(), nullptr);
	EXPECT_EQ(*Indexed.GetIf<1>(), 3);
}

TEST(OneOf, CopyAndMoveGoThroughTheActiveAlternative)
{
	FAltLog Log;
	{
		FResult Source(FTracked(Log, 7));
		const FAltLog Before = Log;
		FResult Copy(Source);
		EXPECT_EQ(Log.Copies, Before.Copies + 1);
		// A move must not fall back to copying, so the copy count stays where the copy above left
		// it.
		FResult Moved(std::move(Source));
		EXPECT_EQ(Log.Copies, Before.Copies + 1);
		EXPECT_EQ(Moved.GetIf<0>()->Value, 7);
		EXPECT_EQ(Source.GetIf<0>()->Value, -1) << "the source keeps its alternative, moved from";
	}
	FResult A(int32(1));
	FResult B(A);
	EXPECT_EQ(*B.GetIf<1>(), 1);
}

TEST(OneOf, CopyAssignToItselfChangesNothing)
{
	FAltLog Log;
	FResult Union(FTracked(Log, 4));
	const FAltLog Before = Log;
	FResult& Alias = Union;
	// Destroying the active alternative before copying would read a dead source; unchanged
	// counters show that nothing was rebuilt.
	Union = Alias;
	EXPECT_EQ(Log.Copies, Before.Copies);
	EXPECT_EQ(Log.Destructions, Before.Destructions);
	EXPECT_EQ(Union.GetIf<0>()->Value, 4);
}

TEST(OneOf, AssigningOverAnotherAlternativeDestroysTheOldOneOnce)
{
	FAltLog OldLog;
	std::vector<int32> Set{1, 2, 3};
	using FTextOrSet = TOneOf<FTracked, std::vector<int32>>;
	FTextOrSet Source(Set);
	{
		FTextOrSet Target(FTracked(OldLog, 8));
		const int32 Before = OldLog.Destructions;
		// The active index changes from 0 to 1, so the tracked value must be destroyed before a
		// vector takes its storage. The source is copied and keeps its own vector.
		Target = Source;
		EXPECT_EQ(OldLog.Destructions, Before + 1);
		ASSERT_EQ(Target.ActiveIndex(), 1);
		EXPECT_EQ(*Target.GetIf<1>(), Set);
		EXPECT_EQ(*Source.GetIf<1>(), Set);

		// The way back: the vector has to be released and the 9 moved in from a temporary, which
		// then dies holding -1.
		Target = FTextOrSet(FTracked(OldLog, 9));
		ASSERT_EQ(Target.ActiveIndex(), 0);
		EXPECT_EQ(Target.GetIf<0>()->Value, 9);
	}
}

TEST(OneOf, OwningAlternativesReleaseWhatTheyOwn)
{
	TStrongPtr<int32> Owner = MakeStrong<int32>(1);
	{
		TOneOf<TStrongPtr<int32>, int32> Union(Owner);
		TOneOf<TStrongPtr<int32>, int32> Copy(Union);
		// Owner, Union and Copy hold one reference each. Overwriting Copy with an int32 drops the
		// count to 2, and the end of the scope drops it to 1.
		EXPECT_EQ(Owner.GetStrongRefCount(), 3);
		Copy = TOneOf<TStrongPtr<int32>, int32>(int32(5));
		EXPECT_EQ(Owner.GetStrongRefCount(), 2);
	}
	EXPECT_EQ(Owner.GetStrongRefCount(), 1);
}

TEST(OneOf, TakeAndResetMovesThePayloadOutAndLeavesTheResetAlternative)
{
	using FValue = TOneOf<std::vector<int32>, int32, int64>;
	FValue Value(std::vector<int32>{4, 5});
	// The vector moves into the result under its old index 0, while Value switches to alternative
	// 2, which starts at zero and not at some leftover of the vector's bytes.
	FValue Taken = Value.TakeAndReset<2>();
	ASSERT_EQ(Taken.ActiveIndex(), 0);
	EXPECT_EQ(*Taken.GetIf<0>(), (std::vector<int32>{4, 5}));
	ASSERT_EQ(Value.ActiveIndex(), 2);
	EXPECT_EQ(*Value.GetIf<2>(), 0);
}

TEST(OneOf, EqualityNeedsTheSameAlternativeAndEqualValues)
{
	using FNumber = TOneOf<int32, int64>;
	struct FCase
	{
		const char* Name;
		FNumber Lhs;
		FNumber Rhs;
		bool bEqual;
	};
	const FCase Cases[] = {
		{"same alternative, same value", FNumber(int32(3)), FNumber(int32(3)), true},
		{"same alternative, other value", FNumber(int32(3)), FNumber(int32(4)), false},
		{"other alternative, same number", FNumber(int32(3)), FNumber(int64(3)), false},
		{"second alternative", FNumber(int64(9)), FNumber(int64(9)), true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(Case.Lhs == Case.Rhs, Case.bEqual);
	}
}

TEST(OneOf, StorageIsFollowedByA64BitIndex)
{
	// Four bytes of storage are padded to 8 so the index is aligned, giving 8 + 8 = 16. In the
	// second type the 20 chars round up to 24 for the int64's alignment, giving 24 + 8 = 32.
	EXPECT_EQ(sizeof(TOneOf<int32, uint8>), 16u);
	EXPECT_EQ(sizeof(TOneOf<int32, int64, char[20]>), 32u);
}
