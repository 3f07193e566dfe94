// FPassThroughPlatformFile: a platform file that passes every operation to an inner one (a scratch
// sandbox, or the physical file). The base of the test doubles that change a few operations and
// leave the rest as the inner file does them; on its own it changes nothing.
#pragma once

#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "HAL/PlatformFile.h"

// Hands each call to the wrapped file with its arguments unchanged and returns that file's answer,
// keeping nothing but the reference to it. The methods do not call one another, so a derived class
// that changes one operation leaves related ones as they were: a changed FileSize does not alter
// GetStatData. Calls the inner file makes on itself do not come back through the overrides here.
class FPassThroughPlatformFile : public FPlatformFile
{
public:
	// Only a reference is stored, so InInner must outlive this object, which never deletes it.
	explicit FPassThroughPlatformFile(FPlatformFile& InInner)
		: Inner(InInner)
	{
	}

	using FPlatformFile::IterateDirectory;
	using FPlatformFile::IterateDirectoryStat;

	bool FileExists(const TCHAR* Filename) override { return Inner.FileExists(Filename); }
	int64 FileSize(const TCHAR* Filename) override { return Inner.FileSize(Filename); }
	bool DeleteFile(const TCHAR* Filename) override { return Inner.DeleteFile(Filename); }
	bool IsReadOnly(const TCHAR* Filename) override { return Inner.IsReadOnly(Filename); }
	// The destination comes first, here and in the inner call; both have the same type, so the
	// compiler would not notice a swap.
	bool MoveFile(const TCHAR* To, const TCHAR* From) override { return Inner.MoveFile(To, From); }
	bool SetReadOnly(const TCHAR* Filename, bool bNewReadOnlyValue) override
	{
		return Inner.SetReadOnly(Filename, bNewReadOnlyValue);
	}
	FCalendarTime GetTimeStamp(const TCHAR* Filename) override { return Inner.GetTimeStamp(Filename); }
	void SetTimeStamp(const TCHAR* Filename, FCalendarTime DateTime) override { Inner.SetTimeStamp(Filename, DateTime); }
	FCalendarTime GetAccessTimeStamp(const TCHAR* Filename) override { return Inner.GetAccessTimeStamp(Filename); }
	FString GetFilenameOnDisk(const TCHAR* Filename) override { return Inner.GetFilenameOnDisk(Filename); }
	// The handle is the inner file's own, so reads through it bypass this class; a derived class
	// that wants to change them must wrap the handle.
	FFileHandle* OpenRead(const TCHAR* Filename, bool bAllowWrite = false) override { return Inner.OpenRead(Filename, bAllowWrite); }
	FFileHandle* OpenWrite(const TCHAR* Filename, bool bAppend = false, bool bAllowRead = false) override
	{
		return Inner.OpenWrite(Filename, bAppend, bAllowRead);
	}
	bool DirectoryExists(const TCHAR* Directory) override { return Inner.DirectoryExists(Directory); }
	bool CreateDirectory(const TCHAR* Directory) override { return Inner.CreateDirectory(Directory); }
	bool DeleteDirectory(const TCHAR* Directory) override { return Inner.DeleteDirectory(Directory); }
	FFileStatData GetStatData(const TCHAR* FilenameOrDirectory) override { return Inner.GetStatData(FilenameOrDirectory); }
	// This override alone would hide the base's other overloads of the name; the using
	// declarations above keep them callable.
	bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor) override
	{
		return Inner.IterateDirectory(Directory, Visitor);
	}
	bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor) override
	{
		return Inner.IterateDirectoryStat(Directory, Visitor);
	}
	// Does not go through OpenRead, so an override of that leaves mapped files unaffected.
	FMappedFileHandle* OpenMapped(const TCHAR* Filename) override { return Inner.OpenMapped(Filename); }
	FString ToExternalReadPath(const TCHAR* Filename) override { return Inner.ToExternalReadPath(Filename); }
	FString ToExternalWritePath(const TCHAR* Filename) override { return Inner.ToExternalWritePath(Filename); }
	bool GetUseDocumentsForWrite() const override { return Inner.GetUseDocumentsForWrite(); }
	void SetUseDocumentsForWrite(bool bValue) override { Inner.SetUseDocumentsForWrite(bValue); }

protected:
	FPlatformFile& Inner;
};
