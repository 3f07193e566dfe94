// The download of a title file through its access link: the response streams into the scratch
// copy as it arrives, which a success then moves over the cached copy; each finished download is
// reported as a "TitleStorageTransferResults" event.
#include "TitleStorageTasks.h"

#include "Analytics/AnalyticsSinkBase.h"
#include "Async/PostedCompletions.h"
#include "Backend/BackendResponse.h"
#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/StorageTransferEvent.h"
#include "Json/JsonNumberText.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ComponentFactory.h"
#include "Platform/Filesystem.h"

#include <algorithm>
#include <cmath>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ServiceName = u"TitleStorage";
// The completion and retry events name the request after the link it follows.
constexpr const TCHAR* EventOperationName = u"DownloadFileRedirected";
constexpr double TicksPerSecond = 10000000.0;
// The most response bytes that wait in memory for a tick to write them to the scratch copy: the
// transfer pauses beyond it, so a title of any size costs this much (twice, as the transport
// fills one buffer while the tick writes the other).
constexpr int32 StreamedBodyBytes = 512 * 1024;

const FString& TransferEventName()
{
	static const FString* const Name = new FString(u"TitleStorageTransferResults"); // never destroyed: read by late events
	return *Name;
}

int32 TransferEventTypeId()
{
	static const int32 Id = IAnalyticsComponent::NewProviderTypeId();
	return Id;
}

FEventAttribute Int64Attribute(const TCHAR* Name, int64 Value)
{
	FEventAttribute Attribute(FString(Name), static_cast<int32>(0));
	Attribute.Value = FString::Printf(u"%lld", static_cast<long long>(Value));
	return Attribute;
}
} // namespace

FTitleStorageTaskDownloadFile::FTitleStorageTaskDownloadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
	const TStrongPtr<FTitleStorageReadFileRequest>& InRequest, FOnDownloaded&& InOnDownloaded)
	: FProductUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), InRequest->LocalUserId)
	, Platform(InPlatform)
	, ReadRequest(InRequest)
	, OnDownloaded(std::move(InOnDownloaded))
{
}

FTitleStorageTaskDownloadFile::~FTitleStorageTaskDownloadFile() = default;

QNV_EResult FTitleStorageTaskDownloadFile::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const FTitleStorageFileMetadata* Metadata = ReadRequest->Metadata.HasValue() ? &ReadRequest->Metadata.Get() : nullptr;
	if (!Pinned || !Metadata || Metadata->AccessLinkUrl.IsEmpty() || Metadata->AccessLinkExpiresAt < CachedUtcNowTicks())
	{
		Failure = QNV_UnexpectedError;
		return QNV_UnexpectedError;
	}
	CachePath = GetTitleStorageCachePath(*Pinned, ReadRequest->FileKey.GetFilename());
	if (CachePath.IsEmpty() || !Scratch.Open(Pinned->GetFilesystem(), GetTitleStorageScratchPath(*Pinned, ReadRequest->FileKey.GetFilename())))
	{
		Scratch.Close();
		Failure = QNV_UnexpectedError;
		return QNV_UnexpectedError;
	}
	Request = Pinned->CreateHttpRequest(FString(ServiceName), FString(u"DownloadFile"));
	if (!Request)
	{
		Scratch.Close();
		Pinned->GetFilesystem().DeleteFile(Scratch.GetPath());
		Failure = QNV_UnexpectedError;
		return QNV_UnexpectedError;
	}
	IHttpRequest& Http = *Request;
	Http.SetURL(Metadata->AccessLinkUrl);
	Http.SetVerb(FString(u"GET"));
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	Http.OnRequestWillRetry().BindLambda([WeakThis](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FTitleStorageTaskDownloadFile&>(*Task).OnWillRetry();
		}
	});
	Http.OnProcessRequestComplete().BindLambda([WeakThis](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FTitleStorageTaskDownloadFile&>(*Task).OnComplete(Response);
		}
	});
	Http.OnRequestProgress().BindLambda([WeakThis](TStrongPtr<IHttpRequest>, int32, int32 Received) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FTitleStorageTaskDownloadFile&>(*Task).OnProgress(Received);
		}
	});
	// The body goes to the scratch copy as it arrives, rather than whole in memory until the
	// transfer ends; a request that cannot stream keeps it whole, written as the content shows it.
	FHttpResponseBodyDelegate Receiver;
	Receiver.BindLambda([WeakThis](TStrongPtr<IHttpRequest>, const uint8* Data, int32 Count) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FTitleStorageTaskDownloadFile&>(*Task).OnBodyReceived(Data, Count);
		}
	});
	Http.SetResponseBodyReceiver(Receiver, StreamedBodyBytes);
	StartTicks = CachedUtcNowTicks();
	return QNV_Success;
}

void FTitleStorageTaskDownloadFile::ProcessWithAuthorization(const FString&)
{
	const TStrongPtr<IHttpRequest> Sending = Request;
	if (!Sending || GetState() != EBackendTaskState::Queued)
	{
		return;
	}
	SetState(EBackendTaskState::Running);
	Sending->ProcessRequest();
}

void FTitleStorageTaskDownloadFile::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageTaskDownloadFile::Tick");
	if (GetState() == EBackendTaskState::Running && ReadRequest->GetFileRequestState() == QNV_Canceled && !WasCancelRequested())
	{
		Cancel();
	}
}

bool FTitleStorageTaskDownloadFile::WriteReceived(int32 Received)
{
	const TStrongPtr<IHttpRequest> Http = Request;
	const TStrongPtr<IHttpResponse> Response = Http ? Http->GetResponse() : TStrongPtr<IHttpResponse>();
	if (!Response || !Scratch.IsOpen())
	{
		return true;
	}
	// A body kept whole (a request that cannot stream, or an answer that is not a success) is
	// readable only once the attempt has it all: until then the bytes reported received are not
	// readable yet, and the completion writes them. A streamed body leaves the content empty.
	bool bShort = false;
	return Scratch.AppendContentUpTo(Response->GetContent(), Received, bShort);
}

void FTitleStorageTaskDownloadFile::OnBodyReceived(const uint8* Data, int32 Count)
{
	// A task that ended (a write that failed before) writes nothing more.
	if (!Scratch.IsOpen() || GetState() != EBackendTaskState::Running)
	{
		return;
	}
	if (!Scratch.Append(Data, Count))
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Error while streaming downloaded data to file.");
		FinishWithResult(QNV_UnexpectedError);
	}
}

void FTitleStorageTaskDownloadFile::OnProgress(int32 Received)
{
	if (!LatencySeconds.HasValue())
	{
		LatencySeconds = static_cast<double>(CachedUtcNowTicks() - StartTicks) / TicksPerSecond;
	}
	if (ReadRequest->OnProgress.IsSet() && ReadRequest->Metadata.HasValue())
	{
		ReadRequest->OnProgress.Invoke(*ReadRequest, static_cast<uint32>(Received), static_cast<uint32>(ReadRequest->Metadata.Get().FileSizeBytes));
	}
	if (!WriteReceived(Received))
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Error while streaming downloaded data to file.");
		FinishWithResult(QNV_UnexpectedError);
	}
}

void FTitleStorageTaskDownloadFile::OnWillRetry()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || WasCancelRequested())
	{
		return;
	}
	// The next attempt starts its body from the first byte: the scratch copy starts again, empty.
	const bool bReopened = Scratch.Restart(Pinned->GetFilesystem());
	const TWeakRef<FTitleStorageReadFileRequest> WeakRequest = ReadRequest;
	PostToCallbackQueue(*Pinned, [WeakRequest]() {
		if (const TStrongPtr<FTitleStorageReadFileRequest> Read = WeakRequest.Acquire())
		{
			if (Read->GetFileRequestState() != QNV_Canceled)
			{
				Read->Complete(QNV_OperationWillRetry);
			}
		}
	});
	Pinned->RecordHttpRetryEvent(FString(ServiceName), FString(EventOperationName));
	StartTicks = CachedUtcNowTicks();
	LatencySeconds.Unset();
	if (!bReopened)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Error while streaming downloaded data to file.");
		FinishWithResult(QNV_UnexpectedError);
	}
}

void FTitleStorageTaskDownloadFile::OnComplete(const TStrongPtr<IHttpResponse>& Response)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const int32 Code = Response ? Response->GetResponseCode() : 0;
	FString StatusText;
	QNV_EResult Result = QNV_Success;
	if (WasCancelRequested() || ReadRequest->GetFileRequestState() == QNV_Canceled)
	{
		Result = QNV_Canceled;
		StatusText = FString(u"cancelled");
	}
	else if (!ClassifyBackendResponse(ServiceName, EventOperationName, Response, Result, StatusText))
	{
		// The last piece may have come with the completion rather than a progress report.
		if (!WriteReceived(Response->GetContent().Num()))
		{
			QNV_LOG(LogQNVTitleStorage, Error, u"Error while streaming downloaded data to file.");
			Result = QNV_UnexpectedError;
		}
		StatusText = FString(u"success");
	}
	if (Result == QNV_Success)
	{
		RecordTransfer();
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
	}
	else
	{
		FinishWithResult(Result);
		if (Result == QNV_Canceled)
		{
			SetState(EBackendTaskState::Cancelled);
		}
	}
	if (Pinned)
	{
		Pinned->RecordHttpCompleteEvent(FStringView(ServiceName), FStringView(EventOperationName), Code, StatusText);
	}
}

void FTitleStorageTaskDownloadFile::FinishWithResult(QNV_EResult Code)
{
	FProductUserBackendTask::FinishWithResult(Code);
	Failure = GetFailureResult().Get();
}

void FTitleStorageTaskDownloadFile::RecordTransfer() const
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	const double Duration = static_cast<double>(CachedUtcNowTicks() - StartTicks) / TicksPerSecond;
	const double Speed = std::fabs(Duration) <= 1e-8 ? 0.0 : static_cast<double>(Scratch.GetBytesWritten()) / Duration / 1000.0;
	TArray<FEventAttribute> Attributes;
	Attributes.Add(FEventAttribute(FString(u"TransferStatus"), static_cast<int32>(0)));
	Attributes.Add(FEventAttribute(FString(u"TransferDurationSeconds"), static_cast<float>(Duration)));
	Attributes.Add(FEventAttribute(FString(u"AverageSpeedKBytesPerSecond"), static_cast<float>(Speed)));
	Attributes.Add(Int64Attribute(u"TransferTotalSizeBytes", Scratch.GetBytesWritten()));
	Attributes.Add(FEventAttribute(FString(u"TransferLatencySeconds"), static_cast<float>(LatencySeconds.HasValue() ? LatencySeconds.Get() : 0.0)));
	RecordStorageTransferEvent(*Pinned, TransferEventTypeId(), TransferEventName(), std::move(Attributes));
}

void FTitleStorageTaskDownloadFile::TriggerCompletion()
{
	if (const TStrongPtr<IHttpRequest> Http = Request)
	{
		Http->OnRequestProgress().Unbind();
	}
	Scratch.Close();
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !OnDownloaded.IsSet())
	{
		return;
	}
	QNV_EResult Result = QNV_Success;
	if (GetState() == EBackendTaskState::Cancelled)
	{
		Result = QNV_Canceled;
	}
	else if (GetState() != EBackendTaskState::Succeeded)
	{
		Result = Failure.HasValue() ? Failure.Get() : QNV_UnexpectedError;
	}
	PostToCallbackQueue(*Pinned, [WeakPlatform = Platform, Result, ScratchPath = Scratch.GetPath(), Cache = CachePath,
									 Once = std::move(OnDownloaded)]() mutable {
		QNV_EResult Settled = Result;
		const TStrongPtr<IPlatformInterface> Current = WeakPlatform.Acquire();
		if (Current && Settled == QNV_Success)
		{
			if (Current->GetFilesystem().Move(Cache, ScratchPath))
			{
				Once.Invoke(QNV_Success);
				return;
			}
			QNV_LOG(LogQNVTitleStorage, Error,
				u"ReadFile: File was successfully downloaded but there was an error while copying data to cache directory.");
			Settled = QNV_CacheDirectoryInvalid;
		}
		if (Current && !ScratchPath.IsEmpty())
		{
			Current->GetFilesystem().DeleteFile(ScratchPath);
		}
		Once.Invoke(Settled);
	});
}
} // namespace Zelk::Farlink
