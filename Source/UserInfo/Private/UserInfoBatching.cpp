// The batching of the queries by account id and by external account: the Tick's merging, the rate
// limiter's admission, the lookups in groups per local account, and the answers through the
// sanitizer into the cache and to the waiters.
#include "UserInfo/UserInfoClient.h"

#include "AuthClient.h"
#include "Backend/ParallelTaskGroup.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/TaskManager.h"

#include <algorithm>

namespace Zelk::Farlink
{
namespace
{
// Outcomes of the sanitizer that a final answer follows.
bool IsNotFinal(QNV_EResult Code)
{
	// All three codes mean that the same request reports again later, so SanitizeRecords keeps its
	// records and waits instead of answering.
	return Code == QNV_OperationWillRetry || Code == QNV_Auth_PinGrantCode || Code == QNV_Auth_MFARequired;
}

// Rounds up, so a part-filled request counts as a whole one: 120 ids at 50 a request give (120 +
// 49) / 50 = 3. IdsPerRequest must be at least 1, as it is the divisor.
int32 RequestsFor(int32 Ids, int32 IdsPerRequest)
{
	return (Ids + IdsPerRequest - 1) / IdsPerRequest;
}

// Applies one name at the running index into Sanitized when the list reaches that far.
void ApplyOne(const TMaybe<FString>& Name, TMaybe<FString>& SanitizedName, const TArray<FString>& Sanitized, int32& Index,
	const TCHAR* LogPattern)
{
	// An unset name was left out of the gathered list, so the index must stay where it is. Moving
	// it would give every later name its neighbour's text.
	if (!Name.HasValue())
	{
		return;
	}
	if (Index >= 0 && Index < Sanitized.Num())
	{
		SanitizedName = Sanitized[Index];
		// The names themselves stay out of the log; only the fact that one was replaced is
		// written.
		QNV_LOG(LogQNVUserInfo, Verbose, LogPattern, u"<Redacted>", u"<Redacted>");
	}
	// Moves on even when the list was too short, so that the index keeps counting gathered names.
	// Such a name simply keeps its sanitized text unset.
	++Index;
}

// Queues one group of lookups of Items, at most PerRequest a task, sent all at once behind the
// user's authorisation; MakeTask(Batch) makes the task of each batch, in the items' order.
template <typename TItem, typename FMakeTask>
void QueueBatchedLookups(const TStrongPtr<IPlatformInterface>& Pinned, FTaskManager& Tasks, QNV_ZelkAccountId LocalUserId,
	const TArray<TItem>& Items, int32 PerRequest, FMakeTask&& MakeTask)
{
	// Shares ownership with the platform's own pointer but is held weakly, so a queued group does
	// not keep the platform alive.
	const TWeakRef<IPlatformFrame> Frame(TStrongPtr<IPlatformFrame>(Pinned, Pinned.Get()));
	TStrongPtr<FParallelTaskGroup> Group = MakeBackendTask<FParallelTaskGroup>(Frame, LocalUserId);
	Group->MaxParallel = 0;
	// PerRequest must be above zero, or First would never advance and the loop would not end.
	for (int32 First = 0; First < Items.Num(); First += PerRequest)
	{
		TArray<TItem> Batch;
		// The last batch takes what is left: with 120 items at 50 each, First = 100 gives min(120,
		// 150) - 100 = 20.
		Batch.Append(Items.GetData() + First, std::min(Items.Num(), First + PerRequest) - First);
		Group->AddTask(MakeTask(Batch));
	}
	// Nothing to do for the group as a whole, because each batch's own task completion answers the
	// waiters of that batch.
	Group->Completion = FParallelTaskGroup::FCompletion([](QNV_EResult) {});
	Tasks.AddUserAuthTask(LocalUserId, std::move(Group));
}
} // namespace

// The order set here, a record's own name and then its linked accounts' names with unset ones
// skipped, is the contract with ApplySanitizedDisplayNames. The two must change together, since
// names are matched by position alone.
void FUserInfoClient::GatherDisplayNames(const FUserAccountInfo& Record, TArray<FString>& OutNames)
{
	if (Record.DisplayName.HasValue())
	{
		OutNames.Add(Record.DisplayName.Get());
	}
	for (const FLinkedAccountInfo& Linked : Record.LinkedAccounts)
	{
		if (Linked.DisplayName.HasValue())
		{
			OutNames.Add(Linked.DisplayName.Get());
		}
	}
}

// Walks a record in the order of GatherDisplayNames and carries the index on to the next record.
// If the first record has a name, one unnamed link and one named link, it uses positions 0 and 1,
// and the next record starts at 2.
void FUserInfoClient::ApplySanitizedDisplayNames(FUserAccountInfo* InOutRecord, const TArray<FString>& Sanitized, int32* InOutIndex)
{
	if (!InOutRecord)
	{
		QNV_LOG(LogQNVUserInfo, Verbose, u"FUserInfoClient::ApplySanitizedDisplayNames: InOutUserAccountInfo is NULL");
		return;
	}
	if (!InOutIndex)
	{
		QNV_LOG(LogQNVUserInfo, Verbose, u"FUserInfoClient::ApplySanitizedDisplayNames: InOutDisplayNameIndex is NULL");
		return;
	}
	ApplyOne(InOutRecord->DisplayName, InOutRecord->DisplayNameSanitized, Sanitized, *InOutIndex,
		u"FUserInfoClient::ApplySanitizedDisplayNames: Original Display Name: %s, Sanitized to %s");
	for (FLinkedAccountInfo& Linked : InOutRecord->LinkedAccounts)
	{
		ApplyOne(Linked.DisplayName, Linked.DisplayNameSanitized, Sanitized, *InOutIndex,
			u"FUserInfoClient::ApplySanitizedDisplayNames: Original Linked Account Display Name: %s, Sanitized to %s");
	}
}

void FUserInfoClient::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FUserInfoClient::Tick");
	TickUserInfoQueries(DeltaSeconds);
	TickExternalQueries(DeltaSeconds);
}

// Registers the waiter and marks the target for sending. If the same pair of local and target
// account is already in flight, the waiter just joins it and is answered by that batch, so no
// second lookup goes out.
void FUserInfoClient::AddUserInfoRequest(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FQueryCompletion&& Completion)
{
	const FUserInfoQueryKey Key{LocalUserId, TargetUserId};
	UserInfoWaiters.GetOrInsert(Key)->Add(std::move(Completion));
	if (!InFlightUserInfoKeys.Contains(Key))
	{
		PendingUserInfoTargets.GetOrInsert(LocalUserId)->Add(TargetUserId);
	}
}

// Works as AddUserInfoRequest does, but the key also has the account type, and pending ids are
// grouped by local account and then by type, because one request carries ids of a single type.
void FUserInfoClient::AddExternalRequest(QNV_ZelkAccountId LocalUserId, const FString& ExternalAccountId, int32 AccountType,
	FExternalQueryCompletion&& Completion)
{
	const FExternalAccountQueryKey Key{LocalUserId, ExternalAccountId, AccountType};
	ExternalQueryWaiters.GetOrInsert(Key)->Add(std::move(Completion));
	if (!InFlightExternalKeys.Contains(Key))
	{
		// The first spelling asked for is the one sent: adding an equal text would replace it.
		FExternalIdSet& Ids = *PendingExternalQueries.GetOrInsert(LocalUserId)->GetOrInsert(AccountType);
		if (!Ids.Contains(ExternalAccountId))
		{
			Ids.Add(ExternalAccountId);
		}
	}
}

// Returns how many of Count ids may be sent now, from zero to all of them. The limiter counts
// requests, not ids, and on a refusal the id count is halved until it agrees. With 120 ids at 50 a
// request it asks for 3 requests, then for 60 ids (2), then for 30 (1). The caller puts the rest
// back to pending.
int32 FUserInfoClient::AdmitIds(const TCHAR* Operation, int32 Count, int32 IdsPerRequest, float& Cooldown)
{
	const FString OperationName(Operation);
	float WaitSeconds = 0.0f;
	if (CanProceed(OperationName, static_cast<uint32>(RequestsFor(Count, IdsPerRequest)), true, WaitSeconds))
	{
		return Count;
	}
	// Set even if a smaller part is admitted below, since the rest has to wait. The longest wait
	// wins, because one tick may ask for several groups that share this cooldown.
	Cooldown = std::max(Cooldown, WaitSeconds);
	int32 Admitted = Count;
	while (Admitted > 0)
	{
		// The wait for the smaller amount is dropped; the one for the full count is already in
		// Cooldown.
		float Ignored = 0.0f;
		if (CanProceed(OperationName, static_cast<uint32>(RequestsFor(Admitted, IdsPerRequest)), true, Ignored))
		{
			break;
		}
		// Integer division takes 1 to 0, which ends the loop with nothing admitted.
		Admitted /= 2;
	}
	return Admitted;
}

// Runs in fixed steps: wait out the cooldown, turn deferred queries into waiters and pending
// targets, mark all pending targets as in flight, then admit and send them for each local account.
// Targets that the limiter refuses return to pending, and their waiters stay registered.
void FUserInfoClient::TickUserInfoQueries(float DeltaSeconds)
{
	// The tick that brings the cooldown to zero or below goes on at once. From 1.0 with ticks of
	// 0.4 it goes 0.6, 0.2, -0.2, and the third tick sends. Until then new queries gather in the
	// deferred list.
	if (UserInfoQueryCooldown > 0.0f)
	{
		UserInfoQueryCooldown -= DeltaSeconds;
		if (UserInfoQueryCooldown > 0.0f)
		{
			return;
		}
	}
	// Checked first: most ticks have nothing deferred, and taking the empty list costs as much as
	// the rest of this idle tick.
	if (!DeferredUserInfoQueries.IsEmpty())
	{
		TArray<FDeferredUserInfoQuery> Deferred = std::move(DeferredUserInfoQueries);
		// A moved-from array has no promised content, so the member gets a fresh empty one before
		// new queries can be added.
		DeferredUserInfoQueries = TArray<FDeferredUserInfoQuery>();
		for (FDeferredUserInfoQuery& Entry : Deferred)
		{
			AddUserInfoRequest(Entry.LocalUserId, Entry.TargetUserId, std::move(Entry.Completion));
		}
	}
	if (PendingUserInfoTargets.IsEmpty())
	{
		return;
	}
	// Marked before anything is sent, because sending can answer on the spot when there is no task
	// manager, and the answer removes the mark. Marking afterwards would leave such a key in
	// flight for good, and later queries for it would never be sent.
	for (const auto& Pair : PendingUserInfoTargets)
	{
		for (const QNV_ZelkAccountId TargetUserId : Pair.Value)
		{
			InFlightUserInfoKeys.Add(FUserInfoQueryKey{Pair.Key, TargetUserId});
		}
	}
	// The loop below walks this local map, as it may add refused targets to the member again.
	FPendingTargets Batches = std::move(PendingUserInfoTargets);
	PendingUserInfoTargets = FPendingTargets();
	for (const auto& Pair : Batches)
	{
		const QNV_ZelkAccountId LocalUserId = Pair.Key;
		const int32 Count = Pair.Value.Num();
		if (Count == 0)
		{
			continue;
		}
		const int32 Admitted = AdmitIds(QueryUserInfoOperation, Count, MaxAccountIdsPerLookup, UserInfoQueryCooldown);
		TArray<QNV_ZelkAccountId> Sent;
		Sent.Reserve(Admitted);
		for (const QNV_ZelkAccountId TargetUserId : Pair.Value)
		{
			// The first Admitted targets go out and the others take the path below. With Admitted
			// at zero, Sent stays empty and no group is queued.
			if (Sent.Num() < Admitted)
			{
				Sent.Add(TargetUserId);
				continue;
			}
			// Delayed, not failed: back to pending while callers wait, for a tick after the cooldown.
			const FUserInfoQueryKey Key{LocalUserId, TargetUserId};
			// Without this, AddUserInfoRequest would take the target for one already sent and
			// would not add it to pending again.
			InFlightUserInfoKeys.Remove(Key);
			if (UserInfoWaiters.Find(Key))
			{
				PendingUserInfoTargets.GetOrInsert(LocalUserId)->Add(TargetUserId);
			}
		}
		if (!Sent.IsEmpty())
		{
			SendUserInfoBatches(LocalUserId, Sent);
		}
	}
}

// The same steps as TickUserInfoQueries with one more level: ids are admitted and sent for each
// local account and account type separately. Its cooldown is its own, so a refusal here does not
// hold up queries by account id.
void FUserInfoClient::TickExternalQueries(float DeltaSeconds)
{
	if (ExternalQueryCooldown > 0.0f)
	{
		ExternalQueryCooldown -= DeltaSeconds;
		if (ExternalQueryCooldown > 0.0f)
		{
			return;
		}
	}
	if (!DeferredExternalQueries.IsEmpty())
	{
		TArray<FDeferredExternalQuery> Deferred = std::move(DeferredExternalQueries);
		DeferredExternalQueries = TArray<FDeferredExternalQuery>();
		for (FDeferredExternalQuery& Entry : Deferred)
		{
			AddExternalRequest(Entry.LocalUserId, Entry.ExternalAccountId, Entry.AccountType, std::move(Entry.Completion));
		}
	}
	if (PendingExternalQueries.IsEmpty())
	{
		return;
	}
	for (const auto& User : PendingExternalQueries)
	{
		for (const auto& Type : User.Value)
		{
			for (const FString& Id : Type.Value)
			{
				InFlightExternalKeys.Add(FExternalAccountQueryKey{User.Key, Id, Type.Key});
			}
		}
	}
	// Taken out for the same reason as the pending targets: refused ids are written back to the
	// member during the walk.
	FPendingExternal Batches = std::move(PendingExternalQueries);
	PendingExternalQueries = FPendingExternal();
	const int32 IdsPerRequest = GetMaxQueryExternalAccountIds();
	for (const auto& User : Batches)
	{
		for (const auto& Type : User.Value)
		{
			const int32 Count = Type.Value.Num();
			if (Count == 0)
			{
				continue;
			}
			// Each account type asks the limiter by itself, so one type may be sent whole while
			// another is cut or held back in the same tick.
			const int32 Admitted = AdmitIds(QueryByExternalAccountOperation, Count, IdsPerRequest, ExternalQueryCooldown);
			TArray<FString> Sent;
			Sent.Reserve(Admitted);
			for (const FString& Id : Type.Value)
			{
				if (Sent.Num() < Admitted)
				{
					Sent.Add(Id);
					continue;
				}
				const FExternalAccountQueryKey Key{User.Key, Id, Type.Key};
				InFlightExternalKeys.Remove(Key);
				// An id that nobody waits for any more is dropped here rather than sent later.
				if (ExternalQueryWaiters.Find(Key))
				{
					PendingExternalQueries.GetOrInsert(User.Key)->GetOrInsert(Type.Key)->Add(Id);
				}
			}
			if (!Sent.IsEmpty())
			{
				SendExternalBatches(User.Key, Type.Key, Sent);
			}
		}
	}
}

// Splits the targets into tasks whose completions lead to OnUserInfoBatch, each with exactly the
// ids it asked for.
void FUserInfoClient::SendUserInfoBatches(QNV_ZelkAccountId LocalUserId, const TArray<QNV_ZelkAccountId>& Targets)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		// The error takes the normal result path, so the waiters are answered and the in-flight
		// marks cleared within this call.
		OnUserInfoBatch(LocalUserId, Targets, QueryMultipleUserInfoTask::FResult(TOneOfIndex<1>{}, QNV_UnexpectedError));
		return;
	}
	// Capturing by reference works because QueueBatchedLookups calls this before it returns. The
	// completion inside runs later and therefore holds its own copies.
	QueueBatchedLookups(Pinned, *Tasks, LocalUserId, Targets, MaxAccountIdsPerLookup, [&](const TArray<QNV_ZelkAccountId>& Batch) {
		// The batch is needed twice: this copy moves into the task, the other stays in the
		// completion to find the waiters.
		TArray<QNV_ZelkAccountId> Ids = Batch;
		return MakeBackendTask<QueryMultipleUserInfoTask>(Pinned, LocalUserId, std::move(Ids),
			QueryMultipleUserInfoTask::FCompletion([WeakSelf = Self, LocalUserId, Batch](const QueryMultipleUserInfoTask::FResult& Result) {
				// Held weakly, so a running task does not prolong the client's life. If the client
				// is gone, so are its waiters.
				if (const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire())
				{
					Client->OnUserInfoBatch(LocalUserId, Batch, Result);
				}
			}));
	});
}

// The counterpart of SendUserInfoBatches for external ids. The account type travels with each task
// and each completion, as it is part of the key under which the waiters are found.
void FUserInfoClient::SendExternalBatches(QNV_ZelkAccountId LocalUserId, int32 AccountType, const TArray<FString>& Ids)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		OnExternalBatch(LocalUserId, AccountType, Ids, FQueryUserInfoByExternalAccountTask::FResult(TOneOfIndex<1>{}, QNV_UnexpectedError));
		return;
	}
	QueueBatchedLookups(Pinned, *Tasks, LocalUserId, Ids, GetMaxQueryExternalAccountIds(), [&](const TArray<FString>& Batch) {
		TArray<FString> Sent = Batch;
		return MakeBackendTask<FQueryUserInfoByExternalAccountTask>(Pinned, LocalUserId, AccountType, std::move(Sent),
			FQueryUserInfoByExternalAccountTask::FCompletion(
				[WeakSelf = Self, LocalUserId, AccountType, Batch](const FQueryUserInfoByExternalAccountTask::FResult& Result) {
					if (const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire())
					{
						Client->OnExternalBatch(LocalUserId, AccountType, Batch, Result);
					}
				}));
	});
}

// Collects all names of the records into one list, has it sanitized, writes the results back by
// position and hands the records to Done. Done may run within this call or later, and it does not
// run if the client is gone when the sanitizer answers.
void FUserInfoClient::SanitizeRecords(FUserAccountInfoMap&& Records, const TCHAR* LogLine,
	TCallable<void(QNV_EResult, FUserAccountInfoMap&)>&& Done)
{
	TArray<FString> Names;
	for (const auto& Pair : Records)
	{
		GatherDisplayNames(Pair.Value, Names);
	}
	// A null LogLine means no log; the display name query passes that.
	if (LogLine)
	{
		QNV_LOG(LogQNVUserInfo, Verbose, LogLine, Names.Num());
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> SanitizerComponent = Pinned ? Pinned->GetSanitizer() : TStrongPtr<IComponent>();
	ISanitizerComponent* Sanitizer = dynamic_cast<ISanitizerComponent*>(SanitizerComponent.Get());
	// Also reached when the platform is gone, since the cast of a null pointer gives null. The
	// records then go on as a success with their sanitized names not filled in here.
	if (!Sanitizer)
	{
		Done.Invoke(QNV_Success, Records);
		return;
	}
	// Shared, because the completion outlives this call and may run more than once before a final
	// code. The names were gathered before this move, and the map must not change until they are
	// applied.
	const TStrongPtr<FUserAccountInfoMap> Held = MakeStrong<FUserAccountInfoMap>(std::move(Records));
	Sanitizer->SanitizeStrings(Names, FSanitizeCompletion([WeakSelf = Self, Held, Done = std::move(Done)](QNV_EResult Code, const TArray<FString>& Sanitized) {
		if (IsNotFinal(Code) || !WeakSelf.Acquire())
		{
			return;
		}
		int32 Index = 0;
		for (auto& Pair : *Held)
		{
			ApplySanitizedDisplayNames(&Pair.Value, Sanitized, &Index);
		}
		// A final failure is passed on too, with the records and whatever names were applied, so
		// that the waiters still get an answer.
		Done.Invoke(Code, *Held);
	}));
}

void FUserInfoClient::StoreRecord(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FUserAccountInfo&& Record)
{
	// Logout emptied this account's cache: a late answer must not bring it back.
	if (ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId) != QNV_Success)
	{
		return;
	}
	// Each local account has its own records, so what one account looked up is not shown to
	// another.
	UserInfoCache.GetOrInsert(LocalUserId)->Put(TargetUserId, std::move(Record));
}

// Answers and forgets all waiters of one key. A key without waiters is harmless, and
// OnUserInfoBatch relies on that when it sweeps the whole batch at the end.
void FUserInfoClient::AnswerUserInfoWaiters(const FUserInfoQueryKey& Key, QNV_EResult Code)
{
	InFlightUserInfoKeys.Remove(Key);
	TArray<FQueryCompletion>* Found = UserInfoWaiters.Find(Key);
	if (!Found)
	{
		return;
	}
	// Taken out first: a waiter may query again, which adds to these maps.
	const TArray<FQueryCompletion> Waiters = std::move(*Found);
	// Found points into this map and must not be used after the removal.
	UserInfoWaiters.Remove(Key);
	for (const FQueryCompletion& Waiter : Waiters)
	{
		Waiter.Invoke(Code);
	}
}

// Like AnswerUserInfoWaiters, but also hands over the account that was found, which is null for
// errors and for ids not found.
void FUserInfoClient::AnswerExternalWaiters(const FExternalAccountQueryKey& Key, QNV_EResult Code, QNV_ZelkAccountId AccountId)
{
	InFlightExternalKeys.Remove(Key);
	TArray<FExternalQueryCompletion>* Found = ExternalQueryWaiters.Find(Key);
	if (!Found)
	{
		return;
	}
	const TArray<FExternalQueryCompletion> Waiters = std::move(*Found);
	ExternalQueryWaiters.Remove(Key);
	for (const FExternalQueryCompletion& Waiter : Waiters)
	{
		Waiter.Invoke(Code, AccountId);
	}
}

// Ends one batch. An error goes to all its waiters; records are sanitized, cached and then
// answered, and ids without a record get QNV_NotFound.
void FUserInfoClient::OnUserInfoBatch(QNV_ZelkAccountId LocalUserId, const TArray<QNV_ZelkAccountId>& Batch,
	const QueryMultipleUserInfoTask::FResult& Result)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		// The waiters and the in-flight marks stay as they are, so the later result of this batch
		// can still answer them.
		if (*Code == QNV_OperationWillRetry)
		{
			return;
		}
		QNV_LOG(LogQNVUserInfo, Warning, u"Batch call to userinfo query failed - Error=%s", *ResultCodeToString(*Code));
		for (const QNV_ZelkAccountId TargetUserId : Batch)
		{
			AnswerUserInfoWaiters(FUserInfoQueryKey{LocalUserId, TargetUserId}, *Code);
		}
		return;
	}
	// Works on a copy, since the result is const and the sanitizer may answer after it is gone.
	SanitizeRecords(FUserAccountInfoMap(*Result.GetIf<0>()), u"FUserInfoClient::SanitizeDisplayNames: Sanitizing %d User Display Names",
		TCallable<void(QNV_EResult, FUserAccountInfoMap&)>([WeakSelf = Self, LocalUserId, Batch](QNV_EResult Code, FUserAccountInfoMap& Records) {
			const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			// All records are stored before the first waiter runs, because waiters such as the one
			// in QueryUserInfoIfNeeded read the cache at once.
			for (auto& Pair : Records)
			{
				Client->StoreRecord(LocalUserId, Pair.Key, FUserAccountInfo(Pair.Value));
			}
			for (const auto& Pair : Records)
			{
				Client->AnswerUserInfoWaiters(FUserInfoQueryKey{LocalUserId, Pair.Key}, Code);
			}
			// Reaches only keys not answered above, as those have lost their waiters. If A, B and
			// C were asked and A and C came back, only B's waiters get QNV_NotFound.
			for (const QNV_ZelkAccountId TargetUserId : Batch)
			{
				Client->AnswerUserInfoWaiters(FUserInfoQueryKey{LocalUserId, TargetUserId}, QNV_NotFound);
			}
		}));
}

// The external form of OnUserInfoBatch. The records are keyed by account, not by the ids asked
// for, so the link back to the waiters is made through each record's linked accounts.
void FUserInfoClient::OnExternalBatch(QNV_ZelkAccountId LocalUserId, int32 AccountType, const TArray<FString>& Batch,
	const FQueryUserInfoByExternalAccountTask::FResult& Result)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		if (*Code == QNV_OperationWillRetry)
		{
			return;
		}
		QNV_LOG(LogQNVUserInfo, Warning, u"AddParallelExternalAccountQueryUserInfoTask - Error=%s", *ResultCodeToString(*Code));
		for (const FString& Id : Batch)
		{
			AnswerExternalWaiters(FExternalAccountQueryKey{LocalUserId, Id, AccountType}, *Code, nullptr);
		}
		return;
	}
	SanitizeRecords(FUserAccountInfoMap(*Result.GetIf<0>()),
		u"FUserInfoClient::SanitizeDisplayNames: Sanitizing %d External User Display Names",
		TCallable<void(QNV_EResult, FUserAccountInfoMap&)>(
			[WeakSelf = Self, LocalUserId, AccountType, Batch](QNV_EResult Code, FUserAccountInfoMap& Records) {
				const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire();
				if (!Client)
				{
					return;
				}
				// Has a value because QueryUserInfoByExternalAccount turns away account types
				// without a provider before they are queued.
				const uint8 Provider = IdentityProviderOfAccountType(AccountType).Get();
				// The answered keys first: storing may not reorder what is answered.
				TArray<FExternalAccountQueryKey> Answered;
				// Runs parallel to Answered: the same index gives the key and the account it
				// belongs to.
				TArray<QNV_ZelkAccountId> AnsweredAccounts;
				for (auto& Pair : Records)
				{
					for (const FLinkedAccountInfo& Linked : Pair.Value.LinkedAccounts)
					{
						if (Linked.IdentityProvider == Provider && Linked.AccountId.HasValue())
						{
							// Every linked id of the type: two ids of one provider both find their account.
							Answered.Add(FExternalAccountQueryKey{LocalUserId, Linked.AccountId.Get(), AccountType});
							AnsweredAccounts.Add(Pair.Key);
						}
					}
					Client->StoreRecord(LocalUserId, Pair.Key, FUserAccountInfo(Pair.Value));
				}
				for (int32 Index = 0; Index < Answered.Num(); ++Index)
				{
					Client->AnswerExternalWaiters(Answered[Index], Code, AnsweredAccounts[Index]);
				}
				// Ids that matched no linked account end here; for answered ones this finds no
				// waiters and does nothing.
				for (const FString& Id : Batch)
				{
					Client->AnswerExternalWaiters(FExternalAccountQueryKey{LocalUserId, Id, AccountType}, QNV_NotFound, nullptr);
				}
			}));
}
} // namespace Zelk::Farlink
