// FFileWriterArchive: the buffered saving archive over a file opened for writing. Writes smaller
// than BufferSize (4096 bytes by default) are gathered and written when the buffer fills; larger
// ones go to the file at once. Failed writes, seeks and closes fail the archive and are logged under
// LogFileManager, unless the write flags hold Silent (0x20).
//
// The file itself is reached through the low-level operations, which a subclass supplies over its
// handle. The subclass owns the handle; its destructor calls Close (the low-level operations are gone
// once this class's destructor runs). One thread at a time.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

class FFileWriterArchive : public FArchive
{
public:
	// The write flag that keeps the archive from logging its errors.
	static constexpr uint32 SilentWriteFlag = 0x20;

	// The archive saves and is persistent.
	FFileWriterArchive(const FString& InFilename, uint32 InWriteFlags, int64 InBufferSize = 4096);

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
	virtual bool WriteLowLevel(const uint8* Source, int64 Count) = 0;
	virtual bool SeekLowLevel(int64 Position) = 0;
	virtual bool CloseLowLevel() = 0;
	// The file's size.
	virtual int64 SizeLowLevel() = 0;
	// Flushes the handle's own buffers, without forcing the data to the disk.
	virtual bool FlushLowLevel() = 0;

private:
	FString Filename;
	uint32 WriteFlags;
	int64 Pos = 0;
	TArray<uint8> Buffer;
	int64 BufferSize;
	bool bReportingError = false;

	bool FlushBuffer();
	void ReportError(const ANSICHAR* Message);
};
