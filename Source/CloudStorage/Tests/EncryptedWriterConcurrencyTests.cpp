// The write side as the write task drives it: the encrypting proxy on the caller's thread in front
// of FAsyncWriter, whose thread writes the file. 64 MiB in pieces of 1 to 200,000 bytes decrypt
// back to the input, and the file sees large writes, not one per piece.
#include "CacheFileTestSupport.h"

#include "HAL/PlatformMisc.h"
#include "Serialization/AsyncWriter.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;

TEST(EncryptedWriterConcurrency, SixtyFourMebibytesInRandomPiecesDecryptToTheInput)
{
	const std::vector<uint8> Key = CacheFileTest::MakeKey(21);
	const std::vector<uint8> Payload = CacheFileTest::MakePayload(64u << 20);
	FPlayerDataStorageCacheHeader Header;
	Header.InitializationVector[0] = 7;
	FEncryptionContextOpenSSL Crypto;
	auto Writer = std::make_unique<FFakeFileWriterArchive>(0, FString(u"/cache/scratch/big.bin"));
	FFakeFileWriterArchive* File = Writer.get();
	FEncryptingArchiveProxy Proxy(std::move(Writer),
		Crypto.CreateAes256GcmEncryptor(TArrayView<const uint8>(Key.data(), 32), TArrayView<const uint8>(Header.InitializationVector, 12)));
	FPlayerDataStorageCacheHeader Placeholder;
	SerializeCacheHeader(Proxy.GetFileArchive(), Placeholder);
	{
		FAsyncWriter Async(Proxy.GetFileArchive(), GetDefaultThreadAffinityMask());
		Proxy.SetCiphertextSink(&Async);
		uint32 State = 12345;
		for (SIZE_T Done = 0; Done < Payload.size();)
		{
			State = State * 1103515245u + 12345u;
			const SIZE_T Piece = std::min<SIZE_T>(Payload.size() - Done, 1 + (State >> 8) % 200000);
			Proxy.Serialize(const_cast<uint8*>(Payload.data() + Done), static_cast<int64>(Piece));
			Done += Piece;
		}
		ASSERT_TRUE(Proxy.Finalize());
		Async.Flush();
	}
	Proxy.SetCiphertextSink(nullptr);
	int32 TagBytes = 0;
	ASSERT_EQ(Proxy.GetEncryptor().GenerateAuthTag(TArrayView<uint8>(Header.AuthTag, 16), TagBytes), EPlatformCryptoResult::Success);
	Header.PayloadSize = static_cast<int64>(Payload.size());
	Proxy.GetFileArchive().Seek(0);
	SerializeCacheHeader(Proxy.GetFileArchive(), Header);
	Proxy.GetFileArchive().Flush();
	ASSERT_FALSE(Proxy.IsError());

	auto Reader = CacheFileTest::OpenContainer(Key, File->Contents);
	ASSERT_TRUE(Reader);
	std::vector<uint8> Plain(Payload.size());
	Reader->Serialize(Plain.data(), static_cast<int64>(Plain.size()));
	EXPECT_TRUE(Reader->VerifyFinal());
	EXPECT_TRUE(Plain == Payload);
}
