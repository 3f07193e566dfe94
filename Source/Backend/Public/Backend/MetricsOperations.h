// The one REST operation of the backend service "Metrics": a batch of the metrics client's
// backend events uploaded to the data-collection endpoint. Build fills OutRequest with a request
// of the platform carrying the frame's handlers (BackendOperation.h) and does not send it; the
// calling task sends it like any other. Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
namespace Metrics::Schema
{
// One event; each optional member is sent only when set.
struct FBackendEvent
{
	FString EventName;
	TMaybe<FString> AccountId;
	TMaybe<FString> PlayerName;
	TMaybe<int32> ControllerType;
	TMaybe<FString> ServerIp;
	TMaybe<FString> GameSessionId;
	TMaybe<FString> Platform;
	TMaybe<FString> MachineId;
	TMaybe<FString> BackendSessionId;
	TMaybe<FString> Source;
	TMaybe<FString> DeploymentId;
};

struct FEtEventStreamResponse
{
	// Unset when the answer has no "createdSessions" (or null); each object is the parsed,
	// read-only container shared with the tree it came from.
	TMaybe<TArray<TStrongPtr<FJsonObject>>> CreatedSessions;
};

// The answer must be an object; "createdSessions" absent or null, or an array of objects.
bool FromJson(const FJsonVariant& Root, FEtEventStreamResponse& Out);
} // namespace Metrics::Schema

// POST /api/v1/public/data/clients?AppID=..&AppVersion=..&AppEnvironment=..&UploadType=..&SessionID=..
// with {"Events": [...]} as its JSON body. Every query parameter is sent, an empty one included.
struct FMetricsSendBackendEventRequest
{
	using FHolder = THttpResult<Metrics::Schema::FEtEventStreamResponse>;
	FString AppId;
	FString AppVersion;
	FString AppEnvironment;
	FString UploadType;
	FString SessionId;
	TArray<Metrics::Schema::FBackendEvent> Events;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FMetricsSendBackendEventRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The condensed body {"Events": [...]}, each event's members in the order of FBackendEvent.
FString BuildMetricsEventsBody(const TArray<Metrics::Schema::FBackendEvent>& Events);
} // namespace Zelk::Farlink
