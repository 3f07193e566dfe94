#include "HAL/SmallBlockPages.h"

#include <sys/mman.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// Hands a free page's memory back to the system, all but the OS page that holds its header (the
// free list runs through the headers). The memory reads as zero or as it was until written again.
void ReleasePageMemory(void* Page)
{
	constexpr SIZE_T KeptBytes = 4096;
	char* const Start = static_cast<char*>(Page) + KeptBytes;
	const SIZE_T Length = FSmallBlockPages::PageBytes - KeptBytes;
	if (madvise(Start, Length, MADV_FREE) != 0 && errno == EINVAL)
	{
		// Kernels before 4.5 lack MADV_FREE.
		madvise(Start, Length, MADV_DONTNEED);
	}
}
} // namespace

FSmallBlockPages::~FSmallBlockPages()
{
	if (Mapping)
	{
		munmap(Mapping, MappingBytes);
	}
	for (FSmallBlockOwner* Owner = FreeOwners; Owner;)
	{
		FSmallBlockOwner* Next = Owner->NextFree;
		Owner->~FSmallBlockOwner();
		std::free(Owner);
		Owner = Next;
	}
}

bool FSmallBlockPages::Reserve()
{
	// Under Mutex.
	if (bReserveTried)
	{
		return Bytes.load(std::memory_order_relaxed) != 0;
	}
	bReserveTried = true;
	for (SIZE_T Size = ReserveBytes & ~(PageBytes - 1); Size != 0; Size = Size / 2 < MinReserveBytes ? 0 : (Size / 2) & ~(PageBytes - 1))
	{
		// Address space only: inaccessible memory is not charged against the system's commit
		// limit (which a strict overcommit policy enforces), and pages are made accessible as they
		// are first needed (TakeFreePage).
		void* Mapped = mmap(nullptr, Size + PageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (Mapped == MAP_FAILED)
		{
			continue;
		}
		Mapping = Mapped;
		MappingBytes = Size + PageBytes;
		const UPTRINT First = (reinterpret_cast<UPTRINT>(Mapped) + PageBytes - 1) & ~UPTRINT(PageBytes - 1);
		NextUncut = First;
		AccessibleEnd = First;
		Base.store(First, std::memory_order_relaxed);
		Bytes.store(Size, std::memory_order_relaxed);
		return true;
	}
	return false;
}

void FSmallBlockPages::OpenThread(FThread& Thread)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	if (!Reserve())
	{
		Thread.State = FThread::EState::Closed;
		return;
	}
	FSmallBlockOwner* Owner = FreeOwners;
	if (Owner)
	{
		FreeOwners = Owner->NextFree;
		Owner->NextFree = nullptr;
		for (std::atomic<uint64>& Word : Owner->RemoteClasses)
		{
			Word.store(0, std::memory_order_relaxed);
		}
	}
	else
	{
		// From the C library: operator new may come back here, and the range's pages belong to
		// size classes. Never freed while the range lives (see FSmallBlockOwner).
		void* Memory = std::calloc(1, sizeof(FSmallBlockOwner));
		if (!Memory)
		{
			Thread.State = FThread::EState::Closed;
			return;
		}
		Owner = ::new (Memory) FSmallBlockOwner;
	}
	Thread.Owner = Owner;
	Thread.State = FThread::EState::Open;
}

void FSmallBlockPages::InitPage(FSmallBlockPage* Page, FSmallBlockOwner* Owner, uint8 Class)
{
	const uint32 BlockBytes = ClassBlockBytes(Class);
	Page->LocalFree = nullptr;
	Page->NumOut = 0;
	Page->Cut = HeaderBytes;
	Page->CutEnd = static_cast<uint32>(HeaderBytes + (PageBytes - HeaderBytes) / BlockBytes * BlockBytes);
	Page->BlockBytes = static_cast<uint16>(BlockBytes);
	Page->Class = Class;
	Page->ClassBit = uint64(1) << (Class % 64);
	Page->ClassWord = Class / 64u;
	Page->List = FSmallBlockPage::EList::None;
	Page->RemoteFree.store(nullptr, std::memory_order_relaxed);
	Page->Prev = nullptr;
	Page->Next = nullptr;
	// Last: until now no thread could hold a block of the page, so nothing read the header.
	Page->Owner.store(Owner, std::memory_order_relaxed);
}

FSmallBlockPage* FSmallBlockPages::TakeFreePage()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	for (FSmallBlockPage** List : {&HotFreePages, &ColdFreePages})
	{
		if (FSmallBlockPage* Page = *List)
		{
			*List = Page->Next;
			--(List == &HotFreePages ? NumHotFree : NumColdFree);
			return Page;
		}
	}
	const UPTRINT End = Base.load(std::memory_order_relaxed) + Bytes.load(std::memory_order_relaxed);
	if (NextUncut + PageBytes > End)
	{
		return nullptr;
	}
	if (NextUncut == AccessibleEnd)
	{
		// Made accessible a few pages at a time; refused when the system has no memory to commit.
		const SIZE_T Grow = End - AccessibleEnd < AccessibleStepBytes ? End - AccessibleEnd : AccessibleStepBytes;
		if (mprotect(reinterpret_cast<void*>(AccessibleEnd), Grow, PROT_READ | PROT_WRITE) != 0)
		{
			return nullptr;
		}
		AccessibleEnd += Grow;
	}
	FSmallBlockPage* Page = reinterpret_cast<FSmallBlockPage*>(NextUncut);
	NextUncut += PageBytes;
	++NumCutPages;
	return Page;
}

void FSmallBlockPages::GiveBackPage(FSmallBlockPage* Page)
{
	Page->Owner.store(nullptr, std::memory_order_relaxed);
	Page->List = FSmallBlockPage::EList::None;
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		if (NumHotFree < MaxHotFreePages)
		{
			Page->Next = HotFreePages;
			HotFreePages = Page;
			++NumHotFree;
			return;
		}
	}
	// Released before it is listed: once listed, another thread may take it and write to it.
	ReleasePageMemory(Page);
	std::lock_guard<std::mutex> Lock(Mutex);
	Page->Next = ColdFreePages;
	ColdFreePages = Page;
	++NumColdFree;
}

bool FSmallBlockPages::TakeRemoteFrees(FSmallBlockPage* Page)
{
	void* Taken = Page->RemoteFree.exchange(nullptr, std::memory_order_acquire);
	if (!Taken)
	{
		return false;
	}
	uint32 Count = 1;
	void* Last = Taken;
	while (void* Next = *static_cast<void**>(Last))
	{
		Last = Next;
		++Count;
	}
	*static_cast<void**>(Last) = Page->LocalFree;
	Page->LocalFree = Taken;
	Page->NumOut -= Count;
	return true;
}

void FSmallBlockPages::Link(FSmallBlockPage*& Head, FSmallBlockPage* Page, FSmallBlockPage::EList List)
{
	Page->List = List;
	Page->Prev = nullptr;
	Page->Next = Head;
	if (Head)
	{
		Head->Prev = Page;
	}
	Head = Page;
}

void FSmallBlockPages::Unlink(FSmallBlockPage*& Head, FSmallBlockPage* Page)
{
	if (Page->Prev)
	{
		Page->Prev->Next = Page->Next;
	}
	else
	{
		Head = Page->Next;
	}
	if (Page->Next)
	{
		Page->Next->Prev = Page->Prev;
	}
	Page->Prev = nullptr;
	Page->Next = nullptr;
	Page->List = FSmallBlockPage::EList::None;
}

void FSmallBlockPages::PushRemote(FSmallBlockPage* Page, void* Block)
{
	// Read while the block is still out, so the page cannot change hands before: afterwards its
	// owner may take the block back, free the page and another thread make it a page of another
	// class.
	FSmallBlockOwner* const Owner = Page->Owner.load(std::memory_order_acquire);
	const uint64 ClassBit = Page->ClassBit;
	const uint32 ClassWord = Page->ClassWord;
	void* Head = Page->RemoteFree.load(std::memory_order_relaxed);
	do
	{
		*static_cast<void**>(Block) = Head;
	} while (!Page->RemoteFree.compare_exchange_weak(Head, Block, std::memory_order_release, std::memory_order_relaxed));
	// The first block of a new remote list tells the owner where to look. A record whose thread
	// has ended (or serves another thread now) only makes a thread look once for nothing.
	if (!Head && Owner)
	{
		Owner->RemoteClasses[ClassWord].fetch_or(ClassBit, std::memory_order_release);
	}
}

FSmallBlockPage* FSmallBlockPages::AdoptAbandoned(FThread& Thread, uint8 Class)
{
	while (NumAbandoned[Class].load(std::memory_order_relaxed) != 0)
	{
		FSmallBlockPage* Page = nullptr;
		{
			std::lock_guard<std::mutex> Lock(Mutex);
			Page = Abandoned[Class];
			if (!Page)
			{
				return nullptr;
			}
			Unlink(Abandoned[Class], Page);
			NumAbandoned[Class].fetch_sub(1, std::memory_order_relaxed);
		}
		Page->Owner.store(Thread.Owner, std::memory_order_relaxed);
		TakeRemoteFrees(Page);
		if (Page->NumOut == 0)
		{
			// Every block came back while it waited: cut it in order again.
			InitPage(Page, Thread.Owner, Class);
			return Page;
		}
		if (Page->HasRoom())
		{
			return Page;
		}
		Link(Thread.Full[Class], Page, FSmallBlockPage::EList::Full);
	}
	return nullptr;
}

FSmallBlockPage* FSmallBlockPages::FindPage(FThread& Thread, uint8 Class)
{
	if (FSmallBlockPage* Page = Thread.Partial[Class])
	{
		Unlink(Thread.Partial[Class], Page);
		return Page;
	}
	const uint64 ClassBit = uint64(1) << (Class % 64);
	std::atomic<uint64>& RemoteClasses = Thread.Owner->RemoteClasses[Class / 64u];
	if (RemoteClasses.load(std::memory_order_relaxed) & ClassBit)
	{
		// Cleared before the pages are read: a block pushed after a page was looked at marks the
		// class again.
		RemoteClasses.fetch_and(~ClassBit, std::memory_order_acq_rel);
		FSmallBlockPage* Found = nullptr;
		for (FSmallBlockPage* Page = Thread.Full[Class]; Page;)
		{
			FSmallBlockPage* const Next = Page->Next;
			if (TakeRemoteFrees(Page))
			{
				Unlink(Thread.Full[Class], Page);
				if (!Found)
				{
					Found = Page;
				}
				else if (Page->NumOut == 0)
				{
					GiveBackPage(Page);
				}
				else
				{
					Link(Thread.Partial[Class], Page, FSmallBlockPage::EList::Partial);
				}
			}
			Page = Next;
		}
		if (Found)
		{
			return Found;
		}
	}
	if (FSmallBlockPage* Page = AdoptAbandoned(Thread, Class))
	{
		return Page;
	}
	if (FSmallBlockPage* Page = TakeFreePage())
	{
		InitPage(Page, Thread.Owner, Class);
		return Page;
	}
	return nullptr;
}

void* FSmallBlockPages::AllocateSlow(FThread& Thread, SIZE_T Size)
{
	if (Thread.State != FThread::EState::Open)
	{
		if (Thread.State == FThread::EState::Closed)
		{
			return nullptr;
		}
		OpenThread(Thread);
		if (Thread.State != FThread::EState::Open)
		{
			return nullptr;
		}
	}
	const uint8 Class = static_cast<uint8>(ClassOf(Size));
	FSmallBlockPage* Page = Thread.Current[Class];
	if (Page != &GNoSmallBlockPage)
	{
		if (TakeRemoteFrees(Page))
		{
			return TryAllocate(Thread, Size);
		}
		Link(Thread.Full[Class], Page, FSmallBlockPage::EList::Full);
		Thread.Current[Class] = &GNoSmallBlockPage;
	}
	Page = FindPage(Thread, Class);
	if (!Page)
	{
		return nullptr;
	}
	if (Page->NumOut == 0 && Page->LocalFree)
	{
		// Every block came back on its remote list: cut the page in order again.
		InitPage(Page, Thread.Owner, Class);
	}
	Thread.Current[Class] = Page;
	return TryAllocate(Thread, Size);
}

void FSmallBlockPages::FreeSlow(FThread& Thread, FSmallBlockPage* Page, void* Block)
{
	if (Page->Owner.load(std::memory_order_relaxed) != Thread.Owner)
	{
		PushRemote(Page, Block);
		return;
	}
	*static_cast<void**>(Block) = Page->LocalFree;
	Page->LocalFree = Block;
	--Page->NumOut;
	const uint8 Class = Page->Class;
	FSmallBlockPage*& Head = Page->List == FSmallBlockPage::EList::Full ? Thread.Full[Class] : Thread.Partial[Class];
	if (Page->NumOut == 0)
	{
		if (Page == Thread.Current[Class])
		{
			// Every block is back: cut the page in order again.
			InitPage(Page, Thread.Owner, Class);
			return;
		}
		Unlink(Head, Page);
		GiveBackPage(Page);
		return;
	}
	if (Page->List == FSmallBlockPage::EList::Full)
	{
		Unlink(Head, Page);
		Link(Thread.Partial[Class], Page, FSmallBlockPage::EList::Partial);
	}
}

void FSmallBlockPages::LockForFork()
{
	Mutex.lock();
}

void FSmallBlockPages::UnlockAfterFork()
{
	Mutex.unlock();
}

void FSmallBlockPages::CloseThread(FThread& Thread)
{
	if (Thread.State == FThread::EState::Open)
	{
		for (int32 Index = 0; Index < NumClasses; ++Index)
		{
			const uint8 Class = static_cast<uint8>(Index);
			auto Leave = [this, Class](FSmallBlockPage* Page)
			{
				TakeRemoteFrees(Page);
				if (Page->NumOut == 0)
				{
					GiveBackPage(Page);
					return;
				}
				// Owner last: from then on every free of its blocks goes to the remote list,
				// which the adopting thread takes over.
				Page->List = FSmallBlockPage::EList::None;
				{
					std::lock_guard<std::mutex> Lock(Mutex);
					Link(Abandoned[Class], Page, FSmallBlockPage::EList::None);
					Page->Owner.store(nullptr, std::memory_order_release);
					NumAbandoned[Class].fetch_add(1, std::memory_order_relaxed);
				}
			};
			if (Thread.Current[Class] != &GNoSmallBlockPage)
			{
				Leave(Thread.Current[Class]);
				Thread.Current[Class] = &GNoSmallBlockPage;
			}
			for (FSmallBlockPage** Head : {&Thread.Partial[Class], &Thread.Full[Class]})
			{
				while (FSmallBlockPage* Page = *Head)
				{
					Unlink(*Head, Page);
					Leave(Page);
				}
			}
		}
		std::lock_guard<std::mutex> Lock(Mutex);
		Thread.Owner->NextFree = FreeOwners;
		FreeOwners = Thread.Owner;
	}
	Thread.Owner = &GNoSmallBlockOwner;
	Thread.State = FThread::EState::Closed;
}

SIZE_T FSmallBlockPages::NumPagesInUse() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return NumCutPages - NumHotFree - NumColdFree;
}

SIZE_T FSmallBlockPages::NumHotFreePages() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return NumHotFree;
}
