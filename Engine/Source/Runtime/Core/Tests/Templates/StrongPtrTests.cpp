/*
 * Checks TStrongPtr, TWeakRef, the FRefControlBlock they share, and the pair and list built on
 * strong pointers. The single-threaded tests make an FProbe, do one thing to its references, and
 * compare the counts in the block, the destruction log and the allocations seen by FCountingHeap.
 * The rule behind the expected numbers is that all strong owners together hold one weak count: the
 * last strong release destroys the object, the last weak one frees the block. The threaded tests
 * at the end put the same rules under contention, using atomic flags that live outside the object.
 */
#include "Templates/StrongPtr.h"
#include "Templates/StrongPtrList.h"

#include "Templates/CountingHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
	// Records its destruction in a log that outlives it.
	struct FLifeLog
	{
		int32 Constructed = 0;
		int32 Destroyed = 0;
		// Ids in the order of destruction, which lets a test see who died first and not just how
		// many.
		std::vector<int32> Order;
	};

	struct FProbe
	{
		FProbe(FLifeLog& InLog, int32 InId = 0)
			: Log(InLog)
			, Id(InId)
		{
			++Log.Constructed;
		}
		// Writes to the log, so a test must declare its FLifeLog before the pointers that keep
		// probes alive.
		virtual ~FProbe()
		{
			++Log.Destroyed;
			Log.Order.push_back(Id);
		}

		FLifeLog& Log;
		int32 Id;
		// The 7 is what pointers to a sub-object are expected to read back.
		int32 Member = 7;
	};

	struct FDerivedProbe : FProbe
	{
		using FProbe::FProbe;
		int32 Extra = 11;
	};

	struct FCounts
	{
		int32 Strong;
		int32 Weak;
	};

	// Reads the block directly and adds no reference, so it also works after the object is gone,
	// as long as a weak reference still holds the block.
	FCounts CountsOf(FRefControlBlock* Block) { return {Block->GetStrongRefCount(), Block->GetWeakRefCount()}; }
}

TEST(StrongPtr, EmptyPointersChangeNothingWhenCopiedMovedOrReleased)
{
	// Installed first so that it is removed last; blocks taken while it is active must also be
	// freed through it. An empty pointer has no control block, so nothing below may allocate one.
	FCountingHeap Heap;
	TStrongPtr<FProbe> Empty;
	TStrongPtr<FProbe> Copy(Empty);
	TStrongPtr<FProbe> Moved(std::move(Copy));
	Moved = Empty;
	Moved.Reset();
	TWeakRef<FProbe> Weak(Empty);
	TStrongPtr<FProbe> Acquired = Weak.Acquire();

	EXPECT_FALSE(Acquired.IsValid());
	EXPECT_EQ(Acquired.Get(), nullptr);
	EXPECT_EQ(Acquired.GetControlBlock(), nullptr);
	EXPECT_EQ(Empty.GetStrongRefCount(), 0);
	EXPECT_EQ(Heap.NumMallocs(), 0);
}

TEST(StrongPtr, CreatedObjectSharesOneAllocationWithItsBlock)
{
	FCountingHeap Heap;
	FLifeLog Log;
	{
		TStrongPtr<FProbe> Strong = MakeStrong<FProbe>(Log, 1);
		EXPECT_EQ(Heap.NumMallocs(), 1);
		EXPECT_EQ(Strong->Member, 7);
		FCounts Counts = CountsOf(Strong.GetControlBlock());
		EXPECT_EQ(Counts.Strong, 1);
		// No TWeakRef exists here; this 1 is the weak count the strong owners hold together.
		EXPECT_EQ(Counts.Weak, 1);
	}
	EXPECT_EQ(Log.Destroyed, 1);
	EXPECT_EQ(Heap.NumLive(), 0);
}

TEST(StrongPtr, LastStrongReleaseDestroysObjectButBlockWaitsForLastWeak)
{
	FCountingHeap Heap;
	FLifeLog Log;
	TStrongPtr<FProbe> Strong = MakeStrong<FProbe>(Log);
	TWeakRef<FProbe> Weak(Strong);
	FRefControlBlock* Block = Strong.GetControlBlock();
	// One count for the strong owners together and one for Weak.
	EXPECT_EQ(CountsOf(Block).Weak, 2);

	// Destroys the object and gives up the owners' shared weak count, taking weak from 2 to 1.
	// Weak alone now keeps Block readable.
	Strong.Reset();
	EXPECT_EQ(Log.Destroyed, 1);
	EXPECT_EQ(Heap.NumLive(), 1) << "the combined allocation stays until the weak reference goes";
	EXPECT_EQ(CountsOf(Block).Strong, 0);
	EXPECT_EQ(CountsOf(Block).Weak, 1);

	TStrongPtr<FProbe> Late = Weak.Acquire();
	EXPECT_FALSE(Late.IsValid());
	EXPECT_EQ(Late.Get(), nullptr);
	EXPECT_EQ(CountsOf(Block).Strong, 0) << "a failed acquire must not revive the count";

	// Drops the last count and frees the block, so Block must not be read after this.
	Weak.Reset();
	EXPECT_EQ(Heap.NumLive(), 0);
	EXPECT_EQ(Log.Destroyed, 1);
}

TEST(StrongPtr, AcquireWhileAliveAddsAnOwnerAndLeavesTheWeakReference)
{
	FLifeLog Log;
	TStrongPtr<FProbe> Strong = MakeStrong<FProbe>(Log);
	TWeakRef<FProbe> Weak(Strong);
	{
		TStrongPtr<FProbe> Pinned = Weak.Acquire();
		ASSERT_TRUE(Pinned.IsValid());
		EXPECT_EQ(Pinned.Get(), Strong.Get());
		// Pinned adds a strong owner; weak stays at 2 because acquiring does not use up the weak
		// reference.
		EXPECT_EQ(CountsOf(Strong.GetControlBlock()).Strong, 2);
		EXPECT_EQ(CountsOf(Strong.GetControlBlock()).Weak, 2);
	}
	EXPECT_EQ(CountsOf(Strong.GetControlBlock()).Strong, 1);
	Strong.Reset();
	EXPECT_EQ(Log.Destroyed, 1);
}

// Each row starts from one owner A and one weak reference W of one block, does one operation
// and states the counts that must follow. Whatever the operation makes is kept in the scene.
TEST(StrongPtr, CopyMoveAndAssignKeepTheCountsExact)
{
	// Keeps everything an operation produces until the counts have been read; a local inside the
	// operation would release its reference too early.
	struct FScene
	{
		TStrongPtr<FProbe> A;
		TWeakRef<FProbe> W;
		TStrongPtr<FProbe> OtherStrong;
		TWeakRef<FProbe> OtherWeak;
		// Held by pointer so that a row can run a TStrongPtr constructor at a moment of its
		// choosing instead of an assignment.
		std::unique_ptr<TStrongPtr<FProbe>> Constructed;
	};
	struct FCase
	{
		const char* Name;
		void (*Operation)(FScene& Scene);
		int32 Strong;
		int32 Weak;
	};
	// Each row starts from strong 1 and weak 2, the second weak count being W. A copy of A
	// therefore expects 2 and 2, and a copy of W expects 1 and 3.
	const FCase Cases[] = {
		{"copy construct raises strong", [](FScene& S) { S.Constructed = std::make_unique<TStrongPtr<FProbe>>(S.A); }, 2, 2},
		{"move construct changes nothing", [](FScene& S) {
			 S.Constructed = std::make_unique<TStrongPtr<FProbe>>(std::move(S.A));
			 EXPECT_FALSE(S.A.IsValid());
		 }, 1, 2},
		{"copy assign to itself changes nothing", [](FScene& S) {
			 TStrongPtr<FProbe>& Alias = S.A;
			 S.A = Alias;
		 }, 1, 2},
		{"move assign to itself changes nothing", [](FScene& S) {
			 TStrongPtr<FProbe>& Alias = S.A;
			 // Clearing the source after taking its pointer would empty A here, since both are the
			 // same object.
			 S.A = std::move(Alias);
			 EXPECT_TRUE(S.A.IsValid());
		 }, 1, 2},
		{"move assign between owners of one block changes nothing", [](FScene& S) {
			 S.OtherStrong = S.A;
			 // Strong stays at 2: when both sides already hold the same block, the move gives up
			 // neither reference. This differs from std::shared_ptr, where the source would end up
			 // empty and the count at 1.
			 S.OtherStrong = std::move(S.A);
		 }, 2, 2},
		{"move assign from another block releases the old one", [](FScene& S) {
			 // A second owner keeps the probe alive, so replacing A with an empty pointer only
			 // lowers strong from 2 to 1 and destroys nothing.
			 S.OtherStrong = S.A;
			 S.A = TStrongPtr<FProbe>();
		 }, 1, 2},
		{"weak assigned the block it holds changes nothing", [](FScene& S) { S.W = S.A; }, 1, 2},
		{"weak assigned itself changes nothing", [](FScene& S) {
			 TWeakRef<FProbe>& Alias = S.W;
			 S.W = Alias;
		 }, 1, 2},
		{"weak copy raises weak", [](FScene& S) { S.OtherWeak = S.W; }, 1, 3},
		{"weak from strong raises weak", [](FScene& S) { S.OtherWeak = S.A; }, 1, 3},
		{"weak reset drops weak", [](FScene& S) { S.W.Reset(); }, 1, 1},
		{"weak move changes nothing", [](FScene& S) {
			 S.OtherWeak = std::move(S.W);
			 EXPECT_EQ(S.W.GetControlBlock(), nullptr);
		 }, 1, 2},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Declared before the scene, whose probe writes to it when the scene is destroyed at the
		// end of the round.
		FLifeLog Log;
		FScene Scene;
		Scene.A = MakeStrong<FProbe>(Log);
		Scene.W = Scene.A;
		FRefControlBlock* Block = Scene.A.GetControlBlock();
		Case.Operation(Scene);
		// Block can still be read because each row leaves at least one strong owner in the scene.
		FCounts Counts = CountsOf(Block);
		EXPECT_EQ(Counts.Strong, Case.Strong);
		EXPECT_EQ(Counts.Weak, Case.Weak);
		EXPECT_EQ(Log.Destroyed, 0);
	}
}

TEST(StrongPtr, AssigningAnotherObjectReleasesThePreviousOne)
{
	FLifeLog Log;
	TStrongPtr<FProbe> A = MakeStrong<FProbe>(Log, 1);
	TStrongPtr<FProbe> B = MakeStrong<FProbe>(Log, 2);
	// A was the only owner of probe 1, so that probe is destroyed during the assignment, while
	// probe 2 gains its second owner.
	A = B;
	EXPECT_EQ(Log.Order, std::vector<int32>{1});
	EXPECT_EQ(B.GetStrongRefCount(), 2);

	TStrongPtr<FProbe> C = MakeStrong<FProbe>(Log, 3);
	// C's reference is taken over, not copied, and A lets go of probe 2, which returns to the
	// single owner B.
	A = std::move(C);
	EXPECT_FALSE(C.IsValid());
	EXPECT_EQ(A->Id, 3);
	EXPECT_EQ(B.GetStrongRefCount(), 1);
}

TEST(StrongPtr, MoveBetweenOwnersOfOneBlockTakesTheOtherSubObject)
{
	FLifeLog Log;
	TStrongPtr<FProbe> Owner = MakeStrong<FProbe>(Log);
	// Shares Owner's block but points at one field, so the pointer it returns and the object it
	// keeps alive are different things.
	TStrongPtr<int32> Whole(Owner, &Owner->Id);
	TStrongPtr<int32> Member(Owner, &Owner->Member);
	// Equal blocks do not mean equal pointers. The move must still take over the address of
	// Member, or Whole would go on pointing at Id. The count stays at 3 because no reference
	// changes hands.
	Whole = std::move(Member);
	EXPECT_EQ(Whole.Get(), &Owner->Member);
	EXPECT_EQ(*Whole, 7);
	EXPECT_EQ(Owner.GetStrongRefCount(), 3);
}

TEST(StrongPtr, SubObjectPointerKeepsItsOwnerAlive)
{
	FLifeLog Log;
	TStrongPtr<FProbe> Owner = MakeStrong<FProbe>(Log);
	TStrongPtr<int32> Member(Owner, &Owner->Member);
	TWeakRef<FProbe> WeakOwner(Owner);
	// Combines the block of one weak reference with a pointer to a field; the pointer is handed
	// out only while the whole probe is alive.
	TWeakRef<int32> WeakMember(WeakOwner, &Owner->Member);
	Owner.Reset();
	EXPECT_EQ(Log.Destroyed, 0);
	// The temporary pin lives until the end of the full expression, long enough for the comparison
	// to read the 7.
	EXPECT_EQ(*WeakMember.Acquire(), 7);
	Member.Reset();
	EXPECT_EQ(Log.Destroyed, 1);
	EXPECT_FALSE(WeakMember.Acquire().IsValid());
}

TEST(StrongPtr, PointerToBaseSharesTheDerivedObjectsBlock)
{
	FLifeLog Log;
	TStrongPtr<FDerivedProbe> Derived = MakeStrong<FDerivedProbe>(Log);
	TStrongPtr<FProbe> Base = Derived;
	// Converting to the base keeps the same block, so the weak base reference sees the lifetime of
	// the whole derived object.
	TWeakRef<FProbe> WeakBase(Derived);
	EXPECT_EQ(Base.GetControlBlock(), Derived.GetControlBlock());
	// Base is now the last owner, although it knows only the base type, and its release still
	// destroys the probe once.
	Derived.Reset();
	EXPECT_EQ(WeakBase.Acquire()->Member, 7);
	Base.Reset();
	EXPECT_EQ(Log.Destroyed, 1);
}

TEST(StrongPtr, AdoptedObjectIsDeletedWithItsLastOwner)
{
	FLifeLog Log;
	TStrongPtr<FProbe> Adopted = AdoptStrong(new FProbe(Log, 4));
	TStrongPtr<FProbe> Copy = Adopted;
	Adopted.Reset();
	EXPECT_EQ(Log.Destroyed, 0);
	Copy.Reset();
	EXPECT_EQ(Log.Order, std::vector<int32>{4});

	// IsValid is not a null check on the object: an adopted null pointer is valid and Get still
	// returns null. A default-built pointer is not valid.
	TStrongPtr<FProbe> Null = AdoptStrong<FProbe>(nullptr);
	EXPECT_TRUE(Null.IsValid());
	EXPECT_EQ(Null.Get(), nullptr);
}

TEST(StrongPtr, DeleterRunsOnceAndIsDestroyedBeforeTheBlockGoes)
{
	FLifeLog Log;
	int32 DeleterRuns = 0;
	// Lives on the stack, so the deleter passed below only counts its runs and must not delete it.
	FProbe Object(Log, 5);
	TStrongPtr<FProbe> Witness = MakeStrong<FProbe>(Log, 6);
	TWeakRef<FProbe> WitnessWeak(Witness);
	// Keep makes the deleter an owner of the witness. Once Witness is reset, the witness lives
	// exactly as long as the deleter does.
	TStrongPtr<FProbe> Adopted = AdoptStrong(&Object, TCallable<void()>([&DeleterRuns, Keep = Witness]() { ++DeleterRuns; }));
	Witness.Reset();
	// Holds the block past the last strong release, so the check below shows that the deleter goes
	// with the object and does not wait for the block.
	TWeakRef<FProbe> Weak(Adopted);

	Adopted.Reset();
	EXPECT_EQ(DeleterRuns, 1);
	EXPECT_FALSE(WitnessWeak.Acquire().IsValid()) << "the deleter (and what it captured) is destroyed after it runs";
	EXPECT_FALSE(Weak.Acquire().IsValid());
}

namespace
{
	// Holds a weak reference to its own block, so its destructor releases a weak count of the
	// block that is destroying it.
	struct FSelfObserver
	{
		TWeakRef<FSelfObserver> Self;
	};
}

TEST(StrongPtr, DestructorReleasingItsOwnWeakReferenceDoesNotFreeTheBlockUnderItself)
{
	FCountingHeap Heap;
	TStrongPtr<FSelfObserver> Strong = MakeStrong<FSelfObserver>();
	// Weak is now 2: the owners' shared count and Self.
	Strong->Self = Strong;
	// Self releases its count while the destructor is still running. The shared count is given up
	// only after the destructor returns, so weak goes from 2 to 1 to 0 and the memory is freed at
	// the last step.
	Strong.Reset();
	EXPECT_EQ(Heap.NumLive(), 0);
}

TEST(StrongPtr, TakeStrongFromWeakConsumesTheWeakReference)
{
	FLifeLog Log;
	TStrongPtr<FProbe> Strong = MakeStrong<FProbe>(Log);
	FRefControlBlock* Block = Strong.GetControlBlock();
	TWeakRef<FProbe> Alive(Strong);
	TWeakRef<FProbe> Spare(Strong);

	// Weak drops from 3 to 2 and strong rises from 1 to 2: the weak reference is turned into an
	// owner, where Acquire would leave it in place.
	TStrongPtr<FProbe> Taken = FRefControlBlock::TakeStrongFromWeak(Alive);
	EXPECT_EQ(Taken.Get(), Strong.Get());
	EXPECT_EQ(Alive.GetControlBlock(), nullptr);
	EXPECT_EQ(CountsOf(Block).Strong, 2);
	EXPECT_EQ(CountsOf(Block).Weak, 2);

	Taken.Reset();
	Strong.Reset();
	// A failed take consumes the weak reference as well. Spare held the last one, so Block is not
	// read again after this.
	TStrongPtr<FProbe> Failed = FRefControlBlock::TakeStrongFromWeak(Spare);
	EXPECT_FALSE(Failed.IsValid());
	EXPECT_EQ(Failed.Get(), nullptr);
	EXPECT_EQ(Spare.GetControlBlock(), nullptr);
}

TEST(StrongPtrPair, ReleasesSecondThenFirst)
{
	FLifeLog Log;
	{
		// The second member is released first, the reverse of declaration order, so the log reads
		// 2, 1.
		TStrongPtrPair<FProbe, FProbe> Pair{MakeStrong<FProbe>(Log, 1), MakeStrong<FProbe>(Log, 2)};
	}
	EXPECT_EQ(Log.Order, (std::vector<int32>{2, 1}));
}

namespace
{
	class FCountRecordingList final : public TStrongPtrList<FProbe>
	{
	public:
		// Emptying here, and not in the base destructor, means SetCount still resolves to the
		// override and Reported is still alive.
		~FCountRecordingList() override { Empty(); }
		void SetCount(int32 NewCount) override
		{
			// Records first and then forwards, since the base class keeps the number that Num
			// returns.
			Reported.push_back(NewCount);
			TStrongPtrList<FProbe>::SetCount(NewCount);
		}
		std::vector<int32> Reported;
	};
}

TEST(StrongPtrList, KeepsInsertionOrderAndReportsEveryCountChange)
{
	FCountingHeap Heap;
	FLifeLog Log;
	{
		FCountRecordingList List;
		TStrongPtr<FProbe> Shared = MakeStrong<FProbe>(Log, 1);
		// The list stores its own reference beside Shared, which is why the count below is 2.
		EXPECT_TRUE(List.PushBack(Shared));
		EXPECT_TRUE(List.PushBack(MakeStrong<FProbe>(Log, 2)));
		EXPECT_TRUE(List.PushBack(MakeStrong<FProbe>(Log, 3)));
		EXPECT_EQ(Shared.GetStrongRefCount(), 2);

		std::vector<int32> Forward;
		// Walking both ways checks the Next and Prev links separately. Nodes belong to the list,
		// so the pointers are good only until Empty.
		for (auto* Node = List.GetHead(); Node; Node = Node->Next)
		{
			Forward.push_back(Node->Value->Id);
		}
		std::vector<int32> Backward;
		for (auto* Node = List.GetTail(); Node; Node = Node->Prev)
		{
			Backward.push_back(Node->Value->Id);
		}
		EXPECT_EQ(Forward, (std::vector<int32>{1, 2, 3}));
		EXPECT_EQ(Backward, (std::vector<int32>{3, 2, 1}));
		EXPECT_EQ(List.Num(), 3);

		List.Empty();
		EXPECT_EQ(List.GetHead(), nullptr);
		EXPECT_EQ(List.GetTail(), nullptr);
		EXPECT_EQ(Log.Order, (std::vector<int32>{2, 3})) << "node 1 is still owned by Shared";
		// Empty reports a single 0 and does not count down through 2 and 1.
		EXPECT_EQ(List.Reported, (std::vector<int32>{1, 2, 3, 0}));
		EXPECT_EQ(Shared.GetStrongRefCount(), 1);
	}
	EXPECT_EQ(Heap.NumLive(), 0);
}

namespace
{
	// The object's life as the stress threads see it; outlives every object it observes.
	struct FLifeFlag
	{
		// Atomic because workers read it while another thread may be running the destructor.
		std::atomic<bool> bDestroyed{false};
		std::atomic<int32> Destructions{0};
	};

	struct FStressObject
	{
		explicit FStressObject(FLifeFlag& InFlag)
			: Flag(InFlag)
		{
		}
		~FStressObject()
		{
			Flag.Destructions.fetch_add(1);
			// Set after the count is raised, so a thread that sees true also finds the destruction
			// counted.
			Flag.bDestroyed.store(true);
		}
		FLifeFlag& Flag;
	};
}

// Eight threads keep pinning an object through their own weak references, copying and dropping
// the pins, while the main thread drops the original owner. Every pin must see a live object,
// and once the object is destroyed no acquire may succeed again. Each worker pins a bounded
// number of times: eight threads that never stop re-pinning can keep the object alive for as long
// as the scheduler happens to overlap their pins.
TEST(WeakRefConcurrency, AcquireIsEmptyAfterTheLastStrongReleaseUnderEightThreads)
{
	constexpr int32 Rounds = 100;
	constexpr int32 Threads = 8;
	constexpr int32 PinsPerWorker = 2000;
	for (int32 Round = 0; Round < Rounds; ++Round)
	{
		FLifeFlag Flag;
		TStrongPtr<FStressObject> Owner = MakeStrong<FStressObject>(Flag);
		// One weak reference per worker, so no two threads touch the same TWeakRef object; they
		// share only the block.
		std::vector<TWeakRef<FStressObject>> Weaks(Threads, TWeakRef<FStressObject>(Owner));
		std::atomic<int32> Ready{0};
		std::atomic<int32> PinnedDead{0};
		std::atomic<int32> RevivedAfterDeath{0};

		std::vector<std::thread> Workers;
		for (int32 Index = 0; Index < Threads; ++Index)
		{
			Workers.emplace_back([&, Index]() {
				// Moved out here and moved back at the end, so the main thread can test the very
				// reference the worker used.
				TWeakRef<FStressObject> Weak = std::move(Weaks[Index]);
				Ready.fetch_add(1);
				for (int32 Pins = 0; Pins < PinsPerWorker; ++Pins)
				{
					// Read before Acquire on purpose: if it is already true, the death came first
					// and a successful pin must be a revival. Read afterwards, it could not show
					// that order.
					const bool bWasDestroyed = Flag.bDestroyed.load();
					TStrongPtr<FStressObject> Pin = Weak.Acquire();
					if (!Pin.IsValid())
					{
						// A weak reference that came up empty once stays empty, so further
						// attempts would add nothing.
						break;
					}
					if (bWasDestroyed)
					{
						RevivedAfterDeath.fetch_add(1);
					}
					TStrongPtr<FStressObject> Copy = Pin;
					// Flag refers to an object outside the probe, so the check works through a pin
					// that should be keeping the probe alive.
					if (Copy->Flag.bDestroyed.load())
					{
						PinnedDead.fetch_add(1);
					}
				}
				// A worker can use up its pins while the object still lives, so the final attempt
				// counts only if the death has already been seen.
				if (Flag.bDestroyed.load() && Weak.Acquire().IsValid())
				{
					RevivedAfterDeath.fetch_add(1);
				}
				Weaks[Index] = std::move(Weak);
			});
		}
		// Waits until all workers are running, so that the release below overlaps with their pins.
		while (Ready.load() < Threads)
		{
			std::this_thread::yield();
		}
		// This need not destroy the object: if a worker holds a pin at this moment, the destructor
		// runs on that worker when its last pin goes.
		Owner.Reset();
		// Joining comes before the assertions: it makes the workers' writes to Weaks visible, and
		// a failed ASSERT returns from the test, which would terminate the program if a thread
		// were still joinable.
		for (std::thread& Worker : Workers)
		{
			Worker.join();
		}
		ASSERT_EQ(Flag.Destructions.load(), 1) << "round " << Round;
		for (const TWeakRef<FStressObject>& Weak : Weaks)
		{
			ASSERT_FALSE(Weak.Acquire().IsValid()) << "round " << Round;
		}
		ASSERT_EQ(PinnedDead.load(), 0) << "round " << Round;
		ASSERT_EQ(RevivedAfterDeath.load(), 0) << "round " << Round;
	}
}

TEST(StrongPtrConcurrency, CopiesReleasedOnManyThreadsDestroyTheObjectOnce)
{
	constexpr int32 Threads = 8;
	constexpr int32 CopiesPerThread = 20000;
	FLifeFlag Flag;
	TStrongPtr<FStressObject> Owner = MakeStrong<FStressObject>(Flag);
	TWeakRef<FStressObject> Observer(Owner);
	std::vector<std::thread> Workers;
	for (int32 Index = 0; Index < Threads; ++Index)
	{
		// The copy is made on the main thread while Owner still holds the object, so the reset
		// below cannot leave a worker without one.
		Workers.emplace_back([Mine = Owner]() {
			for (int32 Copy = 0; Copy < CopiesPerThread; ++Copy)
			{
				// Each pass raises strong twice and weak once and undoes it all, 8 x 20000 =
				// 160000 times over the threads.
				TStrongPtr<FStressObject> Local = Mine;
				TWeakRef<FStressObject> Weak(Local);
				TStrongPtr<FStressObject> Again = Weak.Acquire();
			}
		});
	}
	Owner.Reset();
	for (std::thread& Worker : Workers)
	{
		Worker.join();
	}
	EXPECT_EQ(Flag.Destructions.load(), 1);
	EXPECT_FALSE(Observer.Acquire().IsValid());
	// Only Observer's own count is left: the one shared by the strong owners was given up exactly
	// once.
	EXPECT_EQ(Observer.GetControlBlock()->GetWeakRefCount(), 1);
	EXPECT_EQ(Observer.GetControlBlock()->GetStrongRefCount(), 0);
}

// The last strong and the last weak reference dropped on two threads at once, the weak side first
// pinning the object (so either side may hold the last strong one): whichever release finds itself
// the only reference left frees without a read-modify-write, and the object and its block must
// still go exactly once.
TEST(StrongPtrConcurrency, LastStrongAndLastWeakReleasedTogetherFreeEverythingOnce)
{
	constexpr int32 Rounds = 500;
	FCountingHeap Heap;
	for (int32 Round = 0; Round < Rounds; ++Round)
	{
		FLifeFlag Flag;
		TStrongPtr<FStressObject> Owner = MakeStrong<FStressObject>(Flag);
		TWeakRef<FStressObject> Weak(Owner);
		std::atomic<int32> Ready{0};
		std::thread WeakSide([&]() {
			// The weak reference now belongs to this thread, and the main thread does not touch
			// Weak again before the join.
			TWeakRef<FStressObject> Mine = std::move(Weak);
			Ready.fetch_add(1);
			// Both sides count themselves in and spin until they see 2, which brings the two
			// releases as close together as the scheduler allows.
			while (Ready.load() < 2)
			{
				std::this_thread::yield();
			}
			// May come up empty if the owner was faster; resetting an empty pin then does nothing.
			TStrongPtr<FStressObject> Pin = Mine.Acquire();
			Pin.Reset();
			Mine.Reset();
		});
		Ready.fetch_add(1);
		while (Ready.load() < 2)
		{
			std::this_thread::yield();
		}
		Owner.Reset();
		WeakSide.join();
		ASSERT_EQ(Flag.Destructions.load(), 1) << "round " << Round;
		// The heap spans all rounds, so the totals keep growing and have to match again after each
		// one; a leak or a double free in any round shows as a difference.
		ASSERT_EQ(Heap.NumMallocs(), Heap.NumFrees()) << "round " << Round;
	}
}
