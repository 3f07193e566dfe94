// THashSet: the hashed set under every lookup table of the library. Elements live in a TSlotArray
// and never move while they live, so the slot index that FindSlot or an insertion returns is a
// stable handle until that element is removed. Each element carries two links that thread it into
// its bucket's chain; the bucket array (a power-of-two count, one bucket kept inside the object)
// holds the chain heads, each with a one-word summary of its chain's hashes that answers most
// lookups of absent keys without touching an element. Where equal keys are equal bytes (integers,
// pointers: KeyTraits::bEqualAsBytes) the bucket also keeps the slots and keys of its chain's first
// two elements, so most lookups of stored keys are answered by the bucket too. Iteration visits the elements in slot order: insertion order until
// something is removed, after which new elements fill the holes, most recently freed first.
// Keys hash and compare through KeyTraits (see KeyTraits.h). Inserting a key equal to a stored one
// replaces the stored element in its slot.
// The set owns its elements and storage (all from FHeap) and has no lock: one thread at a time.
// Elements are relocated by copying their bytes, as in TArray. A set must not be changed while it
// is being iterated, except through the element being visited.
#pragma once

#include "Containers/Array.h"
#include "Containers/BitVector.h"
#include "Containers/HashSetBuckets.h"
#include "Containers/KeyTraits.h"
#include "Containers/SlotArray.h"
#include "CoreTypes.h"
#include "HAL/Heap.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

template <typename ElementType, typename KeyTraits = TKeyTraits<typename TSetElementKey<ElementType>::KeyType>,
	int32 InlineSlotCount = 0, int32 InlineBitCount = 128, int32 InlineBucketCount = 1>
class THashSet
{
	static_assert(InlineBucketCount >= 1 && (InlineBucketCount & (InlineBucketCount - 1)) == 0,
		"the inline bucket room is a power of two");

public:
	using KeyType = typename TSetElementKey<ElementType>::KeyType;

	// A stored value followed by its place in its bucket's chain.
	struct FStoredElement
	{
		template <typename... ArgTypes>
		explicit FStoredElement(ArgTypes&&... Args)
			: Value(std::forward<ArgTypes>(Args)...)
		{
		}

		ElementType Value;
		// Slot of the next element of the same bucket, -1 at the end of the chain.
		int32 NextInBucket = -1;
		// The key's hash: its low bits name the bucket the element is linked into, a chain walk
		// compares keys only where the hashes agree, and a rebuild of the buckets does not hash
		// the keys again.
		uint32 KeyHash = 0;
	};

	using FSlots = TSlotArray<FStoredElement, InlineSlotCount, InlineBitCount>;

	// Visits the elements in ascending slot order.
	template <bool bConst>
	class TIterator
	{
		using FSet = std::conditional_t<bConst, const THashSet, THashSet>;
		using FReference = std::conditional_t<bConst, const ElementType&, ElementType&>;

	public:
		explicit TIterator(FSet& InSet)
			: Set(&InSet)
		{
			Cursor.Start(Set->Items.GetOccupiedBits(), 0);
		}

		explicit operator bool() const { return Cursor.GetPosition() < Set->Items.GetOccupiedBits().Num(); }
		int32 GetSlotIndex() const { return Cursor.GetPosition(); }
		FReference operator*() const { return Set->Items[Cursor.GetPosition()].Value; }
		auto* operator->() const { return &Set->Items[Cursor.GetPosition()].Value; }
		TIterator& operator++()
		{
			Cursor.Next();
			return *this;
		}

		// Range-for ends when the cursor runs off the allocation bits.
		struct FEnd
		{
		};
		bool operator!=(FEnd) const { return static_cast<bool>(*this); }

	private:
		FSet* Set;
		FSetBitCursor Cursor;
	};

	using FIterator = TIterator<false>;
	using FConstIterator = TIterator<true>;

	THashSet() = default;

	// The copy has the source's bucket array word for word and its slots exactly (same indices,
	// holes and free list), so nothing is rehashed and it iterates in the same order.
	THashSet(const THashSet& Other)
		: Items(Other.Items)
	{
		CopyBucketsFrom(Other);
	}

	THashSet(THashSet&& Other) noexcept
		: Items(std::move(Other.Items))
	{
		TakeBucketsFrom(Other);
	}

	~THashSet()
	{
		BucketCount = 0;
		ReleaseBuckets();
	}

	THashSet& operator=(const THashSet& Other)
	{
		if (this != &Other)
		{
			CopyBucketsFrom(Other);
			Items = Other.Items;
		}
		return *this;
	}

	// The source is left empty, with no buckets.
	THashSet& operator=(THashSet&& Other) noexcept
	{
		if (this != &Other)
		{
			Items = std::move(Other.Items);
			TakeBucketsFrom(Other);
		}
		return *this;
	}

	// Number of elements.
	int32 Num() const { return Items.Num(); }
	bool IsEmpty() const { return Items.IsEmpty(); }
	int32 GetBucketCount() const { return BucketCount; }
	// The bytes of the bucket array, counting the inline one.
	SIZE_T GetBucketBytes() const { return sizeof(FBucket) * static_cast<SIZE_T>(BucketCount); }
	const FSlots& GetSlots() const { return Items; }

	// The element in a slot that FindSlot or an insertion returned.
	ElementType& operator[](int32 SlotIndex) { return Items[SlotIndex].Value; }
	const ElementType& operator[](int32 SlotIndex) const { return Items[SlotIndex].Value; }

	// The bucket count for Count elements: 1 below 4 elements, else the smallest power of two
	// that is at least Count / 2 + 8 (so 2^k buckets serve up to 2^(k+1) - 15 elements).
	static int32 BucketCountFor(int32 Count)
	{
		if (Count < 4)
		{
			return 1;
		}
		const int32 Wanted = Count / 2 + 8;
		int32 Buckets = 16;
		while (Buckets < Wanted)
		{
			Buckets *= 2;
		}
		return Buckets;
	}

	// The slot of the element whose key equals Key, or -1.
	int32 FindSlot(const KeyType& Key) const { return FindSlotByHash(KeyTraits::Hash(Key), Key); }

	// FindSlot for a caller that already has Key's hash.
	int32 FindSlotByHash(uint32 Hash, const KeyType& Key) const
	{
		// A set without buckets has no element; one with buckets and no element has every chain
		// empty, which FindInChain answers.
		const FBucket* Buckets = GetBucketsForLookup();
		return Buckets ? FindInChain(Buckets, Hash, Key) : -1;
	}

	// FindSlotByHash for a key in another form that KeyTraits compares with the stored keys (a text
	// view for string keys) and that hashes to Hash as the equal stored key does: no key is built.
	template <typename LookupKeyType>
	int32 FindSlotByHashAs(uint32 Hash, const LookupKeyType& Key) const
	{
		const FBucket* Buckets = GetBucketsForLookup();
		return Buckets ? FindInChain(Buckets, Hash, Key) : -1;
	}

	bool Contains(const KeyType& Key) const { return FindSlot(Key) != -1; }

	// Insert-or-replace: returns the element's slot. When an element with an equal key was stored,
	// the new element takes its place in that slot (the stored key takes the new key's spelling)
	// and *OutAlreadyExisted is set to true.
	int32 Add(const ElementType& Element, bool* OutAlreadyExisted = nullptr)
	{
		return InsertWithHash(KeyTraits::Hash(TSetElementKey<ElementType>::Get(Element)), OutAlreadyExisted, Element);
	}

	// As Add, moving the element in.
	int32 AddMoved(ElementType&& Element, bool* OutAlreadyExisted = nullptr)
	{
		return InsertWithHash(
			KeyTraits::Hash(TSetElementKey<ElementType>::Get(Element)), OutAlreadyExisted, std::move(Element));
	}

	// Insert-or-replace of an element built from Args, whose key hashes to Hash.
	template <typename... ArgTypes>
	int32 InsertWithHash(uint32 Hash, bool* OutAlreadyExisted, ArgTypes&&... Args)
	{
		const bool bHadElements = !Items.IsEmpty();
		const int32 NewSlot = ConstructInNewSlot(std::forward<ArgTypes>(Args)...);
		if (bHadElements)
		{
			const int32 ExistingSlot = FindInChain(GetBuckets(), Hash, TSetElementKey<ElementType>::Get(Items[NewSlot].Value));
			if (ExistingSlot != -1)
			{
				// Keep the existing slot, and with it the element's place in its chain.
				ElementType& Existing = Items[ExistingSlot].Value;
				Existing.~ElementType();
				new (&Existing) ElementType(std::move(Items[NewSlot].Value));
				Items[NewSlot].~FStoredElement();
				Items.FreeSlots(NewSlot, 1);
				SetFlag(OutAlreadyExisted, true);
				return ExistingSlot;
			}
		}
		LinkNewSlot(NewSlot, Hash);
		SetFlag(OutAlreadyExisted, false);
		return NewSlot;
	}

	// Adds an element without looking for an equal key, for callers that know the key is absent or
	// that keep several elements per key: FindSlot then returns the one linked last (after a
	// rebuild of the buckets, the one in the highest slot).
	template <typename ArgType>
	int32 AddUnchecked(ArgType&& Element)
	{
		const uint32 Hash = KeyTraits::Hash(TSetElementKey<ElementType>::Get(Element));
		const int32 NewSlot = ConstructInNewSlot(std::forward<ArgType>(Element));
		LinkNewSlot(NewSlot, Hash);
		return NewSlot;
	}

	// Removes the element whose key equals Key; false when there is none. Its slot becomes the
	// first one the next insertion takes. The bucket array never shrinks here.
	bool Remove(const KeyType& Key)
	{
		const int32 Slot = FindSlot(Key);
		if (Slot == -1)
		{
			return false;
		}
		RemoveSlot(Slot);
		return true;
	}

	// Destroys every element and sets the storage up for ExpectedCount elements: slot room for
	// exactly that many and the bucket count BucketCountFor gives. Clear(0) frees the slots but
	// keeps the bucket array.
	void Clear(int32 ExpectedCount = 0)
	{
		const int32 Wanted = BucketCountFor(ExpectedCount);
		if (ExpectedCount >= 1 && (BucketCount != Wanted || BucketCount == 0))
		{
			Items.Clear(ExpectedCount);
			BucketCount = Wanted;
			RebuildBuckets();
			return;
		}
		ResetUsedBuckets();
		Items.Clear(ExpectedCount);
	}

	// Destroys every element keeping the slot storage and the bucket array.
	void ClearKeepCapacity()
	{
		if (Items.IsEmpty())
		{
			return;
		}
		ResetUsedBuckets();
		Items.ClearKeepStorage();
	}

	// Drops the free slots after the last element, fits the slot storage, and shrinks the bucket
	// array to what the remaining elements need.
	void TrimTail()
	{
		Items.TrimTail();
		ResizeBuckets(Items.Num(), true);
	}

	// Sets the set up for Count slots: the slots are created (free, handed out in ascending order)
	// and the bucket array is sized once, so the insertions that follow do not rebuild it.
	void Reserve(int32 Count)
	{
		Items.ReserveSlots(Count);
		const int32 Wanted = BucketCountFor(Count);
		if (BucketCount == 0 || BucketCount < Wanted)
		{
			BucketCount = Wanted;
			RebuildBuckets();
		}
	}

	// Inserts Count elements in order (insert-or-replace) into a set that has never held one,
	// leaving it exactly as Reserve (Count) and Count insertions would: an element whose key equals
	// an earlier one's replaces that element in its slot, and the slots left over are free.
	// HashOf (Index) is the hash of element Index's key; Construct (Index, Address) builds element
	// Index at Address. The storage is made once, each new element is built in its final slot
	// and linked without the growth checks of single insertions. A set that has held elements
	// goes through Reserve and InsertWithHash.
	template <typename HashOfType, typename ConstructType>
	void InsertAllNew(int32 Count, HashOfType&& HashOf, ConstructType&& Construct)
	{
		if (Count <= 0 || Items.NumSlots() != 0 || BucketCount != 0)
		{
			Reserve(Items.Num() + (Count > 0 ? Count : 0));
			for (int32 Index = 0; Index < Count; ++Index)
			{
				alignas(ElementType) unsigned char Staging[sizeof(ElementType)];
				Construct(Index, static_cast<void*>(Staging));
				ElementType& Element = *std::launder(reinterpret_cast<ElementType*>(Staging));
				InsertWithHash(HashOf(Index), nullptr, std::move(Element));
				Element.~ElementType();
			}
			return;
		}
		Items.BeginFreshSlots(Count);
		BucketCount = BucketCountFor(Count);
		FBucket* Buckets = MakeEmptyBuckets();
		const uint32 Mask = static_cast<uint32>(BucketCount - 1);
		int32 Used = 0;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			const uint32 Hash = HashOf(Index);
			FStoredElement& Element = Items[Used];
			Construct(Index, static_cast<void*>(&Element.Value));
			FBucket& Bucket = Buckets[Hash & Mask];
			const uint32 Bit = FBucketLayout::SummaryBit(Hash);
			if ((Bucket.HashSummary & Bit) != 0)
			{
				const int32 ExistingSlot = FindInChain(Buckets, Hash, TSetElementKey<ElementType>::Get(Element.Value));
				if (ExistingSlot != -1)
				{
					ElementType& Existing = Items[ExistingSlot].Value;
					Existing.~ElementType();
					new (&Existing) ElementType(std::move(Element.Value));
					Element.Value.~ElementType();
					continue;
				}
			}
			Element.KeyHash = Hash;
			Element.NextInBucket = Bucket.Head;
			FBucketLayout::SetHead(Bucket, Used, Element.Value);
			Bucket.HashSummary |= Bit;
			++Used;
		}
		Items.EndFreshSlots(Used);
	}

	// Adds every element of Elements in order (insert-or-replace), sizing the storage once.
	void AppendAll(const TArray<ElementType>& Elements)
	{
		if (Elements.IsEmpty())
		{
			return;
		}
		Reserve(Items.Num() + Elements.Num());
		for (const ElementType& Element : Elements)
		{
			Add(Element);
		}
	}

	// Copies of the elements in slot order.
	TArray<ElementType> ToArray() const
	{
		TArray<ElementType> Result;
		Result.Reserve(Items.Num());
		for (const ElementType& Element : *this)
		{
			Result.Add(Element);
		}
		return Result;
	}

	FIterator IterateSlots() { return FIterator(*this); }
	FConstIterator IterateSlots() const { return FConstIterator(*this); }

	FIterator begin() { return FIterator(*this); }
	FConstIterator begin() const { return FConstIterator(*this); }
	typename FIterator::FEnd end() { return {}; }
	typename FConstIterator::FEnd end() const { return {}; }

protected:
	// For a derived class's destructor: destroys every element through DestroyElement
	// (ElementType&) in ascending slot order instead of through its destructor. The set may only
	// be destroyed afterwards.
	template <typename DestroyType>
	void DestroyElementsBeforeRelease(DestroyType&& DestroyElement)
	{
		Items.DestroyElementsBeforeRelease([&DestroyElement](FStoredElement& Element) { DestroyElement(Element.Value); });
	}

public:
	// Removes the element in Slot, which holds one (a slot FindSlot or an iteration gave), as Remove
	// of its key would.
	void RemoveSlot(int32 Slot)
	{
		FStoredElement& Element = Items[Slot];
		FBucket& Bucket = GetBuckets()[Element.KeyHash & static_cast<uint32>(BucketCount - 1)];
		int32* Link = &Bucket.Head;
		while (*Link != Slot && *Link != -1)
		{
			Link = &Items[*Link].NextInBucket;
		}
		if (*Link == Slot)
		{
			*Link = Element.NextInBucket;
		}
		// The summary cannot forget one hash: it is made again from the chain that remains.
		uint32 Summary = 0;
		for (int32 Other = Bucket.Head; Other != -1; Other = Items[Other].NextInBucket)
		{
			Summary |= FBucketLayout::SummaryBit(Items[Other].KeyHash);
		}
		Bucket.HashSummary = Summary;
		RefreshBucketKeys(Bucket);
		Element.~FStoredElement();
		Items.FreeSlots(Slot, 1);
	}

private:
	using FBucketLayout = THashSetBuckets<ElementType, KeyTraits>;
	static constexpr bool bKeyInBucket = FBucketLayout::bKeyInBucket;
	using FBucket = typename FBucketLayout::FBucket;

	// Above this many buckets (256 KiB where the buckets keep keys of 8 bytes) a lookup's bucket
	// mostly lies beyond the core's own caches: FindInChain then chooses between the bucket's keys
	// without a branch on each.
	static constexpr int32 LargeBucketCount = 8192;

	// Copies the keys of the chain's first two elements after the chain has changed.
	void RefreshBucketKeys([[maybe_unused]] FBucket& Bucket)
	{
		if constexpr (bKeyInBucket)
		{
			Bucket.Second = -1;
			Bucket.Third = -1;
			if (Bucket.Head != -1)
			{
				const FStoredElement& First = Items[Bucket.Head];
				Bucket.HeadKey = TSetElementKey<ElementType>::Get(First.Value);
				Bucket.Second = First.NextInBucket;
				if (Bucket.Second != -1)
				{
					const FStoredElement& Next = Items[Bucket.Second];
					Bucket.SecondKey = TSetElementKey<ElementType>::Get(Next.Value);
					Bucket.Third = Next.NextInBucket;
				}
			}
		}
	}

	FSlots Items;
	FBucket InlineBuckets[InlineBucketCount] = {};
	FBucket* HeapBuckets = nullptr;
	// 0 until the first insertion, else a power of two.
	int32 BucketCount = 0;

	static void SetFlag(bool* Flag, bool bValue)
	{
		if (Flag)
		{
			*Flag = bValue;
		}
	}

	// The alignment a heap bucket array is asked for. A block is only sure of 16 bytes, and one
	// that starts 16 or 48 bytes into a cache line has every other bucket of 32 bytes (the ones
	// keeping keys of 8 bytes) straddle two lines: a lookup in a large table then waits for two
	// misses instead of one. Those arrays start on a line; arrays of a small block or less stay on
	// the allocator's fast path.
	uint32 BucketArrayAlignment() const
	{
		constexpr bool bBucketsShareLines = sizeof(FBucket) > 16 && 64 % sizeof(FBucket) == 0;
		return bBucketsShareLines && GetBucketBytes() > 4096 ? 64 : 0;
	}

	FBucket* GetBuckets() { return HeapBuckets ? HeapBuckets : InlineBuckets; }
	const FBucket* GetBuckets() const { return HeapBuckets ? HeapBuckets : InlineBuckets; }
	// The buckets for a lookup, or null while there are none. A set with heap buckets has buckets,
	// so a lookup in one asks nothing else before it reads its bucket.
	const FBucket* GetBucketsForLookup() const
	{
		if (HeapBuckets) [[likely]]
		{
			return HeapBuckets;
		}
		return BucketCount != 0 ? InlineBuckets : nullptr;
	}

	template <typename LookupKeyType>
	int32 FindInChain(const FBucket* Buckets, uint32 Hash, const LookupKeyType& Key) const
	{
		const FBucket& Bucket = Buckets[Hash & static_cast<uint32>(BucketCount - 1)];
		if constexpr (bKeyInBucket)
		{
			// A key left behind where the chain has no such element (a removed key: the head key
			// of an emptied chain, the second key of a chain of one) may match as well; its slot
			// is -1, the right answer, since a key stored in this bucket's chain would be its head
			// or second element then.
			// The hint lays the large table's path out first, so that a loop of its lookups runs
			// straight through and takes no jump but its own; a small table's lookups are answered
			// from the nearer caches, where one more jump costs little. The branch itself is
			// always guessed right.
			if (BucketCount > LargeBucketCount) [[likely]]
			{
				// In a table this large the bucket's two keys answer before its summary: a lookup
				// of a stored key (nine in ten are first or second in their chain) then ends in
				// fewer steps, so more lookups wait for their buckets' cache misses at once. Both
				// keys are compared before one branch on either matching. A branch on the head
				// alone is guessed wrong for every key second in its chain (about one stored key
				// in four at the usual load), and each wrong guess waits for the bucket's miss
				// and holds back the lookups after it.
				const uint32 Matches =
					uint32(KeyTraits::Equals(Bucket.HeadKey, Key)) | uint32(KeyTraits::Equals(Bucket.SecondKey, Key)) << 1;
				if (Matches != 0)
				{
					return FBucketLayout::HeadOrSecond(Bucket, (Matches & 1) != 0);
				}
				if (!FBucketLayout::SummaryHas(Bucket.HashSummary, Hash))
				{
					return -1;
				}
			}
			else
			{
				// In a table the core's own caches hold, the summary ends most lookups of absent
				// keys first, a wrong guess costs little, and the head's branch ends most lookups
				// of stored keys sooner than comparing both keys.
				if (!FBucketLayout::SummaryHas(Bucket.HashSummary, Hash))
				{
					return -1;
				}
				if (KeyTraits::Equals(Bucket.HeadKey, Key))
				{
					return Bucket.Head;
				}
				if (KeyTraits::Equals(Bucket.SecondKey, Key))
				{
					return Bucket.Second;
				}
			}
			return Bucket.Second == -1 ? -1 : FindInChainFrom(Bucket.Third, Hash, Key);
		}
		else
		{
			return FBucketLayout::SummaryHas(Bucket.HashSummary, Hash) ? FindInChainFrom(Bucket.Head, Hash, Key) : -1;
		}
	}

	// Walks a chain from the element in Slot (-1: none) for an element whose key equals Key.
	template <typename LookupKeyType>
	int32 FindInChainFrom(int32 Slot, uint32 Hash, const LookupKeyType& Key) const
	{
		for (; Slot != -1; Slot = Items[Slot].NextInBucket)
		{
			const FStoredElement& Element = Items[Slot];
			if (Element.KeyHash == Hash && KeyTraits::Equals(TSetElementKey<ElementType>::Get(Element.Value), Key))
			{
				return Slot;
			}
		}
		return -1;
	}

	// Builds the element before taking a slot: the arguments may refer to an element of this set,
	// which the slot storage's growth would move.
	template <typename... ArgTypes>
	int32 ConstructInNewSlot(ArgTypes&&... Args)
	{
		alignas(FStoredElement) unsigned char Staging[sizeof(FStoredElement)];
		new (Staging) FStoredElement(std::forward<ArgTypes>(Args)...);
		const FAllocatedSlot Slot = Items.AllocateSlot();
		std::memcpy(Slot.Address, Staging, sizeof(FStoredElement));
		return Slot.Index;
	}

	// Links a new element at the head of its chain, unless the bucket array had to grow for it, in
	// which case the rebuild has linked it already.
	void LinkNewSlot(int32 Slot, uint32 Hash)
	{
		FStoredElement& Element = Items[Slot];
		Element.KeyHash = Hash;
		if (ResizeBuckets(Items.Num(), false))
		{
			return;
		}
		FBucket& Bucket = GetBuckets()[Hash & static_cast<uint32>(BucketCount - 1)];
		Element.NextInBucket = Bucket.Head;
		FBucketLayout::SetHead(Bucket, Slot, Element.Value);
		Bucket.HashSummary |= FBucketLayout::SummaryBit(Hash);
	}

	// Sets the bucket count for Count elements and rehashes; returns whether it did. Without
	// bAllowShrink the array only grows.
	bool ResizeBuckets(int32 Count, bool bAllowShrink)
	{
		const int32 Wanted = BucketCountFor(Count);
		if (Count <= 0)
		{
			return false;
		}
		if (BucketCount != 0 && BucketCount >= Wanted && !(BucketCount > Wanted && bAllowShrink))
		{
			return false;
		}
		BucketCount = Wanted;
		RebuildBuckets();
		return true;
	}

	// New bucket storage for BucketCount (at least 1) buckets, all empty; the old storage is
	// released.
	FBucket* MakeEmptyBuckets()
	{
		ReleaseBuckets();
		if (BucketCount > InlineBucketCount)
		{
			HeapBuckets = static_cast<FBucket*>(FHeap::Malloc(GetBucketBytes(), BucketArrayAlignment()));
		}
		FBucket* Buckets = GetBuckets();
		FBucketLayout::ResetBuckets(Buckets, BucketCount);
		return Buckets;
	}

	// New bucket storage for BucketCount buckets, every element linked again in ascending slot
	// order (so each chain lists its elements in descending slot order).
	void RebuildBuckets()
	{
		if (BucketCount == 0)
		{
			ReleaseBuckets();
			return;
		}
		FBucket* Buckets = MakeEmptyBuckets();
		const uint32 Mask = static_cast<uint32>(BucketCount - 1);
		for (FIterator It = IterateSlots(); It; ++It)
		{
			FStoredElement& Element = Items[It.GetSlotIndex()];
			FBucket& Bucket = Buckets[Element.KeyHash & Mask];
			Element.NextInBucket = Bucket.Head;
			FBucketLayout::SetHead(Bucket, It.GetSlotIndex(), Element.Value);
			Bucket.HashSummary |= FBucketLayout::SummaryBit(Element.KeyHash);
		}
	}

	// Empties the buckets before the elements go: only the ones the elements name when the table
	// is sparsely used, so clearing a large, mostly empty table stays cheap.
	void ResetUsedBuckets()
	{
		if (Items.IsEmpty() || BucketCount == 0)
		{
			return;
		}
		FBucket* Buckets = GetBuckets();
		if (Items.Num() < BucketCount / 4)
		{
			for (FIterator It = IterateSlots(); It; ++It)
			{
				FBucketLayout::ResetBuckets(&Buckets[Items[It.GetSlotIndex()].KeyHash & static_cast<uint32>(BucketCount - 1)], 1);
			}
		}
		else
		{
			FBucketLayout::ResetBuckets(Buckets, BucketCount);
		}
	}

	void ReleaseBuckets()
	{
		if (HeapBuckets)
		{
			FHeap::Free(HeapBuckets);
			HeapBuckets = nullptr;
		}
	}

	void CopyBucketsFrom(const THashSet& Other)
	{
		ReleaseBuckets();
		BucketCount = Other.BucketCount;
		if (BucketCount > InlineBucketCount)
		{
			HeapBuckets = static_cast<FBucket*>(FHeap::Malloc(GetBucketBytes(), BucketArrayAlignment()));
		}
		if (BucketCount > 0)
		{
			std::memcpy(GetBuckets(), Other.GetBuckets(), GetBucketBytes());
		}
	}

	void TakeBucketsFrom(THashSet& Other)
	{
		if (!Other.HeapBuckets)
		{
			std::memcpy(InlineBuckets, Other.InlineBuckets, sizeof(InlineBuckets));
		}
		ReleaseBuckets();
		HeapBuckets = Other.HeapBuckets;
		BucketCount = Other.BucketCount;
		Other.HeapBuckets = nullptr;
		Other.BucketCount = 0;
	}
};
