// Containers for the cache-file tests: a player-data cache file made with the encrypting proxy under
// a given key, and its header and payload reached as offsets so that a test can damage them.
#pragma once

#include "CloudStorage/CacheArchives.h"
#include "EncryptionContextOpenSSL.h"
#include "FakeFileArchives.h"

#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <vector>

namespace CacheFileTest
{
inline std::vector<uint8> MakeKey(uint8 Seed)
{
	std::vector<uint8> Key(32);
	for (SIZE_T Index = 0; Index < Key.size(); ++Index)
	{
		Key[Index] = static_cast<uint8>(Seed + Index * 7);
	}
	return Key;
}

inline std::vector<uint8> MakePayload(SIZE_T Size)
{
	std::vector<uint8> Payload(Size);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		Payload[Index] = static_cast<uint8>((Index * 131 + Index / 251) & 0xFF);
	}
	return Payload;
}

// The bytes of a complete cache file holding Payload, as the creating and completing steps make it.
inline std::vector<uint8> EncryptToContainer(const std::vector<uint8>& Key, const std::vector<uint8>& Payload)
{
	using namespace Zelk::Farlink;
	FPlayerDataStorageCacheHeader Header;
	EXPECT_EQ(RAND_bytes(Header.InitializationVector, 12), 1);
	FEncryptionContextOpenSSL Crypto;
	auto Encryptor = Crypto.CreateAes256GcmEncryptor(TArrayView<const uint8>(Key.data(), static_cast<int32>(Key.size())),
		TArrayView<const uint8>(Header.InitializationVector, 12));
	EXPECT_TRUE(Encryptor);
	auto Writer = std::make_unique<FFakeFileWriterArchive>();
	FFakeFileWriterArchive* File = Writer.get();
	FEncryptingArchiveProxy Proxy(std::move(Writer), std::move(Encryptor));
	FPlayerDataStorageCacheHeader Placeholder{};
	Placeholder.Magic = 0;
	Placeholder.Version = 0;
	SerializeCacheHeader(Proxy.GetFileArchive(), Placeholder);
	Proxy.Serialize(const_cast<uint8*>(Payload.data()), static_cast<int64>(Payload.size()));
	EXPECT_TRUE(Proxy.Finalize());
	int32 TagBytes = 0;
	EXPECT_EQ(Proxy.GetEncryptor().GenerateAuthTag(TArrayView<uint8>(Header.AuthTag, 16), TagBytes), EPlatformCryptoResult::Success);
	Header.PayloadSize = static_cast<int64>(Payload.size());
	Proxy.GetFileArchive().Seek(0);
	SerializeCacheHeader(Proxy.GetFileArchive(), Header);
	Proxy.GetFileArchive().Flush();
	EXPECT_FALSE(Proxy.IsError());
	return File->Contents;
}

// A header written by hand, for the refusals.
inline std::vector<uint8> HeaderBytes(uint16 Magic, int16 Version, int64 PayloadSize)
{
	std::vector<uint8> Bytes(44, 0);
	std::memcpy(&Bytes[0], &Magic, 2);
	std::memcpy(&Bytes[2], &Version, 2);
	std::memcpy(&Bytes[36], &PayloadSize, 8);
	return Bytes;
}

// The decrypting proxy over Container, its header read; null when the header or the cipher refused.
// OutFile, when given, is pointed at the file the proxy reads (which records its reads).
inline std::unique_ptr<Zelk::Farlink::FDecryptingArchiveProxy> OpenContainer(const std::vector<uint8>& Key,
	const std::vector<uint8>& Container, FFakeFileReaderArchive** OutFile = nullptr)
{
	using namespace Zelk::Farlink;
	auto File = std::make_unique<FFakeFileReaderArchive>(Container);
	if (OutFile)
	{
		*OutFile = File.get();
	}
	std::unique_ptr<FArchive> Reader = std::move(File);
	FPlayerDataStorageCacheHeader Header;
	SerializeCacheHeader(*Reader, Header);
	if (Reader->IsError())
	{
		return nullptr;
	}
	FEncryptionContextOpenSSL Crypto;
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor =
		Crypto.CreateAes256GcmDecryptor(TArrayView<const uint8>(Key.data(), static_cast<int32>(Key.size())),
			TArrayView<const uint8>(Header.InitializationVector, 12), TArrayView<const uint8>(Header.AuthTag, 16));
	return CreateDecryptingArchive(Reader, Decryptor, Header.PayloadSize);
}
} // namespace CacheFileTest
