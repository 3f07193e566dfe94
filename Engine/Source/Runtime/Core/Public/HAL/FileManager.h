// FFileManager: the file interface the rest of the engine core calls. It keeps no state and
// forwards most operations to the physical platform file (PlatformFile.h), adding what callers need
// above it: buffered archives over files, wildcard searches, copying with progress, deletion and
// moving with retries, directory trees and relative paths. Files guarded by the known file hashes
// (Hash/KnownFileHashes.h) are never written or deleted.
//
// Any thread may call; there are no locks, so two threads working on the same file see whatever the
// platform file gives. Move retries block the calling thread for up to 5.5 seconds. Messages go to
// LogFileManager.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "HAL/PlatformFile.h"
#include "Misc/CalendarTime.h"
#include "Serialization/Archive.h"
#include "String/FString.h"
#include "Templates/Callable.h"

// Flags of CreateFileReader.
namespace EFileRead
{
// A file that cannot be opened is a Fatal report (the caller still gets null).
inline constexpr uint32 NoFail = 0x01;
// Others may write the file while it is read.
inline constexpr uint32 AllowWrite = 0x04;
} // namespace EFileRead

// Flags of CreateFileWriter.
namespace EFileWrite
{
inline constexpr uint32 NoFail = 0x01;
// Accepted and not consulted by CreateFileWriter; Copy honours it itself.
inline constexpr uint32 NoReplaceExisting = 0x02;
// The read-only flag of an existing file is cleared first.
inline constexpr uint32 EvenIfReadOnly = 0x04;
inline constexpr uint32 Append = 0x08;
inline constexpr uint32 AllowRead = 0x10;
// The writer archive logs none of its errors.
inline constexpr uint32 Silent = 0x20;
} // namespace EFileWrite

enum class ECopyResult : int32
{
	CopyOk = 0,
	CopyFail = 1,
	CopyCanceled = 2,
};

// Called by Copy with the fraction done (0.0 first, 1.0 last) on the copying thread; false cancels.
using FCopyProgress = TCallable<bool(float Fraction)>;

// What the file manager runs on. Only tests replace it, to put a scratch or fault-injecting platform
// file under every operation and to keep Move's retry waits short.
struct FFileManagerBinding
{
	// Null: the physical platform file.
	FPlatformFile* PlatformFile = nullptr;
	// Null: the calling thread really sleeps.
	void (*Sleep)(float Seconds) = nullptr;
};

class FFileManager
{
public:
	// The single instance, made on first use.
	static FFileManager& Get();

	// Replaces the binding and returns the previous one. Tests only, while no other thread uses the
	// file manager.
	static FFileManagerBinding SetBindingForTests(const FFileManagerBinding& Binding);

	virtual ~FFileManager() = default;

	virtual void SetReservedFlag(bool bValue);
	virtual bool IsReservedFlagSet();

	// A loading archive over Filename, or null when it cannot be opened. The caller owns it.
	virtual FArchive* CreateFileReader(const TCHAR* Filename, uint32 ReadFlags = 0);
	// A saving archive over Filename (created, or truncated unless EFileWrite::Append), making its
	// directory when needed; null when it cannot be opened. A guarded file that exists gets a writer
	// that stores nothing. The caller owns it; deleting it closes the file.
	virtual FArchive* CreateFileWriter(const TCHAR* Filename, uint32 WriteFlags = 0);

	virtual bool IsReadOnly(const TCHAR* Filename);
	// True when the file is gone afterwards: a missing file counts unless bRequireExists. Guarded
	// files are refused. bQuiet silences the messages.
	virtual bool Delete(const TCHAR* Filename, bool bRequireExists = false, bool bEvenReadOnly = false, bool bQuiet = false);
	// Copies Source to Destination. Without Progress the platform copies the bytes; with it the copy
	// goes through archives in pieces of 32768 bytes and Progress may cancel. A destination that
	// exists is kept unless bReplace; a copy onto the source itself fails and changes nothing. A
	// failed or cancelled copy through archives removes the destination when this call created it.
	// bAttributes carries the read-only flag over.
	virtual ECopyResult Copy(const TCHAR* Destination, const TCHAR* Source, bool bReplace = true, bool bEvenIfReadOnly = false,
		bool bAttributes = false, FCopyProgress* Progress = nullptr, uint32 ReadFlags = 0, uint32 WriteFlags = 0);
	// Moves Source to Destination, making the destination's directory. Unless bDoNotRetryOrError, a
	// failed removal of the existing destination is retried once and a failed move ten times, half
	// a second apart, with a message each time.
	virtual bool Move(const TCHAR* Destination, const TCHAR* Source, bool bReplace = true, bool bEvenIfReadOnly = false,
		bool bAttributes = false, bool bDoNotRetryOrError = false);

	virtual bool FileExists(const TCHAR* Filename);
	virtual bool DirectoryExists(const TCHAR* Path);
	// With bTree every missing parent is made too.
	virtual bool MakeDirectory(const TCHAR* Path, bool bTree = false);
	// With bTree the whole tree goes. When removal fails and !bRequireExists, the result is whether
	// the directory is gone.
	virtual bool DeleteDirectory(const TCHAR* Path, bool bRequireExists = false, bool bTree = false);
	virtual FFileStatData GetStatData(const TCHAR* FilenameOrDirectory);

	// Appends the bare names (no directory) of the entries of Wildcard's directory that match its
	// last component ("*" and "?"; "*.*" means every name). Files only with bFiles, directories
	// only with bDirectories.
	virtual void FindFiles(TArray<FString>& Result, const TCHAR* Wildcard, bool bFiles, bool bDirectories);
	// The files of Directory with Extension: "txt" and ".txt" both mean "*.txt", an empty one every
	// file, one holding "*" is taken as a pattern. Nothing for an empty Directory.
	virtual void FindFiles(TArray<FString>& Result, const TCHAR* Directory, const TCHAR* Extension);
	// Depth first from StartDirectory: the paths (StartDirectory joined with the name) of the
	// entries matching Wildcard, then the same in each subdirectory in the order found.
	virtual void FindFilesRecursive(TArray<FString>& Result, const TCHAR* StartDirectory, const TCHAR* Wildcard, bool bFiles,
		bool bDirectories, bool bClearResult = true);

	virtual bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor);
	virtual bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitorFunction Visitor);
	virtual bool IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitor& Visitor);
	virtual bool IterateDirectoryRecursively(const TCHAR* Directory, FDirectoryVisitorFunction Visitor);
	virtual bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor);
	virtual bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor);
	virtual bool IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitor& Visitor);
	virtual bool IterateDirectoryStatRecursively(const TCHAR* Directory, FDirectoryStatVisitorFunction Visitor);

	// Seconds since the file was last modified; -1 when it does not exist.
	virtual double GetFileAgeSeconds(const TCHAR* Filename);
	virtual FCalendarTime GetTimeStamp(const TCHAR* Filename);
	virtual void GetTimeStampPair(const TCHAR* PathA, const TCHAR* PathB, FCalendarTime& OutTimeStampA,
		FCalendarTime& OutTimeStampB);
	// False when the file does not exist.
	virtual bool SetTimeStamp(const TCHAR* Filename, FCalendarTime Time);
	virtual FCalendarTime GetAccessTimeStamp(const TCHAR* Filename);
	// Filename relative to the longest directory it shares with the root directory; the filename
	// with "/" separators when they share none.
	virtual FString ConvertToRelativePath(const TCHAR* Filename);
	virtual FString ToExternalReadPath(const TCHAR* Filename);
	virtual FString ToExternalWritePath(const TCHAR* Filename);
	// -1 when missing or a directory.
	virtual int64 FileSize(const TCHAR* Filename);
	virtual FString GetFilenameOnDisk(const TCHAR* Filename);

private:
	FPlatformFile& Platform() const;
};
