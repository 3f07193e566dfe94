/*
 * Works on a player's local file copies in tasks that CreateRequest opens, Tick advances by at
 * most one chunk and TriggerCompletion closes and answers. The ticks use the reader or proxy
 * without a null check, so they depend on a successful CreateRequest. The transfer request is
 * shared with its owner: a cancel arrives through its State, which is looked at in each running
 * tick. The state of the task decides between success and cancel, and Fail stores the code for
 * other ends. Hashing and writing post their completions; reading completes its request directly.
 */
#include "PlayerDataStorageFileTasks.h"

#include "Async/PostedCompletions.h"
#include "CloudStorage/CacheDirectories.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"

#include <algorithm>

namespace Zelk::Farlink
{
namespace
{
// Shares ownership with the platform while pointing at its frame interface, so the weak reference
// expires together with the platform.
TWeakRef<IPlatformFrame> FrameOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	return TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(Platform, Platform.Get()));
}

FString CachePathOf(IPlatformInterface& Platform, const FPlayerDataStorageFileTransferRequest& Request, bool bScratch)
{
	const FString& Name = Request.FileKey.GetFilename();
	return bScratch ? GetPlayerDataStorageScratchPath(Platform, Request.LocalUserId, Name)
					: GetPlayerDataStorageCachePath(Platform, Request.LocalUserId, Name);
}

// The ring of the reader holds one byte less than its size: a chunk never waits for more.
constexpr int64 LargestReadyChunk = FAsyncReader::LargestChunk;
} // namespace

FPlayerDataStorageFileTask::FPlayerDataStorageFileTask(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageFileTransferRequest>& InRequest)
	: FBackendTaskWithText(FrameOf(InPlatform), ProductUserIdToString(InRequest->LocalUserId))
	, Platform(InPlatform)
	, Request(InRequest)
{
}

void FPlayerDataStorageFileTask::ProcessWithAuthorization(const FString&)
{
	// Only a queued task starts. One that already failed or was cancelled is not brought back to
	// running.
	if (GetState() == EBackendTaskState::Queued)
	{
		SetState(EBackendTaskState::Running);
	}
}

void FPlayerDataStorageFileTask::Fail(QNV_EResult Code)
{
	// Stored before the state changes, so whatever reacts to the finished state already finds the
	// code.
	Result = Code;
	SetState(EBackendTaskState::Finished);
}

QNV_EResult FPlayerDataStorageFileTask::FinalResult() const
{
	switch (GetState())
	{
	case EBackendTaskState::Succeeded:
		return QNV_Success;
	case EBackendTaskState::Cancelled:
		return QNV_Canceled;
	default:
		// A task that finished without storing a code reports QNV_UnexpectedError, never success.
		return Result.HasValue() ? Result.Get() : QNV_UnexpectedError;
	}
}

FPlayerDataStorageHashFile::FPlayerDataStorageHashFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageFileTransferRequest>& InRequest, bool bInScratchFile, FCompletion&& InCompletion)
	: FPlayerDataStorageFileTask(InPlatform, InRequest)
	, OnComplete(std::move(InCompletion))
	, bScratchFile(bInScratchFile)
{
}

QNV_EResult FPlayerDataStorageHashFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Pinned)
	{
		const FString Path = CachePathOf(*Pinned, *Request, bScratchFile);
		Reader = Path.IsEmpty() ? nullptr : Pinned->GetFilesystem().OpenReader(Path);
	}
	// A request without metadata never matches: there is no size to hash against.
	const int64 Expected = Request->Metadata.HasValue() ? Request->Metadata.Get().FileSizeBytes : -1;
	// Compared before anything is hashed, as a copy of another length cannot have the expected
	// digest. An empty path leaves Reader null and ends here as well.
	if (!Reader || Reader->TotalSize() != Expected)
	{
		Fail(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	ChunkBuffer.SetNumZeroed(ChunkBytes);
	return QNV_Success;
}

void FPlayerDataStorageHashFile::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FPlayerDataStorageTaskHashFile::Tick");
	FBackendTask::Tick(DeltaSeconds);
	if (GetState() != EBackendTaskState::Running)
	{
		return;
	}
	if (Request->State == QNV_Canceled)
	{
		// CompleteCancelled answers by whether Result holds a value, so the code is stored before
		// the state turns to cancelled.
		Result = QNV_Canceled;
		SetState(EBackendTaskState::Cancelled);
		return;
	}
	const int64 Total = Reader->TotalSize();
	// Reaching the total ends the task, so a running one should have bytes left. A reader that is
	// at its end or in error here fails the hash, and so does a copy of 0 bytes.
	if (Reader->IsError() || Reader->AtEnd() || BytesRead >= Total)
	{
		Fail(QNV_UnexpectedError);
		return;
	}
	// The last chunk is cut to what is left: 150000 bytes are read as 65536, 65536 and 18928.
	const int64 Count = std::min<int64>(ChunkBytes, Total - BytesRead);
	Reader->Serialize(ChunkBuffer.GetData(), Count);
	// Checked before the digest is updated, so a chunk that was not fully read is not hashed.
	if (Reader->IsError())
	{
		Fail(QNV_UnexpectedError);
		return;
	}
	Md5.Update(ChunkBuffer.GetData(), static_cast<SIZE_T>(Count));
	BytesRead += Count;
	if (BytesRead < Total)
	{
		return;
	}
	uint8 Digest[FMd5Context::DigestSize];
	Md5.Final(Digest);
	static constexpr char16_t Hex[] = u"0123456789ABCDEF";
	for (const uint8 Byte : Digest)
	{
		// High half first: the byte 0xA7 becomes "A7".
		HashText.AppendChar(Hex[Byte >> 4]);
		HashText.AppendChar(Hex[Byte & 0xF]);
	}
	Result = QNV_Success;
	SetState(EBackendTaskState::Succeeded);
}

void FPlayerDataStorageHashFile::TriggerCompletion()
{
	// Closes the file before the completion is posted, so the completion can replace or delete it.
	// If the platform is gone, no completion runs.
	Reader.reset();
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Pinned && OnComplete.IsSet())
	{
		PostToCallbackQueue(*Pinned, [Once = std::move(OnComplete), Final = FinalResult(), Text = HashText]() { Once.Invoke(Final, Text); });
	}
}

FPlayerDataStorageTaskReadFile::FPlayerDataStorageTaskReadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageReadFileRequest>& InRequest)
	: FPlayerDataStorageFileTask(InPlatform, InRequest)
	, ReadRequest(InRequest)
{
}

QNV_EResult FPlayerDataStorageTaskReadFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		Fail(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	CachePath = CachePathOf(*Pinned, *Request, false);
	const QNV_EResult Opened = OpenCachedFileForReading(*Pinned, Request->LocalUserId, CachePath, File);
	if (Opened != QNV_Success)
	{
		// Only a corrupted copy is deleted here. Other opening errors are passed on with the file
		// left in place.
		if (Opened == QNV_PlayerDataStorage_FileCorrupted)
		{
			Corrupted();
		}
		Fail(Opened);
		return Opened;
	}
	// Uses the same upper bound as the chunk size in Tick, so a chunk always fits the buffer.
	ChunkBuffer.SetNumZeroed(static_cast<int32>(std::min<int64>(Request->ChunkLengthBytes, LargestReadyChunk)));
	return QNV_Success;
}

void FPlayerDataStorageTaskReadFile::Corrupted()
{
	QNV_LOG(LogQNVPlayerDataStorage, Error, u"The cached copy failed its check and is deleted. Filename=[%s]", *Request->FileKey.GetFilename());
	// The reader goes before the proxy it reads from, and both go before the delete so that the
	// file is no longer held open. The task fails even if the platform is gone and nothing can be
	// deleted.
	File.Reader.reset();
	File.Proxy.reset();
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire(); Pinned && !CachePath.IsEmpty())
	{
		Pinned->GetFilesystem().DeleteFile(CachePath);
	}
	Fail(QNV_PlayerDataStorage_FileCorrupted);
}

void FPlayerDataStorageTaskReadFile::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FPlayerDataStorageTaskReadFile::Tick");
	FBackendTask::Tick(DeltaSeconds);
	if (GetState() != EBackendTaskState::Running)
	{
		return;
	}
	if (Request->State == QNV_Canceled)
	{
		File.Reader->Stop();
		SetState(EBackendTaskState::Cancelled);
		return;
	}
	const int64 Total = File.Header.PayloadSize;
	// A payload of 2500 bytes with a chunk length of 1000 goes out as 1000, 1000 and 500, and
	// bLast is true for the third.
	const int64 Wanted = std::min<int64>({Total - BytesDelivered, Request->ChunkLengthBytes, LargestReadyChunk});
	const bool bLast = BytesDelivered + Wanted == Total;
	// Too few bytes are ready yet, so the task waits for a later tick unless the reader has
	// failed. Content that is already buffered is used before a failure is looked at.
	if (File.Reader->GetAvailableBytes() < Wanted)
	{
		if (File.Reader->HasFailed())
		{
			Corrupted();
		}
		return;
	}
	// GCM hands out plaintext before its tag is checked: what the last chunk completes must be
	// known authentic before it leaves.
	if (bLast)
	{
		// The reader works on the proxy from its own thread and must have stopped before the proxy
		// is used here. The bytes it has buffered are still read below.
		File.Reader->StopAndWait();
		if (!File.Proxy->VerifyFinal())
		{
			Corrupted();
			return;
		}
	}
	// A payload of 0 bytes gets here with its tag checked and succeeds without a call to OnData.
	if (Wanted == 0)
	{
		SetState(EBackendTaskState::Succeeded);
		return;
	}
	File.Reader->Serialize(ChunkBuffer.GetData(), Wanted);
	if (File.Reader->IsError())
	{
		Corrupted();
		return;
	}
	if (!ReadRequest->OnData.IsSet())
	{
		File.Reader->Stop();
		Fail(QNV_PlayerDataStorage_UserErrorFromDataCallback);
		return;
	}
	// The offset is where this chunk starts: 0, 1000 and 2000 for the 2500 bytes above. It moves
	// on only after the game answers to continue.
	const int32 Answer = ReadRequest->OnData.Invoke(*Request, ChunkBuffer.GetData(), static_cast<uint32>(Wanted),
		static_cast<uint32>(BytesDelivered), static_cast<uint32>(Total));
	switch (Answer)
	{
	case QNV_RR_ContinueReading:
		BytesDelivered += Wanted;
		if (BytesDelivered == Total)
		{
			SetState(EBackendTaskState::Succeeded);
		}
		return;
	case QNV_RR_FailRequest:
		File.Reader->Stop();
		Fail(QNV_PlayerDataStorage_UserErrorFromDataCallback);
		return;
	case QNV_RR_CancelRequest:
		File.Reader->Stop();
		SetState(EBackendTaskState::Cancelled);
		return;
	default:
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"User returned unexpected value from Download Delegate.");
		File.Reader->Stop();
		Fail(QNV_InvalidParameters);
		return;
	}
}

void FPlayerDataStorageTaskReadFile::TriggerCompletion()
{
	// The reader reads from the proxy: it goes first.
	File.Reader.reset();
	File.Proxy.reset();
	Request->Complete(FinalResult());
}

FPlayerDataStorageTaskWriteFile::FPlayerDataStorageTaskWriteFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageWriteFileRequest>& InRequest, const FPlayerDataStorageClient::FThrottlingLimits& InLimits,
	FCompletion&& InCompletion)
	: FPlayerDataStorageFileTask(InPlatform, InRequest)
	, WriteRequest(InRequest)
	, OnComplete(std::move(InCompletion))
	, Limits(InLimits)
{
}

QNV_EResult FPlayerDataStorageTaskWriteFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		Fail(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	// The content goes to the scratch path, so the cached copy is not touched while the game is
	// still supplying data.
	ScratchPath = CachePathOf(*Pinned, *Request, true);
	const QNV_EResult Created = ScratchPath.IsEmpty() ? QNV_UnexpectedError : CreateEncryptedFile(*Pinned, Request->LocalUserId, ScratchPath, File);
	if (Created != QNV_Success)
	{
		Discard();
		Fail(Created);
		return Created;
	}
	// With a length of 0 the buffer stays empty, and Tick then refuses any count above 0 from the
	// data step.
	if (Request->ChunkLengthBytes > 0)
	{
		ChunkBuffer.SetNumZeroed(Request->ChunkLengthBytes);
	}
	return QNV_Success;
}

void FPlayerDataStorageTaskWriteFile::Discard()
{
	File.CiphertextWriter.reset();
	File.Proxy.reset();
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire(); Pinned && !ScratchPath.IsEmpty())
	{
		Pinned->GetFilesystem().DeleteFile(ScratchPath);
	}
}

void FPlayerDataStorageTaskWriteFile::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FPlayerDataStorageTaskWriteFile::Tick");
	FBackendTask::Tick(DeltaSeconds);
	if (GetState() != EBackendTaskState::Running)
	{
		return;
	}
	if (Request->State == QNV_Canceled)
	{
		// The scratch copy is not removed here but in TriggerCompletion, which discards it for
		// every state other than success.
		SetState(EBackendTaskState::Cancelled);
		return;
	}
	if (!WriteRequest->OnData.IsSet())
	{
		Fail(QNV_UnexpectedError);
		return;
	}
	uint32 Written = 0;
	TMaybe<QNV_EResult> Error;
	const int32 Answer = WriteRequest->OnData.Invoke(*Request, ChunkBuffer.GetData(), static_cast<uint32>(ChunkBuffer.Num()), Written, Error);
	switch (Answer)
	{
	case QNV_WR_ContinueWriting:
	// Both answers take the same path, so bytes handed over together with QNV_WR_CompleteRequest
	// are written before the task ends.
	case QNV_WR_CompleteRequest:
		// The data step refuses a count above the buffer; the bound holds here all the same.
		if (Written > static_cast<uint32>(ChunkBuffer.Num()))
		{
			Fail(QNV_LimitExceeded);
			return;
		}
		// Counted before the bytes are written, so a chunk that would pass the limit does not
		// reach the file.
		if (!CountWrittenBytes(File, Written))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Error, u"The written file would pass the largest size a file may have. Filename=[%s]",
				*Request->FileKey.GetFilename());
			Fail(QNV_PlayerDataStorage_FileSizeTooLarge);
			return;
		}
		if (Written > 0)
		{
			File.Proxy->Serialize(ChunkBuffer.GetData(), Written);
		}
		// Checked ahead of the completing answer, so a failed write cannot end as a success.
		if (File.Proxy->IsError())
		{
			Fail(QNV_UnexpectedError);
		}
		else if (Answer == QNV_WR_CompleteRequest)
		{
			SetState(EBackendTaskState::Succeeded);
		}
		return;
	case QNV_WR_FailRequest:
		Fail(Error.HasValue() ? Error.Get() : QNV_UnexpectedError);
		return;
	case QNV_WR_CancelRequest:
		SetState(EBackendTaskState::Cancelled);
		return;
	default:
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"User returned unexpected value from Upload Data Delegate.");
		Fail(QNV_UnexpectedError);
		return;
	}
}

void FPlayerDataStorageTaskWriteFile::TriggerCompletion()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (GetState() == EBackendTaskState::Succeeded)
	{
		// Success in Tick only means that the game has delivered everything. The file is finished
		// here, and a failure at this point replaces the success, so FinalResult is read
		// afterwards.
		const QNV_EResult Completed =
			Pinned ? CompleteEncryptedFile(*Pinned, ScratchPath, File, Limits.MaxFileSizeBytes, StoredFileSize) : QNV_UnexpectedError;
		if (Completed != QNV_Success)
		{
			// Every failure but the size check deleted the copy; a copy too large stays for the
			// cache clearing.
			File.CiphertextWriter.reset();
			File.Proxy.reset();
			Fail(Completed);
		}
	}
	else
	{
		Discard();
	}
	const QNV_EResult Final = FinalResult();
	if (Final == QNV_Success && Request->Metadata.HasValue())
	{
		// FPlayerDataStorageHashFile compares this field with the size of the file it opens, so it
		// has to hold the stored size, not the count of the game's bytes.
		Request->Metadata.Get().FileSizeBytes = static_cast<int32>(StoredFileSize);
	}
	if (Final != QNV_Success)
	{
		// The owner of the request can see the failure at once, before the posted completion runs.
		Request->State = Final;
	}
	if (Pinned && OnComplete.IsSet())
	{
		PostToCallbackQueue(*Pinned, [Once = std::move(OnComplete), Final, Size = Final == QNV_Success ? StoredFileSize : 0]() {
			Once.Invoke(Final, Size);
		});
	}
}
} // namespace Zelk::Farlink
