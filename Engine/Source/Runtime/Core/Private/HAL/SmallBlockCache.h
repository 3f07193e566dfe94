// Small C-library blocks kept by one thread for its next allocations. A value tree is thousands of
// small blocks freed together; the C library keeps only a few blocks of each size per thread and
// takes the rest back through its shared bins, which costs several times its fast path for every
// block of the tree. FHeap's path over the C library (the application gave no allocator) lets its
// freed small blocks wait here, in lists by size class, up to a bound in bytes, and serves
// allocations of the same thread from them.
//
// Every block here is a live block of the C library (it never saw the block freed), so it may have
// been allocated on any thread, go back through free() at any time, be reallocated by realloc()
// once handed out again, and its malloc_usable_size stays true. One object per thread; nothing
// here is shared, so no lock and nothing a forked child could find half-changed.
#pragma once

#include "CoreTypes.h"

#include <cstdlib>
#include <cstring>

class FSmallBlockCache
{
public:
	// Classes are 16 bytes apart, the C library's own alignment: class K holds blocks of at least
	// (K + 1) * 16 usable bytes, so every block serves every request its class takes.
	static constexpr SIZE_T ClassBytes = 16;
	// The largest request served from the cache. A parsed value tree's blocks are strings (16 to
	// 128 bytes for backend texts), containers with their count block (48 to 128 bytes) and the
	// slot storage of objects (336 bytes for a record of seven members); containers growing by
	// doubling pass through every size up to here. Every free over the C library pays for the size
	// (a header read where the malloc is the C library's own, else a query of about 15
	// instructions); up to 1 KiB a kept block repays it many times over, while above it blocks
	// are few and the C library's own path costs ten times the query.
	static constexpr SIZE_T MaxCachedSize = 1024;
	static constexpr int32 NumClasses = static_cast<int32>(MaxCachedSize / ClassBytes);
	static_assert(NumClasses % 8 == 0, "Taken is read as whole words");
	// What a thread may keep, counted as the C library's footprint of each block (its class size
	// plus 16 bytes of header and rounding, which is what the C library really holds for it). A
	// 64 KiB backend answer parses into about 5,500 blocks with a footprint of about 400 KiB: this
	// bound recycles such an answer whole (measured per parse and release of it, with classes up
	// to 512 bytes: 7.0M instructions without the cache, 6.0M with 256 KiB, 5.4M with 384 KiB,
	// 4.7M with 512 KiB, 4.6M with 1 MiB), and a larger tree still takes its first 512 KiB here. It is the most a thread holds until it
	// ends (at most 16,384 blocks, all of the smallest class), beside the cache's own 592 bytes.
	// A tree larger than the bound (a megabyte of JSON is about 120,000 blocks, 8.5 MB) sends the
	// rest through the C library's slow paths, whose merging of free blocks makes such a parse
	// cost about 1.6 times as many instructions per byte. Bounds of 2 and 4 MiB gained nothing
	// there; only one that holds the whole tree did (10 MiB: parse and release took about 45%
	// less time), and it made a tree built from the recycled blocks slower to read (the megabyte
	// write row, about 1.5 times): the bound stays.
	// Measured again with 16 MiB: the merging runs when a free leaves a free chunk of 64 KiB or
	// more (the text copy, a large container buffer, a block beside the heap's top), over every
	// small block freed since, and the next tree's requests are then cut from the merged chunks
	// (about 130 instructions each instead of 40). Holding the whole tree made the megabyte parse
	// 1.6 times faster, but writing a tree built from recycled blocks 3.5 times slower (its
	// strings scattered: the quoting loop's misses; handing blocks back in the order they were
	// kept did not help), and the C library, left without those free pages, trimmed and faulted
	// them in again for every other large user of the process.
	// Serving a held tree's blocks in address order was measured too: sorting the kept lists once a
	// tree was freed gave the write back its speed, but walking 120,000 cold links cost more than
	// the C library's merging saved; a sorted array of pointers per class held beyond the bound
	// was slower still. Without the C library's paths a megabyte parse and release costs about the
	// instructions of the pooled document it is measured against; what then remains is reading and
	// writing the tree's 16 blocks per record.
	static constexpr SIZE_T MaxThreadBytes = 512 * 1024;

	// A block of at least Size usable bytes (1 to MaxCachedSize), or null when its class is empty.
	void* Take(SIZE_T Size)
	{
		const SIZE_T Class = (Size - 1) / ClassBytes;
		void* Block = Heads[Class];
		if (Block)
		{
			void* Next = *static_cast<void**>(Block);
			Heads[Class] = Next;
			// The next Take of this class reads that block's link (a miss once the kept blocks
			// outgrow the processor's caches, and each one waits on the one before): fetched now,
			// it arrives while the caller fills this block.
			__builtin_prefetch(Next, 1);
			Room += FootprintOf(Class);
			Taken[Class] = true;
		}
		return Block;
	}

	// Whether a block with UsableSize usable bytes has a class.
	static bool IsCachedSize(SIZE_T UsableSize) { return UsableSize - ClassBytes < MaxCachedSize; }

	// What the cache counts for a block with UsableSize usable bytes: its class's size and 16 (a
	// multiple of 16, the C library's chunk size for its blocks).
	static constexpr SIZE_T FootprintOfUsableSize(SIZE_T UsableSize) { return (UsableSize & ~(ClassBytes - 1)) + ClassBytes; }
	// Whether a block of this footprint (a multiple of 16) has a class.
	static bool IsCachedFootprint(SIZE_T Footprint) { return Footprint - 2 * ClassBytes < MaxCachedSize; }

	// Keeps a C-library block with UsableSize usable bytes (a cached size); false when the bound is
	// reached or the cache is not open (the caller frees it).
	bool Give(void* Block, SIZE_T UsableSize) { return GiveFootprint(Block, FootprintOfUsableSize(UsableSize)); }

	// Give for a block of a cached footprint.
	bool GiveFootprint(void* Block, SIZE_T Footprint)
	{
		if (Room < Footprint)
		{
			return false;
		}
		Room -= Footprint;
		void*& Head = Heads[Footprint / ClassBytes - 2];
		*static_cast<void**>(Block) = Head;
		Head = Block;
		return true;
	}

	enum class EState : uint8
	{
		// Keeps nothing until opened: its owner first arranges for Close to run.
		New,
		Open,
		// Given back for good (its thread is ending); Give keeps nothing.
		Closed,
	};
	EState GetState() const { return State; }

	void Open()
	{
		State = EState::Open;
		Room = MaxThreadBytes;
	}

	// For a full cache: gives back to the C library the blocks of every class the thread has not
	// taken from since the last such call, and false when there were none. Blocks also arrive in
	// classes the thread never asks for (the last size of a buffer grown by realloc, blocks of
	// another thread's making); they would otherwise fill the bound for good and leave the classes
	// in use without room, while a class in use keeps its blocks however full the cache is. With
	// nothing taken since the last call (a tree freed in one go that fills the cache twice over, a
	// thread that only frees) nothing is given back: the blocks already kept are the ones its next
	// requests will want, and the rest go to the C library.
	bool FreeUntakenClasses()
	{
		if (!HasTakenSinceSweep())
		{
			return false;
		}
		bool bFreedAny = false;
		for (int32 Class = 0; Class < NumClasses; ++Class)
		{
			if (Taken[Class])
			{
				Taken[Class] = false;
				continue;
			}
			while (void* Block = Heads[Class])
			{
				Heads[Class] = *static_cast<void**>(Block);
				Room += FootprintOf(static_cast<SIZE_T>(Class));
				std::free(Block);
				bFreedAny = true;
			}
		}
		return bFreedAny;
	}

	// Whether Take has served any class since the last FreeUntakenClasses (which gives nothing back
	// until then). A full cache asks on every refused block, over 100,000 times while a megabyte of
	// JSON is freed: eight words, not 64 bytes one by one.
	bool HasTakenSinceSweep() const
	{
		uint64 TakenAny = 0;
		for (SIZE_T Offset = 0; Offset < sizeof(Taken); Offset += sizeof(uint64))
		{
			uint64 Word = 0;
			std::memcpy(&Word, Taken + Offset, sizeof(Word));
			TakenAny |= Word;
		}
		return TakenAny != 0;
	}

	// Gives every kept block back to the C library and keeps none from then on.
	void Close()
	{
		FreeAll();
		Room = 0;
		State = EState::Closed;
	}

	// Footprint bytes kept now.
	SIZE_T NumBytesKept() const { return State == EState::Open ? MaxThreadBytes - Room : 0; }

private:
	void FreeAll()
	{
		for (void*& Head : Heads)
		{
			while (void* Block = Head)
			{
				Head = *static_cast<void**>(Block);
				std::free(Block);
			}
		}
	}

	static constexpr SIZE_T FootprintOf(SIZE_T Class) { return (Class + 2) * ClassBytes; }

	// Each class's kept blocks, linked through their first 8 bytes.
	void* Heads[NumClasses] = {};
	// Footprint bytes Give may still keep: none unless the cache is open.
	SIZE_T Room = 0;
	// The classes Take has served since the last FreeUntakenClasses: a byte each, so that Take marks
	// its class with one store.
	bool Taken[NumClasses] = {};
	EState State = EState::New;
};
