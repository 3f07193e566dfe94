// Reads arbitrary bytes as a cached title file: the header is refused, or it holds the magic
// 30876, version 1, a header size from 42 to the file's length with the reader standing there, and
// a payload size that fits 32 bits; an accepted file is then read through the decrypting proxy in
// pieces (sized by the input's first byte) and never verifies, since no input can forge the tag; no
// piece is handed out past the payload.
#include "CacheFileFuzz.h"
#include "FuzzSetUp.h"
#include "TitleContainerHeader.h"

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	DiscardFuzzLogLines();
	if (Size == 0)
	{
		return 0;
	}
	TArray<uint8> Bytes;
	const int64 Piece = SplitFuzzedCacheFile(Data, Size, Bytes);
	auto Reader = std::make_unique<FMemoryReader>(Bytes);
	FTitleContainerHeader Header;
	if (ReadTitleContainerHeader(*Reader, Header) != ETitleContainerHeaderVerdict::Valid)
	{
		return 0;
	}
	Require(Header.Magic == TitleContainerMagic);
	Require(Header.Version == TitleContainerVersion);
	Require(Header.HeaderSize >= TitleContainerFixedHeaderBytes && Header.HeaderSize <= Bytes.Num());
	Require(Reader->Tell() == Header.HeaderSize);
	Require(Header.PayloadSize >= 0 && Header.PayloadSize <= static_cast<int64>(UINT32_MAX));
	CheckDecryptingRead(std::move(Reader), Bytes.Num(), Header.HeaderSize, Header.InitializationVector, Header.AuthTag, Header.PayloadSize,
		Piece);
	return 0;
}
