// FFlushTelemetryTask: one telemetry payload of one product user, sent with the landed "SendEvents"
// operation of the "Telemetry" service and authorised by that user's access token (the task
// manager's queue of the user hands the "Authorization" value over). Its completion does nothing:
// a failed upload is lost once the HTTP retries are spent. Ticking thread only.
//
// Request: POST <Telemetry base URL>/data?AppID=&AppVersion=&AppEnvironment=&UserID=&UploadType=
// defaultevents&SessionID= (values encoded, in that order), "Content-Type: application/json", the
// default backend headers and the payload (the event cache's {"Events":[...]}) as its body.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/TelemetryOperations.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
struct FTelemetrySendEventsRequest
{
	using FHolder = FBackendResultHolder;

	FString AppId;
	FString AppVersion;
	FString AppEnvironment;
	FString UserId;
	FString SessionId;
	FString Payload;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FTelemetrySendEventsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The request's values for one user's payload on this platform.
FTelemetrySendEventsRequest MakeTelemetryRequest(const IPlatformInterface& Platform, QNV_ProductUserId UserId, const FString& SessionId,
	FString Payload);

class FFlushTelemetryTask final : public TBackendOperationTask<FTelemetrySendEventsRequest>
{
public:
	FFlushTelemetryTask(const TStrongPtr<IPlatformInterface>& InPlatform, FTelemetrySendEventsRequest InRequest);
};
} // namespace Zelk::Farlink
