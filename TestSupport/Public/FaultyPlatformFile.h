// FFaultyPlatformFile: a platform file that passes every operation to an inner one (a scratch
// sandbox, usually) and fails the ones a test asks it to: moves and deletions a number of times,
// opening files for writing, and reads or writes past a byte budget (the handle then reports a
// short transfer, as a full disk or a file cut short under the reader would). Failures set errno as
// the real calls do. Calls are counted. One thread at a time.
#pragma once

#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "HAL/PlatformFile.h"

class FFaultyPlatformFile final : public FPlatformFile
{
public:
	explicit FFaultyPlatformFile(FPlatformFile& InInner)
		: Inner(InInner)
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

	using FPlatformFile::IterateDirectory;
	using FPlatformFile::IterateDirectoryStat;

	bool FileExists(const TCHAR* Filename) override { return Inner.FileExists(Filename); }
	int64 FileSize(const TCHAR* Filename) override { return Inner.FileSize(Filename); }
	bool DeleteFile(const TCHAR* Filename) override;
	bool IsReadOnly(const TCHAR* Filename) override { return Inner.IsReadOnly(Filename); }
	bool MoveFile(const TCHAR* To, const TCHAR* From) override;
	bool SetReadOnly(const TCHAR* Filename, bool bNewReadOnlyValue) override
	{
		return Inner.SetReadOnly(Filename, bNewReadOnlyValue);
	}
	FCalendarTime GetTimeStamp(const TCHAR* Filename) override { return Inner.GetTimeStamp(Filename); }
	void SetTimeStamp(const TCHAR* Filename, FCalendarTime DateTime) override { Inner.SetTimeStamp(Filename, DateTime); }
	FCalendarTime GetAccessTimeStamp(const TCHAR* Filename) override { return Inner.GetAccessTimeStamp(Filename); }
	FString GetFilenameOnDisk(const TCHAR* Filename) override { return Inner.GetFilenameOnDisk(Filename); }
	FFileHandle* OpenRead(const TCHAR* Filename, bool bAllowWrite = false) override;
	FFileHandle* OpenWrite(const TCHAR* Filename, bool bAppend = false, bool bAllowRead = false) override;
	bool DirectoryExists(const TCHAR* Directory) override { return Inner.DirectoryExists(Directory); }
	bool CreateDirectory(const TCHAR* Directory) override { return Inner.CreateDirectory(Directory); }
	bool DeleteDirectory(const TCHAR* Directory) override { return Inner.DeleteDirectory(Directory); }
	FFileStatData GetStatData(const TCHAR* FilenameOrDirectory) override { return Inner.GetStatData(FilenameOrDirectory); }
	bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor) override
	{
		return Inner.IterateDirectory(Directory, Visitor);
	}
	bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor) override
	{
		return Inner.IterateDirectoryStat(Directory, Visitor);
	}
	FMappedFileHandle* OpenMapped(const TCHAR* Filename) override { return Inner.OpenMapped(Filename); }
	FString ToExternalReadPath(const TCHAR* Filename) override { return Inner.ToExternalReadPath(Filename); }
	FString ToExternalWritePath(const TCHAR* Filename) override { return Inner.ToExternalWritePath(Filename); }
	bool GetUseDocumentsForWrite() const override { return Inner.GetUseDocumentsForWrite(); }
	void SetUseDocumentsForWrite(bool bValue) override { Inner.SetUseDocumentsForWrite(bValue); }

private:
	FPlatformFile& Inner;
};
