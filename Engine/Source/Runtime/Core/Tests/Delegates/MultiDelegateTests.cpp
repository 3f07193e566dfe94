/*
 * Pins down how a multicast list orders, removes and stores its entries, above all when a callback
 * changes the list that is calling it. Most tests use a fixture whose entries write their tag and
 * argument to one log, so the log shows which entries ran and in what order. Broadcasts run from
 * the last entry to the first; removals made meanwhile unbind at once, but destruction and
 * compaction wait until the outermost broadcast ends. The last test swaps in a counting heap to
 * check that storage is given back.
 */
#include "Delegates/MultiDelegate.h"
#include "Templates/StrongPtr.h"

#include "Delegates/LiveBlockHeap.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
	using FIntDelegate = TSingleDelegate<void(int32)>;
	using FIntMulti = TMultiDelegate<void(int32)>;

	// A list whose entries record their tag and the argument in one shared log.
	struct FRecordingList : ::testing::Test
	{
		struct FCall
		{
			int32 Tag;
			int32 Argument;
			bool operator==(const FCall&) const = default;
		};

		FIntMulti List;
		std::vector<FCall> Calls;

		// The lambda captures the fixture itself, so calls from any list end up in the same Calls
		// vector.
		FIntDelegate Recorder(int32 Tag)
		{
			FIntDelegate Delegate;
			Delegate.BindLambda([this, Tag](int32 Argument) { Calls.push_back({Tag, Argument}); });
			return Delegate;
		}

		FDelegateId AddRecorder(int32 Tag) { return List.Add(Recorder(Tag)); }

		// Calls is cleared first, so the returned tags belong to this broadcast alone and stand in
		// call order. Entries that log nothing, such as those that just remove or add others, do
		// not show up in the result.
		std::vector<int32> BroadcastTags(int32 Argument = 0)
		{
			Calls.clear();
			List.Broadcast(Argument);
			std::vector<int32> Tags;
			for (const FCall& Call : Calls)
			{
				Tags.push_back(Call.Tag);
			}
			return Tags;
		}
	};

	struct FListener
	{
		std::vector<int32>* Log = nullptr;
		int32 Tag = 0;
		void OnEvent(int32) { Log->push_back(Tag); }
	};

	// Holds a flag while alive; the test reads the flag after the capture that owns it died.
	struct FAliveFlag
	{
		// The flag is held by reference and must outlive the object. A copy would share the flag
		// and clear it on its own death, so the tests share one instance through TStrongPtr.
		explicit FAliveFlag(bool& InAlive)
			: Alive(InAlive)
		{
			Alive = true;
		}
		~FAliveFlag() { Alive = false; }
		bool& Alive;
		int32 Value = 42;
	};
}

TEST_F(FRecordingList, BroadcastCallsEveryEntryFromTheLastAddedToTheFirst)
{
	AddRecorder(1);
	AddRecorder(2);
	AddRecorder(3);

	List.Broadcast(9);
	EXPECT_EQ(Calls, (std::vector<FCall>{{3, 9}, {2, 9}, {1, 9}}));
}

TEST_F(FRecordingList, AddReturnsTheBindingHandleAndZeroForAnUnboundDelegate)
{
	FIntDelegate Bound = Recorder(1);
	FIntDelegate Unbound;

	EXPECT_EQ(List.Add(Bound), Bound.GetHandle());
	// The returned handle is the one the delegate already carries, so a caller can remove the
	// entry later with either value. An unbound delegate yields 0, the value Remove never matches.
	EXPECT_EQ(List.Add(Unbound), 0u);
	EXPECT_EQ(List.AddIfBound(Unbound), 0u);
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{1});

	FIntMulti OnlyUnbound;
	OnlyUnbound.Add(Unbound);
	EXPECT_FALSE(OnlyUnbound.IsBound());
	OnlyUnbound.Broadcast(0);
	EXPECT_FALSE(OnlyUnbound.IsBound());
}

TEST_F(FRecordingList, RemoveTakesOutOnlyTheEntryWithThatHandle)
{
	const FDelegateId First = AddRecorder(1);
	AddRecorder(2);

	EXPECT_FALSE(List.Remove(0)) << "handle 0 matches nothing";
	// Ids count upwards, so one this far past the newest belongs to no entry here.
	EXPECT_FALSE(List.Remove(First + 1000));
	EXPECT_EQ(BroadcastTags(), (std::vector<int32>{2, 1}));

	EXPECT_TRUE(List.Remove(First));
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{2});
	EXPECT_FALSE(List.Remove(First)) << "already removed";
	EXPECT_TRUE(List.IsBound());
}

TEST_F(FRecordingList, SameDelegateAddedTwiceIsRemovedOneEntryAtATime)
{
	FIntDelegate Twice = Recorder(7);
	const FDelegateId FirstAdd = List.Add(Twice);
	const FDelegateId SecondAdd = List.Add(Twice);
	// A handle names the binding, not the slot: both entries carry the same one, and each Remove
	// takes a single match.
	EXPECT_EQ(FirstAdd, SecondAdd);
	EXPECT_EQ(BroadcastTags(), (std::vector<int32>{7, 7}));

	EXPECT_TRUE(List.Remove(FirstAdd));
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{7});
	EXPECT_TRUE(List.Remove(FirstAdd));
	EXPECT_FALSE(List.IsBound());
}

TEST_F(FRecordingList, EntryRemovingItselfDuringBroadcastKeepsItsCapturesUntilTheBroadcastEnds)
{
	bool bCaptureAlive = false;
	bool bAliveAfterRemove = false;
	int32 ValueReadAfterRemove = 0;
	FDelegateId SelfHandle = 0;

	AddRecorder(1);
	{
		TStrongPtr<FAliveFlag> Capture = MakeStrong<FAliveFlag>(bCaptureAlive);
		FIntDelegate SelfRemoving;
		// SelfHandle is captured by reference because its value is not known until Add returns.
		// Capture is taken by value, and the local strong pointer and delegate die with the
		// enclosing block, which leaves the list entry as the last owner of the flag object.
		// Reading Capture->Value after Remove therefore works only if the list delays destroying
		// the binding.
		SelfRemoving.BindLambda([&, Capture](int32) {
			List.Remove(SelfHandle);
			bAliveAfterRemove = bCaptureAlive;
			ValueReadAfterRemove = Capture->Value;
		});
		SelfHandle = List.Add(SelfRemoving);
	}
	AddRecorder(3);

	const std::vector<int32> Tags = BroadcastTags();

	EXPECT_EQ(Tags, (std::vector<int32>{3, 1})) << "the other entries are all still called";
	EXPECT_TRUE(bAliveAfterRemove);
	EXPECT_EQ(ValueReadAfterRemove, 42);
	EXPECT_FALSE(bCaptureAlive) << "the removed binding is destroyed once the broadcast is over";
	EXPECT_FALSE(List.Remove(SelfHandle));
}

TEST_F(FRecordingList, EntryRemovedDuringItsOwnBroadcastIsCompactedRightAfter)
{
	// Compaction fills a gap with the last entry, so the call order shows whether the gap left by
	// the first entry was compacted before the next broadcast.
	FDelegateId FirstHandle = 0;
	FIntDelegate First;
	// The entry removes itself while it is running, as the last of the three to be called. The
	// slots then hold a gap, 2, 3, and compaction turns them into 3, 2, which the next broadcast
	// calls backwards as 2, 3.
	First.BindLambda([this, &FirstHandle](int32) {
		Calls.push_back({1, 0});
		List.Remove(FirstHandle);
	});
	FirstHandle = List.Add(First);
	AddRecorder(2);
	AddRecorder(3);

	EXPECT_EQ(BroadcastTags(), (std::vector<int32>{3, 2, 1}));
	EXPECT_EQ(BroadcastTags(), (std::vector<int32>{2, 3})) << "the last entry moved into the first slot";
}

TEST_F(FRecordingList, RemovalDuringBroadcastSkipsEntriesNotYetCalled)
{
	const FDelegateId First = AddRecorder(1);
	AddRecorder(2);
	FIntDelegate Remover;
	// The remover is added last and so runs first, before either recorder. Entry 1 is unbound by
	// the time the loop gets to its slot, and only tag 2 is logged.
	Remover.BindLambda([this, First](int32) { List.Remove(First); });
	List.Add(Remover);

	EXPECT_EQ(BroadcastTags(), std::vector<int32>{2});
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{2});
}

TEST_F(FRecordingList, EntriesAddedDuringBroadcastWaitForTheNextOne)
{
	AddRecorder(1);
	bool bAdded = false;
	FIntDelegate Adder;
	Adder.BindLambda([this, &bAdded](int32) {
		if (!bAdded)
		{
			// Without this flag each broadcast would add another recorder. With it, the second
			// broadcast sees the slots 1, adder, 5 and logs 5 and then 1.
			bAdded = true;
			AddRecorder(5);
		}
	});
	List.Add(Adder);

	EXPECT_EQ(BroadcastTags(), std::vector<int32>{1});
	EXPECT_EQ(BroadcastTags(), (std::vector<int32>{5, 1}));
}

TEST_F(FRecordingList, EntryThatGrowsItsOwnListWhileItRunsStillReadsItsCaptures)
{
	// A small binding lives inside the list's buffer, which the additions move.
	int32 Tag = 7;
	FIntDelegate Grower;
	Grower.BindLambda([this, Tag](int32 Argument) {
		// Sixteen additions make the buffer grow while this lambda is running. The captured this
		// is read again on each pass and Tag after the loop, so the old storage must stay readable
		// until the call returns. The new entries wait for the next broadcast, which is why a
		// single call is logged.
		for (int32 Added = 0; Added < 16; ++Added)
		{
			AddRecorder(100 + Added);
		}
		Calls.push_back({Tag, Argument});
	});
	List.Add(Grower);

	List.Broadcast(9);
	ASSERT_EQ(Calls.size(), 1u);
	EXPECT_EQ(Calls[0], (FCall{7, 9}));
}

TEST_F(FRecordingList, NestedBroadcastKeepsARemovedBindingUntilTheOutermostEnds)
{
	bool bCaptureAlive = false;
	bool bAliveWhenOuterCallResumed = false;
	FDelegateId Handle = 0;
	int32 Depth = 0;
	{
		TStrongPtr<FAliveFlag> Capture = MakeStrong<FAliveFlag>(bCaptureAlive);
		FIntDelegate Reentrant;
		// The outer call, at depth 1, broadcasts again, and the inner call, at depth 2, removes
		// the entry that both are running from. If the nested broadcast cleaned up when it ended,
		// the outer call would resume with destroyed captures. The entry holds the last reference
		// to Capture, so the flag shows when the binding really dies.
		Reentrant.BindLambda([&, Capture](int32) {
			++Depth;
			if (Depth == 1)
			{
				List.Broadcast(0);
				bAliveWhenOuterCallResumed = bCaptureAlive && Capture->Value == 42;
			}
			else
			{
				List.Remove(Handle);
			}
		});
		Handle = List.Add(Reentrant);
	}

	List.Broadcast(0);
	EXPECT_EQ(Depth, 2);
	EXPECT_TRUE(bAliveWhenOuterCallResumed);
	EXPECT_FALSE(bCaptureAlive);
	EXPECT_FALSE(List.IsBound());
}

TEST_F(FRecordingList, RemoveAllTakesEveryBindingOfTheObject)
{
	std::vector<int32> Log;
	FListener Target{&Log, 10};
	FListener Other{&Log, 20};
	FIntDelegate OnTarget;
	OnTarget.BindRaw(&Target, &FListener::OnEvent);
	FIntDelegate OnOther;
	OnOther.BindRaw(&Other, &FListener::OnEvent);
	List.Add(OnTarget);
	List.Add(OnOther);
	List.Add(OnTarget);
	AddRecorder(1);

	// Both bindings of Target go although another object's entry lies between them. The recorder
	// has no object to match and stays.
	EXPECT_EQ(List.RemoveAll(&Target), 2);
	List.Broadcast(0);
	EXPECT_EQ(Log, std::vector<int32>{20});
	EXPECT_EQ(Calls.size(), 1u);
	EXPECT_EQ(List.RemoveAll(&Target), 0);
}

TEST_F(FRecordingList, RemoveAllDuringBroadcastUnbindsWithoutMovingEntries)
{
	std::vector<int32> Log;
	FListener Target{&Log, 10};
	FIntDelegate OnTarget;
	OnTarget.BindRaw(&Target, &FListener::OnEvent);
	List.Add(OnTarget);
	AddRecorder(1);
	List.Add(OnTarget);
	int32 Removed = -1;
	FIntDelegate Remover;
	// The slots are target, recorder, target, remover, and the loop starts at the remover. Closing
	// the gaps at once would shift the recorder under the running loop, which could then skip it.
	// Removed starts at -1 so that a callback that never ran differs from one that removed
	// nothing.
	Remover.BindLambda([this, &Removed, &Target](int32) { Removed = List.RemoveAll(&Target); });
	List.Add(Remover);

	EXPECT_EQ(BroadcastTags(), std::vector<int32>{1});
	EXPECT_EQ(Removed, 2);
	EXPECT_TRUE(Log.empty());
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{1});
	EXPECT_TRUE(Log.empty());
}

TEST_F(FRecordingList, EntryWhoseObjectIsGoneIsSkippedAndDropped)
{
	std::vector<int32> Log;
	TStrongPtr<FListener> Owner = MakeStrong<FListener>(FListener{&Log, 30});
	TWeakRef<FListener> Observer(Owner);
	FIntDelegate OnShared;
	OnShared.BindWeak(Observer, &FListener::OnEvent);
	List.Add(OnShared);
	OnShared.Unbind();
	AddRecorder(1);

	List.Broadcast(0);
	EXPECT_EQ(Log, std::vector<int32>{30});

	Owner.Reset();
	// Observer keeps the control block alive after the object is gone, so this pointer stays
	// usable. The count of 2 is Observer plus the list entry, and it falls to 1 once a broadcast
	// drops that entry.
	FRefControlBlock* Block = Observer.GetControlBlock();
	EXPECT_EQ(Block->GetWeakRefCount(), 2) << "the list entry still holds its weak reference";
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{1});
	EXPECT_EQ(Log, std::vector<int32>{30});
	EXPECT_EQ(Block->GetWeakRefCount(), 1) << "the dead entry was compacted away";
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{1});
}

TEST_F(FRecordingList, ClearUnbindsEverythingAlsoFromInsideABroadcast)
{
	AddRecorder(1);
	AddRecorder(2);
	List.Clear();
	EXPECT_FALSE(List.IsBound());
	EXPECT_TRUE(BroadcastTags().empty());

	AddRecorder(1);
	FIntDelegate Clearer;
	// The clearer runs first, being the last added. Clearing unbinds the recorder before its turn,
	// so 9 is the only tag logged.
	Clearer.BindLambda([this](int32) {
		Calls.push_back({9, 0});
		List.Clear();
	});
	List.Add(Clearer);
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{9});
	EXPECT_FALSE(List.IsBound());

	AddRecorder(3);
	EXPECT_EQ(BroadcastTags(), std::vector<int32>{3});
}

TEST(MultiDelegate, ListGivesBackItsMemoryWhenEmptiedAndOnDestruction)
{
	// The heap is installed before any delegate exists and outlives the inner scope, so each block
	// is freed through the allocator that handed it out.
	FLiveBlockHeap Heap;
	{
		FIntMulti List;
		FIntDelegate Delegate;
		// A binding too wide for the inline room: each entry holds heap blocks of its own.
		const std::array<uint64, 8> Wide{};
		Delegate.BindLambda([Wide](int32) { (void)Wide; });
		std::vector<FDelegateId> Handles;
		for (int32 Index = 0; Index < 5; ++Index)
		{
			Handles.push_back(List.Add(Delegate));
		}
		EXPECT_GT(Heap.NumLive(), 5);

		for (int32 Index = 0; Index < 5; ++Index)
		{
			// All five handles are equal, since the same delegate was added each time; each call
			// takes out one entry.
			EXPECT_TRUE(List.Remove(Handles[Index]));
		}
		Delegate.Unbind();
		EXPECT_EQ(Heap.NumLive(), 0) << "bindings and the emptied array are freed";

		Delegate.BindLambda([Wide](int32) { (void)Wide; });
		List.Add(Delegate);
		List.Add(Delegate);
		// Two entries stay in the list on purpose, so its destructor has to free both the bindings
		// and the array.
		Delegate.Unbind();
	}
	EXPECT_EQ(Heap.NumLive(), 0);
}
