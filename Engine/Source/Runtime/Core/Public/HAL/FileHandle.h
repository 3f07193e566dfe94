// An open file of the platform file layer, and what a stat of a path reports. A handle is owned
// by whoever opened it (delete closes it) and is used by one thread at a time; handles opened for
// reading are meant to stay on the thread that opened them (see FPlatformFile::OpenRead).
// Every operation reports failure by its result and never logs.
#pragma once

#include "CoreTypes.h"
#include "Misc/CalendarTime.h"

struct FFileStatData
{
	FCalendarTime CreationTime;
	FCalendarTime AccessTime;
	FCalendarTime ModificationTime;
	// -1 for a directory and for a path that exists nowhere.
	int64 FileSize = -1;
	uint8 bIsDirectory : 1 = 0;
	// The owner-write permission bit is clear.
	uint8 bIsReadOnly : 1 = 0;
	// Clear when the path exists nowhere; every other field then keeps its default.
	uint8 bIsValid : 1 = 0;
};

class FFileHandle
{
public:
	virtual ~FFileHandle() = default;

	virtual int64 Tell() = 0;
	virtual bool Seek(int64 NewPosition) = 0;
	virtual bool SeekFromEnd(int64 NewPositionRelativeToEnd = 0) = 0;
	// Fail on the first short transfer; transfers go in pieces of at most 1 MiB.
	virtual bool Read(uint8* Destination, int64 BytesToRead) = 0;
	virtual bool Write(const uint8* Source, int64 BytesToWrite) = 0;
	// With bFullFlush the data is pushed to the storage device as far as the system allows.
	virtual bool Flush(bool bFullFlush = false) = 0;
	virtual bool Truncate(int64 NewSize) = 0;
	virtual void ShrinkBuffers() {}
	virtual int64 Size() = 0;
};
