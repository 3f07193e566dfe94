/*
 * Prepares the request that sends a batch of events to the metrics service, and reads the sessions
 * its answer reports as created. The Build method puts the application and session details into
 * the query and the events into a JSON body, where BuildMetricsEventsBody wraps them in one array
 * and WriteEvent writes each as an object. On the answer's side, created sessions stay JSON
 * objects held by pointer instead of being turned into typed models.
 */
#include "Backend/MetricsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonWriter.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
void WriteOptionalText(FJsonWriter& Writer, const TCHAR* Key, const TMaybe<FString>& Value)
{
	// An unset value leaves its key out, while a set but empty text is still written.
	if (Value.HasValue())
	{
		Writer.WriteStringField(TMaybe<FString>(FString(Key)), Value.Get());
	}
}

void WriteEvent(FJsonWriter& Writer, const Metrics::Schema::FBackendEvent& Event)
{
	Writer.BeginObject();
	// This is the one member present in each event, and its key starts with a capital, unlike
	// those below.
	Writer.WriteStringField(TMaybe<FString>(FString(u"EventName")), Event.EventName);
	WriteOptionalText(Writer, u"accountId", Event.AccountId);
	WriteOptionalText(Writer, u"playerName", Event.PlayerName);
	if (Event.ControllerType.HasValue())
	{
		Writer.WriteIntField(TMaybe<FString>(FString(u"controllerType")), Event.ControllerType.Get());
	}
	WriteOptionalText(Writer, u"serverIp", Event.ServerIp);
	WriteOptionalText(Writer, u"gameSessionId", Event.GameSessionId);
	WriteOptionalText(Writer, u"platform", Event.Platform);
	WriteOptionalText(Writer, u"machineId", Event.MachineId);
	WriteOptionalText(Writer, u"backendSessionId", Event.BackendSessionId);
	WriteOptionalText(Writer, u"source", Event.Source);
	WriteOptionalText(Writer, u"deploymentId", Event.DeploymentId);
	Writer.EndObject();
}

bool ReadSessionObject(const FJsonVariant& Value, TStrongPtr<FJsonObject>& Out)
{
	// The parsed object is handed over through its pointer, so whatever members a session has stay
	// readable to the caller.
	return AsObject(Value) && FJsonVariant::TryGetAlternative4(Value, Out);
}
} // namespace

namespace Metrics::Schema
{
bool FromJson(const FJsonVariant& Root, FEtEventStreamResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// createdSessions may be absent. The lambda exists because ReadJsonArrayOf needs the element
	// reader as a third argument, which a two-argument callback cannot pass.
	return Object
		&& ReadOptionalJsonOf(Field(*Object, u"createdSessions"), Out.CreatedSessions,
			[](const FJsonVariant& Value, TArray<TStrongPtr<FJsonObject>>& Sessions) { return ReadJsonArrayOf(Value, Sessions, &ReadSessionObject); });
}
} // namespace Metrics::Schema

FString BuildMetricsEventsBody(const TArray<Metrics::Schema::FBackendEvent>& Events)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteKey(FString(u"Events"));
	Writer.BeginArray();
	// No events gives {"Events":[]}; the loop keeps the caller's order.
	for (const Metrics::Schema::FBackendEvent& Event : Events)
	{
		WriteEvent(Writer, Event);
	}
	Writer.EndArray();
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

bool FMetricsSendBackendEventRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FMetricsSendBackendEventRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = u"Metrics";
	Shape.OperationName = u"SendBackendEvent";
	Shape.Route = u"/api/v1/public/data/clients";
	// These values go into the query once and so hold for the whole batch.
	AppendQueryParam(Shape.Query, u"AppID", Params.AppId);
	AppendQueryParam(Shape.Query, u"AppVersion", Params.AppVersion);
	AppendQueryParam(Shape.Query, u"AppEnvironment", Params.AppEnvironment);
	AppendQueryParam(Shape.Query, u"UploadType", Params.UploadType);
	AppendQueryParam(Shape.Query, u"SessionID", Params.SessionId);
	Shape.Verb = u"POST";
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildMetricsEventsBody(Params.Events);
	Shape.bAcceptJson = true;
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
