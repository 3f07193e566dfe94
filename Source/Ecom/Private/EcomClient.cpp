// The component frame: configuration, the per-account caches and the login hook.
#include "Ecom/EcomClient.h"

#include "AuthClient.h"
#include "EcomTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/ConfigCache.h"
#include "qnv_auth.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/TaskManager.h"

namespace Zelk::Farlink
{
// Keeps the state that the shop calls share: configuration, the purchase flow, a cache per account
// and a login record per account. Init must run first, as it sets the weak self reference that
// callbacks capture and loads the configuration. A login record serves as an identity: a call
// remembers it weakly, and IsCurrentLogin later tells whether that same login still stands.
// QueueAccountTask lists tasks on the record so that a logout can cancel them, and the logout
// drops both the cache and the record.
FEcomClient::FEcomClient()
{
	AddService(FString(u"ECommerce"), FString(u"ECommerceZelkId"));
	AddService(FString(u"Payment"), FString(u"PaymentZelkId"));
}

FEcomClient::~FEcomClient() = default;

bool FEcomClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FEcomClient::Init");
	// Comes before LoadConfig, which hands GetPlatform() to the purchase flow.
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	WeakSelf = TStrongPtr<FEcomClient>(Shared, static_cast<FEcomClient*>(Shared.Get()));
	LoadConfig();
	return true;
}

void FEcomClient::LoadConfig()
{
	// Without a configuration no purchase flow is created, so Checkout answers QNV_NotConfigured.
	if (!GConfig)
	{
		return;
	}
	const FString Section = GetName();
	// Starts from the value in force, so a key that the lookup leaves untouched keeps the present
	// setting. The maximum count below works the same way.
	float TTL = GetEcomCachedDataTTL();
	GConfig->GetFloat(*Section, u"EcomCachedDataTTL", TTL);
	SetEcomCachedDataTTL(TTL);
	int32 MaxCount = GetEcomCachedDataMaxCount();
	GConfig->GetInt(*Section, u"EcomCachedDataMaxCount", MaxCount);
	SetEcomCachedDataMaxCount(MaxCount);
	// An existing flow is reused, so loading again does not drop pages that are open.
	if (!PurchaseFlow)
	{
		PurchaseFlow = MakeStrong<FEcomPurchaseFlow>();
	}
	if (!PurchaseFlow->Setup(GetPlatform()))
	{
		// A page still open would otherwise never end its checkout.
		PurchaseFlow->FinishOpenPages();
		PurchaseFlow.Reset();
	}
}

void FEcomClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FEcomClient::Shutdown");
	// Each open page's checkout completes here, with what the page had reported.
	if (const TStrongPtr<FEcomPurchaseFlow> Flow = PurchaseFlow)
	{
		// Flow is a second strong reference that keeps the object alive while completions run. The
		// logins must still exist at this point: cleared earlier, a finished purchase would be
		// reported as QNV_InvalidUser.
		Flow->FinishOpenPages();
	}
	PurchaseFlow.Reset();
	UserCaches.Clear();
	Logins.Clear();
}

void FEcomClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FEcomClient::Tick");
}

void FEcomClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current != QNV_LS_NotLoggedIn)
	{
		return;
	}
	UserCaches.Remove(AccountId);
	// The login ends here: its calls still on their way end as cancelled and then report the
	// account as no longer logged in, whatever the backend answers.
	TStrongPtr<FEcomAccountLogin> Ended;
	if (TStrongPtr<FEcomAccountLogin>* Existing = Logins.Find(AccountId))
	{
		// The record leaves the map before any task is cancelled, so a completion run by Cancel
		// already sees the login as ended. A task queued from such a completion goes to a new
		// record and does not alter the list being walked.
		Ended = std::move(*Existing);
		Logins.Remove(AccountId);
	}
	if (Ended)
	{
		for (const TWeakRef<FBackendTask>& Weak : Ended->Tasks)
		{
			if (const TStrongPtr<FBackendTask> Task = Weak.Acquire())
			{
				Task->Cancel();
			}
		}
	}
}

// Creates the record on first use and does not check that the account is logged in; Checkout does
// that beforehand. Logins keeps ownership, so the returned reference expires once the record is
// removed.
TWeakRef<FEcomAccountLogin> FEcomClient::CurrentLogin(QNV_ZelkAccountId LocalUserId)
{
	if (TStrongPtr<FEcomAccountLogin>* Existing = Logins.Find(LocalUserId))
	{
		return *Existing;
	}
	return *Logins.Put(LocalUserId, MakeStrong<FEcomAccountLogin>());
}

bool FEcomClient::IsCurrentLogin(QNV_ZelkAccountId LocalUserId, const TWeakRef<FEcomAccountLogin>& Login) const
{
	const TStrongPtr<FEcomAccountLogin> Pinned = Login.Acquire();
	const TStrongPtr<FEcomAccountLogin>* Current = Logins.Find(LocalUserId);
	// Compares the record and not the account id: after a logout and a new login the id is the
	// same but the record differs, so old calls fail. Holding Pinned rules out a match with a
	// reused address.
	return Pinned && Current && Current->Get() == Pinned.Get();
}

// False means that nothing was queued and no completion will follow, so the caller has to end its
// own operation.
bool FEcomClient::QueueAccountTask(QNV_ZelkAccountId LocalUserId, TStrongPtr<FBackendTask> Task)
{
	FTaskManager* Tasks = TaskManagerOf(GetPlatform());
	if (!Tasks)
	{
		return false;
	}
	const TStrongPtr<FEcomAccountLogin> Login = CurrentLogin(LocalUserId).Acquire();
	// Tasks that are done or gone leave the list as new ones come: it holds what may still run.
	TArray<TWeakRef<FBackendTask>>& Kept = Login->Tasks;
	// Walks backwards because RemoveAt shifts later items: with done A, running B, done C, it
	// removes index 2, keeps 1 and removes 0 without skipping any.
	for (int32 Index = Kept.Num() - 1; Index >= 0; --Index)
	{
		const TStrongPtr<FBackendTask> Held = Kept[Index].Acquire();
		if (!Held || Held->IsDone())
		{
			Kept.RemoveAt(Index);
		}
	}
	// Must precede the next line, which moves Task away.
	Kept.Add(TWeakRef<FBackendTask>(Task));
	Tasks->AddUserAuthTask(LocalUserId, std::move(Task));
	return true;
}

// The reference holds until a logout or Shutdown removes the cache, so it should not be kept
// across callbacks.
FEcomUserCache& FEcomClient::FindOrAddUserCache(QNV_ZelkAccountId LocalUserId)
{
	if (TStrongPtr<FEcomUserCache>* Existing = UserCaches.Find(LocalUserId))
	{
		return **Existing;
	}
	return **UserCaches.Put(LocalUserId, MakeStrong<FEcomUserCache>());
}

// Returns null for an account without a cache and, unlike FindOrAddUserCache, creates nothing.
FEcomUserCache* FEcomClient::FindUserCache(QNV_ZelkAccountId LocalUserId)
{
	TStrongPtr<FEcomUserCache>* Existing = UserCaches.Find(LocalUserId);
	return Existing ? Existing->Get() : nullptr;
}

const FEcomUserCache* FEcomClient::FindUserCache(QNV_ZelkAccountId LocalUserId) const
{
	const TStrongPtr<FEcomUserCache>* Existing = UserCaches.Find(LocalUserId);
	return Existing ? Existing->Get() : nullptr;
}

bool FEcomClient::IsRecordFresh(int64 FetchedAtTicks)
{
	if (IsEcomRecordFresh(FetchedAtTicks, CachedUtcNowTicks()))
	{
		return true;
	}
	// The cached time may lag behind, so a record is called stale only after the clock has been
	// read anew. A "fresh" answer from the cached time is accepted as it is.
	InvalidateCachedUtcNow();
	return IsEcomRecordFresh(FetchedAtTicks, CachedUtcNowTicks());
}
} // namespace Zelk::Farlink

namespace Zelk::Farlink
{
QNV_EResult FEcomClient::CheckLocalUser(QNV_ZelkAccountId LocalUserId, const TCHAR* OptionsName) const
{
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId);
	if (Valid != QNV_Success)
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter %s.LocalUserId reason: must be the ID for a logged in user", OptionsName);
	}
	return Valid;
}

void LogListingStopped(EEcomListingPage Bound, const TCHAR* ApiName, const TCHAR* Records, int32 Received, int32 MaxCount)
{
	// Any bound other than OverLong gets the repeated-page message, so a new value would need a
	// branch of its own.
	if (Bound == EEcomListingPage::OverLong)
	{
		QNV_LOG(LogQNVEcom, Warning, u"%s stopped after keeping %d %s: the listing goes past the cache's maximum of %d.", ApiName, Received,
			Records, MaxCount);
	}
	else
	{
		QNV_LOG(LogQNVEcom, Warning, u"%s stopped after receiving %d %s: a page repeated %s an earlier page gave.", ApiName, Received, Records,
			Records);
	}
}

bool FEcomClient::ReportsEndedLogin(const TCHAR* ApiName, const QNV_EResult* Error) const
{
	// False tells the caller to stay silent because a final answer is still to come. A null Error
	// means the call succeeded, and that answer is dropped and reported like a failure.
	if (Error && *Error == QNV_OperationWillRetry)
	{
		return false;
	}
	QNV_LOG(LogQNVEcom, Log, u"%s: the account logged out before the answer arrived; the answer is dropped.", ApiName);
	RecordUsageForResult(ApiName, QNV_InvalidUser);
	return true;
}

void FEcomClient::RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Ecom, FString(UsageComponentName), FString(ApiName), Kind);
}

void FEcomClient::RecordUsageForResult(const TCHAR* ApiName, QNV_EResult Result) const
{
	// Here the usage kind follows from the result code, whereas RecordUsage takes it from the
	// caller.
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Ecom, FString(UsageComponentName), FString(ApiName), Result);
}
} // namespace Zelk::Farlink
