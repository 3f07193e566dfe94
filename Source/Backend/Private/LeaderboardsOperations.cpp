/*
 * Builds the GET requests for a deployment's leaderboard definitions and for the state of one
 * named leaderboard, and reads both answers. Each Build method starts from LeaderboardsShape,
 * which sets the verb and the deployment placeholder, then adds its own placeholder or query
 * parameters before handing the shape to BuildBackendOperation. The answers share ReadDescriptor:
 * the definitions list holds descriptors as array elements, while a state carries one under spec
 * beside its players.
 */
#include "Backend/LeaderboardsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
using namespace Leaderboards::Schema;

constexpr const TCHAR* LeaderboardsServiceName = u"Leaderboards";
// WireTextOf and ParseWireText both work from this table, so its order must follow
// ELeaderboardAggregation.
constexpr const TCHAR* AggregationTexts[] = {u"MIN", u"MAX", u"SUM", u"LATEST"};

bool ReadRankBy(const FJsonObject& Object, FLeaderboardRankBy& Out)
{
	return JsonReadString(Field(Object, u"stat"), Out.Stat) && ReadWireText(Field(Object, u"aggregation"), AggregationTexts, Out.Aggregation);
}

bool ReadDescriptor(const FJsonObject& Object, FLeaderboardDescriptor& Out)
{
	// rankBy is looked up first but tested inside the chain below, ahead of the dereference; a
	// descriptor whose rankBy is no object fails.
	const FJsonObject* RankBy = AsObject(Field(Object, u"rankBy"));
	return JsonReadString(Field(Object, u"name"), Out.Name) && RankBy && ReadRankBy(*RankBy, Out.RankBy)
		&& JsonValueToDateTime(Field(Object, u"start"), Out.Start) && JsonValueToDateTime(Field(Object, u"end"), Out.End);
}

bool ReadPlayer(const FJsonObject& Object, FLeaderboardPlayerValue& Out)
{
	return JsonReadString(Field(Object, u"playerId"), Out.PlayerId) && JsonReadDouble(Field(Object, u"value"), Out.Value);
}

FBackendRequestShape LeaderboardsShape(const TCHAR* OperationName, const TCHAR* Route, const FString& Deployment)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(LeaderboardsServiceName, OperationName, u"GET", Route);
	// Callers add further placeholders to the returned shape: the state request adds
	// leaderboardName, the list request needs none.
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Deployment});
	Shape.bAcceptJson = true;
	return Shape;
}
} // namespace

namespace Leaderboards::Schema
{
const TCHAR* LeaderboardAggregationText(uint8 Value)
{
	return WireTextOf(AggregationTexts, Value);
}

bool ParseLeaderboardAggregation(const FString& Text, ELeaderboardAggregation& Out)
{
	return ParseWireText(Text, AggregationTexts, Out);
}

bool FromJson(const FJsonVariant& Root, FLeaderboardsResult& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadWholeModel(Out, [Object](FLeaderboardsResult& Read) {
		return ReadJsonArrayOf(Field(*Object, u"leaderboards"), Read.Leaderboards, ObjectReader(&ReadDescriptor));
	});
}

bool FromJson(const FJsonVariant& Root, FLeaderboardState& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// A root that is no object gives a null Descriptor as well, so testing Descriptor alone is
	// enough for the lambda to dereference both pointers.
	const FJsonObject* Descriptor = Object ? AsObject(Field(*Object, u"spec")) : nullptr;
	return Descriptor && ReadWholeModel(Out, [Object, Descriptor](FLeaderboardState& Read) {
		return ReadDescriptor(*Descriptor, Read.Descriptor) && ReadJsonArrayOf(Field(*Object, u"players"), Read.Players, ObjectReader(&ReadPlayer));
	});
}
} // namespace Leaderboards::Schema

bool FLeaderboardsGetAllLeaderboardsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLeaderboardsGetAllLeaderboardsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = LeaderboardsShape(u"GetAllLeaderboards", u"/v1/{deployment}/definitions/leaderboards", Params.Deployment);
	// Both bounds are optional, and the time window uses other names here than in the state
	// request, which sends start and end.
	AppendOptionalDateTimeQueryParam(Shape.Query, u"startsBefore", Params.StartsBefore);
	AppendOptionalDateTimeQueryParam(Shape.Query, u"endsAfter", Params.EndsAfter);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FLeaderboardsGetLeaderboardStateByNameRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLeaderboardsGetLeaderboardStateByNameRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		LeaderboardsShape(u"GetLeaderboardStateByName", u"/v1/{deployment}/leaderboards/{leaderboardName}", Params.Deployment);
	// The route has two placeholders; deployment is already in the shape, so the name is the one
	// left to supply.
	Shape.Placeholders.Add(FRoutePlaceholder{u"leaderboardName", Params.LeaderboardName});
	AppendOptionalDateTimeQueryParam(Shape.Query, u"start", Params.Start);
	AppendOptionalDateTimeQueryParam(Shape.Query, u"end", Params.End);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
