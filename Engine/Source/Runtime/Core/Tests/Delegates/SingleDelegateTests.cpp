/*
 * Covers the id source for delegate handles and then a delegate holding a single binding. Handles
 * come from an atomic counter that skips 0, since 0 stands for unbound; copies and moves carry the
 * handle along, while binding again draws a new one. Further tests bind lambdas, raw methods and
 * weakly held objects and check what is called, what the binding reports and when it dies. Storage
 * tests install a counting heap before creating delegates, to tell inline bindings from those on
 * the heap.
 */
#include "Delegates/DelegateId.h"
#include "Delegates/SingleDelegate.h"
#include "Templates/StrongPtr.h"

#include "Delegates/LiveBlockHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace
{
	// The two methods give different results for the same input, so a test can tell which one ran:
	// with Offset 10, Add(2) is 12 and AddConst(2) is 22. Add also counts its calls, which
	// AddConst, being const, does not.
	struct FAdder
	{
		int32 Offset = 0;
		int32 Calls = 0;

		int32 Add(int32 Value)
		{
			++Calls;
			return Value + Offset;
		}
		int32 AddConst(int32 Value) const { return Value + Offset * 2; }
	};

	struct FShape
	{
		virtual ~FShape() = default;
		virtual int32 Corners() const { return 0; }
		int32 Plain() const { return 1; }
	};

	struct FSquare : FShape
	{
		int32 Corners() const override { return 4; }
	};

	// Counts destructions of the copies of one capture, to see when a binding really dies.
	struct FDeathCounter
	{
		// Copies share one counter through a plain pointer, so the int must outlive each delegate
		// that holds a copy. Temporaries made while binding are counted too, so the count is
		// compared with a baseline and not with a fixed number.
		explicit FDeathCounter(int32& InDeaths)
			: Deaths(&InDeaths)
		{
		}
		FDeathCounter(const FDeathCounter&) = default;
		~FDeathCounter() { ++*Deaths; }
		int32* Deaths;
	};

	// A functor larger than the 48 bytes a delegate keeps inline (the callable holds it on the heap
	// either way; the binding holding the callable is what moves).
	struct FWideFunctor
	{
		// Payload[0] is 5 and the remaining elements are zero, so a call with 1 returns 6. A wrong
		// result would show that the payload was not carried along.
		int32 operator()(int32 Value) const { return Value + static_cast<int32>(Payload[0]); }
		uint64 Payload[12] = {5};
	};
}

TEST(DelegateId, NextIdIsTheIncrementedCounterAndNeverZero)
{
	struct FCase
	{
		uint64 Counter;
		FDelegateId ExpectedId;
		uint64 CounterAfter;
	};
	constexpr uint64 Top = std::numeric_limits<uint64>::max();
	const FCase Cases[] = {
		{0, 1, 1},
		{41, 42, 42},
		{Top - 1, Top, Top},
		{Top, 1, 1}, // wraps to 0, which is skipped
	};
	for (const FCase& Case : Cases)
	{
		// A local counter lets the cases start right at the wrap-around without touching the one
		// real bindings draw from.
		std::atomic<uint64> Counter{Case.Counter};
		EXPECT_EQ(TakeNextIdSkippingZero(Counter), Case.ExpectedId) << "counter " << Case.Counter;
		EXPECT_EQ(Counter.load(), Case.CounterAfter) << "counter " << Case.Counter;
	}
}

TEST(DelegateId, EachNewBindingTakesAFreshIdAboveZero)
{
	TSingleDelegate<void()> First;
	TSingleDelegate<void()> Second;
	First.BindLambda([] {});
	Second.BindLambda([] {});
	const FDelegateId FirstId = First.GetHandle();

	EXPECT_GE(FirstId, 1u);
	EXPECT_GT(Second.GetHandle(), FirstId);

	First.BindLambda([] {});
	// Only the order of ids is checked, not their values, because other tests in the same process
	// may have drawn ids already.
	EXPECT_GT(First.GetHandle(), Second.GetHandle()) << "rebinding takes a new id";
	EXPECT_LT(FirstId, NewDelegateId());
}

TEST(DelegateIdConcurrency, ThreadsNeverReceiveTheSameId)
{
	constexpr int32 NumThreads = 4;
	constexpr int32 IdsPerThread = 5000;
	std::vector<std::vector<FDelegateId>> Taken(NumThreads);
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		// Taken is sized before any thread starts and each thread appends to its own inner vector,
		// so no lock is needed. Thread is captured by value because the loop goes on changing it.
		Threads.emplace_back([&Taken, Thread] {
			for (int32 Index = 0; Index < IdsPerThread; ++Index)
			{
				TSingleDelegate<void()> Delegate;
				Delegate.BindLambda([] {});
				Taken[Thread].push_back(Delegate.GetHandle());
			}
		});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}

	std::set<FDelegateId> Distinct;
	for (const std::vector<FDelegateId>& Ids : Taken)
	{
		Distinct.insert(Ids.begin(), Ids.end());
	}
	// The set drops duplicates, so a size of 4 * 5000 = 20000 proves that no id was handed out
	// twice.
	EXPECT_EQ(Distinct.size(), static_cast<size_t>(NumThreads * IdsPerThread));
	EXPECT_EQ(Distinct.count(0), 0u);
}

TEST(SingleDelegate, UnboundDelegateHasNoHandleAndCallsNothing)
{
	TSingleDelegate<void(int32)> Delegate;
	EXPECT_FALSE(Delegate.IsBound());
	EXPECT_EQ(Delegate.GetHandle(), 0u);
	EXPECT_EQ(Delegate.GetBinding(), nullptr);
	EXPECT_FALSE(Delegate.InvokeIfBound(3));

	Delegate.Unbind();
	EXPECT_FALSE(Delegate.IsBound());
}

TEST(SingleDelegate, EveryBindingKindCallsItsTarget)
{
	FAdder Adder{10};
	TStrongPtr<FAdder> Shared = MakeStrong<FAdder>(FAdder{100});

	TSingleDelegate<int32(int32)> Lambda;
	Lambda.BindLambda([](int32 Value) { return Value * 3; });
	TSingleDelegate<int32(int32)> Raw;
	Raw.BindRaw(&Adder, &FAdder::Add);
	TSingleDelegate<int32(int32)> RawConst;
	// The cast makes the object const, so this covers binding a const method through a pointer to
	// const.
	RawConst.BindRaw(static_cast<const FAdder*>(&Adder), &FAdder::AddConst);
	TSingleDelegate<int32(int32)> Weak;
	Weak.BindWeak(TWeakRef<FAdder>(Shared), &FAdder::Add);

	EXPECT_EQ(Lambda.Execute(2), 6);
	EXPECT_EQ(Raw.Execute(2), 12);
	EXPECT_EQ(RawConst.Execute(2), 22);
	EXPECT_EQ(Weak.Execute(2), 102);
	EXPECT_TRUE(Raw.InvokeIfBound(0));
	EXPECT_TRUE(Weak.InvokeIfBound(0));
	// One call comes from Execute and one from InvokeIfBound, which shows that InvokeIfBound
	// really reaches the target and does not just report true. The const binding on the same Adder
	// adds nothing.
	EXPECT_EQ(Adder.Calls, 2);
	EXPECT_EQ(Shared->Calls, 2);
}

TEST(SingleDelegate, CopiesKeepTheHandleOfTheirSource)
{
	TSingleDelegate<int32(int32)> Source;
	Source.BindLambda([](int32 Value) { return Value + 1; });

	TSingleDelegate<int32(int32)> Copy(Source);
	TSingleDelegate<int32(int32)> Assigned;
	Assigned = Source;

	EXPECT_NE(Source.GetHandle(), 0u);
	EXPECT_EQ(Copy.GetHandle(), Source.GetHandle());
	EXPECT_EQ(Assigned.GetHandle(), Source.GetHandle());
	EXPECT_EQ(Copy.Execute(1), 2);
	EXPECT_EQ(Assigned.Execute(2), 3);
}

TEST(SingleDelegate, CopyAssignmentReplacesOrClearsTheTarget)
{
	int32 Deaths = 0;
	TSingleDelegate<void()> Target;
	Target.BindLambda([Counter = FDeathCounter(Deaths)] {});
	const FDelegateId TargetHandle = Target.GetHandle();
	// Taken after binding, so the temporaries that died on the way are already in the baseline and
	// a later rise means the stored binding was destroyed.
	const int32 DeathsWhileBound = Deaths;

	// Through a reference, as a self-assignment happens in real code.
	const TSingleDelegate<void()>& SameTarget = Target;
	// An assignment that destroyed the old binding before copying would lose it here, as source
	// and target are the same object.
	Target = SameTarget;
	EXPECT_EQ(Target.GetHandle(), TargetHandle) << "assigning a delegate to itself does nothing";
	EXPECT_EQ(Deaths, DeathsWhileBound);

	TSingleDelegate<void()> Unbound;
	Target = Unbound;
	EXPECT_FALSE(Target.IsBound());
	EXPECT_EQ(Deaths, DeathsWhileBound + 1) << "the old binding is destroyed";

	TSingleDelegate<void()> Other;
	Other.BindLambda([] {});
	Target = Other;
	EXPECT_EQ(Target.GetHandle(), Other.GetHandle());
}

TEST(SingleDelegate, MovingTakesTheBindingAndLeavesTheSourceUnbound)
{
	FAdder Adder{1};
	TSingleDelegate<int32(int32)> Source;
	Source.BindRaw(&Adder, &FAdder::Add);
	const FDelegateId Handle = Source.GetHandle();

	TSingleDelegate<int32(int32)> Moved(std::move(Source));
	// Reading the source after the move is intended: a moved-from delegate must be unbound, not
	// merely in some unspecified state.
	EXPECT_FALSE(Source.IsBound());
	EXPECT_EQ(Moved.GetHandle(), Handle);
	EXPECT_EQ(Moved.Execute(1), 2);

	TSingleDelegate<int32(int32)> Target;
	Target.BindLambda([](int32) { return 0; });
	// The target already has a binding, which the move replaces. The handle shows that it now
	// holds the one first bound on Source, and 4 + 1 = 5 shows that it calls the same method.
	Target = std::move(Moved);
	EXPECT_FALSE(Moved.IsBound());
	EXPECT_EQ(Target.GetHandle(), Handle);
	EXPECT_EQ(Target.Execute(4), 5);
}

TEST(SingleDelegate, LargeBindingGoesToTheHeapAndASmallOneComesBackInline)
{
	// Binding storage is whole 16-byte units.
	constexpr SIZE_T LambdaBindingBytes = (sizeof(TLambdaBinding<int32(int32)>) + 15) / 16 * 16;
	// These two checks guard the test's own premise: one binding kind must exceed the inline room
	// and the other must fit. The size is rounded up to whole units, 50 bytes to 64 for instance,
	// because NumLiveOfSize matches exact sizes.
	static_assert(LambdaBindingBytes > 48, "a lambda binding does not fit the inline units");
	static_assert(sizeof(TRawMethodBinding<FAdder, decltype(&FAdder::Add), int32(int32)>) <= 48);

	FLiveBlockHeap Heap;
	FAdder Adder;
	{
		TSingleDelegate<int32(int32)> Delegate;
		Delegate.BindRaw(&Adder, &FAdder::Add);
		EXPECT_EQ(Heap.NumLive(), 0) << "a raw-method binding lives inline";

		Delegate.BindLambda(FWideFunctor());
		EXPECT_EQ(Heap.NumLiveOfSize(LambdaBindingBytes), 1);
		EXPECT_EQ(Heap.NumLive(), 2) << "binding storage and the callable's own box";
		EXPECT_EQ(Delegate.Execute(1), 6);

		Delegate.BindRaw(&Adder, &FAdder::Add);
		EXPECT_EQ(Heap.NumLive(), 0) << "rebinding a small binding gives the heap storage back";
		EXPECT_EQ(Delegate.Execute(1), 1);

		Delegate.BindLambda(FWideFunctor());
		// Copying duplicates the heap storage, so unbinding the original frees one of the two
		// blocks and the copy still returns 3 + 5 = 8.
		TSingleDelegate<int32(int32)> Copy(Delegate);
		EXPECT_EQ(Heap.NumLiveOfSize(LambdaBindingBytes), 2);
		Delegate.Unbind();
		EXPECT_EQ(Heap.NumLiveOfSize(LambdaBindingBytes), 1);
		EXPECT_EQ(Copy.Execute(3), 8) << "a copy owns its own heap binding";
	}
	EXPECT_EQ(Heap.NumLive(), 0);
}

TEST(SingleDelegate, SmallConstLambdaAndItsCopiesLiveInlineWhileAMutableOneKeepsItsState)
{
	FLiveBlockHeap Heap;
	int32 Offset = 3;
	TSingleDelegate<int32(int32)> Small;
	Small.BindLambda([Offset](int32 Value) { return Value + Offset; });
	TSingleDelegate<int32(int32)> Copy(Small);
	EXPECT_EQ(Heap.NumLive(), 0) << "neither the binding nor its copy takes a heap block";
	EXPECT_EQ(Copy.Execute(1), 4);
	EXPECT_EQ(Copy.GetHandle(), Small.GetHandle());

	// Each call of a mutable lambda sees what the last one left.
	TSingleDelegate<int32(int32)> Counter;
	// The state lives in the stored callable: Count goes from 0 to 2 and then to 5. A delegate
	// that called a fresh copy each time would return 3 from the second call.
	Counter.BindLambda([Count = 0](int32 Step) mutable { return Count += Step; });
	EXPECT_EQ(Counter.Execute(2), 2);
	EXPECT_EQ(Counter.Execute(3), 5);
}

TEST(SingleDelegate, WeakBindingStopsOnceTheObjectIsGone)
{
	TStrongPtr<FAdder> Owner = MakeStrong<FAdder>(FAdder{7});
	TSingleDelegate<int32(int32)> Delegate;
	Delegate.BindWeak(TWeakRef<FAdder>(Owner), &FAdder::Add);
	// The address is saved while the object lives. After the reset it is only compared, never
	// dereferenced.
	const FAdder* Object = Owner.Get();

	EXPECT_TRUE(Delegate.GetBinding()->CanInvoke());
	EXPECT_TRUE(Delegate.GetBinding()->IsBoundTo(Object));

	Owner.Reset();
	const TDelegateBinding<int32(int32)>* Binding = Delegate.GetBinding();
	EXPECT_TRUE(Delegate.IsBound()) << "the binding stays until someone unbinds it";
	EXPECT_FALSE(Binding->CanInvoke());
	EXPECT_TRUE(Binding->IsCompactable());
	EXPECT_FALSE(Binding->IsBoundTo(Object));
	EXPECT_FALSE(Delegate.InvokeIfBound(1));
	// With no object left to call, Execute returns the zero value of its result type.
	EXPECT_EQ(Delegate.Execute(1), 0) << "a dead weak binding calls nothing";
}

TEST(SingleDelegate, WeakBindingKeepsTheObjectAliveForTheWholeCall)
{
	struct FSelfReleasing
	{
		TStrongPtr<FSelfReleasing>* Owner = nullptr;
		int32 Value = 5;
		// Reset drops the last outside strong reference while the method is still running on the
		// object. The following read of Value is valid only because the weak binding holds a
		// strong reference for the length of the call.
		int32 DropOwnerThenRead()
		{
			Owner->Reset();
			return Value;
		}
	};
	TStrongPtr<FSelfReleasing> Owner = MakeStrong<FSelfReleasing>();
	// The object needs the address of the very pointer that owns it, so this can be set only after
	// Owner exists.
	Owner->Owner = &Owner;
	TWeakRef<FSelfReleasing> Weak(Owner);
	TSingleDelegate<int32()> Delegate;
	Delegate.BindWeak(Weak, &FSelfReleasing::DropOwnerThenRead);

	EXPECT_EQ(Delegate.Execute(), 5);
	EXPECT_FALSE(Weak.Acquire().IsValid()) << "the object dies when the call releases its pin";
}

TEST(SingleDelegate, BindingReportsItsObjectAndFunction)
{
	FSquare Square;
	FShape Shape;
	TSingleDelegate<int32()> OnSquare;
	// The cast picks FShape as the bound type while the object stays an FSquare, so the call must
	// dispatch virtually and return 4, not 0.
	OnSquare.BindRaw(static_cast<const FShape*>(&Square), &FShape::Corners);
	TSingleDelegate<int32()> OnShape;
	OnShape.BindRaw(static_cast<const FShape*>(&Shape), &FShape::Corners);
	TSingleDelegate<int32()> SquareDirect;
	SquareDirect.BindRaw(static_cast<const FSquare*>(&Square), &FSquare::Corners);
	TSingleDelegate<int32()> PlainOnSquare;
	PlainOnSquare.BindRaw(static_cast<const FShape*>(&Square), &FShape::Plain);
	TSingleDelegate<int32()> PlainOnShape;
	PlainOnShape.BindRaw(static_cast<const FShape*>(&Shape), &FShape::Plain);

	EXPECT_EQ(OnSquare.Execute(), 4);
	EXPECT_EQ(OnSquare.GetBinding()->GetRawObject(), static_cast<const void*>(&Square));
	EXPECT_TRUE(OnSquare.GetBinding()->IsBoundTo(&Square));
	EXPECT_FALSE(OnSquare.GetBinding()->IsBoundTo(&Shape));

	// A virtual function resolves through the object's table; a plain one is the same address
	// whatever the object.
	const void* SquareCorners = OnSquare.GetBinding()->GetBoundFunction();
	EXPECT_NE(SquareCorners, nullptr);
	EXPECT_NE(SquareCorners, OnShape.GetBinding()->GetBoundFunction());
	// Binding the override directly and binding through the base must report the same function,
	// since both resolve to FSquare's version.
	EXPECT_EQ(SquareCorners, SquareDirect.GetBinding()->GetBoundFunction());
	EXPECT_NE(PlainOnSquare.GetBinding()->GetBoundFunction(), nullptr);
	EXPECT_EQ(PlainOnSquare.GetBinding()->GetBoundFunction(), PlainOnShape.GetBinding()->GetBoundFunction());

	TSingleDelegate<int32()> Lambda;
	Lambda.BindLambda([] { return 0; });
	EXPECT_EQ(Lambda.GetBinding()->GetRawObject(), nullptr);
	EXPECT_EQ(Lambda.GetBinding()->GetBoundFunction(), nullptr);
	// The lambda's raw object is null, yet asking about null must not count as a match.
	EXPECT_FALSE(Lambda.GetBinding()->IsBoundTo(nullptr));
}

TEST(SingleDelegate, EmptyCallableIsNeverInvoked)
{
	TSingleDelegate<bool(float)> Delegate;
	Delegate.BindLambda(TCallable<bool(float)>());

	// A delegate can be bound and still have nothing to call: IsBound says a binding exists,
	// CanInvoke whether it has a target. Execute then falls back to false, the zero value of bool.
	EXPECT_TRUE(Delegate.IsBound());
	EXPECT_FALSE(Delegate.GetBinding()->CanInvoke());
	EXPECT_FALSE(Delegate.InvokeIfBound(1.0f));
	EXPECT_FALSE(Delegate.Execute(1.0f));
}
