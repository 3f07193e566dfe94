/*
 * Moves a file's stored bytes between a signed link and the scratch copy on disk, one backend task
 * for each direction. CreateRequest builds the HTTP request through MakeRequest, which binds the
 * handlers; ProcessWithAuthorization then sends it once. Progress and retries pass through
 * overridable steps, and OnRequestComplete settles the result. TriggerCompletion lets the derived
 * task clean up and then posts that result to the callback queue. The shared transfer request
 * carries the cancel state that Tick and OnRequestComplete read.
 */
#include "PlayerDataStorageTransferTasks.h"

#include "Analytics/AnalyticsSinkBase.h"
#include "Async/PostedCompletions.h"
#include "Backend/BackendOperation.h"
#include "Backend/BackendResponse.h"
#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/StorageTransferEvent.h"
#include "HAL/FileManager.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"

#include <cmath>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ServiceName = u"DataStorage";
constexpr double TicksPerSecond = 10000000.0;

// The temporary strong pointer shares the platform's ownership but points to its frame interface.
// The weak reference taken from it therefore expires with the platform instead of keeping it
// alive.
TWeakRef<IPlatformFrame> FrameOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	return TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(Platform, Platform.Get()));
}

// The transfer event's provider type: its id, taken once, and its name, never destroyed.
int32 TransferEventTypeId()
{
	static const int32 Id = IAnalyticsComponent::NewProviderTypeId();
	return Id;
}

const FString& TransferEventName()
{
	// The string is left on the heap on purpose, so the reference stays valid even while other
	// statics are destroyed at exit.
	static const FString& Name = *new FString(u"PlayerDataStorageTransferResults");
	return Name;
}

FEventAttribute Int64Attribute(const TCHAR* Name, int64 Value)
{
	// The value travels as decimal text, so a size beyond 32 bits such as 5000000000 keeps all its
	// digits.
	return FEventAttribute(FString(Name), FString::Printf(u"%lld", static_cast<long long>(Value)));
}
} // namespace

bool MoveIntoCache(const FString& CachePath, const FString& ScratchPath)
{
	// The destination comes first and the source second. An empty path gives false before the file
	// manager is called, and an existing cache file is replaced.
	return !CachePath.IsEmpty() && !ScratchPath.IsEmpty()
		&& FFileManager::Get().Move(*CachePath, *ScratchPath, /*bReplace=*/true, false, false, /*bDoNotRetryOrError=*/true);
}

// InRequest must not be null, because its user id is read while the base is being built. The task
// shares ownership of the request but holds the platform only weakly.
FPlayerDataStorageTransferTask::FPlayerDataStorageTransferTask(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageFileTransferRequest>& InRequest, FCompletion&& InCompletion, bool bInDownload)
	: FProductUserBackendTask(FrameOf(InPlatform), InRequest->LocalUserId)
	, Platform(InPlatform)
	, Transfer(InRequest)
	, OnComplete(std::move(InCompletion))
	, bDownload(bInDownload)
{
}

bool FPlayerDataStorageTransferTask::MakeRequest(const TCHAR* OperationName, const FString& Url, const TCHAR* Verb)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	Request = Pinned ? Pinned->CreateHttpRequest(FString(ServiceName), FString(OperationName)) : TStrongPtr<IHttpRequest>();
	if (!Request)
	{
		return false;
	}
	// Events and response classification use this name, which for a download differs from the
	// OperationName that created the request: "DownloadFileRedirected" against "DownloadFile".
	EventOperationName = bDownload ? u"DownloadFileRedirected" : u"UploadFile";
	Request->SetURL(Url);
	Request->SetVerb(FString(Verb));
	// The task owns the request and the request owns these handlers, so a strong capture would
	// keep both alive in a cycle. With a weak one, a callback that arrives after the task is gone
	// does nothing.
	const TWeakRef<FBackendTask> Weak = AsWeak();
	Request->OnRequestProgress().BindLambda([Weak](TStrongPtr<IHttpRequest>, int32 Sent, int32 Received) {
		if (const TStrongPtr<FBackendTask> Task = Weak.Acquire())
		{
			static_cast<FPlayerDataStorageTransferTask&>(*Task).OnProgress(Sent, Received);
		}
	});
	Request->OnRequestWillRetry().BindLambda([Weak](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float) {
		if (const TStrongPtr<FBackendTask> Task = Weak.Acquire())
		{
			static_cast<FPlayerDataStorageTransferTask&>(*Task).OnWillRetry();
		}
	});
	Request->OnProcessRequestComplete().BindLambda([Weak](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool) {
		if (const TStrongPtr<FBackendTask> Task = Weak.Acquire())
		{
			static_cast<FPlayerDataStorageTransferTask&>(*Task).OnRequestComplete(Response);
		}
	});
	// The clock starts when the request is made, not when it is sent, so the first attempt's
	// latency and duration include any wait in the queue.
	StartedAt = CachedUtcNowTicks();
	return true;
}

void FPlayerDataStorageTransferTask::ProcessWithAuthorization(const FString&)
{
	// Sends at most once, and only from the queued state; a task that has already ended is left
	// alone.
	if (bSent || !Request || GetState() != EBackendTaskState::Queued)
	{
		return;
	}
	bSent = true;
	// Running must be set before the send, because OnBodyReceived drops bytes that arrive in any
	// other state.
	SetState(EBackendTaskState::Running);
	// The local reference keeps the request alive through the call even if a handler ends the task
	// meanwhile.
	const TStrongPtr<IHttpRequest> Sending = Request;
	Sending->ProcessRequest();
}

void FPlayerDataStorageTransferTask::Tick(float DeltaSeconds)
{
	FTraceScope Scope(bDownload ? "Zelk::Farlink::FPlayerDataStorageTaskDownloadFile::Tick" : "Zelk::Farlink::FPlayerDataStorageTaskUploadFile::Tick");
	FBackendTask::Tick(DeltaSeconds);
	// Cancelling the transfer request only sets its State; this check turns that into a cancelled
	// task on the next tick. WasCancelRequested stops Cancel from being repeated on later ticks.
	if (GetState() == EBackendTaskState::Running && Transfer->State == QNV_Canceled && !WasCancelRequested())
	{
		Cancel();
	}
}

void FPlayerDataStorageTransferTask::OnProgress(int32 Sent, int32 Received)
{
	// Only the first report of an attempt sets the latency: a start at tick 20,000,000 and a
	// report at 25,000,000 give 0.5 seconds.
	if (!LatencySeconds.HasValue())
	{
		LatencySeconds = static_cast<double>(CachedUtcNowTicks() - StartedAt) / TicksPerSecond;
	}
	// The total comes from the file's metadata, not from the HTTP exchange, so without metadata no
	// progress is passed on.
	if (Transfer->OnProgress.IsSet() && Transfer->Metadata.HasValue())
	{
		Transfer->OnProgress.Invoke(*Transfer, static_cast<uint32>(bDownload ? Received : Sent),
			static_cast<uint32>(Transfer->Metadata.Get().FileSizeBytes));
	}
}

void FPlayerDataStorageTransferTask::OnWillRetry()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Pinned && OnComplete.IsSet() && !WasCancelRequested())
	{
		// The notice takes a copy of the callback, because TriggerCompletion still needs the
		// original for the final result.
		PostToCallbackQueue(*Pinned, [Notice = FCompletion(OnComplete)]() { Notice.Invoke(QNV_OperationWillRetry); });
	}
	BackendOperationPrivate::RecordRetry(Platform, ServiceName, EventOperationName);
	// Timing restarts with each attempt, so the transfer event describes the last one only.
	StartedAt = CachedUtcNowTicks();
	LatencySeconds = TMaybe<double>();
}

void FPlayerDataStorageTransferTask::OnRequestComplete(const TStrongPtr<IHttpResponse>& Response)
{
	const int32 Status = Response ? Response->GetResponseCode() : 0;
	QNV_EResult Result = QNV_Success;
	FString StatusText;
	// Cancellation is tested first and wins over any response, even a successful one.
	if (Transfer->State == QNV_Canceled || WasCancelRequested())
	{
		Result = QNV_Canceled;
		StatusText = FString(u"cancelled");
	}
	else if (!ClassifyBackendResponse(ServiceName, EventOperationName, Response, Result, StatusText))
	{
		// The status text describes the HTTP exchange. It stays "success" even when OnSucceeded
		// then fails the transfer, for example because the scratch copy is not open.
		StatusText = FString(u"success");
		if (!OnSucceeded())
		{
			Result = QNV_UnexpectedError;
		}
	}
	else if (Status == 413)
	{
		// The service refuses a body larger than it stores, whatever the body of its answer says.
		Result = QNV_PlayerDataStorage_FileSizeTooLarge;
	}
	if (Result == QNV_Success)
	{
		// Recorded before the task ends, while the download's scratch copy, whose byte count the
		// event reads, is still open.
		RecordTransferEvent();
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
	}
	else
	{
		FinishWithResult(Result);
	}
	// Runs for every outcome; Status is 0 when no response came.
	BackendOperationPrivate::RecordComplete(Platform, ServiceName, EventOperationName, Status, StatusText);
}

void FPlayerDataStorageTransferTask::TriggerCompletion()
{
	// Runs before the early return, so the scratch copy is closed even when nobody is left to
	// notify. It also precedes the post, so the callback finds the file closed.
	OnFinished();
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !OnComplete.IsSet())
	{
		return;
	}
	// A failure that stored no result of its own is reported as QNV_UnexpectedError.
	const QNV_EResult Final = GetState() == EBackendTaskState::Succeeded ? QNV_Success
		: GetState() == EBackendTaskState::Cancelled                      ? QNV_Canceled
		: GetFailureResult().HasValue()                                   ? GetFailureResult().Get()
																		  : QNV_UnexpectedError;
	PostToCallbackQueue(*Pinned, [Once = std::move(OnComplete), Final]() { Once.Invoke(Final); });
}

void FPlayerDataStorageTransferTask::RecordTransferEvent() const
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	const float Duration = static_cast<float>(static_cast<double>(CachedUtcNowTicks() - StartedAt) / TicksPerSecond);
	const int64 Total = TransferredBytes();
	// A duration of practically zero gives speed 0 instead of a division by zero. A kilobyte is
	// 1000 bytes here: 3,000,000 bytes in 2 seconds give 1500.
	const float Speed = std::fabs(Duration) <= 1e-8f ? 0.0f : static_cast<float>(static_cast<double>(Total) / Duration / 1000.0);
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"TransferStatus"), static_cast<int32>(0)));
	Attributes.Add(FEventAttribute(FString(u"TransferDurationSeconds"), Duration));
	Attributes.Add(FEventAttribute(FString(u"AverageSpeedKBytesPerSecond"), Speed));
	Attributes.Add(Int64Attribute(u"TransferTotalSizeBytes", Total));
	Attributes.Add(FEventAttribute(FString(u"TransferLatencySeconds"), static_cast<float>(LatencySeconds.HasValue() ? LatencySeconds.Get() : 0.0)));
	Attributes.Add(FEventAttribute(FString(u"TransferIsDownload"), bDownload));
	RecordStorageTransferEvent(*Pinned, TransferEventTypeId(), TransferEventName(), std::move(Attributes));
}

FPlayerDataStorageTaskDownloadFile::FPlayerDataStorageTaskDownloadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageReadFileRequest>& InRequest, FCompletion&& InCompletion)
	: FPlayerDataStorageTransferTask(InPlatform, InRequest, std::move(InCompletion), true)
{
}

QNV_EResult FPlayerDataStorageTaskDownloadFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	// The link must still be valid when the request is made, whatever was true when the metadata
	// was fetched.
	const bool bLinkUsable = Transfer->Metadata.HasValue() && !Transfer->Metadata.Get().ReadLink.Url.IsEmpty()
		&& Transfer->Metadata.Get().ReadLink.ExpiresAt > CachedUtcNowTicks();
	if (Pinned && bLinkUsable && MakeRequest(u"DownloadFile", Transfer->Metadata.Get().ReadLink.Url, u"GET"))
	{
		if (Scratch.Open(Pinned->GetFilesystem(), GetPlayerDataStorageScratchPath(*Pinned, Transfer->LocalUserId, Transfer->FileKey.GetFilename())))
		{
			// The body goes to the scratch copy as it arrives, rather than whole in memory until
			// the transfer ends; a request that cannot stream keeps it whole, written as the
			// content shows it.
			const TWeakRef<FBackendTask> Weak = AsWeak();
			FHttpResponseBodyDelegate Receiver;
			Receiver.BindLambda([Weak](TStrongPtr<IHttpRequest>, const uint8* Data, int32 Count) {
				if (const TStrongPtr<FBackendTask> Task = Weak.Acquire())
				{
					static_cast<FPlayerDataStorageTaskDownloadFile&>(*Task).OnBodyReceived(Data, Count);
				}
			});
			// The answer picks the path for the whole transfer: true sends the bytes through
			// OnBodyReceived, false leaves them to WriteUpTo, called on progress and once more at
			// success.
			bStreamedBody = Request->SetResponseBodyReceiver(Receiver, StreamedBodyBytes);
			return QNV_Success;
		}
	}
	// Every failure above ends here: no platform, no usable link, no request or no scratch copy.
	FinishWithResult(QNV_UnexpectedError);
	return QNV_UnexpectedError;
}

bool FPlayerDataStorageTaskDownloadFile::WriteUpTo(int64 Count)
{
	const TStrongPtr<IHttpResponse> Response = Request ? Request->GetResponse() : TStrongPtr<IHttpResponse>();
	// Having nothing new to write counts as success. With 4096 bytes written, a Count of 4096
	// returns here, while 10240 appends bytes 4096 to 10239.
	if (!Response || !Scratch.IsOpen() || Count <= Scratch.GetBytesWritten())
	{
		return true;
	}
	bool bShort = false;
	if (!Scratch.AppendContentUpTo(Response->GetContent(), Count, bShort))
	{
		return false;
	}
	if (bShort)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Error while streaming downloaded data to file.");
		return false;
	}
	return true;
}

void FPlayerDataStorageTaskDownloadFile::OnBodyReceived(const uint8* Data, int32 Count)
{
	// A task that ended (a write that failed before) writes nothing more.
	if (!Scratch.IsOpen() || GetState() != EBackendTaskState::Running)
	{
		return;
	}
	if (!Scratch.Append(Data, Count))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Error while streaming downloaded data to file.");
		FinishWithResult(QNV_UnexpectedError);
	}
}

void FPlayerDataStorageTaskDownloadFile::OnProgress(int32 Sent, int32 Received)
{
	// The base goes first, so latency and the caller's progress are handled even if the write
	// below then fails the task.
	FPlayerDataStorageTransferTask::OnProgress(Sent, Received);
	// A streamed body is on its way to the copy already, and its bytes never show as content.
	if (!bStreamedBody && !WriteUpTo(Received))
	{
		// The request is left to end on its own; the task is done with it.
		FinishWithResult(QNV_UnexpectedError);
	}
}

void FPlayerDataStorageTaskDownloadFile::OnWillRetry()
{
	FPlayerDataStorageTransferTask::OnWillRetry();
	// A copy that cannot be opened afresh fails the transfer at its success.
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	// The new attempt sends the body from its start, so bytes of the failed one must be discarded
	// or the file would hold both.
	if (!Pinned || !Scratch.Restart(Pinned->GetFilesystem()))
	{
		// Once closed, the copy makes WriteUpTo skip its work, and OnSucceeded returns false.
		Scratch.Close();
	}
}

bool FPlayerDataStorageTaskDownloadFile::OnSucceeded()
{
	if (bStreamedBody)
	{
		// The bytes were appended as they arrived, so an open copy is all that is left to check.
		return Scratch.IsOpen();
	}
	// The last slice of the body may have come without a progress report of its own.
	const TStrongPtr<IHttpResponse> Response = Request ? Request->GetResponse() : TStrongPtr<IHttpResponse>();
	// An empty body passes, since a Count of 0 asks for nothing.
	return Scratch.IsOpen() && (!Response || WriteUpTo(Response->GetContent().Num()));
}

void FPlayerDataStorageTaskDownloadFile::OnFinished()
{
	Scratch.Close();
}

FPlayerDataStorageTaskUploadFile::FPlayerDataStorageTaskUploadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FPlayerDataStorageWriteFileRequest>& InRequest, const FString& InUrl, FCompletion&& InCompletion)
	: FPlayerDataStorageTransferTask(InPlatform, InRequest, std::move(InCompletion), false)
	, Url(InUrl)
{
}

QNV_EResult FPlayerDataStorageTaskUploadFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Pinned && MakeRequest(u"UploadFile", Url, u"PUT"))
	{
		// The scratch copy must be complete by now; this task only reads it.
		const FString ScratchPath = GetPlayerDataStorageScratchPath(*Pinned, Transfer->LocalUserId, Transfer->FileKey.GetFilename());
		// The HTTP layer reads the file itself, by its place on disk.
		if (!ScratchPath.IsEmpty() && Request->SetContentAsStreamedFile(FFileManager::Get().ToExternalWritePath(*ScratchPath)))
		{
			Request->SetHeader(FString(u"Content-Type"), FString(u"application/octet-stream"));
			return QNV_Success;
		}
	}
	FinishWithResult(QNV_UnexpectedError);
	return QNV_UnexpectedError;
}

int64 FPlayerDataStorageTaskUploadFile::TransferredBytes() const
{
	// The upload keeps no byte count of its own and reports the size from the metadata. Without
	// metadata it reports 0, which also makes the event's speed 0.
	return Transfer->Metadata.HasValue() ? Transfer->Metadata.Get().FileSizeBytes : 0;
}
} // namespace Zelk::Farlink
