/*
 * Forwards file operations to Inner and injects failures on the way. Delete, move and open for
 * writing count the call, then let TakeFailure decide whether to fail with errno set before Inner
 * is touched. Opened files can also be wrapped in a handle that stops after a number of bytes.
 */
#include "FaultyPlatformFile.h"

#include <cerrno>

namespace
{
// Takes one failure from Count when there is one to take.
bool TakeFailure(int32& Count)
{
	// Zero lets the call through, a positive count fails that many calls and a negative one fails
	// them all. With 2, the first two calls fail and the third passes.
	if (Count == 0)
	{
		return false;
	}
	if (Count > 0)
	{
		--Count;
	}
	return true;
}

// A handle whose transfers stop at a byte budget: the transfer that would pass it moves what fits
// and reports failure, as a real short transfer does.
class FBudgetedFileHandle final : public FFileHandle
{
public:
	// Takes ownership of InInner. A negative budget means no limit, and a budget spans the life of
	// the handle: seeking back does not restore it.
	FBudgetedFileHandle(FFileHandle* InInner, int64 InReadBudget, int64 InWriteBudget)
		: Inner(InInner)
		, ReadBudget(InReadBudget)
		, WriteBudget(InWriteBudget)
	{
	}
	~FBudgetedFileHandle() override { delete Inner; }

	int64 Tell() override { return Inner->Tell(); }
	bool Seek(int64 NewPosition) override { return Inner->Seek(NewPosition); }
	bool SeekFromEnd(int64 NewPositionRelativeToEnd) override { return Inner->SeekFromEnd(NewPositionRelativeToEnd); }
	bool Read(uint8* Destination, int64 BytesToRead) override
	{
		// With a budget of 10, a read of 6 leaves 4; a second read of 6 then moves 4 bytes and
		// fails. From there on, any read of at least one byte fails.
		if (ReadBudget >= 0 && BytesToRead > ReadBudget)
		{
			if (ReadBudget > 0)
			{
				Inner->Read(Destination, ReadBudget);
			}
			ReadBudget = 0;
			// Set after the inner read, which could change errno itself.
			errno = EIO;
			return false;
		}
		if (ReadBudget >= 0)
		{
			ReadBudget -= BytesToRead;
		}
		return Inner->Read(Destination, BytesToRead);
	}
	bool Write(const uint8* Source, int64 BytesToWrite) override
	{
		// Same rule as for reading: with a budget of 4, a write of 10 bytes passes 4 on to Inner
		// before it fails.
		if (WriteBudget >= 0 && BytesToWrite > WriteBudget)
		{
			if (WriteBudget > 0)
			{
				Inner->Write(Source, WriteBudget);
			}
			WriteBudget = 0;
			errno = ENOSPC;
			return false;
		}
		if (WriteBudget >= 0)
		{
			WriteBudget -= BytesToWrite;
		}
		return Inner->Write(Source, BytesToWrite);
	}
	bool Flush(bool bFullFlush) override { return Inner->Flush(bFullFlush); }
	bool Truncate(int64 NewSize) override { return Inner->Truncate(NewSize); }
	void ShrinkBuffers() override { Inner->ShrinkBuffers(); }
	int64 Size() override { return Inner->Size(); }

private:
	FFileHandle* Inner;
	int64 ReadBudget;
	int64 WriteBudget;
};
} // namespace

bool FFaultyPlatformFile::DeleteFile(const TCHAR* Filename)
{
	++DeleteCalls;
	if (TakeFailure(DeleteFailures))
	{
		errno = EBUSY;
		return false;
	}
	return Inner.DeleteFile(Filename);
}

bool FFaultyPlatformFile::MoveFile(const TCHAR* To, const TCHAR* From)
{
	++MoveCalls;
	if (TakeFailure(MoveFailures))
	{
		errno = EBUSY;
		return false;
	}
	return Inner.MoveFile(To, From);
}

FFileHandle* FFaultyPlatformFile::OpenRead(const TCHAR* Filename, bool bAllowWrite)
{
	FFileHandle* Handle = Inner.OpenRead(Filename, bAllowWrite);
	// Each open gets a fresh budget, and 0 is a real limit that fails the first byte. A null
	// handle is returned unwrapped, so callers still see the failed open.
	return Handle && ReadableBytes >= 0 ? new FBudgetedFileHandle(Handle, ReadableBytes, -1) : Handle;
}

FFileHandle* FFaultyPlatformFile::OpenWrite(const TCHAR* Filename, bool bAppend, bool bAllowRead)
{
	++OpenWriteCalls;
	// Decided before Inner opens anything, so an injected failure neither creates nor truncates
	// the file.
	if (TakeFailure(OpenWriteFailures))
	{
		errno = EACCES;
		return nullptr;
	}
	FFileHandle* Handle = Inner.OpenWrite(Filename, bAppend, bAllowRead);
	return Handle && WritableBytes >= 0 ? new FBudgetedFileHandle(Handle, -1, WritableBytes) : Handle;
}
