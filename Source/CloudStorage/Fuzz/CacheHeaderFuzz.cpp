// Reads arbitrary bytes as a player-data cache file under a fixed key: the header is refused or
// holds a magic of 8075, a version of at most 2 and a size that is not negative; an accepted file
// is then read through the decrypting proxy in pieces (sized by the input's first byte) and never
// verifies, since no input can forge the tag; no piece is handed out past the payload.
#include "CloudStorage/CacheArchives.h"
#include "EncryptionContextOpenSSL.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Serialization/MemoryReader.h"

#include <cstdint>
#include <cstring>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	DiscardFuzzLogLines();
	if (Size == 0)
	{
		return 0;
	}
	const int64 Piece = 1 + Data[0] * 13;
	TArray<uint8> Bytes;
	for (size_t Index = 1; Index < Size; ++Index)
	{
		Bytes.Add(Data[Index]);
	}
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
	static const uint8 Key[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
	FEncryptionContextOpenSSL Crypto;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Crypto.CreateAes256GcmDecryptor(TArrayView<const uint8>(Key, 32),
		TArrayView<const uint8>(Header.InitializationVector, 12), TArrayView<const uint8>(Header.AuthTag, 16));
	std::unique_ptr<FArchive> Inner = std::move(Reader);
	std::unique_ptr<FDecryptingArchiveProxy> Proxy = CreateDecryptingArchive(Inner, Decryptor, Header.PayloadSize);
	Require(Proxy != nullptr);
	const int64 Ciphertext = static_cast<int64>(Bytes.Num()) - PlayerDataCacheHeaderSize;
	// Never ask more than the ciphertext could give, plus one piece to reach the end of it.
	const int64 Total = Header.PayloadSize < Ciphertext + Piece ? Header.PayloadSize : Ciphertext + Piece;
	TArray<uint8> Buffer;
	Buffer.SetNum(static_cast<int32>(Piece) + 1);
	for (int64 Done = 0; Done < Total && !Proxy->IsError(); Done += Piece)
	{
		const int64 Count = Total - Done < Piece ? Total - Done : Piece;
		Buffer[static_cast<int32>(Count)] = 0x5A;
		Proxy->Serialize(Buffer.GetData(), Count);
		Require(Buffer[static_cast<int32>(Count)] == 0x5A);
	}
	Require(!Proxy->VerifyFinal() || Header.PayloadSize == 0);
	return 0;
}
