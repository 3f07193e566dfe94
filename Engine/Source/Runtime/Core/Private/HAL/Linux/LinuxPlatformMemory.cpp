#include "HAL/PlatformMemory.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformLog.h"
#include "HAL/SmallBlockPages.h"
#include "Logging/CoreLogChannels.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace
{
// The process-wide figures of the out-of-memory report, in the order it prints them.
struct FMemoryStats
{
	uint64 AvailablePhysical = 0;
	uint64 AvailableVirtual = 0;
	uint64 UsedPhysical = 0;
	uint64 PeakUsedPhysical = 0;
	uint64 UsedVirtual = 0;
	uint64 PeakUsedVirtual = 0;
};

FMemoryStats GMemoryStats;
// The kernel id of the thread that reports running out of memory; 0 until one does.
std::atomic<uint32> GOutOfMemoryThread{0};
// Set once GetOutOfMemoryDelegate has made the handler list: the report never makes it.
std::atomic<TMultiDelegate<void()>*> GOutOfMemoryDelegate{nullptr};

FMemoryConstants ComputeMemoryConstants()
{
	FMemoryConstants Constants;
	const long PageSize = sysconf(_SC_PAGESIZE);
	const long PhysicalPages = sysconf(_SC_PHYS_PAGES);
	Constants.PageSize = PageSize > 0 ? static_cast<uint64>(PageSize) : 4096;
	Constants.TotalPhysical = PhysicalPages > 0 ? static_cast<uint64>(PhysicalPages) * Constants.PageSize : 0;
	Constants.TotalVirtual = Constants.TotalPhysical;
	Constants.AllocationGranularity = Constants.PageSize;
	Constants.OsAllocationGranularity = Constants.PageSize > 65536 ? Constants.PageSize : 65536;
	Constants.TotalPhysicalGB = static_cast<uint32>((Constants.TotalPhysical + (uint64(1) << 30) - 1) >> 30);
	return Constants;
}

// Reads a small /proc file into Buffer without touching the heap (the heap may be exhausted).
bool ReadProcFile(const ANSICHAR* Path, ANSICHAR* Buffer, SIZE_T BufferSize)
{
	const int File = open(Path, O_RDONLY | O_CLOEXEC);
	if (File < 0)
	{
		return false;
	}
	SIZE_T Used = 0;
	while (Used + 1 < BufferSize)
	{
		const ssize_t Read = read(File, Buffer + Used, BufferSize - 1 - Used);
		if (Read <= 0)
		{
			break;
		}
		Used += static_cast<SIZE_T>(Read);
	}
	close(File);
	Buffer[Used] = '\0';
	return Used > 0;
}

// Writes "LogMemory: Warning: <line>" and a line end to stderr in one write, when LogMemory lets
// Warning through. The out-of-memory report cannot go through LogMessage: formatting and the
// hub's buffers take heap memory, which is what just ran out. A line longer than 4095 bytes is cut.
void WriteOutOfMemoryLine(const ANSICHAR* Format, ...) __attribute__((format(printf, 1, 2)));
void WriteOutOfMemoryLine(const ANSICHAR* Format, ...)
{
	if (!LogMemory.Allows(EVerbosity::Warning))
	{
		return;
	}
	ANSICHAR Line[4096];
	constexpr ANSICHAR Prefix[] = "LogMemory: Warning: ";
	SIZE_T Length = sizeof(Prefix) - 1;
	std::memcpy(Line, Prefix, Length);
	va_list Arguments;
	va_start(Arguments, Format);
	const int TextLength = std::vsnprintf(Line + Length, sizeof(Line) - 1 - Length, Format, Arguments);
	va_end(Arguments);
	if (TextLength > 0)
	{
		Length += static_cast<SIZE_T>(TextLength);
	}
	if (Length > sizeof(Line) - 2)
	{
		Length = sizeof(Line) - 2;
	}
	Line[Length++] = '\n';
	std::fwrite(Line, 1, Length, stderr);
}
} // namespace

bool FLinuxPlatform::FindProcFigure(const ANSICHAR* Text, const ANSICHAR* Key, uint64& OutBytes)
{
	const SIZE_T KeyLength = std::strlen(Key);
	for (const ANSICHAR* Line = Text; Line && *Line;)
	{
		if (std::strncmp(Line, Key, KeyLength) == 0 && Line[KeyLength] == ':')
		{
			const ANSICHAR* Cursor = Line + KeyLength + 1;
			while (*Cursor == ' ' || *Cursor == '\t')
			{
				++Cursor;
			}
			if (*Cursor < '0' || *Cursor > '9')
			{
				return false;
			}
			uint64 Value = 0;
			for (; *Cursor >= '0' && *Cursor <= '9'; ++Cursor)
			{
				const uint64 Digit = static_cast<uint64>(*Cursor - '0');
				if (Value > (~uint64(0) - Digit) / 10)
				{
					return false;
				}
				Value = Value * 10 + Digit;
			}
			while (*Cursor == ' ')
			{
				++Cursor;
			}
			if (std::strncmp(Cursor, "kB", 2) == 0)
			{
				if (Value > ~uint64(0) / 1024)
				{
					return false;
				}
				Value *= 1024;
			}
			OutBytes = Value;
			return true;
		}
		Line = std::strchr(Line, '\n');
		if (Line)
		{
			++Line;
		}
	}
	return false;
}

const FMemoryConstants& FPlatformMemory::GetMemoryConstants()
{
	static const FMemoryConstants Constants = ComputeMemoryConstants();
	return Constants;
}

SIZE_T FPlatformMemory::MallocSize(void* Block)
{
	if (GetProcessSmallBlockPages().Owns(Block))
	{
		return FSmallBlockPages::BlockBytesOf(Block);
	}
	return Block ? malloc_usable_size(Block) : 0;
}

TMultiDelegate<void()>& FPlatformMemory::GetOutOfMemoryDelegate()
{
	// Never destroyed: an allocation can fail during static destruction too.
	alignas(TMultiDelegate<void()>) static unsigned char Storage[sizeof(TMultiDelegate<void()>)];
	static TMultiDelegate<void()>* const Delegate = [] {
		TMultiDelegate<void()>* Created = ::new (Storage) TMultiDelegate<void()>();
		GOutOfMemoryDelegate.store(Created, std::memory_order_release);
		return Created;
	}();
	return *Delegate;
}

void FPlatformMemory::OnOutOfMemory(uint64 Size, uint32 Alignment)
{
	const uint32 ThisThread = FLinuxPlatform::GetCurrentThreadId();
	uint32 Reporter = 0;
	if (!GOutOfMemoryThread.compare_exchange_strong(Reporter, ThisThread))
	{
		if (Reporter == ThisThread)
		{
			// A handler ran out of memory as well: the report cannot finish, so end here.
			std::abort();
		}
		// Another thread is reporting and will end the process; returning would hand a failed
		// allocation back to a caller that does not check for it.
		for (;;)
		{
			pause();
		}
	}

	GetMemoryConstants();
	ANSICHAR Text[8192];
	FMemoryStats& Stats = GMemoryStats;
	if (ReadProcFile("/proc/meminfo", Text, sizeof(Text)))
	{
		uint64 Free = 0;
		uint64 Inactive = 0;
		FLinuxPlatform::FindProcFigure(Text, "MemFree", Free);
		FLinuxPlatform::FindProcFigure(Text, "Inactive", Inactive);
		Stats.AvailablePhysical = Free + Inactive;
	}
	Stats.AvailableVirtual = 0;
	if (ReadProcFile("/proc/self/status", Text, sizeof(Text)))
	{
		FLinuxPlatform::FindProcFigure(Text, "VmRSS", Stats.UsedPhysical);
		FLinuxPlatform::FindProcFigure(Text, "VmSize", Stats.UsedVirtual);
	}
	if (Stats.UsedPhysical > Stats.PeakUsedPhysical)
	{
		Stats.PeakUsedPhysical = Stats.UsedPhysical;
	}
	if (Stats.UsedVirtual > Stats.PeakUsedVirtual || Stats.PeakUsedVirtual > (uint64(16) << 30))
	{
		Stats.PeakUsedVirtual = Stats.UsedVirtual;
	}

	WriteOutOfMemoryLine(PlatformLogText::MemoryStats,
		static_cast<unsigned long long>(Stats.AvailablePhysical),
		static_cast<unsigned long long>(Stats.AvailableVirtual),
		static_cast<unsigned long long>(Stats.UsedPhysical),
		static_cast<unsigned long long>(Stats.PeakUsedPhysical),
		static_cast<unsigned long long>(Stats.UsedVirtual),
		static_cast<unsigned long long>(Stats.PeakUsedVirtual));
	if (TMultiDelegate<void()>* Handlers = GOutOfMemoryDelegate.load(std::memory_order_acquire))
	{
		Handlers->Broadcast();
	}
	WriteOutOfMemoryLine(PlatformLogText::RanOutOfMemory,
		static_cast<unsigned long long>(Size), Alignment);
	std::abort();
}
