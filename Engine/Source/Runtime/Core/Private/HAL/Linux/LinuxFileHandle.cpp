// FLinuxFileHandle: open files, and the per-thread tables of descriptors that the managed read
// handles share (see LinuxPlatformFile.h).
#include "HAL/Linux/LinuxPlatformFile.h"

#include "HAL/PlatformTime.h"
#include "HAL/ThreadLocalSlot.h"
#include "String/CharConversion.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
struct FFileSlot
{
	int32 Descriptor = -1;
	// The handle id of the owner; 0 when the slot is free.
	int32 Owner = 0;
	double LastUseSeconds = 0.0;
};

// The descriptors of the managed read handles of one thread.
struct FFileSlotTable
{
	FFileSlot Slots[FLinuxFileHandle::SlotsPerThread];

	// Handles still open when their thread ends keep nothing open: they reopen where they are used.
	static void OnThreadExit(FFileSlotTable& Table)
	{
		for (FFileSlot& Slot : Table.Slots)
		{
			if (Slot.Owner != 0)
			{
				close(Slot.Descriptor);
				Slot.Owner = 0;
			}
		}
	}
};

constinit TThreadLocalRecord<FFileSlotTable> GSlotTables;

struct FSlotTableLifetime
{
	FSlotTableLifetime() { GSlotTables.Create(); }
	~FSlotTableLifetime() { GSlotTables.Delete(); }
} GSlotTableLifetime;

// Handle ids are unique in the process, so a slot is never mistaken for another handle's, even
// when a handle is used on a thread other than the one that opened it. 0 means "no owner".
std::atomic<uint32> GNextHandleId{1};

int32 NextHandleId()
{
	for (;;)
	{
		const int32 Id = static_cast<int32>(GNextHandleId.fetch_add(1, std::memory_order_relaxed));
		if (Id != 0)
		{
			return Id;
		}
	}
}

// Moves Count bytes in pieces of at most 1 MiB; false on the first short or failed piece.
template <typename TTransfer>
bool TransferInPieces(int64 Count, TTransfer&& Transfer)
{
	int64 Done = 0;
	while (Done < Count)
	{
		const int64 Piece = Count - Done < FLinuxFileHandle::MaxTransferBytes ? Count - Done : FLinuxFileHandle::MaxTransferBytes;
		ssize_t Moved;
		do
		{
			Moved = Transfer(Done, static_cast<size_t>(Piece));
		} while (Moved < 0 && errno == EINTR);
		if (Moved != Piece)
		{
			return false;
		}
		Done += Piece;
	}
	return true;
}
} // namespace

int FLinuxFileHandle::OpenPath(const FString& Path, int Flags, mode_t Mode)
{
	if (Path.IsEmpty())
	{
		errno = ENOENT;
		return -1;
	}
	FWideToUtf8 Utf8(*Path);
	int Descriptor;
	do
	{
		Descriptor = open(Utf8.Get(), Flags | O_CLOEXEC, Mode);
	} while (Descriptor < 0 && errno == EINTR);
	return Descriptor;
}

FLinuxFileHandle* FLinuxFileHandle::OpenManaged(const FString& PlatformPath)
{
	const int NewDescriptor = OpenPath(PlatformPath, O_RDONLY);
	if (NewDescriptor < 0)
	{
		return nullptr;
	}
	struct stat Status;
	if (fstat(NewDescriptor, &Status) != 0)
	{
		close(NewDescriptor);
		return nullptr;
	}
	FLinuxFileHandle* Handle = new FLinuxFileHandle();
	Handle->Descriptor = NewDescriptor;
	Handle->Filename = PlatformPath;
	Handle->HandleId = NextHandleId();
	Handle->FileSize = static_cast<int64>(Status.st_size);
	Handle->Position = 0;
	Handle->bManaged = true;
	if (!Handle->TakeSlot())
	{
		close(NewDescriptor);
		Handle->Descriptor = -1;
		delete Handle;
		return nullptr;
	}
	return Handle;
}

FLinuxFileHandle::FLinuxFileHandle(int32 InDescriptor)
	: Descriptor(InDescriptor)
{
}

FLinuxFileHandle::~FLinuxFileHandle()
{
	if (!bManaged)
	{
		close(Descriptor);
		return;
	}
	if (OwnsSlot())
	{
		FFileSlot& Slot = GSlotTables.Get()->Slots[SlotIndex];
		close(Slot.Descriptor);
		Slot.Owner = 0;
		Slot.Descriptor = -1;
	}
}

bool FLinuxFileHandle::OwnsSlot() const
{
	const FFileSlotTable* Table = GSlotTables.Get();
	return Table && SlotIndex >= 0 && Table->Slots[SlotIndex].Owner == HandleId;
}

bool FLinuxFileHandle::TakeSlot()
{
	FFileSlotTable* Table = GSlotTables.Get();
	if (!Table)
	{
		return false;
	}
	int32 Chosen = -1;
	for (int32 Index = 0; Index < SlotsPerThread; ++Index)
	{
		if (Table->Slots[Index].Owner == 0)
		{
			Chosen = Index;
			break;
		}
	}
	if (Chosen == -1)
	{
		Chosen = 0;
		for (int32 Index = 1; Index < SlotsPerThread; ++Index)
		{
			if (Table->Slots[Index].LastUseSeconds < Table->Slots[Chosen].LastUseSeconds)
			{
				Chosen = Index;
			}
		}
		close(Table->Slots[Chosen].Descriptor);
	}
	FFileSlot& Slot = Table->Slots[Chosen];
	Slot.Descriptor = Descriptor;
	Slot.Owner = HandleId;
	Slot.LastUseSeconds = FPlatformClock::Seconds();
	SlotIndex = Chosen;
	return true;
}

int32 FLinuxFileHandle::SlotOwnerOnThisThread(int32 Index)
{
	const FFileSlotTable* Table = GSlotTables.Get();
	return Table && Index >= 0 && Index < SlotsPerThread ? Table->Slots[Index].Owner : 0;
}

int64 FLinuxFileHandle::Tell()
{
	return bManaged ? Position : static_cast<int64>(lseek(Descriptor, 0, SEEK_CUR));
}

bool FLinuxFileHandle::Seek(int64 NewPosition)
{
	if (bManaged)
	{
		// A managed handle never stands past its last byte; an empty file keeps it at 0.
		Position = NewPosition < FileSize ? NewPosition : FileSize - 1;
		Position = Position < 0 ? 0 : Position;
		return true;
	}
	return lseek(Descriptor, NewPosition, SEEK_SET) != -1;
}

bool FLinuxFileHandle::SeekFromEnd(int64 NewPositionRelativeToEnd)
{
	if (bManaged)
	{
		Position = NewPositionRelativeToEnd < FileSize ? FileSize - 1 + NewPositionRelativeToEnd : 0;
		Position = Position < 0 ? 0 : Position;
		return true;
	}
	return lseek(Descriptor, NewPositionRelativeToEnd, SEEK_END) != -1;
}

bool FLinuxFileHandle::Read(uint8* Destination, int64 BytesToRead)
{
	if (BytesToRead < 0)
	{
		return false;
	}
	if (!bManaged)
	{
		return TransferInPieces(BytesToRead,
			[this, Destination](int64 Done, size_t Piece) { return read(Descriptor, Destination + Done, Piece); });
	}

	if (OwnsSlot())
	{
		// The table's descriptor, not the one last remembered: a handle that moved between threads
		// may have remembered another thread's descriptor.
		FFileSlot& Slot = GSlotTables.Get()->Slots[SlotIndex];
		Slot.LastUseSeconds = FPlatformClock::Seconds();
		Descriptor = Slot.Descriptor;
	}
	else
	{
		const int Reopened = OpenPath(Filename, O_RDONLY);
		if (Reopened < 0)
		{
			return false;
		}
		Descriptor = Reopened;
		if (!TakeSlot())
		{
			close(Reopened);
			return false;
		}
	}
	const int64 Start = Position;
	if (lseek(Descriptor, Start, SEEK_SET) != Start)
	{
		return false;
	}
	if (!TransferInPieces(BytesToRead,
			[this, Destination](int64 Done, size_t Piece) { return read(Descriptor, Destination + Done, Piece); }))
	{
		return false;
	}
	Position = Start + BytesToRead;
	return true;
}

bool FLinuxFileHandle::Write(const uint8* Source, int64 BytesToWrite)
{
	if (bManaged || BytesToWrite < 0)
	{
		return false;
	}
	return TransferInPieces(BytesToWrite,
		[this, Source](int64 Done, size_t Piece) { return write(Descriptor, Source + Done, Piece); });
}

bool FLinuxFileHandle::Flush(bool bFullFlush)
{
	// Linux has no stronger flush than fsync, which also pushes the device's cache.
	(void)bFullFlush;
	return !bManaged && fsync(Descriptor) == 0;
}

bool FLinuxFileHandle::Truncate(int64 NewSize)
{
	if (bManaged)
	{
		return false;
	}
	int Result;
	do
	{
		Result = ftruncate(Descriptor, NewSize);
	} while (Result != 0 && errno == EINTR);
	return Result == 0;
}

int64 FLinuxFileHandle::Size()
{
	if (bManaged)
	{
		return FileSize;
	}
	const int64 Current = Tell();
	SeekFromEnd(0);
	const int64 End = Tell();
	Seek(Current);
	return End;
}
