// FFileReaderArchive: the buffered loading archive over an open file. Small reads are served from a
// buffer of at most BufferSize bytes filled at the read position; a read of BufferSize bytes or more,
// or the first read after a seek out of the buffer, goes straight into the caller's memory. Reads
// past the end of the file, failed reads and failed seeks fail the archive and are logged under
// LogFileManager.
//
// The file itself is reached through the three low-level operations, which by default go to the
// archive's own handle (the file manager's CreateFileReader gives it one); a subclass with another
// kind of file replaces them. The handle's position is kept where the archive needs it (at the end
// of the buffered bytes, or at the position of a seek out of the buffer). The archive owns its
// handle and deletes it in Close or in its destructor. One thread at a time.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/FileHandle.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

class FFileReaderArchive : public FArchive
{
public:
	// FileSize is the file's size when it was opened; the archive loads and is persistent.
	// Without a handle: the subclass supplies the low-level operations.
	FFileReaderArchive(const FString& InFilename, int64 FileSize, int64 InBufferSize);
	// Over InHandle, which the archive owns from here on.
	FFileReaderArchive(const FString& InFilename, FFileHandle* InHandle, int64 FileSize, int64 InBufferSize);
	~FFileReaderArchive() override;

	FString GetArchiveName() const override { return Filename; }
	int64 Tell() override { return Pos; }
	int64 TotalSize() override { return Size; }
	void Serialize(void* Data, int64 Length) override;
	void Seek(int64 Position) override;
	// Fills the buffer at Offset when Offset is the read position; always true.
	bool Precache(int64 Offset, int64 PrecacheSize) override;
	// Lets the handle give back its own buffers.
	void FlushCache() override;
	// Closes the file; true unless the error bit is set.
	bool Close() override;

protected:
	// Reads Count bytes at the handle's position into Destination; OutBytesRead says how many came.
	// A handle reports no partial count: a failed read counts as no bytes.
	virtual void ReadLowLevel(uint8* Destination, int64 Count, int64& OutBytesRead);
	virtual bool SeekLowLevel(int64 Position);
	// Closes the handle (the file can no longer be read).
	virtual bool CloseLowLevel();

private:
	FString Filename;
	int64 Size;
	int64 Pos = 0;
	// File offset of the buffer's first byte.
	int64 BufferStart = 0;
	FFileHandle* Handle = nullptr;
	TArray<uint8> Buffer;
	int64 BufferSize;
	bool bDirectReadAfterSeek = false;

	bool IsBuffered(int64 Position) const { return Position >= BufferStart && Position < BufferStart + Buffer.Num(); }
	bool InternalPrecache(int64 PrecacheOffset);
};
