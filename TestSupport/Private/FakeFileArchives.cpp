/*
 * In-memory reader and writer that supply the low-level operations of the file archive base
 * classes. Bytes move between Contents and the caller's buffer at HandlePosition, which plays the
 * part of the file offset. Calls are logged or counted, and the failure switches set errno as a
 * system call would.
 */
#include "FakeFileArchives.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace
{
// A file of 300 bytes gets a buffer of 300, one of 5000 bytes a buffer of 1024.
int64 DefaultBufferSize(SIZE_T FileSize)
{
	return FileSize < 1024 ? static_cast<int64>(FileSize) : 1024;
}
} // namespace

// The base is initialised before Contents, so the size is read before the vector is moved from. A
// negative BufferSize selects the default.
FFakeFileReaderArchive::FFakeFileReaderArchive(std::vector<uint8> InContents, int64 BufferSize, const FString& Filename)
	: FFileReaderArchive(Filename, static_cast<int64>(InContents.size()),
		BufferSize >= 0 ? BufferSize : DefaultBufferSize(InContents.size()))
	, Contents(std::move(InContents))
{
}

void FFakeFileReaderArchive::ReadLowLevel(uint8* Destination, int64 Count, int64& OutBytesRead)
{
	Reads.push_back({HandlePosition, Count});
	// ReadableEnd cuts the file short; a negative value or one past the end has no effect. With 10
	// bytes, ReadableEnd 6, position 4 and Count 5, two bytes are delivered and errno becomes EIO.
	const int64 End = ReadableEnd >= 0 && ReadableEnd < static_cast<int64>(Contents.size()) ? ReadableEnd
																						 : static_cast<int64>(Contents.size());
	int64 Available = End - HandlePosition;
	// A seek may go past the end, which would make this negative.
	Available = Available < 0 ? 0 : Available;
	const int64 Delivered = Count < Available ? Count : Available;
	if (Delivered > 0)
	{
		std::memcpy(Destination, Contents.data() + HandlePosition, static_cast<SIZE_T>(Delivered));
		HandlePosition += Delivered;
	}
	if (Delivered < Count)
	{
		errno = EIO;
	}
	OutBytesRead = Delivered;
}

bool FFakeFileReaderArchive::SeekLowLevel(int64 Position)
{
	Seeks.push_back(Position);
	if (bFailSeeks || Position < 0)
	{
		errno = EINVAL;
		return false;
	}
	HandlePosition = Position;
	return true;
}

bool FFakeFileReaderArchive::CloseLowLevel()
{
	++CloseCount;
	return true;
}

FFakeFileWriterArchive::FFakeFileWriterArchive(uint32 WriteFlags, const FString& Filename)
	: FFileWriterArchive(Filename, WriteFlags)
{
}

FFakeFileWriterArchive::~FFakeFileWriterArchive()
{
	// Must happen here: once this destructor has finished, virtual calls no longer reach the
	// low-level overrides of this class.
	Close();
}

bool FFakeFileWriterArchive::WriteLowLevel(const uint8* Source, int64 Count)
{
	Writes.push_back(Count);
	if (bFailWrites)
	{
		errno = ENOSPC;
		return false;
	}
	const SIZE_T End = static_cast<SIZE_T>(HandlePosition + Count);
	// Only grows, so overwriting the middle keeps the tail, and a write after a seek past the end
	// leaves zeros in the gap.
	if (Contents.size() < End)
	{
		Contents.resize(End);
	}
	std::memcpy(Contents.data() + HandlePosition, Source, static_cast<SIZE_T>(Count));
	HandlePosition += Count;
	return true;
}

bool FFakeFileWriterArchive::SeekLowLevel(int64 Position)
{
	if (bFailSeeks || Position < 0)
	{
		errno = EINVAL;
		return false;
	}
	HandlePosition = Position;
	return true;
}

bool FFakeFileWriterArchive::CloseLowLevel()
{
	++CloseCount;
	if (bFailClose)
	{
		errno = EIO;
		return false;
	}
	return true;
}

bool FFakeFileWriterArchive::FlushLowLevel()
{
	++FlushCount;
	return true;
}
