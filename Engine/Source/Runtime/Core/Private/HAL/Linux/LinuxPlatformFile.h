// The Linux physical platform file: engine paths mapped into the sandbox of LinuxSandbox.h and
// served with POSIX calls. Three locations are searched for anything that must exist: (1) the
// read location (bundle/cookeddata with the path lower-cased, or Documents in host mode, or
// Library/Caches in iterative mode), (2) Library and (3) Documents; writes go to Documents or,
// when SetUseDocumentsForWrite(false), to Library. A path already inside the sandbox root is used
// as it is; every other path has its ".." removed and is joined beneath the location, so no path
// given to this layer reaches outside the root.
#pragma once

#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "HAL/Linux/LinuxSandbox.h"
#include "HAL/MappedFile.h"
#include "HAL/PlatformFile.h"
#include "String/FString.h"

#include <atomic>
#include <sys/stat.h>

class FLinuxPlatformFile final : public FPlatformFile
{
public:
	enum class EReadLocation : uint8
	{
		CookedData,
		// Host mode: content is streamed into Documents.
		Documents,
		// Iterative mode: content is deployed into the caches directory.
		Caches,
	};

	// Makes the sandbox directories that are missing.
	FLinuxPlatformFile(const FString& SandboxRoot, EReadLocation InReadLocation);

	// Host mode when the command line has a value for "filehostip=" or "streaminghostip=", else
	// iterative mode when it has one for "iterative=".
	static EReadLocation ReadLocationFromCommandLine();

	const FLinuxSandbox& GetSandbox() const { return Sandbox; }

	// The system path of Path for reading or writing (see the top of this file); empty when the
	// sandbox is unusable.
	FString ConvertToPlatformPath(const TCHAR* Path, bool bForWrite, bool bUseDocuments) const;

	using FPlatformFile::IterateDirectory;
	using FPlatformFile::IterateDirectoryStat;

	bool FileExists(const TCHAR* Filename) override;
	int64 FileSize(const TCHAR* Filename) override;
	bool DeleteFile(const TCHAR* Filename) override;
	bool IsReadOnly(const TCHAR* Filename) override;
	bool MoveFile(const TCHAR* To, const TCHAR* From) override;
	bool SetReadOnly(const TCHAR* Filename, bool bNewReadOnlyValue) override;
	FCalendarTime GetTimeStamp(const TCHAR* Filename) override;
	void SetTimeStamp(const TCHAR* Filename, FCalendarTime DateTime) override;
	FCalendarTime GetAccessTimeStamp(const TCHAR* Filename) override;
	FString GetFilenameOnDisk(const TCHAR* Filename) override;
	FFileHandle* OpenRead(const TCHAR* Filename, bool bAllowWrite = false) override;
	FFileHandle* OpenWrite(const TCHAR* Filename, bool bAppend = false, bool bAllowRead = false) override;
	bool DirectoryExists(const TCHAR* Directory) override;
	bool CreateDirectory(const TCHAR* Directory) override;
	bool DeleteDirectory(const TCHAR* Directory) override;
	FFileStatData GetStatData(const TCHAR* FilenameOrDirectory) override;
	bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor) override;
	bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor) override;
	FMappedFileHandle* OpenMapped(const TCHAR* Filename) override;
	FString ToExternalReadPath(const TCHAR* Filename) override;
	FString ToExternalWritePath(const TCHAR* Filename) override;
	bool GetUseDocumentsForWrite() const override { return bUseDocumentsForWrite.load(std::memory_order_relaxed); }
	void SetUseDocumentsForWrite(bool bValue) override { bUseDocumentsForWrite.store(bValue, std::memory_order_relaxed); }

private:
	// Location 1 is the read location, 2 Library, 3 Documents; 0 is the write location in use.
	FString LocationPath(const TCHAR* Path, int32 Location) const;
	// The first location where stat succeeds; 0 when none.
	int32 StatAtLocations(const TCHAR* Path, struct stat& OutStatus) const;
	bool IterateEntries(const TCHAR* Directory, FDirectoryVisitor* Visitor, FDirectoryStatVisitor* StatVisitor);

	FLinuxSandbox Sandbox;
	EReadLocation ReadLocation;
	// Any thread may flip it while others open files.
	std::atomic<bool> bUseDocumentsForWrite{true};
};

// An open file. Read handles are managed: their descriptor lives in a slot of the calling
// thread's table of 100, the least recently used slot is given up (its descriptor closed) when a
// new one is needed, and a handle whose slot was taken reopens its file on its next read. A
// managed handle keeps its own position and the size measured at open. Write handles own their
// descriptor and use the system's file position.
class FLinuxFileHandle final : public FFileHandle
{
public:
	static constexpr int32 SlotsPerThread = 100;
	// Reads and writes go to the system in pieces of at most this many bytes.
	static constexpr int64 MaxTransferBytes = 1048576;

	// A managed handle over PlatformPath opened read-only; null when it cannot be opened.
	static FLinuxFileHandle* OpenManaged(const FString& PlatformPath);
	// An unmanaged handle that owns Descriptor.
	explicit FLinuxFileHandle(int32 InDescriptor);
	// The descriptor of Path opened close-on-exec with Flags and Mode (retried when a signal
	// interrupts it); -1 with errno set when it cannot be opened, ENOENT for an empty path.
	static int OpenPath(const FString& Path, int Flags, mode_t Mode = 0);
	~FLinuxFileHandle() override;
	FLinuxFileHandle(const FLinuxFileHandle&) = delete;
	FLinuxFileHandle& operator=(const FLinuxFileHandle&) = delete;

	int64 Tell() override;
	bool Seek(int64 NewPosition) override;
	bool SeekFromEnd(int64 NewPositionRelativeToEnd = 0) override;
	bool Read(uint8* Destination, int64 BytesToRead) override;
	bool Write(const uint8* Source, int64 BytesToWrite) override;
	bool Flush(bool bFullFlush = false) override;
	bool Truncate(int64 NewSize) override;
	int64 Size() override;

	bool IsManaged() const { return SlotIndex != -1 || bManaged; }
	int32 GetSlotIndex() const { return SlotIndex; }
	int32 GetHandleId() const { return HandleId; }
	// The descriptor this handle last used.
	int32 GetDescriptor() const { return Descriptor; }
	// The handle id owning a slot of the calling thread's table (0 = free).
	static int32 SlotOwnerOnThisThread(int32 Index);

private:
	FLinuxFileHandle() = default;

	// Whether the calling thread's table still holds this handle's descriptor.
	bool OwnsSlot() const;
	// Takes a slot for Descriptor in the calling thread's table; false when the thread has none.
	bool TakeSlot();

	int32 Descriptor = -1;
	FString Filename;
	int32 SlotIndex = -1;
	int64 Position = 0;
	int64 FileSize = 0;
	int32 HandleId = 0;
	bool bManaged = false;
};
