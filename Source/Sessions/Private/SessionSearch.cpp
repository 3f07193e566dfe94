// Session searches: the criteria a handle collects, the filter body written from them, the one
// request a Find queues and the sessions it answers, and the QNV_SessionSearch_ functions.
#include "Sessions/SessionSearch.h"

#include "ConnectClient.h"
#include "Json/JsonVariant.h"
#include "Json/JsonWriter.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformComponent.h"
#include "Sessions/SessionDetails.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"
#include "SessionsText.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Collects search criteria on a handle, turns them into one backend request and keeps the sessions
// it answers for the game to read. Setters fill the criteria, session id or target user. Find then
// checks that exactly one of these kinds is in use, picks a by-id, by-player or filter request and
// queues it. Its completion comes back through OnSearchFinished, which stores the results and
// calls the game's callback. One state guards this order: most setters and a second Find are
// refused while a search runs, and results can be read only once it is complete.
constexpr uint32 MaxSearchResults = QNV_SESSIONS_MAX_SEARCH_RESULTS;
constexpr const TCHAR* FindApi = u"QNV_SessionSearch_Find";

FString FromUtf8(const char* Text)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text));
}

// The wire names of the comparisons; DISTANCE travels only in "sortBy".
const TCHAR* ComparisonText(ESearchComparison Comparison)
{
	switch (Comparison)
	{
	case ESearchComparison::Equal:
		return u"EQUAL";
	case ESearchComparison::NotEqual:
		return u"NOT_EQUAL";
	case ESearchComparison::GreaterThan:
		return u"GREATER_THAN";
	case ESearchComparison::GreaterThanOrEqual:
		return u"GREATER_THAN_OR_EQUAL";
	case ESearchComparison::LessThan:
		return u"LESS_THAN";
	case ESearchComparison::LessThanOrEqual:
		return u"LESS_THAN_OR_EQUAL";
	case ESearchComparison::Distance:
		return u"DISTANCE";
	case ESearchComparison::AnyOf:
		return u"ANY_OF";
	case ESearchComparison::NotAnyOf:
		return u"NOT_ANY_OF";
	case ESearchComparison::OneOf:
		return u"ONE_OF";
	case ESearchComparison::NotOneOf:
		return u"NOT_ONE_OF";
	case ESearchComparison::Contains:
		return u"CONTAINS";
	}
	// Reached only by a number that matches no enumerator, which an enum cast from a caller's
	// value can hold. Empty text keeps FString(Op) in WriteCriterion from being handed a null
	// pointer.
	return u"";
}

// "attributes.<key>_<type letter>": the member of the session's attributes the service compares.
FString AttributeMemberKey(const FString& Key, const FAttributeValue& Value)
{
	// Indexed by the variant's active alternative, so the order must stay bool, int64, double,
	// string. A key "level" holding an int64 has index 1 and becomes "attributes.level_l"; an
	// index outside 0 to 3 adds no letter after the underscore.
	static constexpr const TCHAR* Letters[] = {u"b", u"l", u"d", u"s"};
	const int64 Kind = Value.ActiveIndex();
	return FString::Printf(u"attributes.%s_%s", *Key, Kind >= 0 && Kind <= 3 ? Letters[Kind] : u"");
}

// Tests the alternatives in the same order as the type letters in AttributeMemberKey, so the JSON
// type agrees with the letter in the key. A value holding none of the four gives a default
// FJsonVariant.
FJsonVariant JsonOf(const FAttributeValue& Value)
{
	if (const bool* Flag = Value.GetIf<0>())
	{
		return FJsonVariant(*Flag);
	}
	if (const int64* Integer = Value.GetIf<1>())
	{
		return FJsonVariant(*Integer);
	}
	if (const double* Number = Value.GetIf<2>())
	{
		return FJsonVariant(*Number);
	}
	if (const FString* Text = Value.GetIf<3>())
	{
		return FJsonVariant(*Text);
	}
	return FJsonVariant();
}

// Writes one key, op and value object at the writer's current position. The caller must therefore
// be inside an open array, as for "criteria", or have just written a member key, as for "sortBy".
void WriteCriterion(FJsonWriter& Writer, const FString& Key, const TCHAR* Op, const FJsonVariant& Value)
{
	Writer.BeginObject();
	Writer.WriteStringField(TMaybe<FString>(FString(u"key")), Key);
	Writer.WriteStringField(TMaybe<FString>(FString(u"op")), FString(Op));
	FJsonVariant::Write(Writer, TMaybe<FString>(FString(u"value")), Value);
	Writer.EndObject();
}

// These two keys name members of the session itself, so they go out without the "attributes."
// prefix and type letter. Only the plain comparisons ask this; list and distance criteria take the
// attribute form whatever their key.
bool IsBareKey(const FString& Key)
{
	return Key == u"bucket" || Key == u"publicPlayers";
}
} // namespace

// Tells whether a setting was given, not whether it narrows the search: a flag set to false still
// counts. MaxResults is left out, so a maximum alone does not make a search, and it can be
// combined with a session id or target user.
bool FSessionSearchSettings::IsEmpty() const
{
	return Parameters.Num() == 0 && !bEmptyOnly.HasValue() && !bNonEmptyOnly.HasValue() && !MinSlotsAvailable.HasValue();
}

// Keeps one entry for each pair of key and comparison. On one key, GREATER_THAN 5 and LESS_THAN 10
// stand side by side, while a later GREATER_THAN 7 overwrites the 5 in place. Key equality ignores
// ASCII case, so "Level" replaces the value of "level" and the first spelling stays.
void FSessionSearchSettings::PutParameter(FSearchParameter Parameter)
{
	for (FSearchParameter& Existing : Parameters)
	{
		if (Existing.Comparison == Parameter.Comparison && Existing.Key == Parameter.Key)
		{
			Existing.Value = std::move(Parameter.Value);
			return;
		}
	}
	Parameters.Add(std::move(Parameter));
}

// Stopping at the first match is enough, because PutParameter never stores the same key and
// comparison twice.
bool FSessionSearchSettings::RemoveParameter(const FString& Key, ESearchComparison Comparison)
{
	for (int32 Index = 0; Index < Parameters.Num(); ++Index)
	{
		if (Parameters[Index].Comparison == Comparison && Parameters[Index].Key == Key)
		{
			Parameters.RemoveAt(Index);
			return true;
		}
	}
	return false;
}

FString WriteSessionFilterBody(const FSessionSearchSettings& Criteria)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteKey(FString(u"criteria"));
	Writer.BeginArray();
	// Points into Criteria.Parameters, which stays valid because the criteria are const and not
	// changed here. The distance entry is held back because "sortBy" is a member beside the
	// "criteria" array and cannot be written while that array is open.
	const FSearchParameter* Distance = nullptr;
	for (const FSearchParameter& Parameter : Criteria.Parameters)
	{
		switch (Parameter.Comparison)
		{
		case ESearchComparison::Distance:
			// The body has room for one "sortBy", so the first distance entry wins and later ones
			// are only logged.
			if (Distance)
			{
				QNV_LOG(LogQNVSessions, Warning, u"Distance query already set: %s", *Distance->Key);
			}
			else
			{
				Distance = &Parameter;
			}
			break;
		case ESearchComparison::AnyOf:
		case ESearchComparison::NotAnyOf:
		{
			// The list comes as one string with semicolons: "red;blue" is sent as the array "red",
			// "blue". A value of another type leaves Pieces empty and is dropped below.
			const FString* Text = Parameter.Value.GetIf<3>();
			TArray<FString> Pieces;
			if (Text)
			{
				Text->SplitToArray(Pieces, u";");
			}
			if (Pieces.Num() == 0)
			{
				QNV_LOG(LogQNVSessions, Warning, u"No tokenized search elements in parameter: %s", Text ? **Text : u"");
				// Leaves the switch, not the loop: only this criterion is skipped and the
				// remaining ones are still written.
				break;
			}
			const TStrongPtr<FJsonArray> List = MakeJsonArray();
			for (FString& Piece : Pieces)
			{
				// Elements stay text even when they look like numbers, so "1;2" sends the strings
				// "1" and "2". This fits the key, which ends in "_s" because the stored value is a
				// string.
				List->Add(FJsonVariant(std::move(Piece)));
			}
			WriteCriterion(Writer, AttributeMemberKey(Parameter.Key, Parameter.Value), ComparisonText(Parameter.Comparison), FJsonVariant(List));
			break;
		}
		default:
			// An EQUAL on "bucket" keeps that key as it is, while an EQUAL on "level" with an
			// int64 goes out as "attributes.level_l".
			WriteCriterion(Writer, IsBareKey(Parameter.Key) ? Parameter.Key : AttributeMemberKey(Parameter.Key, Parameter.Value),
				ComparisonText(Parameter.Comparison), JsonOf(Parameter.Value));
			break;
		}
	}
	Writer.EndArray();
	if (Distance)
	{
		// Only int64 and double values have a distance. Any other type leaves "sortBy" out, and
		// the rest of the body is still written, so the search runs without that ordering.
		if (Distance->Value.GetIf<1>() || Distance->Value.GetIf<2>())
		{
			Writer.WriteKey(FString(u"sortBy"));
			WriteCriterion(Writer, AttributeMemberKey(Distance->Key, Distance->Value), u"DISTANCE", JsonOf(Distance->Value));
		}
		else
		{
			QNV_LOG(LogQNVSessions, Warning, u"Invalid type for distance query: %s", *Distance->Key);
		}
	}
	if (Criteria.MinSlotsAvailable.HasValue())
	{
		Writer.WriteIntField(TMaybe<FString>(FString(u"openPlayersRequired")), Criteria.MinSlotsAvailable.Get());
	}
	// The empty-only flag is looked at first: with both flags true, only "maxCurrentPlayers" 0 is
	// written. A flag set to false writes nothing.
	if (Criteria.bEmptyOnly.HasValue() && Criteria.bEmptyOnly.Get())
	{
		Writer.WriteIntField(TMaybe<FString>(FString(u"maxCurrentPlayers")), 0);
	}
	else if (Criteria.bNonEmptyOnly.HasValue() && Criteria.bNonEmptyOnly.Get())
	{
		Writer.WriteIntField(TMaybe<FString>(FString(u"minCurrentPlayers")), 1);
	}
	Writer.WriteIntField(TMaybe<FString>(FString(u"maxResults")), Criteria.MaxResults);
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

// Edits the array in place and keeps only sessions whose deployment matches. It is used for the
// two answers that hold lists; the by-id lookup does not pass through here.
void DropSessionsOfOtherDeployments(TArray<FSessionModel>& Sessions, const FString& Deployment)
{
	// Walks from the end so that a removal shifts only entries already checked. Going forward,
	// removing index 1 would move the next session into slot 1 and the loop would step over it.
	for (int32 Index = Sessions.Num() - 1; Index >= 0; --Index)
	{
		// FString's equality folds ASCII letters only.
		if (!(Sessions[Index].deployment == Deployment))
		{
			Sessions.RemoveAt(Index);
		}
	}
}

// Searches must be created here, because the weak Self reference can be set only once a strong
// pointer owns the object. The completions built in Find capture Self; if it were unset, no answer
// would reach the search.
TStrongPtr<FSessionSearch> FSessionSearch::Make(TWeakRef<FSessionsClient> InClient, uint32 MaxResults)
{
	TStrongPtr<FSessionSearch> Search = MakeStrong<FSessionSearch>(std::move(InClient));
	Search->Self = TWeakRef<FSessionSearch>(Search);
	// A MaxResults above the limit is refused by the setter and leaves the default maximum in
	// place.
	Search->SetMaxResults(MaxResults);
	return Search;
}

FSessionSearch::FSessionSearch(TWeakRef<FSessionsClient> InClient)
	: Client(std::move(InClient))
{
}

// The client is held weakly, so a search can outlive it. Usage is then silently not recorded.
void FSessionSearch::Record(const TCHAR* Api, EApiUsageKind Kind) const
{
	if (const TStrongPtr<FSessionsClient> Pinned = Client.Acquire())
	{
		RecordApiUsageWithPlatform(Pinned->GetPlatform(), EApiUsageOwner::Sessions, FString(FSessionsClient::ComponentName), FString(Api), Kind);
	}
}

// Returns true when the caller must stop and answer QNV_AlreadyPending; logging and usage are
// already done by then. Only a running search blocks changes: after a complete or failed one the
// same handle can be adjusted and searched again.
bool FSessionSearch::RefuseWhileSearching(const TCHAR* Api) const
{
	if (State != EState::InProgress)
	{
		return false;
	}
	QNV_LOG(LogQNVSessions, Error, u"Session search is already in progress, wait for the call to complete before changing parameters.");
	Record(Api, EApiUsageKind::Failure);
	return true;
}


// Expands to a return from the calling method and uses its Record, so it works only inside
// FSessionSearch members. Failed lets each method give its own kind of answer, such as 0 for the
// result count. It comes before any other option field is read, and it is a bare if block, hence
// no semicolon after its uses.
#define QNV_SEARCH_CHECK_VERSION(Api, Options, Maximum, Failed)                                                           \
	if ((Options).ApiVersion < 1 || (Options).ApiVersion > (Maximum))                                                     \
	{                                                                                                                     \
		LogIncompatibleApiVersion(LogQNVSessions, Api, (Options).ApiVersion, Maximum);                                    \
		Record(Api, EApiUsageKind::InvalidUsage);                                                                         \
		return Failed;                                                                                                    \
	}

QNV_EResult FSessionSearch::SetSessionId(const QNV_SessionSearch_SetSessionIdOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_SetSessionId";
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_SETSESSIONID_API_LATEST, QNV_IncompatibleVersion)
	if (IsNullOrEmpty(Options.SessionId))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (RefuseWhileSearching(Api))
	{
		return QNV_AlreadyPending;
	}
	// The id is kept across Find calls. While it is set, Find refuses a target user or any
	// criteria on the same handle.
	SessionId = FromUtf8(Options.SessionId);
	return QNV_Success;
}

QNV_EResult FSessionSearch::SetTargetUserId(const QNV_SessionSearch_SetTargetUserIdOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_SetTargetUserId";
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_SETTARGETUSERID_API_LATEST, QNV_IncompatibleVersion)
	if (Options.TargetUserId == nullptr)
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (RefuseWhileSearching(Api))
	{
		return QNV_AlreadyPending;
	}
	TargetUser = Options.TargetUserId;
	return QNV_Success;
}

QNV_EResult FSessionSearch::SetParameter(const QNV_SessionSearch_SetParameterOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_SetParameter";
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_SETPARAMETER_API_LATEST, QNV_IncompatibleVersion)
	const QNV_Sessions_AttributeData* Data = Options.Parameter;
	if (Data == nullptr)
	{
		return QNV_InvalidParameters;
	}
	// The attribute struct has its own version, which must match exactly, whereas the options
	// accept any version from 1 to the latest.
	if (Data->ApiVersion != QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, u"QNV_Sessions_AttributeData", Data->ApiVersion, QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST);
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	// A null text would be read as the value.
	if (IsNullOrEmpty(Data->Key) || (Data->ValueType == QNV_AttributeType_String && Data->Value.AsUtf8 == nullptr))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	// The public number is cast without translation, so the enumerators must keep the same values
	// as the public comparison constants.
	const auto Comparison = static_cast<ESearchComparison>(Options.ComparisonOp);
	// ONE_OF is refused only for callers. Find builds such a criterion itself when it looks for
	// another user's sessions, without going through this method.
	if (Comparison == ESearchComparison::OneOf || Comparison == ESearchComparison::NotOneOf)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Container operation not supported yet.");
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_NotImplemented;
	}
	if (RefuseWhileSearching(Api))
	{
		return QNV_AlreadyPending;
	}
	const FString Key = FromUtf8(Data->Key);
	const auto Refuse = [&] {
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	};
	// Three key names are settings rather than attributes: they fill their own fields and never
	// enter Parameters. Their comparison is not looked at beyond the checks above, and as key
	// equality ignores ASCII case, "EmptyOnly" is recognised too.
	const bool bEmptyOnly = Key == u"emptyonly";
	if (bEmptyOnly || Key == u"nonemptyonly")
	{
		if (Data->ValueType != QNV_AttributeType_Boolean)
		{
			return Refuse();
		}
		(bEmptyOnly ? Criteria.bEmptyOnly : Criteria.bNonEmptyOnly) = Data->Value.AsBool != 0;
		return QNV_Success;
	}
	if (Key == u"minslotsavailable")
	{
		if (Data->ValueType != QNV_AttributeType_Int64)
		{
			return Refuse();
		}
		// Keeps the low 32 bits instead of clamping: 4294967301, which is 2^32 + 5, becomes 5, and
		// -1 stays -1.
		Criteria.MinSlotsAvailable = static_cast<int32>(static_cast<uint32>(static_cast<uint64>(Data->Value.AsInt64)));
		return QNV_Success;
	}
	if (!IsSearchComparisonValid(static_cast<EAttributeValueType>(Data->ValueType), Comparison))
	{
		QNV_LOG(LogQNVSessions, Log, u"Comparison operation and parameter type are incompatible");
		return Refuse();
	}
	FSearchParameter Parameter;
	Parameter.Key = Key;
	Parameter.Comparison = Comparison;
	// The value is converted before the criteria are touched, so a refused attribute leaves the
	// earlier parameters and distance query as they were.
	if (SessionAttributeValueFromPublic(*Data, Parameter.Value) != QNV_Success)
	{
		return Refuse();
	}
	// A handle holds one distance query at a time. Setting "rank" after "level" must first remove
	// the "level" entry, since PutParameter replaces only under the same key and would otherwise
	// keep both. Setting "level" again needs no removal and just overwrites the value.
	if (Comparison == ESearchComparison::Distance)
	{
		if (Criteria.DistanceKey.HasValue() && !(Criteria.DistanceKey.Get() == Key))
		{
			QNV_LOG(LogQNVSessions, Log, u"Replacing distance query %s with new value %s", *Criteria.DistanceKey.Get(), *Key);
			Criteria.RemoveParameter(Criteria.DistanceKey.Get(), ESearchComparison::Distance);
			Criteria.DistanceKey.Unset();
		}
		Criteria.DistanceKey = Key;
	}
	Criteria.PutParameter(std::move(Parameter));
	return QNV_Success;
}

QNV_EResult FSessionSearch::RemoveParameter(const QNV_SessionSearch_RemoveParameterOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_RemoveParameter";
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_REMOVEPARAMETER_API_LATEST, QNV_IncompatibleVersion)
	if (IsNullOrEmpty(Options.Key))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (!Criteria.RemoveParameter(FromUtf8(Options.Key), static_cast<ESearchComparison>(Options.ComparisonOp)))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	return QNV_Success;
}

QNV_EResult FSessionSearch::SetMaxResults(const QNV_SessionSearch_SetMaxResultsOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_SetMaxResults";
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_SETMAXSEARCHRESULTS_API_LATEST, QNV_IncompatibleVersion)
	const QNV_EResult Result = SetMaxResults(Options.MaxSearchResults);
	if (Result != QNV_Success)
	{
		Record(Api, EApiUsageKind::InvalidUsage);
	}
	return Result;
}

// Zero is accepted. The upper limit makes the cast to int32 lossless, and a refused value leaves
// the previous maximum unchanged.
QNV_EResult FSessionSearch::SetMaxResults(uint32 MaxResults)
{
	if (MaxResults > MaxSearchResults)
	{
		return QNV_InvalidParameters;
	}
	Criteria.MaxResults = static_cast<int32>(MaxResults);
	return QNV_Success;
}

// Every outcome is reported through the callback; refusals call it before Find returns. Nothing on
// the handle changes until all checks have passed, so a refused call leaves the results of an
// earlier search readable.
void FSessionSearch::Find(const QNV_SessionSearch_FindOptions& Options, void* ClientData, QNV_SessionSearch_OnFindCallback Completion)
{
	const auto Complete = [&](QNV_EResult Result) {
		if (Completion)
		{
			// The info struct lives on the stack, so the pointer given to the callback is valid
			// only during that call.
			QNV_SessionSearch_FindCallbackInfo Info{Result, ClientData};
			Completion(&Info);
		}
	};
	const auto RefuseInvalid = [&](const TCHAR* Error) {
		QNV_LOG(LogQNVSessions, Error, u"%s", Error);
		Record(FindApi, EApiUsageKind::InvalidUsage);
		Complete(QNV_InvalidParameters);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_SESSIONSEARCH_FIND_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, FindApi, Options.ApiVersion, QNV_SESSIONSEARCH_FIND_API_LATEST);
		Record(FindApi, EApiUsageKind::InvalidUsage);
		return Complete(QNV_IncompatibleVersion);
	}
	const bool bById = SessionId.HasValue();
	const bool bByUser = TargetUser.HasValue();
	if (bById && bByUser)
	{
		return RefuseInvalid(u"Both session id and target user id cannot be set in the same search query.");
	}
	if ((bById || bByUser) && !Criteria.IsEmpty())
	{
		return RefuseInvalid(u"Search parameters cannot be set when a specific target user or session id has also been set.");
	}
	if (!bById && !bByUser && Criteria.IsEmpty())
	{
		return RefuseInvalid(u"Search query is empty, search invalid.");
	}
	// Both pointers are pinned for the rest of the call. A client that is gone, or one without a
	// platform, ends the search before any state changes.
	const TStrongPtr<FSessionsClient> Sessions = Client.Acquire();
	const TStrongPtr<IPlatformInterface> Platform = Sessions ? Sessions->GetPlatform() : TStrongPtr<IPlatformInterface>();
	if (!Platform)
	{
		return Complete(QNV_InvalidState);
	}
	const bool bServer = Platform->IsServer();
	// Options.LocalUserId is read only for version 2 callers that are not servers; the conditions
	// below are ordered to keep to that.
	const bool bVersion2Client = Options.ApiVersion >= 2 && !bServer;
	if (Options.ApiVersion >= 2)
	{
		if (bServer && bByUser)
		{
			return RefuseInvalid(u"Servers cannot search for sessions by user id.");
		}
		if (!bServer)
		{
			if (const QNV_EResult User = ValidateLoggedInProductUser(Platform, Options.LocalUserId); User != QNV_Success)
			{
				Record(FindApi, EApiUsageKind::InvalidUsage);
				return Complete(User);
			}
		}
	}
	// State and Results belong to the handle, not to a request, so two searches at once would mix
	// their answers.
	if (State == EState::InProgress)
	{
		QNV_LOG(LogQNVSessions, Error, u"Session search is already in progress, wait for the call to complete before requerying.");
		Record(FindApi, EApiUsageKind::Failure);
		return Complete(QNV_AlreadyPending);
	}
	// Asked after all other checks, so a call refused for its arguments or state never reaches the
	// throttle.
	if (!Sessions->CheckThrottle(FString(u"FindSession"), true))
	{
		QNV_LOG(LogQNVSessions, Error, u"Session search has been called too frequently.");
		Record(FindApi, EApiUsageKind::Throttled);
		return Complete(QNV_TooManyRequests);
	}
	// The state is set before the task is queued: if a completion ran at once, setting it
	// afterwards would overwrite the final state with InProgress.
	Results.Clear();
	State = EState::InProgress;
	// SetMaxResults is not blocked during a search, so the answer is cut by the maximum in force
	// when Find was called.
	AskedMaxResults = Criteria.MaxResults;
	// Version 1 and servers search with the client's own authentication.
	const QNV_ProductUserId QueueUser = bVersion2Client ? Options.LocalUserId : nullptr;
	const FString Deployment = Platform->GetDeploymentId();
	TStrongPtr<FBackendTask> Task;
	if (bById)
	{
		FSessionsGetSessionRequest Request;
		Request.SessionId = SessionId.Get();
		// The completion holds the search weakly, so a pending request does not keep it alive. If
		// the search is gone when the answer arrives, the game's callback is not called. The other
		// two requests work the same way.
		Task = MakeSessionsTask(Platform, std::move(Request),
			FFindSessionByIdTask::FCompletion([Weak = Self, ClientData, Completion](const FFindSessionByIdTask::FHolder& Holder) {
				TArray<FSessionModel> Found;
				if (const FSessionDocument* Document = Holder.GetModel())
				{
					Found.Add(Document->publicData);
				}
				if (const TStrongPtr<FSessionSearch> Search = Weak.Acquire())
				{
					Search->OnSearchFinished(Holder.GetResultCode(), Found, true, ClientData, Completion);
				}
			}));
	}
	else if (bByUser && (!bVersion2Client || TargetUser.Get() == Options.LocalUserId))
	{
		FSessionsFilterByPlayerRequest Request;
		Request.UserId = TargetUser.Get();
		Task = MakeSessionsTask(Platform, std::move(Request),
			FFindSessionByUserIdTask::FCompletion([Weak = Self, ClientData, Completion, Deployment](const FFindSessionByUserIdTask::FHolder& Holder) {
				TArray<FSessionModel> Found;
				if (const FSessionFilterResponse* Answer = Holder.GetModel())
				{
					// Copied because the model is const and the deployment filter below removes
					// entries.
					Found = Answer->sessions;
					DropSessionsOfOtherDeployments(Found, Deployment);
				}
				if (const TStrongPtr<FSessionSearch> Search = Weak.Acquire())
				{
					Search->OnSearchFinished(Holder.GetResultCode(), Found, false, ClientData, Completion);
				}
			}));
	}
	else
	{
		// A separate set for the by-user search. Adding the player to the handle's own Criteria
		// would make them non-empty, and the next Find would be refused for combining criteria
		// with a target user.
		FSessionSearchSettings Sent;
		if (bByUser)
		{
			Sent.MaxResults = Criteria.MaxResults;
			// The key is a bare one and the value a single string, so this is written with op
			// "ONE_OF" and the user id as plain text, not as an array.
			Sent.Parameters.Add(FSearchParameter{
				FString(u"publicPlayers"), ESearchComparison::OneOf, FAttributeValue(ProductUserIdToString(TargetUser.Get()))});
		}
		FSessionsFilterSessionsRequest Request;
		Request.Body = WriteSessionFilterBody(bByUser ? Sent : Criteria);
		Task = MakeSessionsTask(Platform, std::move(Request),
			FFindSessionsTask::FCompletion([Weak = Self, ClientData, Completion, Deployment](const FFindSessionsTask::FHolder& Holder) {
				TArray<FSessionModel> Found;
				if (const FSessionFilterResponse* Answer = Holder.GetModel())
				{
					Found = Answer->sessions;
					DropSessionsOfOtherDeployments(Found, Deployment);
				}
				if (const TStrongPtr<FSessionSearch> Search = Weak.Acquire())
				{
					Search->OnSearchFinished(Holder.GetResultCode(), Found, false, ClientData, Completion);
				}
			}));
	}
	// The old results are already cleared at this point, so a task that could not be queued leaves
	// the handle failed and empty, ready for another Find.
	if (!Sessions->QueueBackendTask(QueueUser, Task))
	{
		State = EState::Failed;
		Record(FindApi, EApiUsageKind::Failure);
		Complete(QNV_InvalidState);
	}
}

// Runs for each answer to the queued request and can run more than once, since a retry notice is
// passed on before the final result. Results were cleared by Find, so the sessions added here are
// the only ones.
void FSessionSearch::OnSearchFinished(
	QNV_EResult Result, const TArray<FSessionModel>& Sessions, bool bById, void* ClientData, QNV_SessionSearch_OnFindCallback Completion)
{
	// For a lookup by id, a refusal to show the session counts as a finished search. The callback
	// gets success, and there are no results when the answer carried no session.
	if (bById && Result == QNV_Sessions_NotAllowed)
	{
		Result = QNV_Success;
	}
	if (Result == QNV_Success)
	{
		// The game sized its reads by the maximum it asked for (at most 200); an answer holding more
		// (the by-player route has no limit, a faulty service ignores it) keeps only the first ones.
		int32 Kept = Sessions.Num();
		if (Kept > AskedMaxResults)
		{
			QNV_LOG(LogQNVSessions, Warning, u"Session search answered %d sessions, more than the %d asked for; keeping the first %d",
				Kept, AskedMaxResults, AskedMaxResults);
			Kept = AskedMaxResults;
		}
		for (int32 Index = 0; Index < Kept; ++Index)
		{
			Results.Add(MakeSessionDetailsFromModel(Sessions[Index]));
		}
		State = EState::Complete;
		Record(FindApi, EApiUsageKind::Success);
	}
	else if (Result == QNV_NotFound)
	{
		State = EState::Complete;
		Record(FindApi, EApiUsageKind::Success);
	}
	else if (Result != QNV_OperationWillRetry)
	{
		State = EState::Failed;
		Record(FindApi, EApiUsageKind::Failure);
	}
	// Comes last so that the game can read the count, copy results or start a new Find from inside
	// the callback. The completion's strong pointer keeps the search alive if the handle is
	// released there.
	if (Completion)
	{
		QNV_SessionSearch_FindCallbackInfo Info{Result, ClientData};
		Completion(&Info);
	}
}

// Zero also stands for a wrong version or an unfinished search, so it does not by itself mean that
// nothing was found.
uint32 FSessionSearch::GetSearchResultCount(const QNV_SessionSearch_GetSearchResultCountOptions& Options)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_GetSearchResultCount";
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_GETSEARCHRESULTCOUNT_API_LATEST, 0)
	if (State != EState::Complete)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Search is not complete, unable to get result count");
		Record(Api, EApiUsageKind::InvalidUsage);
		return 0;
	}
	return static_cast<uint32>(Results.Num());
}

// Out is cleared before the first check, so every refusal in this method leaves a null handle
// behind.
QNV_EResult FSessionSearch::CopySearchResultByIndex(const QNV_SessionSearch_CopySearchResultByIndexOptions& Options, QNV_HSessionDetails* Out)
{
	static constexpr const TCHAR* Api = u"QNV_SessionSearch_CopySearchResultByIndex";
	*Out = nullptr;
	QNV_SEARCH_CHECK_VERSION(Api, Options, QNV_SESSIONSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST, QNV_IncompatibleVersion)
	if (State != EState::Complete)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Search is not complete, unable to get search result");
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidState;
	}
	// Compared as unsigned, which refuses any index on an empty list and makes the later cast to
	// int32 lossless.
	if (Options.SessionIndex >= static_cast<uint32>(Results.Num()))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_NotFound;
	}
	*Out = MakeSessionDetailsHandle(Results[static_cast<int32>(Options.SessionIndex)]);
	return QNV_Success;
}

#undef QNV_SEARCH_CHECK_VERSION
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

QNV_EResult QNV_SessionSearch_SetSessionId(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetSessionIdOptions* Options)
{
	// The strong pointer keeps the search alive until the call returns. An unusable handle or null
	// options is answered here, before any usage is recorded; the functions below follow the same
	// pattern.
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	return Search && Options ? Search->SetSessionId(*Options) : QNV_InvalidParameters;
}

QNV_EResult QNV_SessionSearch_SetTargetUserId(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetTargetUserIdOptions* Options)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	return Search && Options ? Search->SetTargetUserId(*Options) : QNV_InvalidParameters;
}

QNV_EResult QNV_SessionSearch_SetParameter(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetParameterOptions* Options)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	return Search && Options ? Search->SetParameter(*Options) : QNV_InvalidParameters;
}

QNV_EResult QNV_SessionSearch_RemoveParameter(QNV_HSessionSearch Handle, const QNV_SessionSearch_RemoveParameterOptions* Options)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	return Search && Options ? Search->RemoveParameter(*Options) : QNV_InvalidParameters;
}

QNV_EResult QNV_SessionSearch_SetMaxResults(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetMaxResultsOptions* Options)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	return Search && Options ? Search->SetMaxResults(*Options) : QNV_InvalidParameters;
}

void QNV_SessionSearch_Find(QNV_HSessionSearch Handle, const QNV_SessionSearch_FindOptions* Options, void* ClientData,
	const QNV_SessionSearch_OnFindCallback CompletionDelegate)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	// Find returns nothing, so even a bad handle or null options has to be reported through the
	// callback, with the caller's ClientData.
	if (!Search || !Options)
	{
		if (CompletionDelegate)
		{
			const QNV_SessionSearch_FindCallbackInfo Info{QNV_InvalidParameters, ClientData};
			CompletionDelegate(&Info);
		}
		return;
	}
	Search->Find(*Options, ClientData, CompletionDelegate);
}

uint32_t QNV_SessionSearch_GetSearchResultCount(QNV_HSessionSearch Handle, const QNV_SessionSearch_GetSearchResultCountOptions* Options)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	return Search && Options ? Search->GetSearchResultCount(*Options) : 0;
}

QNV_EResult QNV_SessionSearch_CopySearchResultByIndex(QNV_HSessionSearch Handle,
	const QNV_SessionSearch_CopySearchResultByIndexOptions* Options, QNV_HSessionDetails* OutSessionHandle)
{
	const TStrongPtr<FSessionSearch> Search = SessionSearchOf(Handle);
	// A null output pointer must be stopped here, because the method writes through it before
	// checking anything.
	if (!Search || !Options || !OutSessionHandle)
	{
		return QNV_InvalidParameters;
	}
	return Search->CopySearchResultByIndex(*Options, OutSessionHandle);
}
