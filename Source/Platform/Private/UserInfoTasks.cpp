#include "Platform/UserInfoTasks.h"

#include "Backend/OAuthOperations.h"
#include "Misc/AccountIdRegistry.h"

namespace Zelk::Farlink
{
namespace
{
FUserAccountInfo ToUserAccountInfo(const OAuth::Schema::FAccount& Account)
{
	FUserAccountInfo Info;
	Info.AccountId = Account.AccountId;
	Info.DisplayName = Account.DisplayName;
	Info.PreferredLanguage = Account.PreferredLanguage;
	Info.Country = Account.Country;
	if (Account.LinkedAccounts.HasValue())
	{
		Info.LinkedAccounts.Reserve(Account.LinkedAccounts.Get().Num());
		for (const OAuth::Schema::FLinkedAccount& Linked : Account.LinkedAccounts.Get())
		{
			// Filled in place: nothing is copied twice.
			FLinkedAccountInfo& Entry = Info.LinkedAccounts[Info.LinkedAccounts.Emplace()];
			Entry.IdentityProvider = static_cast<uint8>(Linked.IdentityProviderId);
			Entry.AccountId = Linked.AccountId;
			Entry.DisplayName = Linked.DisplayName;
		}
	}
	return Info;
}
} // namespace

QNV_EResult QueryLocalUserInfoTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthFetchAccountsRequest Params;
	TArray<QNV_ZelkAccountId> AccountIds;
	AccountIds.Add(GetLocalUserId());
	Params.AccountIds = std::move(AccountIds);
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthFetchAccountsRequest::FHolder&)> OnDone([WeakThis](FOAuthFetchAccountsRequest::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryLocalUserInfoTask&>(*Task).OnResult(Holder);
		}
	});
	if (!Pinned || !FOAuthFetchAccountsRequest::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

template <typename THolder>
void QueryLocalUserInfoTask::OnResult(THolder& Holder)
{
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	for (const OAuth::Schema::FAccount& Account : Holder.GetModel()->Accounts)
	{
		if (ZelkAccountIdFromString(Account.AccountId) == GetLocalUserId())
		{
			Result = FResult(TOneOfIndex<0>{}, ToUserAccountInfo(Account));
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
	}
	// An answer without the account's own record: the login must not pass for complete.
	FinishWithResult(QNV_NotFound);
}
} // namespace Zelk::Farlink
