// FFileWriterArchive: the buffered saving archive over a file opened for writing. Writes smaller
// than BufferSize (4096 bytes by default) are gathered and written when the buffer fills; larger
// ones go to the file at once. Failed writes, seeks and closes fail the archive and are logged under
// LogFileManager, unless the write flags hold Silent (0x20).
//
// The file itself is reached through the low-level operations, which by default go to the archive's
// own handle (the file manager's CreateFileWriter gives it one); the archive owns that handle and its
// destructor closes it. A subclass with another kind of file replaces the low-level operations and
// calls Close in its own destructor (its operations are gone once this class's destructor runs).
// One thread at a time.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

class FFileWriterArchive : public FArchive
{
public:
	// The write flag that keeps the archive from logging its errors.
	static constexpr uint32 SilentWriteFlag = 0x20;

	// The archive saves and is persistent.
	// Without a handle: the subclass supplies the low-level operations.
	FFileWriterArchive(const FString& InFilename, uint32 InWriteFlags, int64 InBufferSize = 4096);
	// Over InHandle, which the archive owns from here on.
	FFileWriterArchive(const FString& InFilename, FFileHandle* InHandle, uint32 InWriteFlags, int64 InBufferSize = 4096);
	// Closes a handle that is still open.
	~FFileWriterArchive() override;

	FString GetArchiveName() const override { return Filename; }
	int64 Tell() override { return Pos; }
	// Writes the buffer out, then asks the file.
	int64 TotalSize() override;
	void Serialize(void* Data, int64 Length) override;
	void Seek(int64 Position) override;
	// Writes the buffer out and, when that worked, flushes the file (not to the disk).
	void Flush() override;
	// Writes the buffer out and closes the file; true unless the error bit is set.
	bool Close() override;

protected:
	virtual bool WriteLowLevel(const uint8* Source, int64 Count);
	virtual bool SeekLowLevel(int64 Position);
	virtual bool CloseLowLevel();
	// The file's size.
	virtual int64 SizeLowLevel();
	// Flushes the handle without asking for a full flush.
	virtual bool FlushLowLevel();

private:
	FString Filename;
	uint32 WriteFlags;
	int64 Pos = 0;
	FFileHandle* Handle = nullptr;
	TArray<uint8> Buffer;
	int64 BufferSize;
	bool bReportingError = false;

	bool FlushBuffer();
	void ReportError(const TCHAR* Message);
};
