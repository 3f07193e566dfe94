// The REST operations of the backend service "Lobby": read a lobby, filter the lobbies of a
// deployment, find a player's lobbies, list a player's invites and read the lobby an invite names.
// Each Build fills OutRequest with a request of the platform carrying the frame's handlers
// (BackendOperation.h) and does not send it. Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Backend/LobbyDocument.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace Lobby::Schema
{
// The filter's comparisons, numbered as the service numbers them (not as the public search
// comparison does: the lobby client maps one onto the other). A value outside the table is
// written as the empty text.
enum class ELobbyFilterOp : uint8
{
	Equal = 0,
	NotEqual = 1,
	LessThanOrEqual = 2,
	LessThan = 3,
	GreaterThan = 4,
	GreaterThanOrEqual = 5,
	OneOf = 6,
	NotOneOf = 7,
	AnyOf = 8,
	NotAnyOf = 9,
	Contains = 10,
};

// 0 "DISTANCE"; any other value is written as the empty text.
enum class ELobbySortOp : uint8
{
	Distance = 0,
};

struct FLobbyFilterCriterion
{
	FString Key;
	ELobbyFilterOp Op = ELobbyFilterOp::Equal;
	// Any JSON value (text, number, boolean, array), written as it is.
	FJsonVariant Value;
};

struct FLobbySortBy
{
	FString Key;
	ELobbySortOp Op = ELobbySortOp::Distance;
	FJsonVariant Value;
};

struct FFilterResultDTO
{
	TArray<FSessionPublicData> Results;
	int32 Count = 0;
};

struct FLobbyInvite
{
	FString SessionId;
	TMaybe<FString> FromAccountId;
	FString ToAccountId;
	FString InviteId;
	FString Partition;
};

struct FInvitesList
{
	TArray<FLobbyInvite> Invites;
};

// The readers: false when the value does not fit the model (a list that fails is left empty).
bool FromJson(const FJsonVariant& Root, FFilterResultDTO& Out);
bool FromJson(const FJsonVariant& Root, FInvitesList& Out);

// The wire texts ("ONE_OF", "DISTANCE"); empty outside the tables.
const TCHAR* LobbyFilterOpText(ELobbyFilterOp Op);
const TCHAR* LobbySortOpText(ELobbySortOp Op);
} // namespace Lobby::Schema

// GET /v1/{deployment}/lobbies/{lobbyId}: the whole document.
struct FLobbyGetLobbyRequest
{
	using FHolder = THttpResult<Lobby::Schema::FLobbyInfoFrame>;
	FString Deployment;
	FString LobbyId;
	// "x-zelk-locks", sent only when set (an empty text is sent as an empty header).
	TMaybe<FString> Locks;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FLobbyGetLobbyRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST /v1/{deployment}/lobbies/filter with the filter object as its JSON body.
struct FLobbyFilterLobbiesRequest
{
	using FHolder = THttpResult<Lobby::Schema::FFilterResultDTO>;
	FString Deployment;
	TArray<Lobby::Schema::FLobbyFilterCriterion> Criteria;
	TMaybe<Lobby::Schema::FLobbySortBy> SortBy;
	TMaybe<int32> OpenPlayersRequired;
	TMaybe<int32> MaxCurrentPlayers;
	TMaybe<int32> MinCurrentPlayers;
	TMaybe<bool> SeeAllSessions;
	int32 MaxResults = 0;
	TMaybe<bool> Count;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FLobbyFilterLobbiesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET /v1/{deployment}/lobbies/find/{puid}: the lobbies the player is in.
struct FLobbyFindPlayerLobbiesRequest
{
	using FHolder = THttpResult<Lobby::Schema::FFilterResultDTO>;
	FString Deployment;
	QNV_ProductUserId UserId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FLobbyFindPlayerLobbiesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET /v1/{deployment}/lobbies/invites/{puid}: the player's pending invites.
struct FLobbyGetAllLobbyInvitesRequest
{
	using FHolder = THttpResult<Lobby::Schema::FInvitesList>;
	FString Deployment;
	QNV_ProductUserId UserId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FLobbyGetAllLobbyInvitesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET /v1/{deployment}/lobbies/invites/{puid}/{inviteId}: the public part of the invite's lobby,
// at the answer's root.
struct FLobbyGetLobbyViaInviteRequest
{
	using FHolder = THttpResult<Lobby::Schema::FSessionPublicData>;
	FString Deployment;
	QNV_ProductUserId UserId = nullptr;
	FString InviteId;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FLobbyGetLobbyViaInviteRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The condensed filter object of FilterLobbies: "criteria" (always), "sortBy",
// "openPlayersRequired", "maxCurrentPlayers", "minCurrentPlayers", "seeAllSessions" (each only
// when set), "maxResults" (always), "count" (only when set), in that order.
FString BuildLobbyFilterBody(const FLobbyFilterLobbiesRequest& Params);
} // namespace Zelk::Farlink
