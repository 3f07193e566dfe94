// Reads arbitrary bytes as a cached title file: the header is refused, or it holds the magic
// 30876, version 1, a header size from 42 to the file's length with the reader standing there, and
// a payload size that fits 32 bits; an accepted file is then read through the decrypting proxy in
// pieces (sized by the input's first byte) and never verifies, since no input can forge the tag; no
// piece is handed out past the payload.
#include "CloudStorage/CacheArchives.h"
#include "EncryptionContextOpenSSL.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Serialization/MemoryReader.h"
#include "TitleContainerHeader.h"

#include <cstdint>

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
	static const uint8 Key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
	FEncryptionContextOpenSSL Crypto;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Crypto.CreateAes256GcmDecryptor(TArrayView<const uint8>(Key, 32),
		TArrayView<const uint8>(Header.InitializationVector, 12), TArrayView<const uint8>(Header.AuthTag, 16));
	std::unique_ptr<FArchive> Inner = std::move(Reader);
	std::unique_ptr<FDecryptingArchiveProxy> Proxy = CreateDecryptingArchive(Inner, Decryptor, Header.PayloadSize);
	Require(Proxy != nullptr);
	const int64 Ciphertext = static_cast<int64>(Bytes.Num()) - Header.HeaderSize;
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
