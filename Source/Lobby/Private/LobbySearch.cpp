// Lobby search: the handle's setters and reads, Find with its three kinds of request, the
// completion that turns the answer into snapshot records, and the translation of the parameters
// into the service's filter request.
#include "Lobby/LobbySearch.h"

#include "Async/PostedCompletions.h"
#include "ConnectClient.h"
#include "Hash/KeyHash.h"
#include "Lobby/LobbyClient.h"
#include "LobbyLookupTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformComponent.h"
#include "Platform/TaskManager.h"
#include "Services/SearchComparison.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// These names go into the version checks and the usage records, so each one has to match the
// public function it stands for.
constexpr const TCHAR* CreateSearchApi = u"QNV_Lobby_CreateLobbySearch";
constexpr const TCHAR* FindApi = u"QNV_LobbySearch_Find";
constexpr const TCHAR* SetLobbyIdApi = u"QNV_LobbySearch_SetLobbyId";
constexpr const TCHAR* SetTargetUserIdApi = u"QNV_LobbySearch_SetTargetUserId";
constexpr const TCHAR* SetParameterApi = u"QNV_LobbySearch_SetParameter";
constexpr const TCHAR* RemoveParameterApi = u"QNV_LobbySearch_RemoveParameter";
constexpr const TCHAR* SetMaxResultsApi = u"QNV_LobbySearch_SetMaxResults";
constexpr const TCHAR* GetCountApi = u"QNV_LobbySearch_GetSearchResultCount";
constexpr const TCHAR* CopyResultApi = u"QNV_LobbySearch_CopySearchResultByIndex";
constexpr const TCHAR* SettersWhileSearching =
	u"Lobby search is already in progress, wait for the call to complete before changing parameters.";

// The special keys are no criteria: they set the player-count minimums.
constexpr const TCHAR* MinCurrentMembersKey = u"mincurrentmembers";
constexpr const TCHAR* MinSlotsAvailableKey = u"minslotsavailable";

// Keys the service reads from the lobby's public part itself, not from its attributes.
bool IsPublicDataKey(const FString& Key)
{
	return Key == u"bucket" || Key == u"publicPlayers";
}

// The GetIf positions have to follow the order of the alternatives in FAttributeValue, and the
// enum's values have to equal those positions, because the active index is cast straight to the
// enum. An index outside the four cases gives a default JSON value.
FJsonVariant ValueToJson(const FAttributeValue& Value)
{
	switch (static_cast<EAttributeValueType>(Value.ActiveIndex()))
	{
	case EAttributeValueType::Boolean:
		return FJsonVariant(*Value.GetIf<0>());
	case EAttributeValueType::Int64:
		return FJsonVariant(*Value.GetIf<1>());
	case EAttributeValueType::Double:
		return FJsonVariant(*Value.GetIf<2>());
	case EAttributeValueType::String:
		return FJsonVariant(*Value.GetIf<3>());
	}
	return FJsonVariant();
}

// Answers a Find that was refused before a task was made. Posting it means the caller's callback
// does not run inside its own call to Find. Without a platform there is no queue, and the callback
// is not called.
void PostFindCompletion(const TStrongPtr<IPlatformInterface>& Platform, QNV_LobbySearch_OnFindCallback Completion, void* ClientData,
	QNV_EResult Result)
{
	if (!Platform)
	{
		return;
	}
	PostToCallbackQueue(*Platform, [Completion, ClientData, Result]() {
		QNV_LobbySearch_FindCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Completion(&Info);
	});
}
} // namespace

// Has to agree with Equals: keys that differ only in ASCII case count as equal, so the hash
// ignores case too, and "Mode" and "mode" with the same operator land together. The value is left
// out of both.
uint32 FLobbySearchCriterionKeyTraits::Hash(const FLobbySearchCriterion& Criterion)
{
	return MixHash32(HashStringCaseless(Criterion.Key), static_cast<uint32>(Criterion.ComparisonOp));
}

// Leaving the value out lets a probe with an empty value find an element, as RemoveParameter does,
// and makes a second SetParameter with the same key and operator replace the first.
bool FLobbySearchCriterionKeyTraits::Equals(const FLobbySearchCriterion& A, const FLobbySearchCriterion& B)
{
	// FString equality ignores ASCII case.
	return A.ComparisonOp == B.ComparisonOp && A.Key == B.Key;
}

// Translates each comparison the service has an operator for. Distance has none, since
// MakeLobbyFilterRequest sends it as a sort order before it would ask here.
Lobby::Schema::ELobbyFilterOp SearchComparisonToWireOp(ESearchComparison Comparison)
{
	using Lobby::Schema::ELobbyFilterOp;
	switch (Comparison)
	{
	case ESearchComparison::Equal:
		return ELobbyFilterOp::Equal;
	case ESearchComparison::NotEqual:
		return ELobbyFilterOp::NotEqual;
	case ESearchComparison::GreaterThan:
		return ELobbyFilterOp::GreaterThan;
	case ESearchComparison::GreaterThanOrEqual:
		return ELobbyFilterOp::GreaterThanOrEqual;
	case ESearchComparison::LessThan:
		return ELobbyFilterOp::LessThan;
	case ESearchComparison::LessThanOrEqual:
		return ELobbyFilterOp::LessThanOrEqual;
	case ESearchComparison::AnyOf:
		return ELobbyFilterOp::AnyOf;
	case ESearchComparison::NotAnyOf:
		return ELobbyFilterOp::NotAnyOf;
	case ESearchComparison::OneOf:
		return ELobbyFilterOp::OneOf;
	case ESearchComparison::NotOneOf:
		return ELobbyFilterOp::NotOneOf;
	case ESearchComparison::Contains:
		return ELobbyFilterOp::Contains;
	case ESearchComparison::Distance:
		break;
	}
	// Reached for Distance and for a number outside the enum; both fall back to Equal.
	return ELobbyFilterOp::Equal;
}

// The value takes part in building the key as well as the name does, so a criterion has to be
// given with a value of the type the attribute was stored with.
FString SearchAttributeCriteriaKey(const FString& Key, const FAttributeValue& Value)
{
	FString Suffixed;
	AttributeKeyWithTypeSuffix(Key, Value, Suffixed);
	return FString(u"attributes.") + Suffixed;
}

// Criteria go one of three ways: a distance becomes the request's sort order, a list comparison
// becomes a criterion with a JSON array, and the rest become plain criteria. One that cannot be
// translated is logged and left out, and the others still go.
FLobbyFilterLobbiesRequest MakeLobbyFilterRequest(const FLobbySearchParameters& Parameters)
{
	using namespace Lobby::Schema;
	FLobbyFilterLobbiesRequest Request;
	for (const FLobbySearchCriterion& Criterion : Parameters.Criteria)
	{
		const EAttributeValueType Type = static_cast<EAttributeValueType>(Criterion.Value.ActiveIndex());
		switch (Criterion.ComparisonOp)
		{
		case ESearchComparison::Distance:
		{
			const FString AttributeKey = SearchAttributeCriteriaKey(Criterion.Key, Criterion.Value);
			// Only numbers have a distance to sort by, so booleans and strings are turned away
			// here.
			if (Type != EAttributeValueType::Int64 && Type != EAttributeValueType::Double)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Invalid type for distance query: %s", *Criterion.Key);
			}
			else if (Request.SortBy.HasValue())
			{
				// The first distance wins. SetParameter already removes an earlier one under
				// another key, so this matters for parameters that were put together some other
				// way.
				QNV_LOG(LogQNVLobby, Warning, u"Distance query already set: %s", *Request.SortBy.Get().Key);
			}
			else
			{
				Request.SortBy = FLobbySortBy{AttributeKey, ELobbySortOp::Distance, ValueToJson(Criterion.Value)};
			}
			break;
		}
		case ESearchComparison::AnyOf:
		case ESearchComparison::NotAnyOf:
		{
			// Null unless the value is a string, and then Pieces stays empty and the criterion is
			// dropped below. A value of "red;blue" becomes the array ["red", "blue"].
			const FString* Text = Criterion.Value.GetIf<3>();
			TArray<FString> Pieces;
			if (Text)
			{
				Text->SplitToArray(Pieces, u";");
			}
			if (Pieces.IsEmpty())
			{
				QNV_LOG(LogQNVLobby, Warning, u"No tokenized search elements in parameter: %s", Text ? **Text : u"");
				// Leaves the switch and not the loop, so the remaining criteria are still
				// translated.
				break;
			}
			const TStrongPtr<FJsonArray> Array = MakeJsonArray();
			for (FString& Piece : Pieces)
			{
				Array->Add(FJsonVariant(std::move(Piece)));
			}
			Request.Criteria.Add(FLobbyFilterCriterion{
				SearchAttributeCriteriaKey(Criterion.Key, Criterion.Value), SearchComparisonToWireOp(Criterion.ComparisonOp), FJsonVariant(Array)});
			break;
		}
		default:
			// A key such as bucket goes out bare, while other keys get the "attributes." prefix
			// and their suffix. OneOf also passes through here: SetParameter refuses it from
			// callers, but Find builds one itself on publicPlayers.
			Request.Criteria.Add(FLobbyFilterCriterion{IsPublicDataKey(Criterion.Key) ? Criterion.Key : SearchAttributeCriteriaKey(Criterion.Key, Criterion.Value),
				SearchComparisonToWireOp(Criterion.ComparisonOp), ValueToJson(Criterion.Value)});
			break;
		}
	}
	// These are fields of the request beside its criteria, so they are filled in even when the
	// loop added none.
	Request.OpenPlayersRequired = Parameters.MinSlotsAvailable;
	Request.MinCurrentPlayers = Parameters.MinCurrentMembers;
	Request.MaxResults = Parameters.MaxResults;
	return Request;
}

// The weak self-reference can be set only once a strong pointer exists, hence a factory and not
// the constructor. Find captures it for its completion; on an object made without Create it would
// be empty and the answer would be dropped.
TStrongPtr<FLobbySearch> FLobbySearch::Create(const TWeakRef<FLobbyClient>& InClient, const TWeakRef<IPlatformInterface>& InPlatform)
{
	TStrongPtr<FLobbySearch> Search = MakeStrong<FLobbySearch>(InClient, InPlatform);
	Search->WeakSelf = Search;
	return Search;
}

FLobbySearch::FLobbySearch(const TWeakRef<FLobbyClient>& InClient, const TWeakRef<IPlatformInterface>& InPlatform)
	: Client(InClient)
	, Platform(InPlatform)
{
}

// For the functions whose options exist in version 1 only. Find makes its own check because a
// refusal there must also reach the caller's callback.
bool FLobbySearch::CheckVersion(const TCHAR* Function, int32 Version) const
{
	if (Version == 1)
	{
		return true;
	}
	LogIncompatibleApiVersion(LogQNVLobby, Function, Version, 1);
	RecordUsage(Function, EApiUsageKind::InvalidUsage);
	return false;
}

void FLobbySearch::RecordUsage(const TCHAR* Function, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(Platform.Acquire(), EApiUsageOwner::Lobby, FString(FLobbyClient::ComponentName), FString(Function), Kind);
}

QNV_EResult FLobbySearch::SetMaxResultsValue(uint32 Value)
{
	// Compared before the cast to a signed type: 4294967295 is refused here, whereas after the
	// cast it would be -1 and slip under the bound. Zero passes, and Find reads it as no
	// particular number.
	if (Value > static_cast<uint32>(MaxSearchResults))
	{
		return QNV_InvalidParameters;
	}
	Parameters.MaxResults = static_cast<int32>(Value);
	return QNV_Success;
}

// Bad arguments are reported before the state is looked at, so a null or empty id gives
// QNV_InvalidParameters even during a search. Whether the id goes together with the handle's other
// settings is judged only in Find.
QNV_EResult FLobbySearch::SetLobbyId(const QNV_LobbySearch_SetLobbyIdOptions& Options)
{
	if (!CheckVersion(SetLobbyIdApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.LobbyId || Options.LobbyId[0] == '\0')
	{
		RecordUsage(SetLobbyIdApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (State == ELobbySearchState::InProgress)
	{
		QNV_LOG(LogQNVLobby, Error, SettersWhileSearching);
		RecordUsage(SetLobbyIdApi, EApiUsageKind::Failure);
		return QNV_AlreadyPending;
	}
	LobbyId = Utf8ToFString(Options.LobbyId);
	return QNV_Success;
}

// Accepts each non-null id without asking whether it is logged in, since the target may be another
// player. Find compares it with the local user to choose the kind of request.
QNV_EResult FLobbySearch::SetTargetUserId(const QNV_LobbySearch_SetTargetUserIdOptions& Options)
{
	if (!CheckVersion(SetTargetUserIdApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.TargetUserId)
	{
		RecordUsage(SetTargetUserIdApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (State == ELobbySearchState::InProgress)
	{
		QNV_LOG(LogQNVLobby, Error, SettersWhileSearching);
		RecordUsage(SetTargetUserIdApi, EApiUsageKind::Failure);
		return QNV_AlreadyPending;
	}
	TargetUserId = Options.TargetUserId;
	return QNV_Success;
}

// The common way out for failures after the key has been read. It hands Result back so that the
// caller can record, log and return in one statement.
QNV_EResult FLobbySearch::FailSetParameter(const FString& Key, QNV_EResult Result) const
{
	RecordUsage(SetParameterApi, EApiUsageKind::InvalidUsage);
	QNV_LOG(LogQNVLobby, Log, u"QNV_LobbySearch_SetParameter failed for %s", *Key);
	return Result;
}

// Nothing is stored until all checks and the conversion have passed, so a failed call leaves the
// earlier parameters as they were.
QNV_EResult FLobbySearch::SetParameter(const QNV_LobbySearch_SetParameterOptions& Options)
{
	if (!CheckVersion(SetParameterApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	const QNV_Lobby_AttributeData* Parameter = Options.Parameter;
	if (!Parameter)
	{
		return QNV_InvalidParameters;
	}
	if (Parameter->ApiVersion != QNV_LOBBY_ATTRIBUTEDATA_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVLobby, u"QNV_Lobby_AttributeData", Parameter->ApiVersion, QNV_LOBBY_ATTRIBUTEDATA_API_LATEST);
		RecordUsage(SetParameterApi, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (!Parameter->Key || Parameter->Key[0] == '\0')
	{
		RecordUsage(SetParameterApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const ESearchComparison Comparison = static_cast<ESearchComparison>(Options.ComparisonOp);
	if (Comparison == ESearchComparison::OneOf || Comparison == ESearchComparison::NotOneOf)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Container operation not supported yet.");
		RecordUsage(SetParameterApi, EApiUsageKind::InvalidUsage);
		return QNV_NotImplemented;
	}
	if (State == ELobbySearchState::InProgress)
	{
		QNV_LOG(LogQNVLobby, Error, SettersWhileSearching);
		RecordUsage(SetParameterApi, EApiUsageKind::Failure);
		return QNV_AlreadyPending;
	}
	const FString Key = Utf8ToFString(Parameter->Key);
	const bool bMinMembers = Key == MinCurrentMembersKey;
	// The two minimums are stored as fields outside Criteria. Setting one again overwrites it, and
	// RemoveParameter does not find it there and answers QNV_NotFound.
	if (bMinMembers || Key == MinSlotsAvailableKey)
	{
		// The operator means nothing here: the key names a minimum.
		if (static_cast<int32>(Parameter->ValueType) != QNV_AttributeType_Int64)
		{
			return FailSetParameter(Key, QNV_InvalidParameters);
		}
		const int32 Minimum = static_cast<int32>(static_cast<uint32>(static_cast<uint64>(Parameter->Value.Int64Value)));
		(bMinMembers ? Parameters.MinCurrentMembers : Parameters.MinSlotsAvailable) = Minimum;
		return QNV_Success;
	}
	if (!IsSearchComparisonValid(static_cast<EAttributeValueType>(Parameter->ValueType), Comparison))
	{
		QNV_LOG(LogQNVLobby, Log, u"Comparison operation and paramter type are incompatible");
		return FailSetParameter(Key, QNV_InvalidParameters);
	}
	// Begins with an empty value that the conversion fills in; the criterion reaches the set only
	// if that succeeds.
	FLobbySearchCriterion Criterion{Key, Comparison, FAttributeValue()};
	if (const QNV_EResult Converted = AttributeValueFromPublic(*Parameter, Criterion.Value); Converted != QNV_Success)
	{
		return FailSetParameter(Key, Converted);
	}
	if (Comparison == ESearchComparison::Distance)
	{
		// One distance at a time: the service sorts by one attribute only.
		if (Parameters.DistanceKey.HasValue() && !(Parameters.DistanceKey.Get() == Key))
		{
			QNV_LOG(LogQNVLobby, Log, u"Replacing distance query %s with new value %s", *Parameters.DistanceKey.Get(), *Key);
			// The empty value is enough, as equality looks at key and operator only. Finding
			// nothing is fine too: RemoveParameter may have taken the element out already without
			// resetting DistanceKey.
			Parameters.Criteria.Remove(FLobbySearchCriterion{Parameters.DistanceKey.Get(), ESearchComparison::Distance, FAttributeValue()});
		}
		Parameters.DistanceKey = Key;
	}
	// An equal element (same key ignoring case, same operator) is replaced in its place.
	Parameters.Criteria.Add(Criterion);
	return QNV_Success;
}

// The operator has to match as well as the key. A parameter set with GreaterThan is not removed by
// asking for the same key with Equal; that gives QNV_NotFound.
QNV_EResult FLobbySearch::RemoveParameter(const QNV_LobbySearch_RemoveParameterOptions& Options)
{
	if (!CheckVersion(RemoveParameterApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!Options.Key || Options.Key[0] == '\0')
	{
		RecordUsage(RemoveParameterApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const FLobbySearchCriterion Probe{Utf8ToFString(Options.Key), static_cast<ESearchComparison>(Options.ComparisonOp), FAttributeValue()};
	if (!Parameters.Criteria.Remove(Probe))
	{
		RecordUsage(RemoveParameterApi, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	return QNV_Success;
}

// A value above the bound is refused and the earlier maximum stays in force. Zero is accepted
// here, although CreateLobbySearch does not take it.
QNV_EResult FLobbySearch::SetMaxResults(const QNV_LobbySearch_SetMaxResultsOptions& Options)
{
	if (!CheckVersion(SetMaxResultsApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	const QNV_EResult Result = SetMaxResultsValue(Options.MaxResults);
	if (Result != QNV_Success)
	{
		RecordUsage(SetMaxResultsApi, EApiUsageKind::InvalidUsage);
	}
	return Result;
}

// Zero can mean an empty result, a search that is unfinished or failed, or a wrong version. The
// result code given to the Find callback tells them apart.
uint32 FLobbySearch::GetSearchResultCount(const QNV_LobbySearch_GetSearchResultCountOptions& Options) const
{
	if (!CheckVersion(GetCountApi, Options.ApiVersion))
	{
		return 0;
	}
	if (State != ELobbySearchState::Complete)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Search is not complete, unable to get result count");
		RecordUsage(GetCountApi, EApiUsageKind::InvalidUsage);
		return 0;
	}
	return static_cast<uint32>(Results.Num());
}

// Clears the output before any check, so a failure leaves a null handle; OutHandle itself must
// therefore not be null.
QNV_EResult FLobbySearch::CopySearchResultByIndex(const QNV_LobbySearch_CopySearchResultByIndexOptions& Options, QNV_HLobbyDetails* OutHandle) const
{
	*OutHandle = nullptr;
	if (!CheckVersion(CopyResultApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (State != ELobbySearchState::Complete)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Search is not complete, unable to get search result");
		RecordUsage(CopyResultApi, EApiUsageKind::InvalidUsage);
		return QNV_InvalidState;
	}
	// Compared as a signed number: an index of 2^31 or more is past the end too.
	const int32 Index = static_cast<int32>(Options.LobbyIndex);
	if (Index < 0 || Index >= Results.Num())
	{
		RecordUsage(CopyResultApi, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	*OutHandle = MakeLobbyDetailsHandle(Results[Index]);
	return QNV_Success;
}

// Searches by exactly one of lobby id, target user or parameters. Each refusal is answered through
// the callback, as Find returns nothing. The throttle is asked last, so only a search that could
// really go out gets that far.
void FLobbySearch::Find(const QNV_LobbySearch_FindOptions& Options, void* ClientData, QNV_LobbySearch_OnFindCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	// Captures by reference, which is fine because it is used only within this call; what has to
	// last longer is copied by PostFindCompletion.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordUsage(FindApi, Kind);
		PostFindCompletion(Pinned, Completion, ClientData, Result);
	};
	if (Options.ApiVersion != QNV_LOBBYSEARCH_FIND_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVLobby, FindApi, Options.ApiVersion, QNV_LOBBYSEARCH_FIND_API_LATEST);
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	const bool bById = LobbyId.HasValue();
	const bool bByUser = TargetUserId.HasValue();
	if (bById && bByUser)
	{
		QNV_LOG(LogQNVLobby, Error, u"Both lobby id and target user id cannot be set in the same search query.");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if ((bById || bByUser) && Parameters.HasSearchTerms())
	{
		QNV_LOG(LogQNVLobby, Error, u"Search parameters cannot be set when a specific target user or lobby id has also been set.");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!bById && !bByUser && !Parameters.HasSearchTerms())
	{
		QNV_LOG(LogQNVLobby, Error, u"Search query is empty, search invalid.");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Pinned, Options.LocalUserId); Login != QNV_Success)
	{
		Refuse(Login, EApiUsageKind::InvalidUsage);
		return;
	}
	// The state is left alone here, so the search already under way goes on and still delivers its
	// own answer.
	if (State == ELobbySearchState::InProgress)
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby search is already in progress, wait for the call to complete before requerying.");
		Refuse(QNV_AlreadyPending, EApiUsageKind::Failure);
		return;
	}
	const TStrongPtr<FLobbyClient> Owner = Client.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// A search by lobby id is throttled under its own name, while searches by user and by
	// parameters share one. A client or task manager that has gone away is answered in the same
	// way as a throttled call.
	if (!Owner || !Tasks || !Owner->CheckThrottle(FString(bById ? u"GetByLobbyId" : u"FindLobby"), true))
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby search has been called too frequently.");
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	// Cleared only now that the search is really going out: a Find refused above leaves the
	// previous results in place and readable.
	Results.Clear();
	State = ELobbySearchState::InProgress;

	// The task may outlive the handle. If the search is released before the answer comes, the weak
	// reference fails and the caller's callback is not called.
	const TWeakRef<FLobbySearch> Weak = WeakSelf;
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// The maximum this search goes out with (a later SetMaxResults does not change it); 0 asks for
	// no particular number, and then the interface's bound holds.
	const int32 Limit = Parameters.MaxResults > 0 ? Parameters.MaxResults : MaxSearchResults;
	const auto Finish = [Weak, Limit, ClientData, Completion](QNV_EResult Result, FLobbyDocumentList* Documents) {
		if (const TStrongPtr<FLobbySearch> Search = Weak.Acquire())
		{
			Search->OnFindComplete(Result, Documents, Limit, ClientData, Completion);
		}
	};
	if (bById)
	{
		Tasks->AddProductUserAuthTask(LocalUserId,
			MakeFindLobbyByIdTask(Pinned, LocalUserId, LobbyId.Get(), [Finish](QNV_EResult Result, Lobby::Schema::FLobbyInfoFrame* Document) {
				// A lobby the user may not read by id is no result, not a failure.
				if (Result == QNV_Lobby_NotAllowed)
				{
					Finish(QNV_Success, nullptr);
					return;
				}
				FLobbyDocumentList One;
				// The single document is moved into a list of one, so that all three kinds of
				// search end in OnFindComplete alike. A success without a document gives an empty
				// list and so a completed search with no results.
				if (Result == QNV_Success && Document)
				{
					One.Add(std::move(*Document));
				}
				Finish(Result, Result == QNV_Success ? &One : nullptr);
			}));
		return;
	}
	// TargetUserId holds a value only when set: unset, its storage is whatever the handle's memory held.
	if (bByUser && TargetUserId.Get() == LocalUserId)
	{
		// The local user's own lobbies have a task of their own, with the same id as both the
		// asker and the target, and need no filter.
		Tasks->AddProductUserAuthTask(LocalUserId, MakeFindLobbyByUserIdTask(Pinned, LocalUserId, LocalUserId, Finish));
		return;
	}
	FLobbyFilterLobbiesRequest Filter;
	if (bByUser)
	{
		// Another user's lobbies are those whose players hold that user; the handle's own
		// parameters are empty here and take no part.
		FLobbySearchParameters ByUser;
		// The maximum is carried over by hand because the temporary parameters would otherwise go
		// out with their default.
		ByUser.MaxResults = Parameters.MaxResults;
		ByUser.Criteria.Add(FLobbySearchCriterion{
			FString(u"publicPlayers"), ESearchComparison::OneOf, FAttributeValue(ProductUserIdToString(TargetUserId.Get()))});
		// The criterion takes the default branch there: publicPlayers is a public key, so it is
		// sent without prefix, with the OneOf operator and the user's id as a JSON string.
		Filter = MakeLobbyFilterRequest(ByUser);
	}
	else
	{
		Filter = MakeLobbyFilterRequest(Parameters);
	}
	Tasks->AddProductUserAuthTask(LocalUserId, MakeFindLobbiesTask(Pinned, LocalUserId, std::move(Filter), Finish));
}

// Runs as the end of a task and calls the caller's callback directly, where refusals in Find are
// posted. Results is already empty, since Find cleared it.
void FLobbySearch::OnFindComplete(
	QNV_EResult Result, FLobbyDocumentList* Documents, int32 Limit, void* ClientData, QNV_LobbySearch_OnFindCallback Completion)
{
	// Not the final answer: the state stays InProgress, so setters and a new Find are still
	// refused. The callback is told of the retry, so it can run more than once for one Find, and
	// ClientData has to stay valid until the last time.
	if (Result == QNV_OperationWillRetry)
	{
		RecordUsage(FindApi, EApiUsageKind::Retry);
	}
	else if (Result == QNV_Success)
	{
		if (Documents)
		{
			// The service is held to what the search asked for: what it sent beyond is dropped.
			if (Documents->Num() > Limit)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Lobby search answered %d lobbies, more than the %d asked for; the rest are dropped",
					Documents->Num(), Limit);
			}
			const TStrongPtr<FLobbyClient> Owner = Client.Acquire();
			for (const Lobby::Schema::FLobbyInfoFrame& Document : *Documents)
			{
				// With a limit of 10 and 12 documents, the first 10 are kept in the order the
				// service sent them.
				if (Results.Num() >= Limit)
				{
					break;
				}
				TStrongPtr<FLobbyDetails> Record = MakeLobbyDetailsFromDocument(Document);
				// The records are still made when the client has gone; they just carry no
				// reference to it.
				if (Owner)
				{
					Record->SetClient(Client);
				}
				Results.Add(std::move(Record));
			}
		}
		// Set before the callback at the end runs, so that the caller can already read the count
		// and copy results from inside it.
		State = ELobbySearchState::Complete;
		RecordUsage(FindApi, EApiUsageKind::Success);
	}
	else
	{
		// Finding nothing counts as a finished search with a count of 0, though the callback still
		// receives QNV_NotFound. Other failures leave Failed, where results cannot be read but a
		// new Find is allowed, since only InProgress blocks it.
		State = Result == QNV_NotFound ? ELobbySearchState::Complete : ELobbySearchState::Failed;
		RecordUsage(FindApi, Result == QNV_NotFound ? EApiUsageKind::Success : EApiUsageKind::Failure);
	}
	QNV_LobbySearch_FindCallbackInfo Info{};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Completion(&Info);
}

// The public handle is a small heap object with a strong pointer in it. Each one made here has to
// be given to ReleaseLobbySearchHandle once, or the search stays alive.
QNV_HLobbySearch MakeLobbySearchHandle(TStrongPtr<FLobbySearch> Search)
{
	return reinterpret_cast<QNV_HLobbySearch>(new FLobbySearchHandle{std::move(Search)});
}

// The pointer is borrowed: it is good while the handle is, and the caller must not delete it. A
// null handle gives null.
FLobbySearch* LobbySearchOf(QNV_HLobbySearch Handle)
{
	return Handle ? reinterpret_cast<FLobbySearchHandle*>(Handle)->Search.Get() : nullptr;
}

// Lets go of the handle's reference only; the search lives on while someone else holds one. Null
// is allowed, as deleting a null pointer does nothing.
void ReleaseLobbySearchHandle(QNV_HLobbySearch Handle)
{
	delete reinterpret_cast<FLobbySearchHandle*>(Handle);
}

// The result of setting the maximum is not passed on: a value above the bound leaves the search at
// its default. CreateLobbySearch checks the range beforehand, and other callers should do the
// same.
TStrongPtr<FLobbySearch> FLobbyClient::CreateLobbySearchHandle(uint32 MaxResults)
{
	const TStrongPtr<FLobbySearch> Search = FLobbySearch::Create(WeakSelf, TWeakRef<IPlatformInterface>(GetPlatform()));
	Search->SetMaxResultsValue(MaxResults);
	return Search;
}

// Sets the output to null first, so OutHandle must point somewhere and holds no stale handle after
// a failure. On success the caller owns the handle.
QNV_EResult FLobbyClient::CreateLobbySearch(const QNV_Lobby_CreateLobbySearchOptions& Options, QNV_HLobbySearch* OutHandle)
{
	*OutHandle = nullptr;
	if (!CheckApiVersion(CreateSearchApi, Options.ApiVersion, QNV_LOBBY_CREATELOBBYSEARCH_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	// Stricter than SetMaxResults at the lower end: a new search has to name at least 1.
	if (Options.MaxResults < 1 || Options.MaxResults > static_cast<uint32>(FLobbySearch::MaxSearchResults))
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter range QNV_Lobby_CreateLobbySearchOptions.MaxResults (%d), expected (%d) to (%d) ",
			static_cast<int32>(Options.MaxResults), 1, FLobbySearch::MaxSearchResults);
		RecordInvalidUsage(CreateSearchApi);
		return QNV_InvalidParameters;
	}
	*OutHandle = MakeLobbySearchHandle(CreateLobbySearchHandle(Options.MaxResults));
	return QNV_Success;
}
} // namespace Zelk::Farlink
