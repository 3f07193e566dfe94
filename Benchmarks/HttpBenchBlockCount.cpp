// The heap-block count of HttpBenchmark's block rows (see HttpBenchBlockCount.h).
#include "HttpBenchBlockCount.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

namespace BlockCount
{
std::atomic<bool> GCounting{false};
std::atomic<int> GTickingPhase{Queue};
std::atomic<uint64_t> GBlocks[PhaseCount][SourceCount];
std::atomic<uint64_t> GReallocations[PhaseCount];
thread_local bool GIsTickingThread = false;
thread_local bool GUncounted = false;

inline int PhaseOfThisThread()
{
	return GIsTickingThread ? GTickingPhase.load(std::memory_order_relaxed) : OtherThreads;
}

// Where the blocks of one request come from, for finding them: with QNV_HTTP_BENCH_BLOCK_SITES
// naming a file, the call stacks of the blocks counted during the last request of a block row are
// written there (each frame as its module and offset, for addr2line), one block a paragraph.
struct FSiteTrace
{
	static constexpr int MaxBlocks = 1024;
	static constexpr int MaxFrames = 24;
	std::atomic<bool> bTracing{false};
	std::atomic<int> Count{0};
	void* Frames[MaxBlocks][MaxFrames];
	int FrameCounts[MaxBlocks];
	int Phases[MaxBlocks];
	char Kinds[MaxBlocks];
};
FSiteTrace GSites;
thread_local bool GInTrace = false;

void TraceSite(int Phase, char Kind)
{
	if (!GSites.bTracing.load(std::memory_order_relaxed) || GInTrace)
	{
		return;
	}
	const int Slot = GSites.Count.fetch_add(1);
	if (Slot >= FSiteTrace::MaxBlocks)
	{
		return;
	}
	GInTrace = true;
	GSites.FrameCounts[Slot] = backtrace(GSites.Frames[Slot], FSiteTrace::MaxFrames);
	GSites.Phases[Slot] = Phase;
	GSites.Kinds[Slot] = Kind;
	GInTrace = false;
}

inline void CountBlock(ESource Source)
{
	if (GCounting.load(std::memory_order_relaxed) && !GUncounted) [[unlikely]]
	{
		const int Phase = PhaseOfThisThread();
		GBlocks[Phase][Source].fetch_add(1, std::memory_order_relaxed);
		TraceSite(Phase, Source == Hook ? 'H' : 'C');
	}
}

inline void CountReallocation()
{
	if (GCounting.load(std::memory_order_relaxed) && !GUncounted) [[unlikely]]
	{
		const int Phase = PhaseOfThisThread();
		GReallocations[Phase].fetch_add(1, std::memory_order_relaxed);
		TraceSite(Phase, 'R');
	}
}

const char* SitesPath()
{
	static const char* Path = std::getenv("QNV_HTTP_BENCH_BLOCK_SITES");
	return Path;
}

void StartSiteTrace()
{
	if (SitesPath() != nullptr)
	{
		backtrace(GSites.Frames[0], 1); // loads the unwinder before the first traced block
		GSites.Count.store(0);
		GSites.bTracing.store(true);
	}
}

void WriteSiteTrace(const char* Row)
{
	if (SitesPath() == nullptr)
	{
		return;
	}
	GSites.bTracing.store(false);
	std::FILE* Out = std::fopen(SitesPath(), "a");
	if (Out == nullptr)
	{
		return;
	}
	static const char* const PhaseNames[] = {"queue", "start-and-send", "answer", "other-thread"};
	const int Count = std::min(GSites.Count.load(), FSiteTrace::MaxBlocks);
	for (int Slot = 0; Slot < Count; ++Slot)
	{
		std::fprintf(Out, "%s block %d %c %s\n", Row, Slot, GSites.Kinds[Slot], PhaseNames[GSites.Phases[Slot]]);
		for (int Frame = 0; Frame < GSites.FrameCounts[Slot]; ++Frame)
		{
			Dl_info Info{};
			void* const Address = GSites.Frames[Slot][Frame];
			if (dladdr(Address, &Info) != 0 && Info.dli_fname != nullptr)
			{
				// The return address less one: the call itself.
				std::fprintf(Out, "  %s 0x%lx\n", Info.dli_fname,
					static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Address) - reinterpret_cast<uintptr_t>(Info.dli_fbase) - 1));
			}
		}
	}
	std::fclose(Out);
}

void Reset()
{
	for (int Phase = 0; Phase < PhaseCount; ++Phase)
	{
		for (int Source = 0; Source < SourceCount; ++Source)
		{
			GBlocks[Phase][Source].store(0);
		}
		GReallocations[Phase].store(0);
	}
}

uint64_t Blocks(int Phase)
{
	return GBlocks[Phase][Hook].load() + GBlocks[Phase][CLibrary].load();
}

uint64_t TotalOf(std::atomic<uint64_t> (&Counts)[PhaseCount])
{
	uint64_t Total = 0;
	for (std::atomic<uint64_t>& Count : Counts)
	{
		Total += Count.load();
	}
	return Total;
}
} // namespace BlockCount

// The C library's own entry points, which the interposer and the hook call so that a block is
// counted once.
extern "C" void* __libc_malloc(size_t Size);
extern "C" void* __libc_calloc(size_t Count, size_t Size);
extern "C" void* __libc_realloc(void* Block, size_t Size);
extern "C" void* __libc_memalign(size_t Alignment, size_t Size);
extern "C" void __libc_free(void* Block);

// Sanitizers interpose these functions themselves.
#if QNV_BENCH_COUNTS_C_LIBRARY
extern "C" void* malloc(size_t Size) noexcept
{
	BlockCount::CountBlock(BlockCount::CLibrary);
	return __libc_malloc(Size);
}

extern "C" void* calloc(size_t Count, size_t Size) noexcept
{
	BlockCount::CountBlock(BlockCount::CLibrary);
	return __libc_calloc(Count, Size);
}

extern "C" void* realloc(void* Block, size_t Size) noexcept
{
	if (Block == nullptr)
	{
		BlockCount::CountBlock(BlockCount::CLibrary);
	}
	else if (Size != 0)
	{
		BlockCount::CountReallocation();
	}
	return __libc_realloc(Block, Size);
}

extern "C" void free(void* Block) noexcept
{
	__libc_free(Block);
}

extern "C" void* memalign(size_t Alignment, size_t Size) noexcept
{
	BlockCount::CountBlock(BlockCount::CLibrary);
	return __libc_memalign(Alignment, Size);
}

extern "C" void* aligned_alloc(size_t Alignment, size_t Size) noexcept
{
	BlockCount::CountBlock(BlockCount::CLibrary);
	return __libc_memalign(Alignment, Size);
}

extern "C" int posix_memalign(void** Out, size_t Alignment, size_t Size) noexcept
{
	BlockCount::CountBlock(BlockCount::CLibrary);
	void* Block = __libc_memalign(Alignment, Size);
	if (Block == nullptr)
	{
		return ENOMEM;
	}
	*Out = Block;
	return 0;
}
#endif

namespace BlockCount
{
void MarkThreadUncounted()
{
	BlockCount::GUncounted = true;
}

void* CountingAllocate(uint64 Size, uint64 Alignment)
{
	BlockCount::CountBlock(BlockCount::Hook);
	return Alignment <= 16 ? __libc_malloc(Size) : __libc_memalign(Alignment, Size);
}

void* CountingReallocate(void* Block, uint64 Size, uint64 Alignment)
{
	if (Block == nullptr)
	{
		return CountingAllocate(Size, Alignment);
	}
	BlockCount::CountReallocation();
	if (Alignment <= 16)
	{
		return __libc_realloc(Block, Size);
	}
	void* Moved = __libc_memalign(Alignment, Size);
	if (Moved != nullptr)
	{
		const size_t Old = malloc_usable_size(Block);
		std::memcpy(Moved, Block, Old < Size ? Old : Size);
		__libc_free(Block);
	}
	return Moved;
}

void CountingRelease(void* Block)
{
	__libc_free(Block);
}
} // namespace BlockCount
