/*
 * Builds the lobby service's requests and reads the answers for a lobby search and for an invite
 * list. Each Build method gets a GET shape from LobbyShape, adds the placeholders its route still
 * needs, and passes it on through BuildLobby; the search alone turns the shape into a POST with a
 * JSON body from BuildLobbyFilterBody. In that body, unset options are left out rather than sent
 * as null or zero. The public part of a found session is read by the lobby document's own
 * FromJson.
 */
#include "Backend/LobbyOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* LobbyServiceName = u"Lobby";

// LobbyFilterOpText looks an operator up by its numeric value, so the order must match
// ELobbyFilterOp: ONE_OF, for example, stands at position 6.
constexpr const TCHAR* FilterOpTexts[] = {u"EQUAL", u"NOT_EQUAL", u"LESS_THAN_OR_EQUAL", u"LESS_THAN", u"GREATER_THAN",
	u"GREATER_THAN_OR_EQUAL", u"ONE_OF", u"NOT_ONE_OF", u"ANY_OF", u"NOT_ANY_OF", u"CONTAINS"};
constexpr const TCHAR* SortOpTexts[] = {u"DISTANCE"};

// Every route starts at the deployment; the frame fills each placeholder as one encoded path
// segment in one pass, so an id holding "/", ".." or another placeholder's name stays its own text.
FBackendRequestShape LobbyShape(const TCHAR* OperationName, const TCHAR* Route, const FString& Deployment)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = LobbyServiceName;
	Shape.OperationName = OperationName;
	Shape.Route = Route;
	// GET suits the other routes here; FilterLobbies overrides it after the shape is returned.
	Shape.Verb = u"GET";
	Shape.bAcceptJson = true;
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Deployment});
	return Shape;
}

// The completion's type depends on TRequest::FHolder, from which the compiler cannot deduce
// TRequest, so callers must name the request type.
template <typename TRequest>
bool BuildLobby(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FBackendRequestShape& Shape,
	TCallable<void(typename TRequest::FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildBackendOperation<typename TRequest::FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

void WriteComparison(FJsonWriter& Writer, const FString& Key, const TCHAR* Op, const FJsonVariant& Value)
{
	// Search criteria and the sort rule share this key, op, value form. The object is opened
	// without a name, so the caller must be inside an array or have just written a key.
	Writer.BeginObject();
	Writer.WriteStringField(TMaybe<FString>(FString(u"key")), Key);
	Writer.WriteStringField(TMaybe<FString>(FString(u"op")), FString(Op));
	// The value is written by its own JSON kind, so a number stays a number and a text stays a
	// text.
	FJsonVariant::Write(Writer, TMaybe<FString>(FString(u"value")), Value);
	Writer.EndObject();
}

void WriteOptionalInt(FJsonWriter& Writer, const TCHAR* Key, const TMaybe<int32>& Value)
{
	// A set value of 0 is still written; what counts is whether a value is present.
	if (Value.HasValue())
	{
		Writer.WriteIntField(TMaybe<FString>(FString(Key)), Value.Get());
	}
}

void WriteOptionalBool(FJsonWriter& Writer, const TCHAR* Key, const TMaybe<bool>& Value)
{
	// false is written too, which keeps an explicit false apart from an unset option.
	if (Value.HasValue())
	{
		Writer.WriteBoolField(TMaybe<FString>(FString(Key)), Value.Get());
	}
}

// FromJson is overloaded, so its bare address would not tell ReadJsonArrayOf which one is meant;
// this wrapper settles the type.
bool ReadSession(const FJsonVariant& Value, Lobby::Schema::FSessionPublicData& Out)
{
	return Lobby::Schema::FromJson(Value, Out);
}

bool ReadLobbyInvite(const FJsonVariant& Value, Lobby::Schema::FLobbyInvite& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// Of the five members, fromAccountId alone may be missing.
	return Object && JsonReadString(Field(*Object, u"sessionId"), Out.SessionId)
		&& JsonValueToMaybeString(Field(*Object, u"fromAccountId"), Out.FromAccountId)
		&& JsonReadString(Field(*Object, u"toAccountId"), Out.ToAccountId) && JsonReadString(Field(*Object, u"inviteId"), Out.InviteId)
		&& JsonReadString(Field(*Object, u"partition"), Out.Partition);
}
} // namespace

namespace Lobby::Schema
{
const TCHAR* LobbyFilterOpText(ELobbyFilterOp Op)
{
	return WireTextOf(FilterOpTexts, static_cast<uint8>(Op));
}

const TCHAR* LobbySortOpText(ELobbySortOp Op)
{
	return WireTextOf(SortOpTexts, static_cast<uint8>(Op));
}

// {"sessions": [public part...], "count": integer}
bool FromJson(const FJsonVariant& Root, FFilterResultDTO& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// count is required as well: an answer with sessions but no integer count is rejected after
	// Results has been filled.
	return Object && ReadJsonArrayOf(Field(*Object, u"sessions"), Out.Results, &ReadSession)
		&& JsonReadInt32(Field(*Object, u"count"), Out.Count);
}

// {"invites": [{"sessionId", "fromAccountId"?, "toAccountId", "inviteId", "partition"}...]}
bool FromJson(const FJsonVariant& Root, FInvitesList& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadJsonArrayOf(Field(*Object, u"invites"), Out.Invites, &ReadLobbyInvite);
}
} // namespace Lobby::Schema

FString BuildLobbyFilterBody(const FLobbyFilterLobbiesRequest& Params)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	// Written even when there are no criteria, which gives an empty array.
	Writer.WriteKey(FString(u"criteria"));
	Writer.BeginArray();
	for (const Lobby::Schema::FLobbyFilterCriterion& Criterion : Params.Criteria)
	{
		WriteComparison(Writer, Criterion.Key, Lobby::Schema::LobbyFilterOpText(Criterion.Op), Criterion.Value);
	}
	Writer.EndArray();
	if (Params.SortBy.HasValue())
	{
		const Lobby::Schema::FLobbySortBy& SortBy = Params.SortBy.Get();
		Writer.WriteKey(FString(u"sortBy"));
		WriteComparison(Writer, SortBy.Key, Lobby::Schema::LobbySortOpText(SortBy.Op), SortBy.Value);
	}
	WriteOptionalInt(Writer, u"openPlayersRequired", Params.OpenPlayersRequired);
	WriteOptionalInt(Writer, u"maxCurrentPlayers", Params.MaxCurrentPlayers);
	WriteOptionalInt(Writer, u"minCurrentPlayers", Params.MinCurrentPlayers);
	WriteOptionalBool(Writer, u"seeAllSessions", Params.SeeAllSessions);
	// maxResults is a plain integer, not an optional, so it is in each body. One criterion with
	// the other options unset and MaxResults 10 yields
	// {"criteria":[{"key":"a","op":"EQUAL","value":1}],"maxResults":10}.
	Writer.WriteIntField(TMaybe<FString>(FString(u"maxResults")), Params.MaxResults);
	WriteOptionalBool(Writer, u"count", Params.Count);
	Writer.EndObject();
	FString Body;
	// The output is taken after the root object is closed, so that Body holds a complete document.
	Writer.TakeOutput(Body);
	return Body;
}

bool FLobbyGetLobbyRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLobbyGetLobbyRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = LobbyShape(u"GetLobby", u"/v1/{deployment}/lobbies/{lobbyId}", Params.Deployment);
	Shape.Placeholders.Add(FRoutePlaceholder{u"lobbyId", Params.LobbyId});
	// An unset Locks leaves the header out.
	SetHeaderIfSet(Shape.Headers, FString(u"x-zelk-locks"), Params.Locks);
	return BuildLobby<FLobbyGetLobbyRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FLobbyFilterLobbiesRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLobbyFilterLobbiesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = LobbyShape(u"FilterLobbies", u"/v1/{deployment}/lobbies/filter", Params.Deployment);
	// Verb, body kind and body have to change together for the JSON to go out as a POST.
	Shape.Verb = u"POST";
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildLobbyFilterBody(Params);
	return BuildLobby<FLobbyFilterLobbiesRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FLobbyFindPlayerLobbiesRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLobbyFindPlayerLobbiesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = LobbyShape(u"FindPlayerLobbies", u"/v1/{deployment}/lobbies/find/{puid}", Params.Deployment);
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(Params.UserId)});
	return BuildLobby<FLobbyFindPlayerLobbiesRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FLobbyGetAllLobbyInvitesRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLobbyGetAllLobbyInvitesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = LobbyShape(u"GetAllLobbyInvites", u"/v1/{deployment}/lobbies/invites/{puid}", Params.Deployment);
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(Params.UserId)});
	return BuildLobby<FLobbyGetAllLobbyInvitesRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FLobbyGetLobbyViaInviteRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FLobbyGetLobbyViaInviteRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = LobbyShape(u"GetLobbyViaInvite", u"/v1/{deployment}/lobbies/invites/{puid}/{inviteId}", Params.Deployment);
	// The user's id is turned into text for the path, then the invite's id fills the last segment.
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(Params.UserId)});
	Shape.Placeholders.Add(FRoutePlaceholder{u"inviteId", Params.InviteId});
	return BuildLobby<FLobbyGetLobbyViaInviteRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
