#include "Misc/ExecRegistrant.h"

#include "HAL/Heap.h"
#include "Logging/FatalError.h"
#include "Misc/CoreLogLines.h"
#include "String/GenericWidePlatformString.h"

#include <cstring>

namespace
{
	// The list of command handlers. Trivially destructible and constant-initialised, so it is usable
	// from the first static initialiser on and its storage stays valid to the very end of the
	// process; the heap block it may hold is given back by FExecRegistrantListRelease.
	class FExecRegistrantList
	{
	public:
		static constexpr int32 InlineCount = 8;

		void Add(FExecRegistrant* Handler)
		{
			if (Num == Max)
			{
				Grow();
			}
			Data()[Num++] = Handler;
		}

		void RemoveAll(const FExecRegistrant* Handler)
		{
			FExecRegistrant** Entries = Data();
			int32 Kept = 0;
			for (int32 Index = 0; Index < Num; ++Index)
			{
				if (Entries[Index] != Handler)
				{
					Entries[Kept++] = Entries[Index];
				}
			}
			Num = Kept;
			if (HeapEntries && Num <= InlineCount)
			{
				// Back into static storage, so that a list emptied before the installed allocator
				// changes (or before exit) holds no block of it.
				std::memcpy(InlineEntries, HeapEntries, static_cast<SIZE_T>(Num) * sizeof(FExecRegistrant*));
				ReleaseHeap();
			}
		}

		// Forgets every entry and gives the heap block back; the list stays usable.
		void Release()
		{
			Num = 0;
			if (HeapEntries)
			{
				ReleaseHeap();
			}
		}

		TArrayView<FExecRegistrant* const> View() const { return TArrayView<FExecRegistrant* const>(Data(), Num); }

	private:
		FExecRegistrant* InlineEntries[InlineCount] = {};
		FExecRegistrant** HeapEntries = nullptr;
		int32 Num = 0;
		int32 Max = InlineCount;

		FExecRegistrant** Data() { return HeapEntries ? HeapEntries : InlineEntries; }
		FExecRegistrant* const* Data() const { return HeapEntries ? HeapEntries : InlineEntries; }

		// The array's growth rule for the new count: count + 3/8 of it + 16, as the allocator
		// would round that many bytes.
		void Grow()
		{
			const int64 NewNum = static_cast<int64>(Num) + 1;
			const int64 Wanted = NewNum + (3 * NewNum) / 8 + 16;
			const SIZE_T Bytes = FHeap::RoundAllocationSize(static_cast<SIZE_T>(Wanted) * sizeof(FExecRegistrant*), 0);
			Max = static_cast<int32>(Bytes / sizeof(FExecRegistrant*));
			if (HeapEntries)
			{
				HeapEntries = static_cast<FExecRegistrant**>(FHeap::Realloc(HeapEntries, Bytes, 0));
			}
			else
			{
				HeapEntries = static_cast<FExecRegistrant**>(FHeap::Malloc(Bytes, 0));
				std::memcpy(HeapEntries, InlineEntries, static_cast<SIZE_T>(Num) * sizeof(FExecRegistrant*));
			}
		}

		void ReleaseHeap()
		{
			FHeap::Free(HeapEntries);
			HeapEntries = nullptr;
			Max = InlineCount;
		}
	};

	constinit FExecRegistrantList GExecRegistrants;

	// Its construction on first use schedules the release at exit after every handler made since.
	struct FExecRegistrantListRelease
	{
		~FExecRegistrantListRelease() { GExecRegistrants.Release(); }
	};

	FExecRegistrantList& EnsureList()
	{
		static FExecRegistrantListRelease Release;
		return GExecRegistrants;
	}
} // namespace

FExecRegistrant::FExecRegistrant()
{
	EnsureList().Add(this);
}

FExecRegistrant::~FExecRegistrant()
{
	GExecRegistrants.RemoveAll(this);
}

bool FExecRegistrant::Exec(const TCHAR* /*Command*/, FOutputDevice& /*Out*/)
{
	TCHAR Message[4096];
	WideSnprintf(Message, 4096, CoreLogText::ExecNotImplemented, CoreLogText::ExecFunctionName);
	FormatFatalErrorMessage(CoreLogText::LowLevelFatalError, CoreLogText::ExecSourceFile, CoreLogText::ExecSourceLine, Message);
	ReportFatalLowLevel();
	return false;
}

TArrayView<FExecRegistrant* const> FExecRegistrant::GetHandlers()
{
	return GExecRegistrants.View();
}
