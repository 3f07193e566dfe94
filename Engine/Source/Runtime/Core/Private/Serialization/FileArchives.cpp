/*
 * Moves file data through an FFileHandle with a memory buffer in between, one archive for reading
 * and one for writing. The reader serves requests from its buffer, refills it at the current
 * position, and sends large reads or the first read after a seek outside the buffer straight to
 * the handle. The writer gathers small writes and pushes them out before a large write, a seek, a
 * size query, a flush or a close. Pos is the caller's position and can differ from the handle's.
 * Failures are recorded with SetError, and Close reports them in its result.
 */
#include "HAL/PlatformMisc.h"
#include "Logging/CoreLogChannels.h"
#include "Serialization/ArchiveLog.h"
#include "Serialization/FileReaderArchive.h"
#include "Serialization/FileWriterArchive.h"

#include <cerrno>
#include <cstring>

namespace
{
// The system's number and text for the current errno, for a log line.
class FLastErrorText
{
public:
	// Members are initialised in declaration order, so errno is stored before the text lookup has
	// a chance to change it.
	FLastErrorText()
		: Code(errno)
		, Text(GetLastSystemErrorText(Units, UnitCount))
	{
	}
	int64 GetCode() const { return Code; }
	const TCHAR* Get() const { return Text; }

private:
	static constexpr int32 UnitCount = 256;
	TCHAR Units[UnitCount];
	int64 Code;
	const TCHAR* Text;
};
} // namespace

FFileReaderArchive::FFileReaderArchive(const FString& InFilename, int64 FileSize, int64 InBufferSize)
	: Filename(InFilename)
	, Size(FileSize)
	, BufferSize(InBufferSize)
{
	Buffer.Reserve(static_cast<int32>(InBufferSize));
	SetIsLoading(true);
	SetIsPersistent(true);
}

FFileReaderArchive::FFileReaderArchive(const FString& InFilename, FFileHandle* InHandle, int64 FileSize, int64 InBufferSize)
	: FFileReaderArchive(InFilename, FileSize, InBufferSize)
{
	// The archive owns the handle from here on and deletes it on close or destruction.
	Handle = InHandle;
}

FFileReaderArchive::~FFileReaderArchive()
{
	delete Handle;
}

void FFileReaderArchive::ReadLowLevel(uint8* Destination, int64 Count, int64& OutBytesRead)
{
	// The outcome is all or nothing: a missing handle or a failed read counts as zero bytes.
	OutBytesRead = Handle && Handle->Read(Destination, Count) ? Count : 0;
}

bool FFileReaderArchive::SeekLowLevel(int64 Position)
{
	return Handle && Handle->Seek(Position);
}

bool FFileReaderArchive::CloseLowLevel()
{
	delete Handle;
	Handle = nullptr;
	return true;
}

void FFileReaderArchive::FlushCache()
{
	if (Handle)
	{
		Handle->ShrinkBuffers();
	}
}

void FFileReaderArchive::Serialize(void* Data, int64 Length)
{
	if (Length <= 0)
	{
		if (Length < 0)
		{
			SetError();
		}
		return;
	}
	// Comparing with Size - Pos avoids overflow in Pos + Length. With Size 100 and Pos 90, a
	// request for 11 bytes fails before any byte is copied.
	if (Pos < 0 || Length > Size - Pos)
	{
		SetError();
		QNV_LOG(LogFileManager, Error, ArchiveLogText::ReadPastEnd, static_cast<int32>(Length),
			static_cast<int32>(Size - Pos), *Filename, static_cast<int32>(Size));
		return;
	}

	bool bDirectRead = false;
	if (!IsBuffered(Pos))
	{
		BufferStart = Pos;
		Buffer.Reset();
		// This applies to one call only: the first read after a seek outside the buffer bypasses
		// it unless Precache has cleared the flag.
		bDirectRead = bDirectReadAfterSeek;
	}
	bDirectReadAfterSeek = false;

	uint8* Destination = static_cast<uint8*>(Data);
	int64 Remaining = Length;
	while (Remaining > 0 && !IsError())
	{
		// With BufferStart 1000, 4096 bytes held and Pos 5000, 96 bytes are still available.
		const int64 Buffered = IsBuffered(Pos) ? BufferStart + Buffer.Num() - Pos : 0;
		if (Buffered > 0)
		{
			const int64 Copy = Buffered < Remaining ? Buffered : Remaining;
			std::memcpy(Destination, Buffer.GetData() + (Pos - BufferStart), static_cast<SIZE_T>(Copy));
			Pos += Copy;
			Destination += Copy;
			Remaining -= Copy;
			continue;
		}
		// The buffer holds nothing at Pos here, so the handle already stands at Pos and can fill
		// the caller's memory directly.
		if (Remaining >= BufferSize || bDirectRead)
		{
			int64 BytesRead = 0;
			ReadLowLevel(Destination, Remaining, BytesRead);
			if (BytesRead != Remaining)
			{
				SetError();
				const FLastErrorText Error;
				QNV_LOG(LogFileManager, Warning, ArchiveLogText::ReadFileFailed, static_cast<long long>(Remaining),
					static_cast<long long>(BytesRead), Error.Get(), *Filename);
			}
			Pos += Remaining;
			break;
		}
		if (!InternalPrecache(Pos))
		{
			SetError();
			QNV_LOG(LogFileManager, Warning, ArchiveLogText::ReadFilePrecacheFailed, *Filename);
		}
		if (!IsBuffered(Pos))
		{
			SetError();
			QNV_LOG(LogFileManager, Error, ArchiveLogText::ReadFileBeyondEof, static_cast<long long>(Pos),
				static_cast<long long>(Remaining), static_cast<long long>(Size), *Filename);
		}
	}
}

// Fills the buffer only at the current position; for another offset it merely tells whether that
// byte is already held.
bool FFileReaderArchive::InternalPrecache(int64 PrecacheOffset)
{
	if (PrecacheOffset != Pos)
	{
		return IsBuffered(PrecacheOffset);
	}
	const int64 Left = Size - Pos;
	// The last block of a file is shorter: with 1000 bytes left and a 4096-byte buffer, 1000 are
	// requested.
	const int64 Count = Left < BufferSize ? Left : BufferSize;
	if (Count <= 0)
	{
		return false;
	}
	// Bytes at Pos are already here: the handle stands at the buffer's end, not at Pos, so reading
	// again would fill the buffer with the wrong bytes.
	if (IsBuffered(Pos))
	{
		return true;
	}
	Buffer.SetNum(static_cast<int32>(Count), false);
	BufferStart = Pos;
	int64 BytesRead = 0;
	ReadLowLevel(Buffer.GetData(), Count, BytesRead);
	if (BytesRead != Count)
	{
		const FLastErrorText Error;
		QNV_LOG(LogFileManager, Warning, ArchiveLogText::ReadFileShortPrecache, static_cast<long long>(Count),
			static_cast<long long>(BytesRead), Error.Get());
		// The count is cut to what arrived, so IsBuffered cannot claim bytes that were never read.
		Buffer.SetNum(static_cast<int32>(BytesRead > 0 ? BytesRead : 0), false);
		return BytesRead > 0;
	}
	return true;
}

void FFileReaderArchive::Seek(int64 Position)
{
	const bool bInBuffer = IsBuffered(Position);
	// A seek inside the buffer puts the handle at the buffer's end, where the next refill starts.
	// With bytes 0 to 4095 held, seeking to 100 sets Pos to 100 and the handle to 4096.
	const int64 Target = bInBuffer ? BufferStart + Buffer.Num() : Position;
	bDirectReadAfterSeek = !bInBuffer;
	if (!SeekLowLevel(Target))
	{
		SetError();
		const FLastErrorText Error;
		QNV_LOG(LogFileManager, Error, ArchiveLogText::SetFilePointerFailed, *Filename,
			static_cast<long long>(Position), static_cast<long long>(Size), static_cast<long long>(Error.GetCode()),
			Error.Get());
	}
	Pos = Position;
}

bool FFileReaderArchive::Precache(int64 Offset, int64 PrecacheSize)
{
	if (PrecacheSize >= 0)
	{
		InternalPrecache(Offset);
		// Clearing the flag lets the next small read use the buffer even right after a seek.
		bDirectReadAfterSeek = false;
	}
	return true;
}

bool FFileReaderArchive::Close()
{
	CloseLowLevel();
	return !IsError();
}

FFileWriterArchive::FFileWriterArchive(const FString& InFilename, uint32 InWriteFlags, int64 InBufferSize)
	: Filename(InFilename)
	, WriteFlags(InWriteFlags)
	, BufferSize(InBufferSize)
{
	Buffer.Reserve(static_cast<int32>(InBufferSize));
	SetIsSaving(true);
	SetIsPersistent(true);
}

FFileWriterArchive::FFileWriterArchive(const FString& InFilename, FFileHandle* InHandle, uint32 InWriteFlags,
	int64 InBufferSize)
	: FFileWriterArchive(InFilename, InWriteFlags, InBufferSize)
{
	Handle = InHandle;
}

FFileWriterArchive::~FFileWriterArchive()
{
	// Only this class's own low-level operations can run here, and they are the handle's.
	if (Handle)
	{
		// An explicit Close leaves Handle null, so the destructor does not close a second time.
		Close();
	}
}

bool FFileWriterArchive::WriteLowLevel(const uint8* Source, int64 Count)
{
	return Handle && Handle->Write(Source, Count);
}

bool FFileWriterArchive::SeekLowLevel(int64 Position)
{
	return Handle && Handle->Seek(Position);
}

bool FFileWriterArchive::CloseLowLevel()
{
	// Every write went to the handle as it was made, so closing has nothing left to fail on.
	delete Handle;
	Handle = nullptr;
	return true;
}

int64 FFileWriterArchive::SizeLowLevel()
{
	return Handle ? Handle->Size() : -1;
}

bool FFileWriterArchive::FlushLowLevel()
{
	return Handle && Handle->Flush(false);
}

void FFileWriterArchive::Serialize(void* Data, int64 Length)
{
	if (Length <= 0)
	{
		return;
	}
	Pos += Length;
	const uint8* Source = static_cast<const uint8*>(Data);
	if (Length < BufferSize)
	{
		int64 Free = BufferSize - Buffer.Num();
		// With a 4096-byte buffer holding 4000, a 200-byte write adds 96, flushes, then stores the
		// other 104. A buffer filled exactly stays in memory until the next flush.
		while (Length > Free)
		{
			Buffer.Append(Source, static_cast<int32>(Free));
			Source += Free;
			Length -= Free;
			FlushBuffer();
			Free = BufferSize - Buffer.Num();
		}
		Buffer.Append(Source, static_cast<int32>(Length));
		return;
	}
	// Earlier bytes must reach the file before this block, or the two would change places.
	FlushBuffer();
	if (!WriteLowLevel(Source, Length))
	{
		SetError();
		ReportError(ArchiveLogText::ErrorWritingToFile);
	}
}

bool FFileWriterArchive::FlushBuffer()
{
	bool bWritten = true;
	if (Buffer.Num() > 0)
	{
		bWritten = WriteLowLevel(Buffer.GetData(), Buffer.Num());
		if (!bWritten)
		{
			SetError();
			ReportError(ArchiveLogText::ErrorFlushingFile);
		}
	}
	// The buffer is emptied even after a failed write. The bytes are lost, but the error stays set
	// and the loop in Serialize finds free space again.
	Buffer.Reset();
	return bWritten;
}

void FFileWriterArchive::Seek(int64 Position)
{
	// Buffered bytes belong at the old position, so they go out before the handle moves.
	FlushBuffer();
	if (!SeekLowLevel(Position))
	{
		SetError();
		ReportError(ArchiveLogText::ErrorSeekingFile);
	}
	Pos = Position;
}

int64 FFileWriterArchive::TotalSize()
{
	// Without the flush, the handle's size would leave out bytes still in the buffer.
	FlushBuffer();
	return SizeLowLevel();
}

void FFileWriterArchive::Flush()
{
	if (FlushBuffer())
	{
		FlushLowLevel();
	}
}

bool FFileWriterArchive::Close()
{
	FlushBuffer();
	if (!CloseLowLevel())
	{
		SetError();
		ReportError(ArchiveLogText::ErrorClosingFile);
	}
	// An error from any earlier write also makes the close fail, so callers can check once at the
	// end.
	return !IsError();
}

void FFileWriterArchive::ReportError(const TCHAR* Message)
{
	// The guard stops a nested report if logging this error leads back to this same archive.
	if (bReportingError || (WriteFlags & SilentWriteFlag) != 0)
	{
		return;
	}
	bReportingError = true;
	const FLastErrorText Error;
	QNV_LOG(LogFileManager, Error, ArchiveLogText::WriteErrorLine, Message, *Filename, Error.Get());
	bReportingError = false;
}
