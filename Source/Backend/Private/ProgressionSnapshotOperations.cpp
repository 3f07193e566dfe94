/*
 * Builds the POST and DELETE requests for a progression snapshot. Both start from SnapshotShape,
 * so they address the same deployment and user route and differ in operation name, verb and body.
 * The POST adds the key and value pairs as JSON, and BuildBackendOperation then makes the request
 * from the finished shape.
 */
#include "Backend/ProgressionSnapshotOperations.h"

#include "Json/JsonWriter.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
FBackendRequestShape SnapshotShape(const TCHAR* OperationName, const TCHAR* Verb, const FString& Deployment, const FString& ProductUserId)
{
	FBackendRequestShape Shape =
		MakeBackendRequestShape(ProgressionSnapshotOperations::ServiceName, OperationName, Verb, u"/v1/{deployment}/snapshots/{puid}");
	// Placeholder names must match the markers in the route text above.
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Deployment});
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserId});
	return Shape;
}
} // namespace

// Pairs are written in array order with no merging, so a repeated key appears twice. One pair a, 1
// gives [{"key":"a","value":"1"}], and an empty array gives [].
FString BuildProgressionSnapshotBody(const TArray<FProgressionSnapshotPair>& Pairs)
{
	FJsonWriter Writer;
	Writer.BeginArray();
	for (const FProgressionSnapshotPair& Pair : Pairs)
	{
		Writer.BeginObject();
		Writer.WriteStringField(FString(u"key"), Pair.Key);
		Writer.WriteStringField(FString(u"value"), Pair.Value);
		Writer.EndObject();
	}
	Writer.EndArray();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

bool FProgressionSnapshotPostRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FProgressionSnapshotPostRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SnapshotShape(u"PostSnapshot", u"POST", Params.Deployment, Params.ProductUserId);
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildProgressionSnapshotBody(Params.Pairs);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FProgressionSnapshotDeleteRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FProgressionSnapshotDeleteRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	// The shape can be const because a delete adds nothing to it: the route already names the
	// snapshot.
	const FBackendRequestShape Shape = SnapshotShape(u"DeleteSnapshot", u"DELETE", Params.Deployment, Params.ProductUserId);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
