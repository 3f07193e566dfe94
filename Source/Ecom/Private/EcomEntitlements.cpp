// The account's entitlements: the query (its checks, page task and page completion), redemption,
// and the count and copy operations over the cache.
#include "AuthClient.h"
#include "Ecom/EcomClient.h"
#include "EcomRecordCopies.h"
#include "EcomTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "Misc/SdkClock.h"
#include "Platform/TaskManager.h"
#include "String/StringView.h"

namespace Zelk::Farlink
{
namespace
{
using namespace EcomCopies;

// Both names are passed to the version check, the usage records and the log calls of their
// operations, so the immediate refusals and the later completions of one call are recorded under
// the same name.
constexpr const TCHAR* QueryEntitlementsApiName = u"QNV_Ecom_QueryEntitlements";
constexpr const TCHAR* RedeemApiName = u"QNV_Ecom_RedeemEntitlements";
// One cap serves both the names of a query and the ids of a redemption. A count of 32 passes; 33
// is answered with QNV_LimitExceeded before a single text is read.
constexpr int32 MaxNamesOrIds = 32;

// Builds a separate C record from a cached one, with its texts copied through CopyText. The caller
// owns the result and gives it back through QNV_Ecom_Entitlement_Release.
QNV_Ecom_Entitlement* CopyEntitlement(const FEcomEntitlementRecord& Record)
{
	QNV_Ecom_Entitlement* Out = AllocateRecord<QNV_Ecom_Entitlement>();
	Out->ApiVersion = QNV_ECOM_ENTITLEMENT_API_LATEST;
	Out->EntitlementName = CopyText(Record.Entitlement.EntitlementName);
	Out->EntitlementId = CopyText(Record.Entitlement.Id);
	Out->CatalogItemId = CopyText(Record.Entitlement.CatalogItemId);
	Out->ServerIndex = Record.ServerIndex;
	// Redeemed is optional in the backend model. HasValue is tested first, so an absent value
	// reads as not redeemed and Get is not called on an empty optional.
	Out->bRedeemed = Record.Entitlement.Redeemed.HasValue() && Record.Entitlement.Redeemed.Get();
	Out->EndTimestamp = Record.EndTimestamp;
	return Out;
}

// Shared tail of the entitlement copy methods: it turns a lookup result into the API's answer. A
// stale record is still copied out, so QNV_Ecom_EntitlementStale comes with a record the caller
// must release, just as QNV_Success does.
QNV_EResult HandOut(const FEcomEntitlementRecord* Record, QNV_Ecom_Entitlement** OutEntitlement)
{
	// Nothing is written to OutEntitlement on this path. The copy methods set it to null at their
	// start, so a caller that gets QNV_NotFound sees null.
	if (!Record)
	{
		return QNV_NotFound;
	}
	*OutEntitlement = CopyEntitlement(*Record);
	// Freshness is judged at copy time from the tick count stored when the page was converted, so
	// the same record can answer QNV_Success now and stale later without the cache changing.
	return FEcomClient::IsRecordFresh(Record->FetchedAtTicks) ? QNV_Success : QNV_Ecom_EntitlementStale;
}

// Reads Count option texts; false when any is null or empty.
bool ReadTexts(const char* const* Texts, uint32 Count, TArray<FString>& Out)
{
	// The cast to int32 relies on the callers having capped Count at MaxNamesOrIds first.
	Out.Reserve(static_cast<int32>(Count));
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		if (IsMissing(Texts[Index]))
		{
			// Out keeps the texts read so far. With "a", null, "b" it holds just "a"; both callers
			// refuse the call and drop the array.
			return false;
		}
		Out.Add(TextOf(Texts[Index]));
	}
	return true;
}

// Sorted caselessly and compared item by item ignoring case.
bool SameIdsIgnoringOrder(TArray<FString> Returned, TArray<FString> Requested)
{
	// Both arrays are taken by value, so sorting leaves the caller's lists in their order. The
	// loop indexes Requested by Returned's length, which means the two must be equally long;
	// OnRedeemEntitlementsComplete compares the counts before calling. For example, {"B", "a"} and
	// {"A", "b"} sort to the same sequence and match.
	Returned.SortCaseless();
	Requested.SortCaseless();
	for (int32 Index = 0; Index < Returned.Num(); ++Index)
	{
		if (!(Returned[Index] == Requested[Index]))
		{
			return false;
		}
	}
	return true;
}
} // namespace

// Builds the backend request for one page or for one query by names. On failure the code is both
// stored through FinishWithResult and returned, so the task's completion and the caller of this
// method learn the same outcome.
QNV_EResult QueryEntitlementsTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	// An unpaged range arrives here as -1 and -1, which are markers and not values to send. The
	// default range replaces them before Start and Count are filled in below.
	if (!PageRange.bPaged)
	{
		PageRange = FEcomPageRange();
	}
	FEcommerceGetEntitlementsRequest Params;
	Params.AccountId = GetLocalUserId();
	Params.SandboxId = SandboxId;
	Params.EntitlementNames = EntitlementNames;
	Params.Start = PageRange.StartIndex;
	Params.Count = PageRange.Count;
	Params.bIncludeRedeemed = bIncludeRedeemed;
	// A query by names is one request: its records carry no listing position.
	if (!EntitlementNames.IsEmpty())
	{
		// Params already holds the start and count to send, so this reset affects just the later
		// conversion: OnResult passes PageRange on, and the records get a ServerIndex of -1.
		// Moving it above the Params lines would put -1 into the request.
		PageRange = FEcomPageRange{false, -1, -1};
	}
	// The callback holds the task weakly, so an answer that arrives after the task is gone is
	// dropped and the callback does not keep the task alive. The static_cast below is valid
	// because the weak reference was taken from this very task.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FEcommerceGetEntitlementsRequest::FHolder&)> OnDone([WeakThis](FEcommerceGetEntitlementsRequest::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryEntitlementsTask&>(*Task).OnResult(Holder);
		}
	});
	if (!FEcommerceGetEntitlementsRequest::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		// An invalid-parameters code already on the task is kept, so the caller can tell bad input
		// from other trouble; whatever else made Build fail is reported as QNV_UnexpectedError.
		const QNV_EResult Code = GetResultCode() == QNV_InvalidParameters ? QNV_InvalidParameters : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	return QNV_Success;
}

void QueryEntitlementsTask::OnResult(FEcommerceGetEntitlementsRequest::FHolder& Holder)
{
	// When EndsOrRetries returns true the outcome has been dealt with there, and the model must
	// not be touched. Past this point the code relies on the holder having a model.
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// Alternative 0 of the result is the page and alternative 1 an error code. The result is
	// stored before the state becomes Succeeded, so code that reacts to the state finds it filled.
	Result = FResult(TOneOfIndex<0>{}, ConvertEntitlementsPage(std::move(*Holder.GetModel()), PageRange, CachedUtcNowTicks()));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

// Turns the backend models into cache records that share one fetch time, and works out whether
// another page should be asked for. The models are consumed.
FEntitlementQueryPage QueryEntitlementsTask::ConvertEntitlementsPage(TArray<Ecommerce::Schema::FEntitlementModel>&& Models,
	const FEcomPageRange& Range, int64 NowTicks)
{
	FEntitlementQueryPage Page;
	Page.Records.Reserve(Models.Num());
	for (int32 Index = 0; Index < Models.Num(); ++Index)
	{
		// Built whole in place: a default record whose optional members are then assigned over
		// draws a false "may be used uninitialized" from GCC's optimiser in some source batches.
		const int64 EndTimestamp = ToEcomUnixTimestamp(Models[Index].EndDate);
		// A negative start is a marker and is copied unchanged, so records from a query by names
		// all carry -1. For a listing that starts at 100, the model at index 3 gets position 103.
		Page.Records.Add(FEcomEntitlementRecord{Range.StartIndex < 0 ? Range.StartIndex : Range.StartIndex + Index,
			std::move(Models[Index]), NowTicks, EndTimestamp});
	}
	if (Range.bPaged)
	{
		const int32 Received = Page.Records.Num();
		Page.StartIndex = Range.StartIndex;
		Page.Count = Received;
		// No total comes with the page, so a full page is taken as a sign of more. With a count of
		// 100, a first page of 100 gives 0 + 100 + 100 = 200 and the listing goes on; a second
		// page of 40 gives 100 + 40 + 0 = 140, which equals what was received, and it ends. A
		// listing of exactly 200 costs one more request, whose empty page ends it.
		Page.ExpectedTotal = Range.StartIndex + Received + (Received == Range.Count ? Range.Count : 0);
	}
	return Page;
}

// Same pattern as the query task: pin the platform, fill the parameters, hold the task weakly in
// the callback, and both store and return the code on failure.
QNV_EResult RedeemEntitlementsTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	FEcommerceRedeemEntitlementsRequest Params;
	Params.AccountId = GetLocalUserId();
	Params.EntitlementIds = EntitlementIds;
	Params.SandboxId = SandboxId;
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FEcommerceRedeemEntitlementsRequest::FHolder&)> OnDone([WeakThis](FEcommerceRedeemEntitlementsRequest::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<RedeemEntitlementsTask&>(*Task).OnResult(Holder);
		}
	});
	if (!FEcommerceRedeemEntitlementsRequest::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		const QNV_EResult Code = GetResultCode() == QNV_InvalidParameters ? QNV_InvalidParameters : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	return QNV_Success;
}

void RedeemEntitlementsTask::OnResult(FEcommerceRedeemEntitlementsRequest::FHolder& Holder)
{
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// The model goes into the result unconverted; OnRedeemEntitlementsComplete checks its sandbox
	// and applies its ids to the cache.
	Result = FResult(TOneOfIndex<0>{}, std::move(*Holder.GetModel()));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

// Checks run in the order version, names, user, throttle, and the first failure calls the
// completion before this method returns. A call that passes them is answered later, once, after
// its last page or at the first page that fails or is cut short.
void FEcomClient::QueryEntitlements(const QNV_Ecom_QueryEntitlementsOptions& Options, void* ClientData,
	QNV_Ecom_OnQueryEntitlementsCallback Completion)
{
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	const auto Complete = [ClientData, Completion, LocalUserId](QNV_EResult Code) {
		// The info is a local, so the pointer handed to the callback is good just for the duration
		// of that call.
		const QNV_Ecom_QueryEntitlementsCallbackInfo Info{Code, ClientData, LocalUserId};
		Completion(&Info);
	};
	// Refuse captures Complete by reference, which holds because both are used before this method
	// returns. Neither may be stored in the task's completion.
	const auto Refuse = [this, &Complete](QNV_EResult Code) {
		RecordUsage(QueryEntitlementsApiName, EApiUsageKind::InvalidUsage);
		Complete(Code);
	};
	if (!CheckVersion(QueryEntitlementsApiName, Options.ApiVersion, 2))
	{
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	TArray<FString> Names;
	// Names are optional. With a count of zero the pointer is not looked at, and the call becomes
	// a paged listing of the account's entitlements.
	if (Options.EntitlementNameCount != 0)
	{
		if (!Options.EntitlementNames)
		{
			QNV_LOG(LogQNVEcom, Error,
				u"Invalid parameter QNV_Ecom_QueryEntitlementsOptions.EntitlementNames reason: EntitlementNames cannot be null or empty");
			Refuse(QNV_InvalidParameters);
			return;
		}
		// The comparison is unsigned, so a huge count is refused here and does not turn negative
		// in the casts that follow.
		if (Options.EntitlementNameCount > static_cast<uint32>(MaxNamesOrIds))
		{
			QNV_LOG(LogQNVEcom, Error, u"Invalid parameter range QNV_Ecom_QueryEntitlementsOptions.EntitlementNameCount (%d), expected (%d) to (%d) ",
				static_cast<int32>(Options.EntitlementNameCount), 1, MaxNamesOrIds);
			Refuse(QNV_LimitExceeded);
			return;
		}
		if (!ReadTexts(Options.EntitlementNames, Options.EntitlementNameCount, Names))
		{
			QNV_LOG(LogQNVEcom, Error,
				u"Invalid parameter QNV_Ecom_QueryEntitlementsOptions.EntitlementNames reason: EntitlementName in EntitlementNames cannot be null or empty");
			Refuse(QNV_InvalidParameters);
			return;
		}
	}
	if (const QNV_EResult Valid = CheckLocalUser(LocalUserId, u"QNV_Ecom_QueryEntitlementsOptions"); Valid != QNV_Success)
	{
		RecordUsageForResult(QueryEntitlementsApiName, Valid);
		Complete(Valid);
		return;
	}
	const FEcomPageRange Range = Names.IsEmpty() ? FEcomPageRange() : FEcomPageRange{false, -1, -1};
	// Comes after the parameter and user checks, so a call refused by them does not reach the
	// throttle. Follow-up pages go straight to QueueEntitlementsPage, so one listing passes here
	// once however many pages it needs.
	if (!CheckThrottle(FString(u"QueryEntitlement"), true))
	{
		RecordUsage(QueryEntitlementsApiName, EApiUsageKind::Throttled);
		Complete(QNV_TooManyRequests);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FEntitlementsListing Listing;
	Listing.LocalUserId = LocalUserId;
	Listing.SandboxId = Pinned ? Pinned->GetSandboxId() : FString();
	// The version is tested first, so the flag is not read from a version 1 options structure;
	// such callers get a listing without redeemed entitlements.
	Listing.bIncludeRedeemed = Options.ApiVersion >= 2 && Options.bIncludeRedeemed != 0;
	Listing.ClientData = ClientData;
	Listing.Completion = Completion;
	// The login is recorded now so that the completion can tell whether the same login is still in
	// place when the answer arrives.
	Listing.Login = CurrentLogin(LocalUserId);
	QueueEntitlementsPage(std::move(Listing), std::move(Names), Range);
}

// Queues the task for one page. QueryEntitlements calls it for the first request and
// OnQueryEntitlementsPageComplete for the following ones; the listing travels inside the
// completion from page to page.
void FEcomClient::QueueEntitlementsPage(FEntitlementsListing&& Listing, TArray<FString>&& Names, const FEcomPageRange& Range)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// These three values are copied out first because Listing is moved into the completion within
	// the same call expression, where the order in which arguments are evaluated is not fixed.
	const QNV_ZelkAccountId LocalUserId = Listing.LocalUserId;
	const FString SandboxId = Listing.SandboxId;
	const bool bIncludeRedeemed = Listing.bIncludeRedeemed;
	// The range the completion judges the page by: a query by names is never continued.
	const FEcomPageRange CarriedRange = Names.IsEmpty() ? (Range.bPaged ? Range : FEcomPageRange()) : FEcomPageRange{false, -1, -1};
	// The completion holds the client weakly, so a page that arrives after the client is gone is
	// dropped.
	QueueAccountTask(LocalUserId,
		MakeBackendTask<QueryEntitlementsTask>(Pinned, LocalUserId, std::move(Names), SandboxId, bIncludeRedeemed, Range,
			QueryEntitlementsTask::FCompletion(
				[WeakSelf = WeakSelf, Listing = std::move(Listing), CarriedRange](const QueryEntitlementsTask::FResult& Result) {
					if (const TStrongPtr<FEcomClient> Client = WeakSelf.Acquire())
					{
						Client->OnQueryEntitlementsPageComplete(Result, Listing, CarriedRange);
					}
				})));
}

// Handles one page: it drops answers for an ended login, merges the records into the user's cache,
// then either queues the next page or sets the cache's state and answers the caller.
void FEcomClient::OnQueryEntitlementsPageComplete(const TOneOf<FEntitlementQueryPage, QNV_EResult>& Result, const FEntitlementsListing& Listing,
	const FEcomPageRange& Range)
{
	const auto Complete = [&Listing](QNV_EResult Code) {
		const QNV_Ecom_QueryEntitlementsCallbackInfo Info{Code, Listing.ClientData, Listing.LocalUserId};
		Listing.Completion(&Info);
	};
	// Must stay ahead of the cache work: an answer to an earlier login must not change what is
	// cached under the present one.
	if (!IsCurrentLogin(Listing.LocalUserId, Listing.Login))
	{
		if (ReportsEndedLogin(QueryEntitlementsApiName, Result.GetIf<1>()))
		{
			Complete(QNV_InvalidUser);
		}
		return;
	}
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		if (Listing.Received != 0)
		{
			QNV_LOG(LogQNVEcom, Warning, u"QNV_Ecom_QueryEntitlements request failed after receiving %d entitlements.", Listing.Received);
		}
		// The cache is looked up and not created here, so a failed query leaves no empty cache
		// behind. One that exists is marked Partial, even if an earlier listing had completed it.
		if (FEcomUserCache* Cache = FindUserCache(Listing.LocalUserId))
		{
			Cache->EntitlementsState = EEcomEntitlementsState::Partial;
		}
		RecordUsage(QueryEntitlementsApiName, EApiUsageKind::Failure);
		// If page one brought 100 entitlements and page two fails, the caller gets
		// QNV_PartialResult, since those 100 are already cached. A failure with nothing received
		// passes its own code on, and so does QNV_OperationWillRetry at whatever point.
		Complete(Listing.Received == 0 || *Code == QNV_OperationWillRetry ? *Code : QNV_PartialResult);
		return;
	}
	FEntitlementQueryPage Page = *Result.GetIf<0>();
	FEcomUserCache& Cache = FindOrAddUserCache(Listing.LocalUserId);
	const int32 MaxCount = GetEcomCachedDataMaxCount();
	// Result and Listing are const, so the page and the set of ids are copied; the copies can then
	// be changed and moved on to the next page.
	THashSet<FString> ReceivedIds = Listing.ReceivedIds;
	const EEcomListingPage Bound = BoundListingPage(Page.Records, ReceivedIds, Listing.Received, MaxCount);
	// Counted after BoundListingPage has had the records, so the eviction, the running total and
	// the next start index all rest on what it left in the page.
	const int32 Incoming = Page.Records.Num();
	if (Incoming != 0)
	{
		// Room is made before the merge, with the number of records about to arrive. Merging first
		// would leave this page's own records in the cache while eviction picks what to drop.
		Cache.EvictEntitlementsForPage(Listing.Received, Incoming, MaxCount, CachedUtcNowTicks());
		Cache.MergeEntitlementPage(std::move(Page.Records));
	}
	const int32 Received = Listing.Received + Incoming;
	// The listing stops here although the backend may hold more, so both the cache state and the
	// answer say partial. Records kept so far stay available to the copy methods.
	if (Bound != EEcomListingPage::Kept)
	{
		LogListingStopped(Bound, QueryEntitlementsApiName, u"entitlements", Received, MaxCount);
		Cache.EntitlementsState = EEcomEntitlementsState::Partial;
		RecordUsageForResult(QueryEntitlementsApiName, QNV_PartialResult);
		Complete(QNV_PartialResult);
		return;
	}
	// ExpectedTotal exceeds the received count after a full page. With 100 received and 200
	// expected, the next request starts at 100; the caller's callback is not called until the
	// listing ends.
	if (Range.bPaged && Received < Page.ExpectedTotal)
	{
		QNV_LOG(LogQNVEcom, Log, u"QNV_Ecom_QueryEntitlements requesting additional entitlements after receiving %d entitlements.", Received);
		FEntitlementsListing Next = Listing;
		Next.Received = Received;
		Next.ReceivedIds = std::move(ReceivedIds);
		// The names are empty because just a listing without names is paged. The start index moves
		// on by the records counted in this page.
		QueueEntitlementsPage(std::move(Next), TArray<FString>(), FEcomPageRange{true, Range.StartIndex + Incoming, 100});
		return;
	}
	if (!Range.bPaged)
	{
		// A query by names tells nothing about the account's other entitlements, so the cache
		// cannot count as complete afterwards, even if it did before.
		Cache.EntitlementsState = EEcomEntitlementsState::Partial;
	}
	else
	{
		Cache.EntitlementsState = Listing.bIncludeRedeemed ? EEcomEntitlementsState::CompleteWithRedeemed : EEcomEntitlementsState::Complete;
	}
	RecordUsage(QueryEntitlementsApiName, EApiUsageKind::Success);
	Complete(QNV_Success);
}

// Checks run in the same order as for a query, but ids are required here: a count of zero is
// refused. Refusals report a redeemed count of 0.
void FEcomClient::RedeemEntitlements(const QNV_Ecom_RedeemEntitlementsOptions& Options, void* ClientData,
	QNV_Ecom_OnRedeemEntitlementsCallback Completion)
{
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	const auto Complete = [ClientData, Completion, LocalUserId](QNV_EResult Code) {
		const QNV_Ecom_RedeemEntitlementsCallbackInfo Info{Code, ClientData, LocalUserId, 0};
		Completion(&Info);
	};
	const auto Refuse = [this, &Complete](QNV_EResult Code) {
		RecordUsage(RedeemApiName, EApiUsageKind::InvalidUsage);
		Complete(Code);
	};
	if (!CheckVersion(RedeemApiName, Options.ApiVersion, 2))
	{
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	if (Options.EntitlementIdCount == 0 || !Options.EntitlementIds)
	{
		QNV_LOG(LogQNVEcom, Error,
			u"Invalid parameter QNV_Ecom_RedeemEntitlementsOptions.EntitlementIds reason: EntitlementIds cannot be null and EntitlementIdCount must be > 0");
		Refuse(QNV_InvalidParameters);
		return;
	}
	if (Options.EntitlementIdCount > static_cast<uint32>(MaxNamesOrIds))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter range QNV_Ecom_RedeemEntitlementsOptions.EntitlementIdCount (%d), expected (%d) to (%d) ",
			static_cast<int32>(Options.EntitlementIdCount), 1, MaxNamesOrIds);
		Refuse(QNV_LimitExceeded);
		return;
	}
	TArray<FString> Ids;
	if (!ReadTexts(Options.EntitlementIds, Options.EntitlementIdCount, Ids))
	{
		QNV_LOG(LogQNVEcom, Error,
			u"Invalid parameter QNV_Ecom_RedeemEntitlementsOptions.EntitlementIds reason: entries in EntitlementIds cannot be null or empty");
		Refuse(QNV_InvalidParameters);
		return;
	}
	if (const QNV_EResult Valid = CheckLocalUser(LocalUserId, u"QNV_Ecom_RedeemEntitlementsOptions"); Valid != QNV_Success)
	{
		RecordUsageForResult(RedeemApiName, Valid);
		Complete(Valid);
		return;
	}
	if (!CheckThrottle(FString(u"RedeemEntitlements"), true))
	{
		RecordUsage(RedeemApiName, EApiUsageKind::Throttled);
		Complete(QNV_TooManyRequests);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	FRedeemCall Call;
	Call.ApiVersion = Options.ApiVersion;
	Call.LocalUserId = LocalUserId;
	Call.SandboxId = Pinned->GetSandboxId();
	// The ids are kept with the call as well as given to the task, because the completion compares
	// them with the ids the backend returns.
	Call.EntitlementIds = Ids;
	Call.ClientData = ClientData;
	Call.Completion = Completion;
	Call.Login = CurrentLogin(LocalUserId);
	// Copied out before Call is moved into the completion in the statement below.
	const FString SandboxId = Call.SandboxId;
	QueueAccountTask(LocalUserId, MakeBackendTask<RedeemEntitlementsTask>(Pinned, LocalUserId, Ids, SandboxId,
		RedeemEntitlementsTask::FCompletion([WeakSelf = WeakSelf, Call = std::move(Call)](const RedeemEntitlementsTask::FResult& Result) {
			if (const TStrongPtr<FEcomClient> Client = WeakSelf.Acquire())
			{
				Client->OnRedeemEntitlementsComplete(Result, Call);
			}
		})));
}

// Checks login, failure and sandbox in that order, then updates the cache, and last derives the
// result code by comparing the returned ids with the requested ones.
void FEcomClient::OnRedeemEntitlementsComplete(const TOneOf<Ecommerce::Schema::FRedeemEntitlementsModel, QNV_EResult>& Result,
	const FRedeemCall& Call)
{
	const auto Complete = [this, &Call](QNV_EResult Code, uint32 Count) {
		RecordUsageForResult(RedeemApiName, Code);
		const QNV_Ecom_RedeemEntitlementsCallbackInfo Info{Code, Call.ClientData, Call.LocalUserId, Count};
		Call.Completion(&Info);
	};
	if (!IsCurrentLogin(Call.LocalUserId, Call.Login))
	{
		if (ReportsEndedLogin(RedeemApiName, Result.GetIf<1>()))
		{
			// Built here and not through Complete, which would also record usage for the result.
			const QNV_Ecom_RedeemEntitlementsCallbackInfo Info{QNV_InvalidUser, Call.ClientData, Call.LocalUserId, 0};
			Call.Completion(&Info);
		}
		return;
	}
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		Complete(*Code, 0);
		return;
	}
	const Ecommerce::Schema::FRedeemEntitlementsModel& Model = *Result.GetIf<0>();
	// An answer for another sandbox is refused before it can touch the cache. Sandbox ids are
	// case-sensitive: "Sandbox-1" is another sandbox than "sandbox-1".
	if (!FStringView(Model.SandboxId).Equals(FStringView(Call.SandboxId), ESearchCase::CaseSensitive))
	{
		QNV_LOG(LogQNVEcom, Error,
			u"QNV_Ecom_RedeemEntitlements - returned sandbox ID is different than the requested one. RequestedId=[%s], ReturnedId=[%s]",
			*Call.SandboxId, *Model.SandboxId);
		Complete(QNV_UnexpectedError, 0);
		return;
	}
	if (FEcomUserCache* Cache = FindUserCache(Call.LocalUserId))
	{
		// Without a filled cache there are no records to mark, but the list of last redeemed ids
		// below is still replaced.
		if (Cache->EntitlementsState != EEcomEntitlementsState::NeverFilled)
		{
			for (const FString& Id : Model.RedeemedEntitlementIds)
			{
				if (FEcomEntitlementRecord* Record = Cache->Entitlements.Find(Id))
				{
					// Marks the cached record in place, so a later copy shows it as redeemed
					// without another query. Ids that are not cached are passed over.
					Record->Entitlement.Redeemed = true;
				}
			}
		}
		else
		{
			QNV_LOG(LogQNVEcom, Error, u"QNV_Ecom_RedeemEntitlements - entitlement cache is invalid.");
		}
		// Replaces the previous list and does not add to it. This happens before the test for
		// zero, so a redemption that redeemed nothing leaves an empty list and a last-redeemed
		// count of 0.
		Cache->LastRedeemedEntitlementIds = Model.RedeemedEntitlementIds;
	}
	const int32 Returned = Model.RedeemedEntitlementIds.Num();
	if (Returned == 0)
	{
		QNV_LOG(LogQNVEcom, Verbose, u"QNV_Ecom_RedeemEntitlements - didn't redeem any entitlements.");
		// Version 1 callers get QNV_Success for a redemption that changed nothing; QNV_NoChange is
		// reported from version 2 on.
		Complete(Call.ApiVersion < 2 ? QNV_Success : QNV_NoChange, 0);
		return;
	}
	// Equal counts alone do not prove that the requested ids were redeemed, so the ids are
	// compared too. With 3 of 5 returned, the code falls through to QNV_PartialResult with a count
	// of 3.
	if (Returned == Call.EntitlementIds.Num())
	{
		if (SameIdsIgnoringOrder(Model.RedeemedEntitlementIds, Call.EntitlementIds))
		{
			QNV_LOG(LogQNVEcom, Verbose, u"QNV_Ecom_RedeemEntitlements - redeemed all requested entitlements.");
			Complete(QNV_Success, static_cast<uint32>(Returned));
		}
		else
		{
			QNV_LOG(LogQNVEcom, Error, u"QNV_Ecom_RedeemEntitlements - number of redeemed entitlements match but some IDs mismatch.");
			Complete(QNV_PartialResult, static_cast<uint32>(Returned));
		}
		return;
	}
	QNV_LOG(LogQNVEcom, Verbose, u"QNV_Ecom_RedeemEntitlements - redeemed %d entitlements.", Returned);
	Complete(QNV_PartialResult, static_cast<uint32>(Returned));
}

// Reads the list left by the last accepted redemption answer. A result of 0 can also mean a
// refused version, a failed user check or no cache for the user.
uint32 FEcomClient::GetLastRedeemedEntitlementsCount(const QNV_Ecom_GetLastRedeemedEntitlementsCountOptions& Options) const
{
	constexpr const TCHAR* ApiName = u"QNV_Ecom_GetLastRedeemedEntitlementsCount";
	if (!CheckVersion(ApiName, Options.ApiVersion, 1))
	{
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return 0;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetLastRedeemedEntitlementsCountOptions"); Valid != QNV_Success)
	{
		RecordUsageForResult(ApiName, Valid);
		return 0;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	if (!Cache)
	{
		QNV_LOG(LogQNVEcom, Warning, u"QNV_Ecom_GetLastRedeemedEntitlementsCount - cannot find the user data. LocalUserId=[%s]",
			*AbbreviateZelkAccountId(Options.LocalUserId));
		return 0;
	}
	const int32 Count = Cache->LastRedeemedEntitlementIds.Num();
	QNV_LOG(LogQNVEcom, VeryVerbose,
		u"QNV_Ecom_GetLastRedeemedEntitlementsCount - returning number of redeemed entitlements. LocalUserId=[%s], Count=[%d]",
		*AbbreviateZelkAccountId(Options.LocalUserId), Count);
	return static_cast<uint32>(Count);
}

QNV_EResult FEcomClient::CopyLastRedeemedEntitlementByIndex(const QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions& Options, char* OutId,
	int32_t* InOutLength) const
{
	constexpr const TCHAR* ApiName = u"QNV_Ecom_CopyLastRedeemedEntitlementByIndex";
	if (!CheckVersion(ApiName, Options.ApiVersion, 1))
	{
		RecordUsage(u"CopyLastRedeemedEntitlementByIndex", EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions");
		Valid != QNV_Success)
	{
		RecordUsageForResult(ApiName, Valid);
		return Valid;
	}
	// The buffer must have room for the longest id whatever the actual length, so a caller cannot
	// probe with a small buffer. The C export has already checked the pointer read here for null.
	if (*InOutLength < QNV_ECOM_ENTITLEMENTID_MAX_LENGTH)
	{
		QNV_LOG(LogQNVEcom, Warning,
			u"QNV_Ecom_CopyLastRedeemedEntitlementByIndex - InOutRedeemedEntitlementIdLength cannot be smaller than QNV_ECOM_ENTITLEMENTID_MAX_LENGTH");
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	if (!Cache)
	{
		return QNV_NotFound;
	}
	// An index above 2147483647 becomes negative in this cast, which is why the test below looks
	// at both ends of the range.
	const int32 Index = static_cast<int32>(Options.RedeemedEntitlementIndex);
	const int32 Count = Cache->LastRedeemedEntitlementIds.Num();
	if (Index < 0 || Index >= Count)
	{
		QNV_LOG(LogQNVEcom, Warning, u"QNV_Ecom_CopyLastRedeemedEntitlementByIndex - invalid index. Index=[%d], NumberOfElements=[%d]", Index,
			Count);
		return QNV_InvalidParameters;
	}
	return CopyStringToCallerBuffer(Cache->LastRedeemedEntitlementIds[Index], OutId, InOutLength, QNV_ECOM_ENTITLEMENTID_MAX_LENGTH);
}

// Counts cached records, stale ones included, and sends no query. A failed check and an empty
// cache both give 0.
uint32 FEcomClient::GetEntitlementsCount(const QNV_Ecom_GetEntitlementsCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetEntitlementsCount", Options.ApiVersion, 1)
		|| CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetEntitlementsCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	return Cache ? static_cast<uint32>(Cache->Entitlements.Num()) : 0;
}

// Counts the ids filed under the name, which is the range of indexes CopyEntitlementByNameAndIndex
// accepts. The name is tested before TextOf reads it.
uint32 FEcomClient::GetEntitlementsByNameCount(const QNV_Ecom_GetEntitlementsByNameCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetEntitlementsByNameCount", Options.ApiVersion, 1) || IsMissing(Options.EntitlementName)
		|| ValidateLoggedInZelkAccount(GetPlatform(), Options.LocalUserId) != QNV_Success)
	{
		return 0;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	const TArray<FString>* Entry = Cache ? Cache->EntitlementIdsByName.Find(TextOf(Options.EntitlementName)) : nullptr;
	return Entry ? static_cast<uint32>(Entry->Num()) : 0;
}

QNV_EResult FEcomClient::CopyEntitlementByIndex(const QNV_Ecom_CopyEntitlementByIndexOptions& Options, QNV_Ecom_Entitlement** OutEntitlement) const
{
	*OutEntitlement = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyEntitlementByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyEntitlementByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	// There is no range test here: a null from FindAt, like a missing cache, becomes QNV_NotFound
	// in HandOut.
	return HandOut(Cache ? Cache->Entitlements.FindAt(static_cast<int32>(Options.EntitlementIndex)) : nullptr, OutEntitlement);
}

QNV_EResult FEcomClient::CopyEntitlementByNameAndIndex(const QNV_Ecom_CopyEntitlementByNameAndIndexOptions& Options,
	QNV_Ecom_Entitlement** OutEntitlement) const
{
	*OutEntitlement = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyEntitlementByNameAndIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.EntitlementName))
	{
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyEntitlementByNameAndIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	const TArray<FString>* Entry = Cache ? Cache->EntitlementIdsByName.Find(TextOf(Options.EntitlementName)) : nullptr;
	const int32 Index = static_cast<int32>(Options.Index);
	// Entry can be non-null just when Cache is, so passing this test also makes the use of Cache
	// below valid.
	if (!Entry || Index < 0 || Index >= Entry->Num())
	{
		return QNV_NotFound;
	}
	// The name index holds ids and not records, so a second lookup is needed. The two tables must
	// agree; an id without a record is logged and answered with QNV_NotFound.
	const FEcomEntitlementRecord* Record = Cache->Entitlements.Find((*Entry)[Index]);
	if (!Record)
	{
		QNV_LOG(LogQNVEcom, Error, u"Entitlement cache is corrupt.");
	}
	return HandOut(Record, OutEntitlement);
}

// The meaning of the given text depends on the version: an id in version 2, an entitlement name in
// version 1.
QNV_EResult FEcomClient::CopyEntitlementById(const QNV_Ecom_CopyEntitlementByIdOptions& Options, QNV_Ecom_Entitlement** OutEntitlement) const
{
	*OutEntitlement = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyEntitlementById", Options.ApiVersion, 2))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.EntitlementId))
	{
		return QNV_InvalidParameters;
	}
	if (Options.ApiVersion == 1)
	{
		QNV_LOG(LogQNVEcom, Warning,
			u"QNV_Ecom_CopyEntitlementById with ApiVersion 1 takes an Entitlement Name as a parameter.  Please upgrade to the latest API "
			u"headers or use QNV_Ecom_CopyEntitlementByNameAndIndex.");
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyEntitlementByIdOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	if (!Cache)
	{
		return QNV_NotFound;
	}
	const FString Given = TextOf(Options.EntitlementId);
	if (Options.ApiVersion == 2)
	{
		return HandOut(Cache->Entitlements.Find(Given), OutEntitlement);
	}
	// Version 1 names an entitlement: its first fresh record, else the last one if still cached.
	const TArray<FString>* Entry = Cache->EntitlementIdsByName.Find(Given);
	// The test for an empty list also protects the last lookup, which indexes Num() - 1.
	if (!Entry || Entry->IsEmpty())
	{
		return QNV_NotFound;
	}
	for (const FString& Id : *Entry)
	{
		const FEcomEntitlementRecord* Record = Cache->Entitlements.Find(Id);
		if (!Record)
		{
			QNV_LOG(LogQNVEcom, Error, u"Entitlement cache is corrupt.");
			continue;
		}
		// With records that are stale, fresh and fresh, the second is handed out and the third is
		// not looked at.
		if (IsRecordFresh(Record->FetchedAtTicks))
		{
			return HandOut(Record, OutEntitlement);
		}
	}
	// Reached when no cached record under the name was fresh. A last record that is still cached
	// normally goes out with QNV_Ecom_EntitlementStale; one that is gone gives QNV_NotFound.
	return HandOut(Cache->Entitlements.Find((*Entry)[Entry->Num() - 1]), OutEntitlement);
}
} // namespace Zelk::Farlink
