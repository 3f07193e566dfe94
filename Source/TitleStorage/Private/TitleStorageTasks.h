// The title storage component's backend tasks:
//
//   FTitleStorageTaskQueryFileMetadata  POST /v2/match/{appname}/titlestorage/?getDuration=<s>
//   FTitleStorageTaskQueryTags          POST /v2/tag/{appname}/titlestorage/?getDuration=<s>
//       {appname} is "deployment/<id>" as one encoded segment; body {"files": [...]} or
//       {"tags": [...]}; the answer's files become metadata records
//
// Each runs on the platform's task manager in user or client mode (FTitleStorageClient::QueueTask)
// and carries the query's completion. Ticking thread only; tasks hold the
// client weakly.
#pragma once

#include "Backend/ProductUserValueTask.h"
#include "CloudStorage/FileTransferRequests.h"
#include "CloudStorage/StorageFileRecords.h"
#include "Containers/Array.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <memory>

namespace Zelk::Farlink
{
class FTitleStorageClient;

enum class ETitleStorageQuery : uint8
{
	// By file names: "MatchBulkPathLink".
	Names,
	// By tags: "MatchTag".
	Tags,
};

using FTitleStorageRecords = TArray<FTitleStorageFileMetadata>;

class FTitleStorageQueryTask final : public TProductUserValueTask<FTitleStorageRecords>
{
	using Super = TProductUserValueTask<FTitleStorageRecords>;

public:
	// UserId: the user whose token the task runs with, null in client mode. Names are file names
	// or the sorted tags.
	FTitleStorageQueryTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId UserId, ETitleStorageQuery InKind,
		TArray<FString> InNames, int32 InDurationSeconds, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;

private:
	ETitleStorageQuery Kind;
	TArray<FString> Names;
	int32 DurationSeconds;
};

// The request body of a query: {"files": [...]} or {"tags": [...]}, condensed.
FString BuildTitleStorageQueryBody(ETitleStorageQuery Kind, const TArray<FString>& Names);

} // namespace Zelk::Farlink
