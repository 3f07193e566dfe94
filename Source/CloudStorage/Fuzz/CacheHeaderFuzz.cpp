// Reads arbitrary bytes as a player-data cache file under a fixed key: the header is refused or
// holds a magic of 8075, a version of at most 2 and a size that is not negative; an accepted file
// is then read through the decrypting proxy in pieces (sized by the input's first byte) and never
// verifies, since no input can forge the tag; no piece is handed out past the payload.
#include "CacheFileFuzz.h"
#include "FuzzSetUp.h"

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
	FPlayerDataStorageCacheHeader Header;
	SerializeCacheHeader(*Reader, Header);
	if (Reader->IsError())
	{
		return 0;
	}
	Require(Header.Magic == PlayerDataCacheMagic);
	Require(Header.Version <= PlayerDataCacheVersion);
	Require(Header.PayloadSize >= 0);
	CheckDecryptingRead(std::move(Reader), Bytes.Num(), PlayerDataCacheHeaderSize, Header.InitializationVector, Header.AuthTag,
		Header.PayloadSize, Piece);
	return 0;
}
