// FLobbySearch: one search handle of the application, which finds lobbies of the service by one
// lobby id, by a product user in them, or by parameters over their attributes and player counts,
// and keeps the results of its last completed search as snapshot records. The handle record holds
// the one strong reference; a search in flight holds only a weak one, so a release before the
// answer ends it without calling the application. Also here: the search parameters and how they
// become the body of the service's filter request. Ticking thread only; no lock.
#pragma once

#include "Backend/LobbyDocument.h"
#include "Backend/LobbyOperations.h"
#include "Containers/Array.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Lobby/LobbyAttributes.h"
#include "Lobby/LobbyDetails.h"
#include "Platform/ApiUsageMetric.h"
#include "Services/SearchComparison.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_lobby.h"

namespace Zelk::Farlink
{
class FLobbyClient;
class IPlatformInterface;

// One attribute parameter. Its identity is the key ignoring ASCII case together with the
// operator, so one key can carry a range (GreaterThan and LessThan) at once.
struct FLobbySearchCriterion
{
	FString Key;
	ESearchComparison ComparisonOp{};
	FAttributeValue Value;
};

struct FLobbySearchCriterionKeyTraits
{
	static uint32 Hash(const FLobbySearchCriterion& Criterion);
	static bool Equals(const FLobbySearchCriterion& A, const FLobbySearchCriterion& B);
};

// Everything a filter search sends. Criteria iterate in insertion order until one is removed.
struct FLobbySearchParameters
{
	// "minCurrentPlayers" and "openPlayersRequired" on the wire.
	TMaybe<int32> MinCurrentMembers;
	TMaybe<int32> MinSlotsAvailable;
	THashSet<FLobbySearchCriterion, FLobbySearchCriterionKeyTraits> Criteria;
	// The key of the last parameter set with Distance.
	TMaybe<FString> DistanceKey;
	int32 MaxResults = 1;

	// A criterion or either minimum is set; MaxResults and DistanceKey alone do not count.
	bool HasSearchTerms() const { return !Criteria.IsEmpty() || MinCurrentMembers.HasValue() || MinSlotsAvailable.HasValue(); }
};

// The service's operator of a public comparison; Equal for a number outside the enumeration.
Lobby::Schema::ELobbyFilterOp SearchComparisonToWireOp(ESearchComparison Comparison);

// "attributes." followed by the key upper-cased (ASCII letters) and the value's type letter
// ("attributes.LEVEL_l"): where the service keeps a public lobby attribute.
FString SearchAttributeCriteriaKey(const FString& Key, const FAttributeValue& Value);

// The filter request of the parameters, deployment left empty. Distance becomes "sortBy" (the
// first numeric one); AnyOf and NotAnyOf send their ';'-separated pieces as an array; "bucket" and
// "publicPlayers" are sent as spelled, every other key as its attribute key. What cannot be sent
// is left out with a Warning.
FLobbyFilterLobbiesRequest MakeLobbyFilterRequest(const FLobbySearchParameters& Parameters);

enum class ELobbySearchState : uint8
{
	NeverSearched = 0,
	InProgress = 1,
	Complete = 2,
	Failed = 3,
};

class FLobbySearch
{
public:
	static constexpr int32 MaxSearchResults = 200;

	// Made by the lobby client; WeakSelf is set by Create.
	static TStrongPtr<FLobbySearch> Create(const TWeakRef<FLobbyClient>& InClient, const TWeakRef<IPlatformInterface>& InPlatform);
	FLobbySearch(const TWeakRef<FLobbyClient>& InClient, const TWeakRef<IPlatformInterface>& InPlatform);
	virtual ~FLobbySearch() = default;

	// Every refusal completes on a later tick through the callback queue, while the platform lives.
	virtual void Find(const QNV_LobbySearch_FindOptions& Options, void* ClientData, QNV_LobbySearch_OnFindCallback Completion);
	virtual QNV_EResult SetLobbyId(const QNV_LobbySearch_SetLobbyIdOptions& Options);
	virtual QNV_EResult SetTargetUserId(const QNV_LobbySearch_SetTargetUserIdOptions& Options);
	virtual QNV_EResult SetParameter(const QNV_LobbySearch_SetParameterOptions& Options);
	virtual QNV_EResult RemoveParameter(const QNV_LobbySearch_RemoveParameterOptions& Options);
	virtual QNV_EResult SetMaxResults(const QNV_LobbySearch_SetMaxResultsOptions& Options);
	virtual uint32 GetSearchResultCount(const QNV_LobbySearch_GetSearchResultCountOptions& Options) const;
	virtual QNV_EResult CopySearchResultByIndex(const QNV_LobbySearch_CopySearchResultByIndexOptions& Options, QNV_HLobbyDetails* OutHandle) const;

	const TMaybe<FString>& GetLobbyId() const { return LobbyId; }
	const TMaybe<QNV_ProductUserId>& GetTargetUserId() const { return TargetUserId; }
	const FLobbySearchParameters& GetParameters() const { return Parameters; }
	// QNV_Success for 0 to 200 (stored), else QNV_InvalidParameters and nothing changes.
	QNV_EResult SetMaxResultsValue(uint32 Value);
	ELobbySearchState GetState() const { return State; }
	const TArray<TStrongPtr<FLobbyDetails>>& GetResults() const { return Results; }

private:
	// A search's answer: the documents on success (null otherwise), of which at most Limit are kept.
	void OnFindComplete(QNV_EResult Result, TArray<Lobby::Schema::FLobbyInfoFrame>* Documents, int32 Limit, void* ClientData,
		QNV_LobbySearch_OnFindCallback Completion);
	bool CheckVersion(const TCHAR* Function, int32 Version) const;
	void RecordUsage(const TCHAR* Function, EApiUsageKind Kind) const;
	// Step 9 of SetParameter: counted, logged, Result returned.
	QNV_EResult FailSetParameter(const FString& Key, QNV_EResult Result) const;

	TWeakRef<FLobbySearch> WeakSelf;
	TWeakRef<FLobbyClient> Client;
	TWeakRef<IPlatformInterface> Platform;
	TArray<TStrongPtr<FLobbyDetails>> Results;
	ELobbySearchState State = ELobbySearchState::NeverSearched;
	TMaybe<FString> LobbyId;
	TMaybe<QNV_ProductUserId> TargetUserId;
	FLobbySearchParameters Parameters;
};

// What a QNV_HLobbySearch points to: one strong reference to the search.
struct FLobbySearchHandle
{
	TStrongPtr<FLobbySearch> Search;
};
QNV_HLobbySearch MakeLobbySearchHandle(TStrongPtr<FLobbySearch> Search);
// Null for a null handle or one that holds no search.
FLobbySearch* LobbySearchOf(QNV_HLobbySearch Handle);
void ReleaseLobbySearchHandle(QNV_HLobbySearch Handle);
} // namespace Zelk::Farlink
