// What one thread's parses keep from one parse to the next: the builder's stacks of pending values
// and member names, the memo of member-name hashes and the scratch text block, leased per parse.
// A workspace belongs to one thread; a lease is held for one parse.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "HAL/Heap.h"
#include "Json/JsonNameHashMemo.h"
#include "Json/JsonScratchStream.h"
#include "Json/JsonVariant.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace
{
	// A stack of values whose elements leave it by having their bytes copied into the container
	// that takes them over, as TArray relocates its elements: no move, no destruction of a
	// moved-from value. Whatever is still on it when the parse ends (a failed parse, the root's
	// moved-from value) is destroyed by Reset. It grows by TArray's rule.
	template <typename ElementType>
	class TRelocationStack
	{
	public:
		TRelocationStack() = default;
		TRelocationStack(const TRelocationStack&) = delete;
		TRelocationStack& operator=(const TRelocationStack&) = delete;
		~TRelocationStack()
		{
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Data[Index].~ElementType();
			}
			FHeap::Free(Data);
		}

		int32 Num() const { return Count; }
		ElementType* At(int32 Index) { return Data + Index; }

		// Room for one element, which the caller constructs at once.
		void* Push()
		{
			if (Count == Capacity)
			{
				Grow(Count + 1);
			}
			return Data + Count++;
		}

		// Room for Number elements at the top, for trivial elements that the caller writes and then
		// adds with Commit.
		ElementType* Room(int32 Number)
		{
			if (Count + Number > Capacity)
			{
				Grow(Count + Number);
			}
			return Data + Count;
		}
		void Commit(int32 Number) { Count += Number; }

		// Forgets the elements from Index on, trivial ones whose bytes the caller has copied.
		void PopTo(int32 Index)
		{
			NotePeak();
			Count = Index;
		}

		// Copies the bytes of the last Number elements to Target and forgets them.
		void PopBytesTo(void* Target, int32 Number)
		{
			NotePeak();
			Count -= Number;
			std::memcpy(Target, static_cast<const void*>(Data + Count), sizeof(ElementType) * static_cast<SIZE_T>(Number));
		}

		// Forgets the last Number elements, whose bytes the caller has copied elsewhere.
		void Drop(int32 Number)
		{
			NotePeak();
			Count -= Number;
		}

		// Destroys what is left and keeps the storage for the next parse. Storage above MaxKeptBytes
		// is kept after a parse that needed it (so that a run of large documents does not grow it
		// again each time) and given back after the first parse that did not.
		void Reset(SIZE_T MaxKeptBytes)
		{
			NotePeak();
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Data[Index].~ElementType();
			}
			Count = 0;
			if (sizeof(ElementType) * static_cast<SIZE_T>(Capacity) > MaxKeptBytes
				&& sizeof(ElementType) * static_cast<SIZE_T>(Peak) <= MaxKeptBytes)
			{
				FHeap::Free(Data);
				Data = nullptr;
				Capacity = 0;
			}
			Peak = 0;
		}

	private:
		ElementType* Data = nullptr;
		int32 Count = 0;
		int32 Capacity = 0;
		// The most elements held since the last Reset, noted whenever elements leave: between two
		// departures the count only grows.
		int32 Peak = 0;

		void NotePeak() { Peak = Count > Peak ? Count : Peak; }

		void Grow(int32 Needed)
		{
			while (Capacity < Needed)
			{
				Capacity = Capacity == 0 ? 4 : Capacity + 3 * Capacity / 8 + 16;
			}
			Data = static_cast<ElementType*>(FHeap::Realloc(Data, sizeof(ElementType) * static_cast<SIZE_T>(Capacity)));
		}
	};

	// A member name waiting for its object: where its text lies on the name text stack, its length
	// in units and the hash the object's map files it under.
	struct FPendingName
	{
		int32 Offset;
		int32 Length;
		uint32 Hash;
	};

	// The texts of the member names still waiting for their object, each followed by its
	// terminator, in the order read. The names of an object are the last ones on it when the object
	// ends, so they leave it together, copied in one piece into the object's allocation.
	using FNameTextStack = TRelocationStack<TCHAR>;

	// Room on top of the name text stack for a name of Length units and its terminator, which the
	// caller writes, with room past them for whole 16-byte stores.
	TCHAR* NameRoom(FNameTextStack& Texts, int32 Length)
	{
		return Texts.Room(Length + 1 + 16);
	}

	// A member name being converted: its units go on top of the name text stack, and Length notes
	// how many were written (none for an empty name).
	struct FNameTarget
	{
		FNameTextStack& Texts;
		int32 Length = 0;
	};

	uint64_t LoadAt(const uint8_t* Bytes)
	{
		uint64_t Word;
		std::memcpy(&Word, Bytes, sizeof(Word));
		return Word;
	}

	// The eight bytes before End; the scratch text has room before its first byte for them.
	uint64_t LoadEndingAt(const uint8_t* End)
	{
		return LoadAt(End - 8);
	}

	// The hashes of the member names read last (see TJsonNameHashMemo), by their bytes in the
	// scratch text: a name's hash (of its UTF-16 units, ignoring ASCII case) depends on its bytes
	// alone.
	class FNameHashMemo
	{
	public:
		// The hash of the name's Count units at Units, made from the Length bytes at Text in the
		// scratch text.
		uint32 Hash(const char* Text, rapidjson::SizeType Length, const TCHAR* Units, int32 Count)
		{
			if (Length == 0 || Length > 16)
			{
				return HashJsonName(Units, Count);
			}
			// Words that end at the name's end, not past it: the reader has just written the
			// terminator there.
			const uint8_t* Bytes = reinterpret_cast<const uint8_t*>(Text);
			uint64_t Head;
			uint64_t Tail = 0;
			if (Length <= 8)
			{
				Head = LoadEndingAt(Bytes + Length) >> (64 - 8 * Length);
			}
			else
			{
				Head = LoadAt(Bytes);
				Tail = LoadEndingAt(Bytes + Length);
			}
			return Memo.Find(Head, Tail, Length, [Units, Count] { return HashJsonName(Units, Count); });
		}

	private:
		// 128 sets (6 KiB): room for the names of documents whose records each carry a few dozen
		// attributes of their own (a lobby's members), which a smaller memo kept swapping out.
		TJsonNameHashMemo<7> Memo;
	};

	// What one thread's parses keep from one parse to the next: the scratch text block, the
	// builder's stacks and the name-hash memo. Taking and freeing a block of a kilobyte or more
	// for every parse is what costs: the C heap answers each such request by merging all its small
	// free blocks first, and the tree's small blocks then come from its slow paths; the stacks grew
	// again through a chain of reallocations in every parse. A parse that finds the workspace taken
	// (a parse inside a parse, which nothing does today) uses a workspace of its own.
	class FParseWorkspace
	{
	public:
		// The kept block for texts read in place.
		static constexpr size_t KeptTextBytes = 128 * 1024;
		// The most each stack keeps between parses of ordinary documents (a few thousand pending
		// values and names).
		static constexpr SIZE_T KeptStackBytes = 64 * 1024;

		FParseWorkspace() = default;
		FParseWorkspace(const FParseWorkspace&) = delete;
		FParseWorkspace& operator=(const FParseWorkspace&) = delete;
		~FParseWorkspace()
		{
			FHeap::Free(Text);
			FHeap::Free(LargeText);
		}

		// A block for a text of Bytes bytes, 16-byte aligned: the kept block, made on first use,
		// or for a longer text a block for this parse only (EndParse gives it back). Kept from one
		// parse to the next, a block of a megabyte decided where the C heap put the small blocks
		// of later trees: a tree parsed after it was read several times slower, its blocks
		// scattered.
		char* GetText(size_t Bytes)
		{
			if (Bytes <= KeptTextBytes)
			{
				if (!Text)
				{
					Text = static_cast<char*>(FHeap::Malloc(KeptTextBytes, TextBlockBytes));
				}
				return Text;
			}
			FHeap::Free(LargeText);
			LargeText = static_cast<char*>(FHeap::Malloc(Bytes, TextBlockBytes));
			return LargeText;
		}

		// Empties the stacks after a parse, whether it succeeded or not, gives back the stack
		// storage only earlier parses needed and the block of a long text.
		void EndParse()
		{
			ResetStacks();
			FreeAndNull(LargeText);
		}

		// Empties the stacks, for the end of a parse or before a text is read again.
		void ResetStacks()
		{
			Values.Reset(KeptStackBytes);
			Names.Reset(KeptStackBytes);
			NameTexts.Reset(KeptStackBytes);
		}

		TRelocationStack<FJsonVariant> Values;
		TRelocationStack<FPendingName> Names;
		FNameTextStack NameTexts;
		FNameHashMemo NameHashes;
		bool bInUse = false;

	private:
		char* Text = nullptr;
		char* LargeText = nullptr;
	};

	// The calling thread's workspace, marked in use while the caller holds it; a fresh one when it
	// is already in use. The parse ends with the lease.
	class FWorkspaceLease
	{
	public:
		FWorkspaceLease()
		{
			FParseWorkspace& Kept = ThreadWorkspace();
			Workspace = Kept.bInUse ? new (OwnStorage) FParseWorkspace() : &Kept;
			Workspace->bInUse = true;
		}
		FWorkspaceLease(const FWorkspaceLease&) = delete;
		FWorkspaceLease& operator=(const FWorkspaceLease&) = delete;
		~FWorkspaceLease()
		{
			if (Workspace == reinterpret_cast<FParseWorkspace*>(OwnStorage))
			{
				Workspace->~FParseWorkspace();
			}
			else
			{
				Workspace->EndParse();
				Workspace->bInUse = false;
			}
		}

		FParseWorkspace& operator*() const { return *Workspace; }

	private:
		static FParseWorkspace& ThreadWorkspace()
		{
			// Its blocks go back to the heap when the thread ends.
			static thread_local FParseWorkspace Kept;
			return Kept;
		}

		FParseWorkspace* Workspace;
		alignas(FParseWorkspace) unsigned char OwnStorage[sizeof(FParseWorkspace)];
	};

}
