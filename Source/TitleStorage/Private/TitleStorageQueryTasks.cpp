// The two metadata queries of the title storage component, built through the backend frame and
// read with the "TitleStorage" operations' model.
#include "TitleStorageTasks.h"

#include "Backend/BackendOperation.h"
#include "Backend/BackendRequestHelpers.h"
#include "Backend/TitleStorageOperations.h"
#include "Json/JsonWriter.h"
#include "Misc/SdkClock.h"
#include "TitleStorage/TitleStorageClient.h"

namespace Zelk::Farlink
{
namespace
{
FTitleStorageRecords RecordsOf(const TitleStorage::Schema::FTitleStorageMatchResultModel& Model, const TWeakRef<IPlatformInterface>& Platform)
{
	FTitleStorageRecords Records;
	const int64 Now = CachedUtcNowTicks();
	for (const TitleStorage::Schema::FTitleStorageFileModel& File : Model.Files)
	{
		if (File.FilePath.IsEmpty())
		{
			continue;
		}
		FTitleStorageFileMetadata Record;
		Record.Key.Platform = Platform;
		Record.Key.Filename = FStorageFileName(File.FilePath);
		if (File.Metadata.HasValue())
		{
			// The sizes are 32-bit on the interface; the low bits of what the backend stores.
			Record.FileSizeBytes = static_cast<int32>(static_cast<uint32>(File.Metadata.Get().Size));
			Record.UnencryptedSizeBytes =
				Record.FileSizeBytes > FTitleStorageClient::ContainerHeaderBytes ? Record.FileSizeBytes - FTitleStorageClient::ContainerHeaderBytes : 0;
			Record.MD5Hash = File.Metadata.Get().Hash;
		}
		if (File.GetLink.HasValue())
		{
			Record.AccessLinkUrl = File.GetLink.Get().Url;
			Record.AccessLinkExpiresAt = File.GetLink.Get().ExpiresAt;
		}
		Record.ReceivedAt = Now;
		Records.Add(std::move(Record));
	}
	return Records;
}
} // namespace

FString BuildTitleStorageQueryBody(ETitleStorageQuery Kind, const TArray<FString>& Names)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteKey(Kind == ETitleStorageQuery::Names ? FStringView(u"files") : FStringView(u"tags"));
	Writer.BeginArray();
	for (const FString& Name : Names)
	{
		Writer.WriteStringField(TMaybe<FString>(), Name);
	}
	Writer.EndArray();
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

FTitleStorageQueryTask::FTitleStorageQueryTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId UserId,
	ETitleStorageQuery InKind, TArray<FString> InNames, int32 InDurationSeconds, FCompletion&& InCompletion)
	: Super(InPlatform, UserId, InKind == ETitleStorageQuery::Names ? u"FTitleStorageTaskQueryFileMetadata" : u"FTitleStorageTaskQueryTags",
		  std::move(InCompletion))
	, Kind(InKind)
	, Names(std::move(InNames))
	, DurationSeconds(InDurationSeconds)
{
}

QNV_EResult FTitleStorageQueryTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || Names.IsEmpty())
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	const bool bNames = Kind == ETitleStorageQuery::Names;
	const auto& Operation = bNames ? TitleStorageOperations::MatchBulkPathLink : TitleStorageOperations::MatchTag;
	// The empty last placeholder of the route ({matchslug}, {tag}) is left out: the path ends in "/".
	// The app name is the word "deployment" and the deployment id, each a segment of its own; the
	// id is encoded as one segment, so no "/" in it can name another route.
	FBackendRequestShape Shape = MakeBackendRequestShape(TitleStorageOperations::ServiceName, Operation.OperationName, u"POST",
		bNames ? u"/v2/match/deployment/{deployment}/{folder}/" : u"/v2/tag/deployment/{deployment}/{folder}/");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Pinned->GetDeploymentId()});
	Shape.Placeholders.Add(FRoutePlaceholder{u"folder", FString(u"titlestorage")});
	AppendQueryParam(Shape.Query, FStringView(u"getDuration"), FString::Printf(u"%d", DurationSeconds));
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildTitleStorageQueryBody(Kind, Names);
	Shape.bAcceptJson = true;
	QNV_EResult Created = QNV_Success;
	Request = CreateBackendRequest(Pinned, Shape, Created);
	if (!Request)
	{
		const QNV_EResult Code = Created != QNV_Success ? Created : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	const TWeakRef<IPlatformInterface> WeakPlatform = Platform;
	Operation.Bind(*Request, Pinned, [WeakThis, WeakPlatform](THttpResult<TitleStorage::Schema::FTitleStorageMatchResultModel>& Holder) {
		const TStrongPtr<FBackendTask> Task = WeakThis.Acquire();
		if (!Task)
		{
			return;
		}
		FTitleStorageQueryTask& Self = static_cast<FTitleStorageQueryTask&>(*Task);
		const QNV_EResult Code = Holder.GetResultCode();
		if (Code == QNV_OperationWillRetry)
		{
			Self.PostWillRetryNotice();
			return;
		}
		if (Code == QNV_Success && !Self.WasCancelRequested() && Holder.GetModel())
		{
			Self.Succeed(RecordsOf(*Holder.GetModel(), WeakPlatform));
			return;
		}
		Self.FinishWithResult(Code == QNV_Success ? QNV_Canceled : Code);
	});
	return QNV_Success;
}
} // namespace Zelk::Farlink
