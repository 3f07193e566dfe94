// FFaultyPlatformFile: a platform file that passes every operation to an inner one (a scratch
// sandbox, usually) and fails the ones a test asks it to: moves and deletions a number of times,
// opening files for writing, and reads or writes past a byte budget (the handle then reports a
// short transfer, as a full disk or a file cut short under the reader would). Failures set errno as
// the real calls do. Calls are counted. One thread at a time.
#pragma once

#include "CoreTypes.h"
#include "PassThroughPlatformFile.h"

class FFaultyPlatformFile final : public FPassThroughPlatformFile
{
public:
	explicit FFaultyPlatformFile(FPlatformFile& InInner)
		: FPassThroughPlatformFile(InInner)
	{
	}

	// How many of the next calls fail; -1: every one.
	int32 MoveFailures = 0;
	int32 DeleteFailures = 0;
	int32 OpenWriteFailures = 0;
	// Total bytes the handles opened from now on may read or write before a transfer comes up short;
	// -1: no limit. Each handle has its own budget.
	int64 ReadableBytes = -1;
	int64 WritableBytes = -1;

	int32 MoveCalls = 0;
	int32 DeleteCalls = 0;
	int32 OpenWriteCalls = 0;

	bool DeleteFile(const TCHAR* Filename) override;
	bool MoveFile(const TCHAR* To, const TCHAR* From) override;
	FFileHandle* OpenRead(const TCHAR* Filename, bool bAllowWrite = false) override;
	FFileHandle* OpenWrite(const TCHAR* Filename, bool bAppend = false, bool bAllowRead = false) override;
};
