/*
 * Opens encrypted cache files for reading and builds them for writing, with a 44-byte header in
 * front of the payload. Reading checks the header and the exact length, then puts a decrypting
 * proxy and an asynchronous reader over the file; the tag is not checked at this stage. Writing
 * has a fixed order: CreateEncryptedFile reserves the header, the payload goes through the proxy
 * and is counted by CountWrittenBytes, and CompleteEncryptedFile fills in the header last.
 * FPlayerDataCacheWrite carries the state from one call to the next.
 */
#include "CloudStorage/PlayerDataCacheFile.h"

#include "EncryptionContextOpenSSL.h"
#include "HAL/PlatformMisc.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Platform/PlatformInterface.h"
#include "SdkLifecycle.h"

#include <openssl/rand.h>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 KeySize = 32;

// Gives up a started file in the order its parts depend on each other: the writer goes while the
// archive it writes to still exists, then the proxy that owns that archive, and the file is
// deleted last. The fixed result lets callers return it directly.
QNV_EResult FailWrite(IPlatformInterface& Platform, const FString& Path, FPlayerDataCacheWrite& File)
{
	File.CiphertextWriter.reset();
	if (File.Proxy)
	{
		File.Proxy->SetCiphertextSink(nullptr);
	}
	File.Proxy.reset();
	Platform.GetFilesystem().DeleteFile(Path);
	return QNV_UnexpectedError;
}
} // namespace

uint64 GetStorageThreadMask()
{
	const uint64 Mask = GetSdkLifecycleState().StorageThreads;
	// A mask of 0 names no core, so the default takes its place.
	return Mask != 0 ? Mask : GetDefaultThreadAffinityMask();
}

QNV_EResult OpenCachedFileForReading(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Path,
	FPlayerDataCacheRead& Out)
{
	std::unique_ptr<FArchive> Reader = Platform.GetFilesystem().OpenReader(Path);
	if (!Reader)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Could not open file for reading.");
		return QNV_UnexpectedError;
	}
	const TArray<uint8> Key = Platform.GetUserEncryptionKey(LocalUserId);
	if (Key.Num() != KeySize)
	{
		return QNV_PlayerDataStorage_EncryptionKeyNotSet;
	}
	FEncryptionContextOpenSSL* Crypto = Platform.GetPlatformCrypto();
	if (!Crypto)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Could not create encryption context.");
		return QNV_UnexpectedError;
	}
	// A file of 43 bytes is refused, while one of 44 passes as a header with an empty payload.
	if (Reader->TotalSize() <= PlayerDataCacheHeaderSize - 1)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Reading file that is too small to be correct (possibly corrupted data).");
		return QNV_PlayerDataStorage_FileCorrupted;
	}
	SerializeCacheHeader(*Reader, Out.Header);
	if (Reader->IsError())
	{
		// The fields only tell the causes of a failed load apart. The magic is tested first, since
		// the version field of a file in another format means nothing.
		if (Out.Header.Magic != PlayerDataCacheMagic)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Error, u"Reading file with wrong magic number (possibly corrupted data).");
			return QNV_PlayerDataStorage_FileCorrupted;
		}
		if (static_cast<uint16>(Out.Header.Version) >= 3)
		{
			return QNV_PlayerDataStorage_FileHeaderHasNewerVersion;
		}
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Could not read file: input error.");
		return QNV_UnexpectedError;
	}
	// The size lies outside the tag, and the tag is checked over whatever ciphertext the file
	// holds: a header promising less than the file carries would hand the game a shorter file
	// that still verifies. Only a file of exactly the promised length is read.
	if (Reader->TotalSize() - PlayerDataCacheHeaderSize != Out.Header.PayloadSize)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Reading file whose size differs from its header (possibly corrupted data).");
		return QNV_PlayerDataStorage_FileCorrupted;
	}
	std::unique_ptr<IPlatformCryptoDecryptor> Decryptor = Crypto->CreateAes256GcmDecryptor(TArrayView<const uint8>(Key.GetData(), Key.Num()),
		TArrayView<const uint8>(Out.Header.InitializationVector, 12), TArrayView<const uint8>(Out.Header.AuthTag, 16));
	// The reader now stands at offset 44, where the ciphertext begins. A null decryptor needs no
	// test of its own, because this call answers null for it.
	Out.Proxy = CreateDecryptingArchive(Reader, Decryptor, Out.Header.PayloadSize);
	if (!Out.Proxy)
	{
		return QNV_UnexpectedError;
	}
	Out.Reader = std::make_unique<FAsyncReader>(*Out.Proxy, GetStorageThreadMask());
	return QNV_Success;
}

QNV_EResult CreateEncryptedFile(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Path,
	FPlayerDataCacheWrite& Out)
{
	std::unique_ptr<FArchive> Writer = Platform.GetFilesystem().OpenWriter(Path);
	if (!Writer)
	{
		return QNV_UnexpectedError;
	}
	const TArray<uint8> Key = Platform.GetUserEncryptionKey(LocalUserId);
	if (Key.Num() < KeySize)
	{
		return QNV_PlayerDataStorage_EncryptionKeyNotSet;
	}
	FEncryptionContextOpenSSL* Crypto = Platform.GetPlatformCrypto();
	if (!Crypto)
	{
		return QNV_UnexpectedError;
	}
	uint8 Vector[12];
	// Each file gets fresh random bytes: a GCM vector used twice with one key would give away
	// content and allow forged tags.
	if (RAND_bytes(Vector, sizeof(Vector)) != 1)
	{
		return QNV_UnexpectedError;
	}
	std::memcpy(Out.Header.InitializationVector, Vector, sizeof(Vector));
	std::unique_ptr<IPlatformCryptoEncryptor> Encryptor =
		Crypto->CreateAes256GcmEncryptor(TArrayView<const uint8>(Key.GetData(), Key.Num()), TArrayView<const uint8>(Vector, 12));
	if (!Encryptor)
	{
		return QNV_UnexpectedError;
	}
	Out.Proxy = std::make_unique<FEncryptingArchiveProxy>(std::move(Writer), std::move(Encryptor));
	FPlayerDataStorageCacheHeader Placeholder;
	// Keeps the first 44 bytes free until the real header is known; with magic 0, a file abandoned
	// halfway is refused when read. It is written before the writer's thread exists, so the
	// ciphertext lands behind it.
	Placeholder.Magic = 0;
	Placeholder.Version = 0;
	SerializeCacheHeader(Out.Proxy->GetFileArchive(), Placeholder);
	// The caller's thread encrypts while the writer's thread writes what was encrypted before; the
	// file is synced once, when complete.
	Out.CiphertextWriter = std::make_unique<FAsyncWriter>(Out.Proxy->GetFileArchiveForWriter(), GetStorageThreadMask());
	Out.Proxy->SetCiphertextSink(Out.CiphertextWriter.get());
	Out.BytesWritten = 0;
	return QNV_Success;
}

bool CountWrittenBytes(FPlayerDataCacheWrite& File, uint32 Count)
{
	// The limit includes the header: if it were 1000, a payload of 956 bytes would fit and one of
	// 957 would not. A refused count leaves the total unchanged.
	if (PlayerDataCacheHeaderSize + File.BytesWritten + Count > PlayerDataLargestStoredFile)
	{
		return false;
	}
	File.BytesWritten += Count;
	return true;
}

QNV_EResult CompleteEncryptedFile(IPlatformInterface& Platform, const FString& Path, FPlayerDataCacheWrite& File,
	int64 MaxFileSize, int64& OutFileSize)
{
	OutFileSize = 0;
	if (!File.Proxy)
	{
		return QNV_UnexpectedError;
	}
	FEncryptingArchiveProxy& Proxy = *File.Proxy;
	// The cipher's last output still goes through the writer, which then has written everything.
	const bool bFinalized = Proxy.Finalize();
	// Flushed and destroyed before the file is used directly, as the Seek below would otherwise
	// move the position under the writer's thread.
	if (File.CiphertextWriter)
	{
		File.CiphertextWriter->Flush();
		File.CiphertextWriter.reset();
	}
	Proxy.SetCiphertextSink(nullptr);
	if (!bFinalized || Proxy.IsError())
	{
		return FailWrite(Platform, Path, File);
	}
	OutFileSize = Proxy.GetFileArchive().TotalSize();
	IPlatformCryptoEncryptor& Encryptor = Proxy.GetEncryptor();
	const int32 TagSize = Encryptor.TagSize();
	if (TagSize <= 0)
	{
		QNV_LOG(LogQNV, Error, u"Failed to GetAuthTag, encryptor does not support auth tag");
		return FailWrite(Platform, Path, File);
	}
	// GenerateAuthTag gets a view of TagSize bytes over a 16-byte array, so a larger tag has to be
	// refused before that.
	if (TagSize > static_cast<int32>(sizeof(File.Header.AuthTag)))
	{
		QNV_LOG(LogQNV, Error, u"Failed to GetAuthTag, OutAuthTag does not have enough space to fit the AuthTag");
		return FailWrite(Platform, Path, File);
	}
	if (!Proxy.IsFinalized())
	{
		QNV_LOG(LogQNV, Error, u"Failed to GetAuthTag, Archive has not been closed");
		return FailWrite(Platform, Path, File);
	}
	uint8 Tag[16] = {};
	int32 TagBytes = 0;
	if (Encryptor.GenerateAuthTag(TArrayView<uint8>(Tag, TagSize), TagBytes) != EPlatformCryptoResult::Success)
	{
		QNV_LOG(LogQNV, Error, u"Failed to GetAuthTag, GenerateAuthTag failed");
		return FailWrite(Platform, Path, File);
	}
	if (TagBytes == static_cast<int32>(sizeof(File.Header.AuthTag)))
	{
		std::memcpy(File.Header.AuthTag, Tag, sizeof(Tag));
	}
	// Reading demands that the file's length minus 44 equals this value, so a byte encrypted but
	// not counted would make the file unreadable.
	File.Header.PayloadSize = File.BytesWritten;
	FArchive& FileArchive = Proxy.GetFileArchive();
	FileArchive.Seek(0);
	SerializeCacheHeader(FileArchive, File.Header);
	FileArchive.Flush();
	if (FileArchive.IsError() || Proxy.IsError())
	{
		return FailWrite(Platform, Path, File);
	}
	QNV_EResult Result = QNV_Success;
	// The file is complete and stays on the disk in this case, unlike after FailWrite. A
	// MaxFileSize of 0 means no limit.
	if (MaxFileSize != 0 && Proxy.TotalSize() > MaxFileSize)
	{
		Result = QNV_PlayerDataStorage_FileSizeTooLarge;
	}
	File.Proxy.reset();
	return Result;
}
} // namespace Zelk::Farlink
