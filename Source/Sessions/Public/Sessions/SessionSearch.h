// A session search handle's object: what the application asks for (one session by id, the
// sessions of one user, or criteria over attributes, the bucket and player counts), the one
// backend request a Find makes, and the sessions found, each copied out as a details handle.
// The criteria record is what the filter request's body is written from.
//
// Ticking thread only; no lock. A running search holds the object weakly: releasing the handle
// meanwhile drops the answer and the application's completion is never called.
#pragma once

#include "Backend/SessionsOperations.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Lobby/LobbyAttributes.h"
#include "Platform/ApiUsageMetric.h"
#include "Services/SearchComparison.h"
#include "Sessions/SessionModel.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_sessions.h"

namespace Zelk::Farlink
{
class FSessionsClient;

struct FSearchParameter
{
	FString Key;
	ESearchComparison Comparison = ESearchComparison::Equal;
	FAttributeValue Value;
};

// The criteria of a search. One key may carry several comparisons (a lower and an upper bound);
// the same key (ignoring ASCII case) with the same comparison is one parameter.
struct FSessionSearchSettings
{
	TMaybe<bool> bEmptyOnly;
	TMaybe<bool> bNonEmptyOnly;
	TMaybe<int32> MinSlotsAvailable;
	// In the order they were first set.
	TArray<FSearchParameter> Parameters;
	// The key of the one DISTANCE parameter.
	TMaybe<FString> DistanceKey;
	int32 MaxResults = 1;

	// No parameter and none of the three player-count keys set.
	bool IsEmpty() const;
	// Replaces the value of the parameter with the same key and comparison, else appends.
	void PutParameter(FSearchParameter Parameter);
	// False when no parameter has that key and comparison.
	bool RemoveParameter(const FString& Key, ESearchComparison Comparison);
};

// The filter request's body: "criteria", "sortBy" (a DISTANCE parameter), "openPlayersRequired",
// "maxCurrentPlayers" or "minCurrentPlayers", "maxResults", in that order. Parameters that cannot
// be sent are left out with a Warning.
FString WriteSessionFilterBody(const FSessionSearchSettings& Criteria);

// Backend sessions whose deployment differs from Deployment (ignoring ASCII case) are removed.
void DropSessionsOfOtherDeployments(TArray<FSessionModel>& Sessions, const FString& Deployment);

class FSessionSearch
{
public:
	enum class EState : uint8
	{
		NotSearched = 0,
		InProgress = 1,
		Complete = 2,
		Failed = 3,
	};

	// MaxResults as the creating call checked it (1 to 200).
	static TStrongPtr<FSessionSearch> Make(TWeakRef<FSessionsClient> InClient, uint32 MaxResults);
	explicit FSessionSearch(TWeakRef<FSessionsClient> InClient);
	virtual ~FSessionSearch() = default;

	// The QNV_SessionSearch_ operations after the export layer's null checks.
	virtual QNV_EResult SetSessionId(const QNV_SessionSearch_SetSessionIdOptions& Options);
	virtual QNV_EResult SetTargetUserId(const QNV_SessionSearch_SetTargetUserIdOptions& Options);
	virtual QNV_EResult SetParameter(const QNV_SessionSearch_SetParameterOptions& Options);
	virtual QNV_EResult RemoveParameter(const QNV_SessionSearch_RemoveParameterOptions& Options);
	virtual QNV_EResult SetMaxResults(const QNV_SessionSearch_SetMaxResultsOptions& Options);
	// Refusals call Completion inside the call; else one request is queued and Completion runs on
	// a later tick (a retry notice first when the request is retried).
	virtual void Find(const QNV_SessionSearch_FindOptions& Options, void* ClientData, QNV_SessionSearch_OnFindCallback Completion);
	virtual uint32 GetSearchResultCount(const QNV_SessionSearch_GetSearchResultCountOptions& Options);
	virtual QNV_EResult CopySearchResultByIndex(const QNV_SessionSearch_CopySearchResultByIndexOptions& Options, QNV_HSessionDetails* Out);

	virtual const TMaybe<FString>& GetSessionId() const { return SessionId; }
	virtual const TMaybe<QNV_ProductUserId>& GetTargetUserId() const { return TargetUser; }
	virtual const FSessionSearchSettings& GetCriteria() const { return Criteria; }
	// Above 200: QNV_InvalidParameters; 0 is taken.
	virtual QNV_EResult SetMaxResults(uint32 MaxResults);

	EState GetState() const { return State; }
	const TArray<TStrongPtr<FSessionDetails>>& GetResults() const { return Results; }
	// What a finished request delivers: its result and the sessions it answered, already of this
	// platform's deployment. bById turns QNV_Sessions_NotAllowed into an empty success. At most the
	// maximum the Find asked for is kept (the first ones, with a Warning when there were more).
	void OnSearchFinished(QNV_EResult Result, const TArray<FSessionModel>& Sessions, bool bById, void* ClientData,
		QNV_SessionSearch_OnFindCallback Completion);

private:
	void Record(const TCHAR* Api, EApiUsageKind Kind) const;
	// The Error line, a failure outcome and QNV_AlreadyPending while a search runs.
	bool RefuseWhileSearching(const TCHAR* Api) const;

	TWeakRef<FSessionsClient> Client;
	TWeakRef<FSessionSearch> Self;
	// Read-only once made: every details handle copied out of a result shares it, as a copy could
	// not be told apart from it.
	TArray<TStrongPtr<FSessionDetails>> Results;
	EState State = EState::NotSearched;
	TMaybe<FString> SessionId;
	TMaybe<QNV_ProductUserId> TargetUser;
	FSessionSearchSettings Criteria;
	// The maximum the running or last search asked for: what its answer may fill.
	int32 AskedMaxResults = 1;
};
} // namespace Zelk::Farlink
