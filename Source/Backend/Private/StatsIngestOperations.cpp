/*
 * Builds the request that posts stat amounts for a list of players. Build stamps the current UTC
 * time, has the body written as nested JSON, and leaves creating the request and binding its
 * handlers to BuildBackendOperation.
 */
#include "Backend/StatsIngestOperations.h"

#include "Json/JsonWriter.h"
#include "Misc/CalendarTime.h"

namespace Zelk::Farlink
{
FString BuildIngestStatsBody(const FStatsIngestRequest& Params, int64 UnixSeconds)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteInt64Field(FString(u"timestamp"), UnixSeconds);
	Writer.WriteStringField(FString(u"deploymentId"), Params.Deployment);
	Writer.WriteKey(FString(u"stats"));
	Writer.BeginArray();
	// Entries are written as given, without merging: "kills" listed with 2 and then 3 becomes two
	// objects, not one with 5. A player without stats still gets an object with an empty array.
	for (const FStatsIngestPlayer& Player : Params.Players)
	{
		Writer.BeginObject();
		Writer.WriteStringField(FString(u"playerId"), Player.PlayerId);
		Writer.WriteKey(FString(u"stats"));
		Writer.BeginArray();
		for (const FStatsIngestEntry& Entry : Player.Stats)
		{
			Writer.BeginObject();
			Writer.WriteStringField(FString(u"statName"), Entry.StatName);
			Writer.WriteIntField(FString(u"ingestAmount"), Entry.IngestAmount);
			Writer.EndObject();
		}
		Writer.EndArray();
		Writer.EndObject();
	}
	Writer.EndArray();
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

bool FStatsIngestRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FStatsIngestRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(StatsIngestOperations::ServiceName, u"IngestStats", u"POST", u"/v1/{deployment}/stats");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Params.Deployment});
	Shape.BodyKind = EBackendBody::Json;
	// The time is taken when the request is built, not when it is sent, so a request held back
	// carries the earlier timestamp.
	Shape.Body = BuildIngestStatsBody(Params, DateTimeToUnixSeconds(FCalendarTime::UtcNow()));
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
