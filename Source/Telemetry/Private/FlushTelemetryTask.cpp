/*
 * Turns one user's cached events into the HTTP request that uploads them. The caller gathers the
 * platform, user and session values into one parameter struct, which the task takes over, and
 * building the request from it is a separate static step. The struct owns its strings, so a queued
 * upload does not depend on the session still being there.
 */
#include "FlushTelemetryTask.h"

#include "Backend/BackendRequestHelpers.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/SdkVersion.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
// On failure it returns false before Completion and Progress are moved, so the caller still holds
// both and neither is bound to a request.
bool FTelemetrySendEventsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FTelemetrySendEventsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(TelemetryOperations::SendEvents.ServiceName,
		TelemetryOperations::SendEvents.OperationName, u"POST", u"/data");
	// The emulator test matches this query as literal text up to the session id, so a changed
	// order fails there.
	AppendQueryParam(Shape.Query, u"AppID", Params.AppId);
	AppendQueryParam(Shape.Query, u"AppVersion", Params.AppVersion);
	AppendQueryParam(Shape.Query, u"AppEnvironment", Params.AppEnvironment);
	AppendQueryParam(Shape.Query, u"UserID", Params.UserId);
	AppendQueryParam(Shape.Query, u"UploadType", FString(u"defaultevents"));
	AppendQueryParam(Shape.Query, u"SessionID", Params.SessionId);
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = Params.Payload;
	QNV_EResult Result = QNV_Success;
	OutRequest = CreateBackendRequest(Platform, Shape, Result);
	if (!OutRequest)
	{
		return false;
	}
	TelemetryOperations::SendEvents.Bind(*OutRequest, Platform, std::move(Completion), std::move(Progress));
	return true;
}

FTelemetrySendEventsRequest MakeTelemetryRequest(const IPlatformInterface& Platform, QNV_ProductUserId UserId, const FString& SessionId,
	FString Payload)
{
	FTelemetrySendEventsRequest Request;
	Request.AppId = Platform.GetProductId();
	Request.AppVersion = FString(FNarrowToWide(GSdkVersionText).Get());
	Request.AppEnvironment = Platform.GetSandboxId();
	Request.UserId = ProductUserIdToString(UserId);
	Request.SessionId = SessionId;
	Request.Payload = std::move(Payload);
	return Request;
}

FFlushTelemetryTask::FFlushTelemetryTask(const TStrongPtr<IPlatformInterface>& InPlatform, FTelemetrySendEventsRequest InRequest)
	: TBackendOperationTask<FTelemetrySendEventsRequest>(InPlatform, std::move(InRequest), FCompletion([](const FBackendResultHolder&) {}),
		  u"FFlushTelemetryTask")
{
}
} // namespace Zelk::Farlink
