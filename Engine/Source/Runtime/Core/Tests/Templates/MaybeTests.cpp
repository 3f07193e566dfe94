/*
 * Checks TMaybe, an optional value stored next to a set flag: how it is set, unset, assigned,
 * moved and compared, and how it is laid out in memory. Lifetime tests store an FLoggedValue and
 * compare its counters with a snapshot taken after construction, since the temporary it was built
 * from has already been counted. Two harder cases are covered as well: assigning an optional its
 * own value, and a value that looks at its holder while it is being destroyed.
 */
#include "Templates/Maybe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
	struct FValueLog
	{
		int32 Copies = 0;
		int32 Destructions = 0;
	};

	// Declaring the copy constructor suppresses the implicit move, so moving one of these also
	// counts as a copy.
	struct FLoggedValue
	{
		FLoggedValue(FValueLog& InLog, int32 InValue)
			: Log(&InLog)
			, Value(InValue)
		{
		}
		FLoggedValue(const FLoggedValue& Other)
			: Log(Other.Log)
			, Value(Other.Value)
		{
			++Log->Copies;
		}
		// Assigning in place raises no counter, so the log shows only a value that was destroyed
		// and built again.
		FLoggedValue& operator=(const FLoggedValue&) = default;
		~FLoggedValue() { ++Log->Destructions; }
		FValueLog* Log;
		int32 Value;
	};

	// Out of line, so the compiler cannot see that the value assigned is the optional's own.
	template <typename T>
	[[gnu::noinline]] void AssignValue(TMaybe<T>& Target, const T& Value)
	{
		Target = Value;
	}

	// Looks back at the optional that holds it while being destroyed.
	struct FWatcher
	{
		// Null until the test fills it in, so the destructors of temporaries and copies made
		// before that write nothing.
		const TMaybe<FWatcher>* Holder = nullptr;
		bool* bHolderWasSet = nullptr;
		~FWatcher()
		{
			if (Holder)
			{
				*bHolderWasSet = Holder->HasValue();
			}
		}
	};
}

TEST(Maybe, DefaultIsUnsetAndValueConstructionSetsIt)
{
	TMaybe<int32> Unset;
	TMaybe<int32> Set = 4;
	EXPECT_FALSE(Unset.HasValue());
	ASSERT_TRUE(Set.HasValue());
	EXPECT_EQ(Set.Get(), 4);
}

TEST(Maybe, UnsetDestroysOnceAndClearsTheFlagFirst)
{
	FValueLog Log;
	TMaybe<FLoggedValue> Maybe(FLoggedValue(Log, 1));
	const int32 Before = Log.Destructions;
	Maybe.Unset();
	// The second call finds the flag already clear and must not destroy the value again.
	Maybe.Unset();
	EXPECT_FALSE(Maybe.HasValue());
	EXPECT_EQ(Log.Destructions, Before + 1);

	// Starts true, so a false afterwards can only have been written by the watcher's destructor.
	bool bHolderWasSet = true;
	TMaybe<FWatcher> Watched = FWatcher{};
	Watched.Get().Holder = &Watched;
	Watched.Get().bHolderWasSet = &bHolderWasSet;
	Watched.Unset();
	EXPECT_FALSE(bHolderWasSet) << "the value is destroyed after the flag is cleared";
}

TEST(Maybe, CopyAssigningUnsetOverSetLeavesItUnsetAndDestroysTheOldValue)
{
	FValueLog Log;
	TMaybe<FLoggedValue> Target(FLoggedValue(Log, 1));
	const int32 Before = Log.Destructions;
	const TMaybe<FLoggedValue> Unset;
	Target = Unset;
	EXPECT_FALSE(Target.HasValue());
	EXPECT_EQ(Log.Destructions, Before + 1);
}

TEST(Maybe, SelfAssignmentOfOptionalOrOwnValueChangesNothing)
{
	FValueLog Log;
	TMaybe<FLoggedValue> Maybe(FLoggedValue(Log, 5));
	const FValueLog Before = Log;
	TMaybe<FLoggedValue>& Alias = Maybe;
	Maybe = Alias;
	// The argument refers to the value inside Maybe, so destroying the old value before reading
	// the new one would copy from a dead object.
	AssignValue(Maybe, Maybe.Get());
	EXPECT_EQ(Log.Copies, Before.Copies);
	EXPECT_EQ(Log.Destructions, Before.Destructions);
	ASSERT_TRUE(Maybe.HasValue());
	EXPECT_EQ(Maybe.Get().Value, 5);
}

TEST(Maybe, AssigningAValueReplacesTheOldOne)
{
	TMaybe<std::string> Maybe;
	Maybe = std::string("first");
	Maybe = std::string("second");
	const std::string Third = "third";
	Maybe = Third;
	EXPECT_EQ(Maybe.Get(), "third");
	Maybe.SetMoved(std::string("fourth"));
	EXPECT_EQ(Maybe.Get(), "fourth");
}

TEST(Maybe, MovedFromOptionalStaysSetWithAnEmptyValue)
{
	// Forty characters exceed the usual small-string buffer, so the move hands over the string's
	// memory. The flag of the source is not cleared: HasValue stays true after a move and says
	// nothing about the content.
	TMaybe<std::string> Source(std::string(40, 'x'));
	TMaybe<std::string> Target(std::move(Source));
	EXPECT_TRUE(Source.HasValue());
	EXPECT_TRUE(Source.Get().empty());
	EXPECT_EQ(Target.Get().size(), 40u);

	TMaybe<std::string> Assigned;
	Assigned = std::move(Target);
	EXPECT_TRUE(Target.HasValue());
	EXPECT_TRUE(Target.Get().empty());
	EXPECT_EQ(Assigned.Get().size(), 40u);
}

TEST(Maybe, EqualityComparesFlagsThenValues)
{
	const double NaN = std::numeric_limits<double>::quiet_NaN();
	struct FCase
	{
		const char* Name;
		TMaybe<double> Lhs;
		TMaybe<double> Rhs;
		bool bEqual;
	};
	const FCase Cases[] = {
		{"both unset", {}, {}, true},
		{"set and unset", 1.0, {}, false},
		{"unset and set", {}, 1.0, false},
		{"same value", 2.5, 2.5, true},
		{"different value", 2.5, 3.5, false},
		{"NaN is not equal to NaN", NaN, NaN, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(Case.Lhs == Case.Rhs, Case.bEqual);
	}

	TMaybe<double> SetNaN = NaN;
	// The same object stands on both sides and the result is still false, so equality takes no
	// shortcut for identical addresses and always asks the values.
	EXPECT_FALSE(SetNaN == SetNaN);

	// The pairs differ in length, then in the second element only; the last comparison has equal
	// content in separate storage.
	const TMaybe<std::vector<int32>> Short = std::vector<int32>{1, 2};
	const TMaybe<std::vector<int32>> Long = std::vector<int32>{1, 2, 3};
	const TMaybe<std::vector<int32>> Other = std::vector<int32>{1, 3};
	EXPECT_FALSE(Short == Long);
	EXPECT_FALSE(Short == Other);
	EXPECT_TRUE(Short == TMaybe<std::vector<int32>>(std::vector<int32>{1, 2}));
}

TEST(Maybe, FlagFollowsTheValueBytes)
{
	struct FLayout
	{
		TMaybe<int32> Int;
		TMaybe<bool> Bool;
	};
	// The int32 and its flag take 5 bytes, rounded up to 8 by the alignment of 4; a bool has
	// alignment 1, so 1 + 1 stays 2.
	EXPECT_EQ(sizeof(TMaybe<int32>), 8u);
	EXPECT_EQ(sizeof(TMaybe<bool>), 2u);
	TMaybe<int32> Probe = 1;
	EXPECT_EQ(reinterpret_cast<const unsigned char*>(&Probe)[4], 1) << "the set flag is the byte after the int32";
}
