#include "CloudStorage/AsyncReader.h"

#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTime.h"
#include "HAL/RunnableThread.h"
#include "Linux/ReaderThreads.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Zelk::Farlink
{
// A thread that fills one reader after another, parked in between.
class FReaderFillingThread final : public FRunnable
{
public:
	// A parked thread, or a new one; null when no thread could start.
	static FReaderFillingThread* Take(const FString& Name, uint64 AffinityMask);
	// Wakes every parked thread to end and joins it (the library's shutdown). A thread still
	// filling a reader parks when it leaves it, for the next reader or the next shutdown.
	static void EndParked();

	// Fills Reader on this (parked) thread.
	void Fill(FAsyncReader& Reader, const FString& Name, uint64 AffinityMask);

	uint32 Run() override;

private:
	struct FParked
	{
		std::mutex Mutex;
		TArray<FReaderFillingThread*> Threads;
	};
	// Made once and never destroyed: threads parked when the process exits without a shutdown
	// sleep through the static destructors.
	static FParked& Parked();
	static void ForgetParkedInChild();

	// Spins until a reader or the end is handed over, for at most the linger window.
	void Linger();

	// Under Mutex: the reader to fill next with its name and mask, or the end of the thread.
	std::mutex Mutex;
	std::condition_variable Changed;
	FAsyncReader* Next = nullptr;
	bool bEnding = false;
	FString NextName;
	uint64 NextMask = 0;
	// Set with Next or bEnding (under Mutex), cleared when the thread takes the reader: what the
	// lingering thread looks at without the lock.
	std::atomic<bool> bCalled{false};
	// The mask the thread runs with; written before the thread starts, then by the thread alone.
	uint64 AppliedMask = 0;
	std::unique_ptr<FRunnableThread> Thread;
};

namespace
{
// How long a thread that has let its reader go keeps looking for the next one before it sleeps: a
// reader made within it (the next file of a game loading several, opened right after the last
// one ended) is taken at once instead of through a sleep and a wake-up, which cost 20-200 us on a
// virtual machine, as much as reading and decrypting a quarter of a megabyte. Long enough to cover
// opening the next file and reading its header; short enough that an idle thread spins at most
// this long once after each file and then sleeps.
constexpr double LingerWindowSeconds = 100e-6;
// Inside the window, the thread gives way to other threads of its core once per this many looks
// (the ticking thread, on a busy machine, may be the one about to hand a reader over).
constexpr int32 LingerLooksPerYield = 32;

// The module whose shutdown ends the parked threads, so that none outlives the library (which the
// application may unload right after its shutdown). Loaded with the first thread started in each
// life of the library.
const ANSICHAR ReaderThreadsModuleName[] = "CacheReaderThreads";

class FReaderThreadsModule final : public IEngineModule
{
public:
	void OnShutdown() override { FReaderFillingThread::EndParked(); }
};

struct FReaderThreadsModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FReaderThreadsModule(); }
};

void LoadReaderThreadsModule()
{
	static FReaderThreadsModuleRegistrant Registrant;
	static const bool bRegistered = [] {
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FReaderThreadsModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName(ReaderThreadsModuleName), Initializer);
		return true;
	}();
	(void)bRegistered;
	FModuleManager::Get().LoadModule(FInternedName::FromAnsi(ReaderThreadsModuleName));
}
} // namespace

FReaderFillingThread::FParked& FReaderFillingThread::Parked()
{
	static FParked* const Instance = [] {
		// A child of fork has none of the parent's threads: what was parked there is forgotten.
		CallInEveryForkedChild(&FReaderFillingThread::ForgetParkedInChild);
		return new FParked();
	}();
	return *Instance;
}

void FReaderFillingThread::ForgetParkedInChild()
{
	// Only the forking thread goes on in the child: another thread may have held the list's lock
	// across the fork, and none of the parked threads exists here. The lock is made anew and the
	// list emptied; the objects of the parent's threads are left unfreed.
	FParked& List = Parked();
	new (&List.Mutex) std::mutex();
	List.Threads.Reset();
}

FReaderFillingThread* FReaderFillingThread::Take(const FString& Name, uint64 AffinityMask)
{
	FParked& List = Parked();
	{
		std::lock_guard<std::mutex> Lock(List.Mutex);
		if (List.Threads.Num() > 0)
		{
			FReaderFillingThread* Taken = List.Threads.Last();
			List.Threads.RemoveAt(List.Threads.Num() - 1, 1, false);
			return Taken;
		}
	}
	LoadReaderThreadsModule();
	FReaderFillingThread* Started = new FReaderFillingThread();
	Started->AppliedMask = AffinityMask;
	Started->Thread.reset(FRunnableThread::Create(Started, *Name, EThreadPriority::BelowNormal, AffinityMask));
	if (!Started->Thread)
	{
		delete Started;
		return nullptr;
	}
	return Started;
}

void FReaderFillingThread::EndParked()
{
	TArray<FReaderFillingThread*> Ending;
	{
		FParked& List = Parked();
		std::lock_guard<std::mutex> Lock(List.Mutex);
		Ending = std::move(List.Threads);
		List.Threads.Reset();
	}
	for (FReaderFillingThread* Ended : Ending)
	{
		{
			std::lock_guard<std::mutex> Lock(Ended->Mutex);
			Ended->bEnding = true;
			Ended->bCalled = true;
		}
		Ended->Changed.notify_all();
		// Deleting the thread object waits for the thread to end.
		Ended->Thread.reset();
		delete Ended;
	}
}

void FReaderFillingThread::Fill(FAsyncReader& Reader, const FString& Name, uint64 AffinityMask)
{
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		Next = &Reader;
		NextName = Name;
		NextMask = AffinityMask;
		bCalled = true;
	}
	Changed.notify_all();
}

void FReaderFillingThread::Linger()
{
	const double Deadline = FPlatformClock::Seconds() + LingerWindowSeconds;
	for (int32 Look = 1; !bCalled.load(std::memory_order_acquire) && FPlatformClock::Seconds() < Deadline; ++Look)
	{
		if (Look % LingerLooksPerYield == 0)
		{
			FPlatformProcess::Sleep(0.0f);
		}
	}
}

uint32 FReaderFillingThread::Run()
{
	for (;;)
	{
		FAsyncReader* Reader = nullptr;
		Linger();
		{
			std::unique_lock<std::mutex> Lock(Mutex);
			Changed.wait(Lock, [this] { return Next != nullptr || bEnding; });
			if (Next == nullptr)
			{
				return 0;
			}
			Reader = Next;
			Next = nullptr;
			bCalled = false;
			if (NextMask != AppliedMask)
			{
				SetCurrentThreadAffinityTag(NextMask);
				AppliedMask = NextMask;
			}
			NameCurrentReaderThread(NextName);
		}
		Reader->Run();
		// Parked first, then the reader let go, so that the next reader made once this one is
		// destroyed finds this thread parked; a reader that takes it in between is filled next,
		// and a shutdown in between ends it once the reader is let go. The reader may be gone as
		// soon as it is let go: the thread touches it no more.
		{
			FParked& List = Parked();
			std::lock_guard<std::mutex> Lock(List.Mutex);
			List.Threads.Add(this);
		}
		Reader->LetGo();
	}
}

FAsyncReader::FAsyncReader(FArchive& InInnerArchive, uint64 AffinityMask)
	: InnerArchive(InInnerArchive)
{
	SetIsLoading(true);
	RemainingBytes = std::max<int64>(InnerArchive.TotalSize(), 0);
	Capacity = static_cast<int32>(std::min<int64>(RingSize, std::max<int64>(RemainingBytes.load(), LargestChunk)));
	Buffer.SetNum(Capacity);
	if (FPlatformProcess::SupportsMultithreading())
	{
		const FString Name = FString(u"FAsyncReader_") + FPaths::GetFileNamePart(InnerArchive.GetArchiveName());
		Filler = FReaderFillingThread::Take(Name, AffinityMask);
		if (Filler)
		{
			Filler->Fill(*this, Name, AffinityMask);
		}
	}
}

FAsyncReader::~FAsyncReader()
{
	StopAndWait();
}

void FAsyncReader::StopAndWait()
{
	Stop();
	if (Filler)
	{
		std::unique_lock<std::mutex> Lock(WakeMutex);
		LeftCondition.wait(Lock, [this] { return bLetGo; });
		Filler = nullptr;
		bThreadEnded = true;
	}
}

void FAsyncReader::LetGo()
{
	// Told under the lock: the owner, waiting in StopAndWait, may destroy the reader as soon as
	// the lock is released.
	std::lock_guard<std::mutex> Lock(WakeMutex);
	bLetGo = true;
	LeftCondition.notify_all();
}

int32 FAsyncReader::BufferedBytes() const
{
	// Read first: the count handed out never passes the count filled read after it.
	const int64 Read = ReadIndex.load();
	return static_cast<int32>(WriteIndex.load() - Read);
}

bool FAsyncReader::HasRoomToFill() const
{
	const int64 Free = Capacity - BufferedBytes();
	return Free > 0 && Free >= std::min<int64>(RemainingBytes.load(), Capacity / 4);
}

int64 FAsyncReader::GetAvailableBytes() const
{
	if (!Filler && !bThreadEnded)
	{
		return BufferedBytes() + (bInnerFailed.load() ? 0 : RemainingBytes.load());
	}
	return BufferedBytes();
}

bool FAsyncReader::Fill()
{
	if (bStopRequested.load() || bInnerFailed.load() || RemainingBytes.load() == 0)
	{
		return false;
	}
	const int32 Buffered = BufferedBytes();
	if (Buffered >= Capacity)
	{
		return false;
	}
	const int64 Write = WriteIndex.load();
	const int32 Free = Capacity - Buffered;
	// A quarter of the ring at a time, so that the ticking thread sees the first bytes early.
	const int32 Count = static_cast<int32>(std::min<int64>({RemainingBytes.load(), Free, std::max(Capacity / 4, LargestChunk)}));
	const int32 First = std::min(Count, Capacity - RingOffset(Write));
	InnerArchive.Serialize(Buffer.GetData() + RingOffset(Write), First);
	if (!InnerArchive.IsError() && First < Count)
	{
		InnerArchive.Serialize(Buffer.GetData(), Count - First);
	}
	if (InnerArchive.IsError())
	{
		// None of this read's bytes count: the inner archive may have left them unwritten.
		bInnerFailed = true;
		return false;
	}
	RemainingBytes -= Count;
	WriteIndex = Write + Count;
	return true;
}

uint32 FAsyncReader::Run()
{
	// Once the payload is read (or a read failed) nothing more can come: the thread ends at once,
	// so that the owner's StopAndWait finds it gone rather than waking it only to join it.
	while (!bStopRequested.load() && !bInnerFailed.load() && RemainingBytes.load() > 0)
	{
		if (HasRoomToFill() && Fill())
		{
			continue;
		}
		std::unique_lock<std::mutex> Lock(WakeMutex);
		Wake.wait(Lock, [this] { return bStopRequested.load() || bInnerFailed.load() || HasRoomToFill(); });
	}
	return 0;
}

void FAsyncReader::Stop()
{
	{
		std::lock_guard<std::mutex> Lock(WakeMutex);
		bStopRequested = true;
	}
	Wake.notify_all();
}

void FAsyncReader::Serialize(void* Dest, int64 Length)
{
	if (Dest == nullptr || Length < 1)
	{
		return;
	}
	FScopedMutexLock Lock(Mutex);
	uint8* Out = static_cast<uint8*>(Dest);
	if (!Filler && !bThreadEnded)
	{
		// Without a thread a request may be larger than the ring: fill and copy in turns.
		if (Length > GetAvailableBytes())
		{
			if (bInnerFailed.load())
			{
				SetError();
			}
			return;
		}
		while (Length > 0)
		{
			Fill();
			const int32 Piece = static_cast<int32>(std::min<int64>(Length, BufferedBytes()));
			if (Piece == 0)
			{
				// Only a failed read leaves nothing to copy here: report it.
				SetError();
				return;
			}
			const int64 Read = ReadIndex.load();
			const int32 First = std::min(Piece, Capacity - RingOffset(Read));
			std::memcpy(Out, Buffer.GetData() + RingOffset(Read), static_cast<SIZE_T>(First));
			std::memcpy(Out + First, Buffer.GetData(), static_cast<SIZE_T>(Piece - First));
			ReadIndex = Read + Piece;
			Out += Piece;
			Length -= Piece;
		}
		return;
	}
	if (BufferedBytes() < Length)
	{
		if (bInnerFailed.load())
		{
			SetError();
		}
		return;
	}
	const int64 Read = ReadIndex.load();
	const int32 First = static_cast<int32>(std::min<int64>(Length, Capacity - RingOffset(Read)));
	std::memcpy(Out, Buffer.GetData() + RingOffset(Read), static_cast<SIZE_T>(First));
	std::memcpy(Out + First, Buffer.GetData(), static_cast<SIZE_T>(Length - First));
	ReadIndex = Read + Length;
	// The thread only waits for a block's worth of room: no wake-up before there is one.
	if (HasRoomToFill())
	{
		{
			std::lock_guard<std::mutex> WakeLock(WakeMutex);
		}
		Wake.notify_all();
	}
}
} // namespace Zelk::Farlink
