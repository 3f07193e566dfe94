// The three steps of the player-data file tasks on a cache file: opening a cached copy for reading
// (header checked, decrypting proxy and reader thread started), creating an encrypted scratch copy
// for writing (placeholder header, encrypting proxy and a writer thread behind it started), and completing a
// written copy (the real header written over the placeholder). Each answers a QNV_EResult that
// becomes the task's result. The key is the platform's key for the local user; it is never stored.
// The ticking thread runs all three; the objects they make then belong to the calling task.
#pragma once

#include "CloudStorage/AsyncReader.h"
#include "CloudStorage/CacheArchives.h"
#include "CoreTypes.h"
#include "Serialization/AsyncWriter.h"
#include "String/FString.h"
#include "qnv_common.h"
#include "qnv_result.h"

#include <limits>
#include <memory>

namespace Zelk::Farlink
{
class IPlatformInterface;

// The core mask the storage threads run on: the one QNV_Initialize was given (all cores before).
uint64 GetStorageThreadMask();

struct FPlayerDataCacheRead
{
	FPlayerDataStorageCacheHeader Header;
	// Declared before the reader, so the reader (which reads from it) goes first.
	std::unique_ptr<FDecryptingArchiveProxy> Proxy;
	std::unique_ptr<FAsyncReader> Reader;
};

// The largest stored file, header included, that a player-data record can describe: the sizes
// the records and the game's callbacks carry are 32-bit.
inline constexpr int64 PlayerDataLargestStoredFile = std::numeric_limits<int32>::max();

struct FPlayerDataCacheWrite
{
	FPlayerDataStorageCacheHeader Header;
	// The task writes plaintext to Proxy, which encrypts on the task's thread into CiphertextWriter,
	// whose thread writes to the file Proxy owns. CiphertextWriter goes first.
	std::unique_ptr<FEncryptingArchiveProxy> Proxy;
	std::unique_ptr<FAsyncWriter> CiphertextWriter;
	// Plaintext bytes the task has written through Proxy; the header's PayloadSize.
	int64 BytesWritten = 0;
};

// Counts Count more plaintext bytes into File.BytesWritten before they are written. False, counting
// nothing, when the stored file would grow past PlayerDataLargestStoredFile: the write is then
// refused as too large rather than stored with a size no record could hold.
bool CountWrittenBytes(FPlayerDataCacheWrite& File, uint32 Count);

// Opens the cached copy at Path for LocalUserId; a file whose length is not the header and exactly
// PayloadSize bytes answers QNV_PlayerDataStorage_FileCorrupted. Success leaves Out.Reader ready to hand out exactly
// Out.Header.PayloadSize bytes; the caller runs Out.Proxy->VerifyFinal (after Out.Reader's
// StopAndWait) before the last piece leaves, and fails the read as corrupted when it answers false.
QNV_EResult OpenCachedFileForReading(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Path,
	FPlayerDataCacheRead& Out);

// Creates the scratch copy at Path for LocalUserId with a fresh initialisation vector.
QNV_EResult CreateEncryptedFile(IPlatformInterface& Platform, QNV_ProductUserId LocalUserId, const FString& Path,
	FPlayerDataCacheWrite& Out);

// Finalises the cipher, flushes and ends the writer, writes the complete header and only then syncs
// the file to the disk (the writer's own flushes do not sync). OutFileSize is
// the stored size, header included. Failures delete the scratch copy at Path, except a file larger
// than MaxFileSize (0: no limit), which answers QNV_PlayerDataStorage_FileSizeTooLarge.
QNV_EResult CompleteEncryptedFile(IPlatformInterface& Platform, const FString& Path, FPlayerDataCacheWrite& File,
	int64 MaxFileSize, int64& OutFileSize);
} // namespace Zelk::Farlink
