// Small blocks (1 to 4096 bytes) cut from 64 KiB pages of one reserved address range, for FHeap's
// path over the C library (the application gave no allocator).
//
// Why not the C library: a parsed value tree is thousands of small blocks made together and freed
// together. Beyond the few blocks per size the C library keeps per thread, every such block goes
// through its shared bins, which merge and split free chunks (about 170 instructions per block
// made and freed, and cache misses over every free chunk it walks), and the next tree is cut from
// the merged chunks in whatever order they lie. Here each page holds blocks of one size class,
// a page is cut in address order, and a page whose blocks are all free is reset and cut in order
// again: the blocks of one tree lie together, as in a pooled document, and making or freeing one
// is a few instructions on the owning thread.
//
// Blocks of up to 1 KiB come in 16-byte classes; larger ones in 256-byte classes, which bound the
// number of classes (and of each thread's page lists). Blocks of a few KiB are the arrays and texts
// of a parsed configuration or document: from the C library, a burst of them freed together left
// free memory at the top of its heap, which it handed back to the system and faulted in again on
// the next burst.
//
// Ownership: every page in use belongs to one thread (its owner), which alone takes blocks from
// it and keeps its free list and count; no lock on those paths. A block freed on another thread
// goes onto the page's remote list (a compare-and-swap loop), which the owner takes over when it
// looks for room; the first such block since the owner last took the list also marks the page's
// class on the owner's record, so that the owner looks through its full pages of that class only
// when one of them has something for it. A page whose blocks are all free goes back to the range's
// free pages, from which any thread takes its next page. When a thread ends, its pages with blocks
// still out are left for others (abandoned): frees to them go to their remote lists, and the next
// thread that needs a page of their class takes one over.
//
// Memory: the range is reserved once (address space only, made accessible a megabyte at a time as
// pages are first cut, and backed as they are first written). Free pages beyond MaxHotFreePages
// are handed back to the system (all but their first 4 KiB, which holds the page's header) before
// they go on the free list, so that a burst of blocks does not hold its memory for good. Every
// block is 16-byte aligned; a block's size is its class size, so a block serves every request of
// its class in full.
//
// Pages, their headers and the owner records are never unmapped while the range lives: a header
// read on a page that changed hands is still memory of the range. The process's one range lives
// until the process ends; tests make ranges of their own.
#pragma once

#include "CoreTypes.h"

#include <atomic>
#include <mutex>

// The record that identifies a thread as the owner of its pages of small blocks. Records are never
// freed (a thread freeing on another's page may still mark one after that thread ended); a record
// whose thread ended serves a later thread.
struct FSmallBlockOwner
{
	// A bit per class (class / 64 picks the word): a page of this owner in that class had its
	// remote list started.
	std::atomic<uint64> RemoteClasses[2] = {};
	FSmallBlockOwner* NextFree = nullptr;
};

// The header at the start of every page of small blocks.
struct alignas(128) FSmallBlockPage
{
	enum class EList : uint8
	{
		// The thread's current page of its class, or a page not owned.
		None,
		// Owned, with free blocks (or room to cut), waiting to become current.
		Partial,
		// Owned, out of blocks when it stopped being current (blocks may have come back since
		// on its remote list).
		Full,
	};

	// The first cache line is the owner's own: other threads never touch it while the page is
	// theirs, so a thread making blocks while another frees them does not pass the line back and
	// forth on every block.
	// The owner's free blocks, linked through their first 8 bytes.
	void* LocalFree = nullptr;
	// Blocks handed out and not yet back on LocalFree (those on RemoteFree count as out).
	uint32 NumOut = 0;
	// Where the next block is cut, and where the last one must end (offsets in the page).
	uint32 Cut = 0;
	uint32 CutEnd = 0;
	uint16 BlockBytes = 0;
	uint8 Class = 0;
	EList List = EList::None;
	// The owner's list links (Partial or Full), or the free or abandoned list's.
	FSmallBlockPage* Prev = nullptr;
	FSmallBlockPage* Next = nullptr;

	// The second line is what every thread that frees a block of the page reads and writes.
	// The owning thread's record, or null while the page is free or abandoned. Only the owner
	// changes it away from itself.
	alignas(64) std::atomic<FSmallBlockOwner*> Owner{nullptr};
	// Blocks freed by other threads, linked through their first 8 bytes.
	std::atomic<void*> RemoteFree{nullptr};
	// The page's class as a bit of FSmallBlockOwner::RemoteClasses, and the word that holds it.
	uint64 ClassBit = 0;
	uint32 ClassWord = 0;

	bool HasRoom() const { return LocalFree != nullptr || Cut < CutEnd; }
};
static_assert(sizeof(FSmallBlockPage) == 128);

// What every thread view's current pages are until it has pages: no room, so the fast path falls
// through to the slow one. Never written.
inline constinit FSmallBlockPage GNoSmallBlockPage{};
// The owner of a thread view that is not open: no page ever has it, so every free is remote.
inline constinit FSmallBlockOwner GNoSmallBlockOwner{};

class FSmallBlockPages
{
public:
	// Classes step by ClassBytes up to FineBlockBytes, then by CoarseClassBytes up to MaxBlockBytes.
	static constexpr SIZE_T ClassBytes = 16;
	static constexpr SIZE_T FineBlockBytes = 1024;
	static constexpr SIZE_T CoarseClassBytes = 256;
	static constexpr SIZE_T MaxBlockBytes = 4096;
	static constexpr int32 NumFineClasses = static_cast<int32>(FineBlockBytes / ClassBytes);
	static constexpr int32 NumClasses = NumFineClasses + static_cast<int32>((MaxBlockBytes - FineBlockBytes) / CoarseClassBytes);
	static_assert(NumClasses <= 128, "the classes with remote frees are two 64-bit words");
	static constexpr SIZE_T PageBytes = 64 * 1024;
	// The page's header; blocks start after it, so every block is 16-byte aligned.
	static constexpr SIZE_T HeaderBytes = sizeof(FSmallBlockPage);
	// Free pages kept as they are; beyond these, a freed page's memory goes back to the system.
	// A megabyte of JSON parses into about 100 pages: its next parse reuses them without faults.
	static constexpr SIZE_T MaxHotFreePages = 128;

	// One thread's view of a range: its current page of each class (the fast paths read only
	// these) and its other pages. Plain data that starts with no pages, so a thread_local of it
	// needs no initialisation check; a thread first opens it (OpenThread), and closes it before
	// it ends (CloseThread).
	struct FThread
	{
		enum class EState : uint8
		{
			New,
			Open,
			// Closed for good (its thread is ending), or the range could not be reserved: blocks
			// come from the C library.
			Closed,
		};

		constexpr FThread()
		{
			for (FSmallBlockPage*& Page : Current)
			{
				Page = &GNoSmallBlockPage;
			}
		}

		FSmallBlockPage* Current[NumClasses];
		FSmallBlockPage* Partial[NumClasses] = {};
		FSmallBlockPage* Full[NumClasses] = {};
		// GNoSmallBlockOwner until open: no page ever has it, so every free on such a thread is remote.
		FSmallBlockOwner* Owner = &GNoSmallBlockOwner;
		EState State = EState::New;
	};

	// Reserves nothing until the first thread opens (the process's range is a static object).
	constexpr explicit FSmallBlockPages(SIZE_T InReserveBytes = DefaultReserveBytes)
		: ReserveBytes(InReserveBytes)
	{
	}
	// Unmaps the range: every thread view of it must be closed and no block of it in use. The
	// process's range is never destroyed (threads and static destructors free blocks to the end).
	~FSmallBlockPages();
	FSmallBlockPages(const FSmallBlockPages&) = delete;
	FSmallBlockPages& operator=(const FSmallBlockPages&) = delete;

	// Whether Block lies in this range (false for every block while nothing is reserved).
	bool Owns(const void* Block) const
	{
		return reinterpret_cast<UPTRINT>(Block) - Base.load(std::memory_order_relaxed) < Bytes.load(std::memory_order_relaxed);
	}

	static FSmallBlockPage* PageOf(const void* Block) { return reinterpret_cast<FSmallBlockPage*>(reinterpret_cast<UPTRINT>(Block) & ~UPTRINT(PageBytes - 1)); }
	// The usable bytes of a block of the range.
	static SIZE_T BlockBytesOf(const void* Block) { return PageOf(Block)->BlockBytes; }

	// The class of a request of Size bytes (1 to MaxBlockBytes), and a class's block size.
	static uint32 ClassOf(SIZE_T Size)
	{
		constexpr SIZE_T CoarseBase = NumFineClasses - FineBlockBytes / CoarseClassBytes;
		const SIZE_T Fine = (Size - 1) / ClassBytes;
		const SIZE_T Coarse = CoarseBase + (Size - 1) / CoarseClassBytes;
		return static_cast<uint32>(Size <= FineBlockBytes ? Fine : Coarse);
	}
	static uint32 ClassBlockBytes(uint32 Class)
	{
		return Class < NumFineClasses ? (Class + 1) * static_cast<uint32>(ClassBytes)
									  : (Class - NumFineClasses + 1) * static_cast<uint32>(CoarseClassBytes) + static_cast<uint32>(FineBlockBytes);
	}

	// A block of at least Size bytes (1 to MaxBlockBytes) from the thread's current page of its
	// class, or null when that page has no room (AllocateSlow then finds one).
	static void* TryAllocate(FThread& Thread, SIZE_T Size)
	{
		FSmallBlockPage* Page = Thread.Current[ClassOf(Size)];
		if (void* Block = Page->LocalFree)
		{
			Page->LocalFree = *static_cast<void**>(Block);
			++Page->NumOut;
			return Block;
		}
		if (Page->Cut < Page->CutEnd)
		{
			void* Block = reinterpret_cast<char*>(Page) + Page->Cut;
			Page->Cut += Page->BlockBytes;
			++Page->NumOut;
			return Block;
		}
		return nullptr;
	}

	// TryAllocate's request when the current page had no room: the block, or null when the thread
	// is closed or the range has no page left (the caller then goes to the C library). Opens a new
	// thread first.
	void* AllocateSlow(FThread& Thread, SIZE_T Size);

	// Frees a block of this range, on any thread.
	void Free(FThread& Thread, void* Block)
	{
		FSmallBlockPage* Page = PageOf(Block);
		// The common case: the owner frees a block and the page keeps others out and stays where
		// it is listed.
		if (Page->Owner.load(std::memory_order_relaxed) == Thread.Owner && Page->NumOut > 1 && Page->List != FSmallBlockPage::EList::Full)
		{
			*static_cast<void**>(Block) = Page->LocalFree;
			Page->LocalFree = Block;
			--Page->NumOut;
			return;
		}
		FreeSlow(Thread, Page, Block);
	}

	// Gives the thread's pages up: free ones go back to the range, the others are abandoned. The
	// thread's blocks come from the C library from then on; its frees of blocks of the range go to
	// their pages' remote lists.
	void CloseThread(FThread& Thread);

	// For a process that forks: hold the range's lock across fork() (pthread_atfork), so that the
	// child never finds it held by a thread it does not have.
	void LockForFork();
	void UnlockAfterFork();

	// For tests: pages in use (owned or abandoned), and free pages whose memory is still held.
	SIZE_T NumPagesInUse() const;
	SIZE_T NumHotFreePages() const;

	// Address space asked for at first: 16 GiB, 262,144 pages. Halved until the system grants it,
	// down to MinReserveBytes; when none is granted the thread views close and blocks come from the
	// C library. Tests ask for small ranges, which are tried as they are.
	static constexpr SIZE_T DefaultReserveBytes = SIZE_T(16) << 30;
	static constexpr SIZE_T MinReserveBytes = SIZE_T(64) << 20;

private:
	[[gnu::noinline]] void FreeSlow(FThread& Thread, FSmallBlockPage* Page, void* Block);
	void OpenThread(FThread& Thread);
	bool Reserve();
	// A page with room for the class, or null: the thread's partial pages, its full pages with
	// remote frees, an abandoned page, a free page.
	FSmallBlockPage* FindPage(FThread& Thread, uint8 Class);
	FSmallBlockPage* TakeFreePage();
	void GiveBackPage(FSmallBlockPage* Page);
	FSmallBlockPage* AdoptAbandoned(FThread& Thread, uint8 Class);
	void InitPage(FSmallBlockPage* Page, FSmallBlockOwner* Owner, uint8 Class);
	// Moves the page's remote list onto its free list; false when it was empty.
	static bool TakeRemoteFrees(FSmallBlockPage* Page);
	static void Link(FSmallBlockPage*& Head, FSmallBlockPage* Page, FSmallBlockPage::EList List);
	static void Unlink(FSmallBlockPage*& Head, FSmallBlockPage* Page);
	static void PushRemote(FSmallBlockPage* Page, void* Block);

	SIZE_T ReserveBytes;
	// The range, pages aligned; Bytes stays 0 until it is reserved.
	std::atomic<UPTRINT> Base{0};
	std::atomic<SIZE_T> Bytes{0};
	// What follows is under Mutex.
	mutable std::mutex Mutex;
	bool bReserveTried = false;
	void* Mapping = nullptr;
	SIZE_T MappingBytes = 0;
	// Pages never handed out begin here.
	UPTRINT NextUncut = 0;
	// Pages below this are accessible.
	UPTRINT AccessibleEnd = 0;
	static constexpr SIZE_T AccessibleStepBytes = 16 * PageBytes;
	// Free pages with their memory, and free pages whose memory went back to the system.
	FSmallBlockPage* HotFreePages = nullptr;
	FSmallBlockPage* ColdFreePages = nullptr;
	SIZE_T NumHotFree = 0;
	SIZE_T NumColdFree = 0;
	SIZE_T NumCutPages = 0;
	FSmallBlockPage* Abandoned[NumClasses] = {};
	// Read without the lock, to skip it when there is nothing to adopt.
	std::atomic<uint32> NumAbandoned[NumClasses] = {};
	FSmallBlockOwner* FreeOwners = nullptr;
};

// The process's range, FHeap's: every small block FHeap makes over the C library is one of its.
FSmallBlockPages& GetProcessSmallBlockPages();
