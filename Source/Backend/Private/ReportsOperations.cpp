/*
 * Sends a report of one player about another as a JSON POST. The body is made by a function of its
 * own, so its text can be produced without a platform or a request, and Build only adds the route
 * and hands the shape on.
 */
#include "Backend/ReportsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonWriter.h"

#include <utility>

namespace Zelk::Farlink
{
FString BuildPlayerBehaviorReportBody(const FReportsPlayerBehaviorReportRequest& Params)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(FString(u"reportingPlayerId"), Params.ReportingPlayerId);
	Writer.WriteStringField(FString(u"reportedPlayerId"), Params.ReportedPlayerId);
	// An unset optional is left out of the object instead of being written as null; message and
	// context follow the same rule.
	if (Params.ReportingPlayerPlatform.HasValue())
	{
		Writer.WriteStringField(FString(u"reportingPlayerPlatform"), Params.ReportingPlayerPlatform.Get());
	}
	Writer.WriteStringField(FString(u"time"), BackendDateTimeText(Params.Time));
	Writer.WriteUIntField(FString(u"reasonId"), Params.ReasonId);
	if (Params.Message.HasValue())
	{
		Writer.WriteStringField(FString(u"message"), Params.Message.Get());
	}
	if (Params.Context.HasValue())
	{
		Writer.WriteStringField(FString(u"context"), Params.Context.Get());
	}
	Writer.EndObject();
	FString Body;
	// Runs after EndObject, so the text taken from the writer is a closed object.
	Writer.TakeOutput(Body);
	return Body;
}

bool FReportsPlayerBehaviorReportRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FReportsPlayerBehaviorReportRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		MakeBackendRequestShape(ReportsOperations::ServiceName, ReportsOperations::PlayerBehaviorReport.OperationName, u"POST", u"/v1/report/");
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildPlayerBehaviorReportBody(Params);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
