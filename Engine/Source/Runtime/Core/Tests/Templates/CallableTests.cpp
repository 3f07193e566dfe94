/*
 * Checks TCallable, a type-erased holder for a functor, through effects that can be counted from
 * outside: the allocations seen by FCountingHeap and the copies, moves and destructions that
 * logging functors write to an FFunctorLog. The tests build callables on either side of the inline
 * limit, then copy, move, assign or empty them. Building from a temporary functor already changes
 * the counters, so later checks compare against a snapshot taken after building. Logs and counting
 * heaps are declared before the callables that use them, because both are still written while
 * those callables are destroyed.
 */
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include "Templates/CountingHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	// A functor of exactly N bytes (byte-aligned, so the size is exact) that adds its first byte.
	template <SIZE_T N>
	struct TSizedFunctor
	{
		// Byte 0 is 3, so calling with 4 gives 4 + 3 = 7 whatever N is; a different sum means the
		// bytes did not travel with the callable.
		TSizedFunctor() { std::memset(Bytes, 0, N); Bytes[0] = 3; }
		int32 operator()(int32 Value) const { return Value + Bytes[0]; }
		unsigned char Bytes[N];
	};

	// Counts what happens to functor objects, to show which operations copy, move or destroy.
	struct FFunctorLog
	{
		int32 Copies = 0;
		int32 Moves = 0;
		int32 Destructions = 0;
		int32 Calls = 0;
	};

	// Padding decides where the functor lives. On a 64-bit target a pointer, an int32 and 4 bytes
	// of padding make 16 bytes, which stay inline; with 64 bytes of padding the sum is 76, rounded
	// up to 80, which needs the heap.
	template <SIZE_T Padding>
	struct TLoggingFunctor
	{
		// Building directly raises no counter, so the balance checks at the end of the tests add
		// one for each functor made this way.
		explicit TLoggingFunctor(FFunctorLog& InLog, int32 InTag = 0)
			: Log(&InLog)
			, Tag(InTag)
		{
		}
		TLoggingFunctor(const TLoggingFunctor& Other)
			: Log(Other.Log)
			, Tag(Other.Tag)
		{
			++Log->Copies;
		}
		// The source keeps its Log pointer, so a moved-from functor still counts its own
		// destruction, and the balance checks rely on that.
		TLoggingFunctor(TLoggingFunctor&& Other)
			: Log(Other.Log)
			, Tag(Other.Tag)
		{
			++Log->Moves;
		}
		~TLoggingFunctor() { ++Log->Destructions; }
		int32 operator()() const
		{
			++Log->Calls;
			return Tag;
		}
		FFunctorLog* Log;
		int32 Tag;
		unsigned char Pad[Padding] = {};
	};
	using FSmallLogging = TLoggingFunctor<4>;
	using FLargeLogging = TLoggingFunctor<64>;

	// Can be moved into a callable but not copied, which leaves a copy of that callable with
	// nothing it could build.
	struct FMoveOnlyFunctor
	{
		explicit FMoveOnlyFunctor(int32 InValue)
			: Value(InValue)
		{
		}
		FMoveOnlyFunctor(FMoveOnlyFunctor&&) = default;
		FMoveOnlyFunctor(const FMoveOnlyFunctor&) = delete;
		int32 operator()() const { return Value; }
		int32 Value;
	};

	struct FAllocationCase
	{
		const char* Name;
		// A function pointer instead of a finished callable, so the box is built inside the loop,
		// after the counting heap is installed. Captureless lambdas convert to this type.
		TCallable<int32(int32)> (*Make)();
		bool bOnHeap;
		int64 Allocations;
	};
}

// The inline box holds the table pointer and up to 24 bytes of functor.
TEST(Callable, FunctorUpTo24BytesStaysInlineAndOneByteMoreAllocatesOnce)
{
	const FAllocationCase Cases[] = {
		{"function pointer", []() { return TCallable<int32(int32)>(+[](int32 V) { return V + 3; }); }, false, 0},
		{"8 bytes", []() { return TCallable<int32(int32)>(TSizedFunctor<8>()); }, false, 0},
		{"24 bytes", []() { return TCallable<int32(int32)>(TSizedFunctor<24>()); }, false, 0},
		{"25 bytes", []() { return TCallable<int32(int32)>(TSizedFunctor<25>()); }, true, 1},
		{"200 bytes", []() { return TCallable<int32(int32)>(TSizedFunctor<200>()); }, true, 1},
	};
	for (const FAllocationCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Has to outlive the callables in the inner scope: a heap box must go back to the
		// allocator that handed it out, and NumLive is read only after they are gone.
		FCountingHeap Heap;
		{
			TCallable<int32(int32)> Callable = Case.Make();
			EXPECT_EQ(Heap.NumMallocs(), Case.Allocations);
			EXPECT_EQ(Callable.IsOnHeap(), Case.bOnHeap);
			EXPECT_EQ(Callable.Invoke(4), 7);

			TCallable<int32(int32)> Moved(std::move(Callable));
			EXPECT_EQ(Heap.NumMallocs(), Case.Allocations) << "moving never allocates";
			EXPECT_EQ(Moved.Invoke(1), 4);
		}
		EXPECT_EQ(Heap.NumLive(), 0);
	}
}

TEST(Callable, WeakReferenceAndOneWordCaptureIsInline)
{
	FCountingHeap Heap;
	TStrongPtr<int32> Owner = MakeStrong<int32>(5);
	// Taken after MakeStrong, which allocates too, so the later comparison sees only what the
	// callable adds.
	const int64 Before = Heap.NumMallocs();
	TWeakRef<int32> Weak(Owner);
	int32 Extra = 2;
	// The weak reference and the int32 must fit in 24 bytes, padding included. The call pins the 5
	// and adds 2, giving 7.
	TCallable<int32()> Callable([Weak, Extra]() { return *Weak.Acquire() + Extra; });
	EXPECT_FALSE(Callable.IsOnHeap());
	EXPECT_EQ(Heap.NumMallocs(), Before);
	EXPECT_EQ(Callable.Invoke(), 7);
}

TEST(Callable, MovingNeverCopiesOrMovesTheFunctor)
{
	FFunctorLog Log;
	{
		TCallable<int32()> Inline(FSmallLogging(Log, 1));
		TCallable<int32()> Heap(FLargeLogging(Log, 2));
		ASSERT_FALSE(Inline.IsOnHeap());
		ASSERT_TRUE(Heap.IsOnHeap());
		const FFunctorLog AfterBuild = Log;

		// A move hands over the box as a whole: neither the functor's move constructor nor its
		// destructor runs, and the source ends up unset. A functor that stores its own address
		// would therefore not survive an inline move.
		TCallable<int32()> InlineMoved(std::move(Inline));
		TCallable<int32()> HeapMoved(std::move(Heap));
		TCallable<int32()> Target;
		Target = std::move(InlineMoved);
		EXPECT_EQ(Log.Copies, AfterBuild.Copies);
		EXPECT_EQ(Log.Moves, AfterBuild.Moves);
		EXPECT_EQ(Log.Destructions, AfterBuild.Destructions);

		EXPECT_FALSE(Inline.IsSet());
		EXPECT_FALSE(InlineMoved.IsSet());
		EXPECT_EQ(Target.Invoke(), 1);
		EXPECT_EQ(HeapMoved.Invoke(), 2);
	}
	// Objects made are the copies, the moves and the two temporaries built directly; each must be
	// destroyed exactly once.
	EXPECT_EQ(Log.Destructions, Log.Copies + Log.Moves + 2);
}

TEST(Callable, CopyingBuildsAnIndependentFunctorOfEachKind)
{
	FFunctorLog Log;
	{
		FCountingHeap Heap;
		TCallable<int32()> Inline(FSmallLogging(Log, 1));
		TCallable<int32()> OnHeap(FLargeLogging(Log, 2));
		const int64 AllocationsBefore = Heap.NumMallocs();
		const int32 CopiesBefore = Log.Copies;

		TCallable<int32()> InlineCopy(Inline);
		TCallable<int32()> HeapCopy(OnHeap);
		EXPECT_EQ(Log.Copies, CopiesBefore + 2);
		EXPECT_EQ(Heap.NumMallocs(), AllocationsBefore + 1) << "only the heap box allocates a new box";
		EXPECT_FALSE(InlineCopy.IsOnHeap());
		EXPECT_TRUE(HeapCopy.IsOnHeap());

		// Emptying the original destroys its functor. HeapCopy still answers 2 because it owns a
		// separate box and does not share the first one.
		OnHeap = TCallable<int32()>();
		EXPECT_EQ(HeapCopy.Invoke(), 2);
		EXPECT_EQ(InlineCopy.Invoke(), 1);
	}
	EXPECT_EQ(Log.Destructions, Log.Copies + Log.Moves + 2);
}

// An unset callable has no functor to act on, so each operation here must cope with that and leave
// the heap untouched.
TEST(Callable, EmptyCallablesCopyMoveAndDestroyWithoutCallingAnything)
{
	FCountingHeap Heap;
	TCallable<void()> Empty;
	TCallable<void()> Copy(Empty);
	TCallable<void()> Moved(std::move(Copy));
	Moved = Empty;
	EXPECT_FALSE(Empty.IsSet());
	EXPECT_FALSE(Copy.IsSet());
	EXPECT_FALSE(Moved.IsSet());
	EXPECT_EQ(Heap.NumMallocs(), 0);
}

TEST(Callable, MovedFromCallableCanBeAssignedAgain)
{
	TCallable<int32()> First([]() { return 1; });
	TCallable<int32()> Second(std::move(First));
	// Being moved from left First unset but usable. Second still answers 1, so the new functor
	// reached First alone.
	First = TCallable<int32()>([]() { return 3; });
	EXPECT_EQ(First.Invoke(), 3);
	EXPECT_EQ(Second.Invoke(), 1);
}

TEST(Callable, CopyAssignToItselfKeepsAnEqualCopyAndDestroysTheOld)
{
	for (bool bLarge : {false, true})
	{
		SCOPED_TRACE(bLarge ? "heap box" : "inline box");
		FFunctorLog Log;
		{
			TCallable<int32()> Callable = bLarge ? TCallable<int32()>(FLargeLogging(Log, 9)) : TCallable<int32()>(FSmallLogging(Log, 9));
			const FFunctorLog Before = Log;
			TCallable<int32()>& Alias = Callable;
			// Self-assignment is not skipped: the functor is copied first and the old box dropped
			// afterwards, so the source is alive while it is read. The cost is one copy and one
			// destruction, and the value stays 9.
			Callable = Alias;
			EXPECT_EQ(Log.Copies, Before.Copies + 1);
			EXPECT_EQ(Log.Destructions, Before.Destructions + 1) << "the old box goes with the temporary";
			EXPECT_EQ(Callable.Invoke(), 9);
		}
		// Only one branch of the conditional runs, so one functor is built directly per round,
		// hence + 1.
		EXPECT_EQ(Log.Destructions, Log.Copies + Log.Moves + 1);
	}
}

TEST(Callable, CopyAssignReplacesAndDestroysTheOldFunctor)
{
	FFunctorLog OldLog;
	FFunctorLog NewLog;
	TCallable<int32()> Target(FLargeLogging(OldLog, 1));
	TCallable<int32()> Source(FSmallLogging(NewLog, 2));
	const int32 OldDestructions = OldLog.Destructions;
	// The target goes from a heap box to an inline one, so the old functor has to be destroyed
	// through its own type, not the new one's.
	Target = Source;
	EXPECT_EQ(OldLog.Destructions, OldDestructions + 1);
	EXPECT_EQ(Target.Invoke(), 2);
	EXPECT_EQ(Source.Invoke(), 2);
}

TEST(Callable, CopyOfMoveOnlyFunctorIsEmptyInsteadOfHalfBuilt)
{
	TCallable<int32()> Inline(FMoveOnlyFunctor(4));
	// 4 + 40 = 44 bytes exceed the inline room. The call returns 5 + (0 + 3) - 3 = 5, so both
	// captures must be intact.
	TCallable<int32()> OnHeap([Payload = FMoveOnlyFunctor(5), Pad = TSizedFunctor<40>()]() { return Payload() + Pad(0) - 3; });
	ASSERT_TRUE(OnHeap.IsOnHeap());

	// The functor's type is erased, so this compiles; that no copy could be made shows only at run
	// time, through IsSet.
	TCallable<int32()> InlineCopy(Inline);
	TCallable<int32()> HeapCopy(OnHeap);
	EXPECT_FALSE(InlineCopy.IsSet());
	EXPECT_FALSE(HeapCopy.IsSet());

	TCallable<int32()> Moved(std::move(OnHeap));
	EXPECT_EQ(Moved.Invoke(), 5);
	EXPECT_EQ(Inline.Invoke(), 4);
}

TEST(Callable, DestroyingTheLastCapturedOwnerDestroysTheObject)
{
	struct FFlagOnDestroy
	{
		bool* bDestroyed;
		~FFlagOnDestroy() { *bDestroyed = true; }
	};
	bool bDestroyed = false;
	TStrongPtr<FFlagOnDestroy> Owner = MakeStrong<FFlagOnDestroy>(FFlagOnDestroy{&bDestroyed});
	// The temporary passed to MakeStrong set the flag when it died at the end of the statement
	// above, so it is cleared before the real check.
	bDestroyed = false;
	{
		TCallable<void()> Callable([Owner]() {});
		// From here the capture is the only owner. The move must pass it on without a release, so
		// the flag stays false until Moved leaves its scope.
		Owner.Reset();
		TCallable<void()> Moved(std::move(Callable));
		EXPECT_FALSE(bDestroyed);
	}
	EXPECT_TRUE(bDestroyed);
}

TEST(Callable, ArgumentsOfEveryKindReachTheFunctor)
{
	TCallable<void(int32&, int32)> ByReference([](int32& Out, int32 In) { Out = In * 2; });
	int32 Out = 0;
	ByReference.Invoke(Out, 21);
	EXPECT_EQ(Out, 42);

	TCallable<bool(float)> Ticker([](float Delta) { return Delta < 1.0f; });
	EXPECT_TRUE(Ticker.Invoke(0.5f));
	EXPECT_FALSE(Ticker.Invoke(2.0f));

	std::vector<int32> Seen;
	TCallable<void(int32, const char*)> Pair([&Seen](int32 Code, const char* Text) { Seen.push_back(Code + Text[0]); });
	// 'A' is 65 in ASCII, so the functor stores 1 + 65 = 66.
	Pair.Invoke(1, "A");
	EXPECT_EQ(Seen, std::vector<int32>{66});

	TCallable<int32(std::vector<int32>&&)> Sink([](std::vector<int32>&& Values) {
		std::vector<int32> Taken(std::move(Values));
		return static_cast<int32>(Taken.size());
	});
	std::vector<int32> Values{1, 2, 3};
	// Invoke passes the rvalue reference through; it is the lambda's own move into Taken that
	// empties Values.
	EXPECT_EQ(Sink.Invoke(std::move(Values)), 3);
	EXPECT_TRUE(Values.empty());
}

TEST(Callable, InvokeWithOneOfHandsAByteInAlternativeOne)
{
	using FResult = TOneOf<int64, uint8>;
	// A uint8 can never give -1, so this start value shows whether the functor ran.
	int64 SeenIndex = -1;
	int32 SeenByte = -1;
	TCallable<void(const FResult&)> Callable([&](const FResult& Result) {
		SeenIndex = Result.ActiveIndex();
		SeenByte = *Result.GetIf<1>();
	});
	// The 200 fits a uint8 and is wrapped as alternative 1 before the functor sees it.
	Callable.InvokeWithOneOf(200);
	EXPECT_EQ(SeenIndex, 1);
	EXPECT_EQ(SeenByte, 200);
}
