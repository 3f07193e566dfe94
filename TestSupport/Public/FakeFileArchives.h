// File archives over a file kept in memory, for tests of the buffered reader and writer: the "handle"
// is a position in a byte vector, every low-level call is recorded, and failures are parameters
// (a file that delivers no bytes past some offset, seeks, writes or closes that fail). A failing
// call sets errno as a real handle would. One thread at a time.
#pragma once

#include "CoreTypes.h"
#include "Serialization/FileReaderArchive.h"
#include "Serialization/FileWriterArchive.h"

#include <vector>

class FFakeFileReaderArchive final : public FFileReaderArchive
{
public:
	// The reader of Contents with the buffer size the file manager would choose (min(size, 1024))
	// unless one is given.
	explicit FFakeFileReaderArchive(std::vector<uint8> InContents, int64 BufferSize = -1,
		const FString& Filename = FString(u"fake.bin"));

	struct FRead
	{
		int64 Position;
		int64 Count;
	};

	std::vector<uint8> Contents;
	// Reads stop delivering bytes at this file offset (a file cut short under the reader); -1: none.
	int64 ReadableEnd = -1;
	bool bFailSeeks = false;
	int64 HandlePosition = 0;
	std::vector<FRead> Reads;
	std::vector<int64> Seeks;
	int32 CloseCount = 0;

protected:
	void ReadLowLevel(uint8* Destination, int64 Count, int64& OutBytesRead) override;
	bool SeekLowLevel(int64 Position) override;
	bool CloseLowLevel() override;
};

class FFakeFileWriterArchive final : public FFileWriterArchive
{
public:
	explicit FFakeFileWriterArchive(uint32 WriteFlags = 0, const FString& Filename = FString(u"fake.bin"));
	// Closes, as the owner of a real handle does.
	~FFakeFileWriterArchive() override;

	std::vector<uint8> Contents;
	bool bFailWrites = false;
	bool bFailSeeks = false;
	bool bFailClose = false;
	int64 HandlePosition = 0;
	// The byte count of every low-level write, in order.
	std::vector<int64> Writes;
	int32 FlushCount = 0;
	int32 CloseCount = 0;

protected:
	bool WriteLowLevel(const uint8* Source, int64 Count) override;
	bool SeekLowLevel(int64 Position) override;
	bool CloseLowLevel() override;
	int64 SizeLowLevel() override { return static_cast<int64>(Contents.size()); }
	bool FlushLowLevel() override;
};
