// The player data storage tasks that work on local files only, one chunk per tick: hashing a
// cached or scratch copy (MD5, as the service hashes stored files), reading a cached copy to the
// game through the request's data step, and writing the game's chunks encrypted into the scratch
// copy. They send nothing: queued under the user's id text, they are marked running when started
// and ticked until done. Each ends once; its completion is posted and runs on a later tick.
// Ticking thread only (the reader and writer threads are the cache file's, CloudStorage).
#pragma once

#include "CloudStorage/FileTransferRequests.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "Hash/Md5.h"
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "Services/BackendTask.h"

#include <memory>

namespace Zelk::Farlink
{
class FPlayerDataStorageFileTask : public FBackendTaskWithText
{
public:
	bool RequiresSdkConfig() const override { return false; }
	bool RequiresNetwork() const override { return false; }
	// The text is the user's id, not a credential: the task is only marked running.
	void ProcessWithAuthorization(const FString&) override;
	bool CompleteCancelled() override { return Result.HasValue(); }

protected:
	FPlayerDataStorageFileTask(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FPlayerDataStorageFileTransferRequest>& InRequest);

	void Fail(QNV_EResult Code);
	// The final result: success, the stored failure, QNV_Canceled.
	QNV_EResult FinalResult() const;

	TWeakRef<IPlatformInterface> Platform;
	TStrongPtr<FPlayerDataStorageFileTransferRequest> Request;
	TMaybe<QNV_EResult> Result;
};

// Hashes the file's cached copy (or scratch copy) 64 KiB per tick; its completion gets the result
// and the digest as 32 upper-case hexadecimal characters. A copy whose size is not the request's
// stored size fails at once.
class FPlayerDataStorageHashFile final : public FPlayerDataStorageFileTask
{
public:
	static constexpr int32 ChunkBytes = 65536;
	using FCompletion = TCallable<void(QNV_EResult, const FString&)>;

	FPlayerDataStorageHashFile(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FPlayerDataStorageFileTransferRequest>& InRequest,
		bool bInScratchFile, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	const TCHAR* GetTaskName() const override { return u"FPlayerDataStorageHashFile"; }

private:
	FCompletion OnComplete;
	std::unique_ptr<FArchive> Reader;
	TArray<uint8> ChunkBuffer;
	int64 BytesRead = 0;
	FMd5Context Md5;
	FString HashText;
	bool bScratchFile;
};

// Hands the cached copy's content to the request's data step, one chunk of the request's length per
// tick. The payload's tag is checked before the last chunk leaves: a copy that fails the check (or
// whose reading fails) ends the read with QNV_PlayerDataStorage_FileCorrupted and is deleted, so the
// next read downloads the file again.
class FPlayerDataStorageTaskReadFile final : public FPlayerDataStorageFileTask
{
public:
	FPlayerDataStorageTaskReadFile(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FPlayerDataStorageReadFileRequest>& InRequest);

	QNV_EResult CreateRequest() override;
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	const TCHAR* GetTaskName() const override { return u"FPlayerDataStorageTaskReadFile"; }

private:
	void Corrupted();

	TStrongPtr<FPlayerDataStorageReadFileRequest> ReadRequest;
	TArray<uint8> ChunkBuffer;
	FPlayerDataCacheRead File;
	FString CachePath;
	int64 BytesDelivered = 0;
};

// Asks the request's data step for the content chunk by chunk and writes it encrypted into the
// scratch copy; its completion gets the result and the stored size. A failed or cancelled write
// leaves no scratch copy.
class FPlayerDataStorageTaskWriteFile final : public FPlayerDataStorageFileTask
{
public:
	using FCompletion = TCallable<void(QNV_EResult, int64)>;

	FPlayerDataStorageTaskWriteFile(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FPlayerDataStorageWriteFileRequest>& InRequest,
		const FPlayerDataStorageClient::FThrottlingLimits& InLimits, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	const TCHAR* GetTaskName() const override { return u"FPlayerDataStorageTaskWriteFile"; }

private:
	void Discard();

	TStrongPtr<FPlayerDataStorageWriteFileRequest> WriteRequest;
	TArray<uint8> ChunkBuffer;
	FCompletion OnComplete;
	FPlayerDataCacheWrite File;
	FString ScratchPath;
	FPlayerDataStorageClient::FThrottlingLimits Limits;
	int64 StoredFileSize = 0;
};
} // namespace Zelk::Farlink
