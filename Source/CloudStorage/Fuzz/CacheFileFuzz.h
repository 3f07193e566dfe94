// What the cache-file fuzz targets share: the input split into a piece size and a file, and the
// read of an accepted file's payload through the decrypting proxy.
#pragma once

#include "CloudStorage/CacheArchives.h"
#include "EncryptionContextOpenSSL.h"
#include "FuzzRequire.h"
#include "Serialization/MemoryReader.h"

#include <cstdint>
#include <memory>

// The piece size the payload is read in (from the input's first byte) and, in File, the rest of the
// input: the cache file. Size is at least 1.
inline int64 SplitFuzzedCacheFile(const uint8_t* Data, size_t Size, TArray<uint8>& File)
{
	for (size_t Index = 1; Index < Size; ++Index)
	{
		File.Add(Data[Index]);
	}
	return 1 + Data[0] * 13;
}

// Reads the payload of a file whose header Reader has just accepted through the decrypting proxy
// under a fixed key (the vector's first 12 bytes), in pieces of Piece bytes: no piece is handed out past what was asked, and the
// file never verifies, since no input can forge the tag.
inline void CheckDecryptingRead(std::unique_ptr<FMemoryReader> Reader, int64 FileSize, int64 HeaderSize, const uint8* InitializationVector,
	const uint8 (&AuthTag)[16], int64 PayloadSize, int64 Piece)
{
	using namespace Zelk::Farlink;
	static const uint8 Key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	FEncryptionContextOpenSSL Crypto;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Crypto.CreateAes256GcmDecryptor(TArrayView<const uint8>(Key, 32),
		TArrayView<const uint8>(InitializationVector, 12), TArrayView<const uint8>(AuthTag, 16));
	std::unique_ptr<FArchive> Inner = std::move(Reader);
	std::unique_ptr<FDecryptingArchiveProxy> Proxy = CreateDecryptingArchive(Inner, Decryptor, PayloadSize);
	Require(Proxy != nullptr);
	const int64 Ciphertext = FileSize - HeaderSize;
	// Never ask more than the ciphertext could give, plus one piece to reach the end of it.
	const int64 Total = PayloadSize < Ciphertext + Piece ? PayloadSize : Ciphertext + Piece;
	TArray<uint8> Buffer;
	Buffer.SetNum(static_cast<int32>(Piece) + 1);
	for (int64 Done = 0; Done < Total && !Proxy->IsError(); Done += Piece)
	{
		const int64 Count = Total - Done < Piece ? Total - Done : Piece;
		Buffer[static_cast<int32>(Count)] = 0x5A;
		Proxy->Serialize(Buffer.GetData(), Count);
		Require(Buffer[static_cast<int32>(Count)] == 0x5A);
	}
	Require(!Proxy->VerifyFinal() || PayloadSize == 0);
}
