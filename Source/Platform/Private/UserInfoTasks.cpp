/*
 * Looks accounts up at the backend by display name, account ids, external account ids or the local
 * user's id, and turns the answer into user info. A task's CreateRequest fills the search fields
 * and hands them to BuildLookup, which ties the answer back to the task through a weak reference.
 * ReadAccounts then judges the accounts and ends the task, through Succeed with a value or
 * FinishWithResult with an error code.
 */
#include "Platform/UserInfoTasks.h"

#include "Backend/OAuthOperations.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"

namespace Zelk::Farlink
{
// Inverse of AccountTypeOfIdentityProvider: type 1 gives provider 3, and provider 3 gives type 1
// back, so a new pair belongs in both. An unknown type gives an empty value rather than 0, because
// 0 is a valid provider.
TMaybe<uint8> IdentityProviderOfAccountType(int32 AccountType)
{
	switch (AccountType)
	{
	case 1:
		return TMaybe<uint8>(static_cast<uint8>(3));
	case 2:
		return TMaybe<uint8>(static_cast<uint8>(0));
	case 3:
		return TMaybe<uint8>(static_cast<uint8>(1));
	case 6:
		return TMaybe<uint8>(static_cast<uint8>(2));
	default:
		return TMaybe<uint8>();
	}
}

TMaybe<int32> AccountTypeOfIdentityProvider(uint8 IdentityProvider)
{
	static constexpr int32 Types[] = {2, 3, 6, 1};
	// The bound must match the table's length, or a larger provider would read past its end.
	return IdentityProvider < 4 ? TMaybe<int32>(Types[IdentityProvider]) : TMaybe<int32>();
}

// Consumes the account: its texts are moved out, so a caller that needs the id must read it first.
FUserAccountInfo MakeUserAccountInfo(OAuth::Schema::FAccount&& Account)
{
	FUserAccountInfo Info;
	Info.AccountId = std::move(Account.AccountId);
	Info.DisplayName = std::move(Account.DisplayName);
	Info.PreferredLanguage = std::move(Account.PreferredLanguage);
	Info.Country = std::move(Account.Country);
	if (Account.LinkedAccounts.HasValue())
	{
		Info.LinkedAccounts.Reserve(Account.LinkedAccounts.Get().Num());
		for (OAuth::Schema::FLinkedAccount& Linked : Account.LinkedAccounts.Get())
		{
			// Filled in place: nothing is copied.
			FLinkedAccountInfo& Entry = Info.LinkedAccounts[Info.LinkedAccounts.Emplace()];
			Entry.IdentityProvider = static_cast<uint8>(Linked.IdentityProviderId);
			Entry.AccountId = std::move(Linked.AccountId);
			Entry.DisplayName = std::move(Linked.DisplayName);
		}
	}
	return Info;
}

template <typename TValue>
QNV_EResult TFetchAccountsTask<TValue>::BuildLookup(const FOAuthFetchAccountsRequest& Params)
{
	const TStrongPtr<IPlatformInterface> Pinned = this->Platform.Acquire();
	// An answer that arrives after the task is gone finds nothing to acquire and is dropped.
	const TWeakRef<FBackendTask> WeakThis = this->AsWeak();
	TCallable<void(FOAuthFetchAccountsRequest::FHolder&)> OnDone([WeakThis](FOAuthFetchAccountsRequest::FHolder& Holder) {
		const TStrongPtr<FBackendTask> Task = WeakThis.Acquire();
		if (!Task)
		{
			return;
		}
		TFetchAccountsTask& Self = static_cast<TFetchAccountsTask&>(*Task);
		// The model is read only when EndsOrRetries returns false; otherwise the result code has
		// already settled what happens to the task.
		if (!Self.EndsOrRetries(Holder.GetResultCode()))
		{
			Self.ReadAccounts(Holder.GetModel()->Accounts);
		}
	});
	if (!Pinned || !FOAuthFetchAccountsRequest::Build(this->Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		return RefuseToBuild(QNV_UnexpectedError);
	}
	return QNV_Success;
}

template <typename TValue>
void TFetchAccountsTask<TValue>::Succeed(TValue&& Value)
{
	// Stored before the state changes, so code that sees Succeeded finds the value in place.
	this->Result = typename FUserResultTask<TValue>::FResult(TOneOfIndex<0>{}, std::move(Value));
	this->FinishRequest();
	this->SetState(EBackendTaskState::Succeeded);
}

// The template's bodies live in this source file, so a task with another result type needs its own
// instantiation here.
template class TFetchAccountsTask<FUserAccountInfo>;
template class TFetchAccountsTask<FUserAccountInfoMap>;

QNV_EResult FQueryUserInfoByDisplayNameTask::CreateRequest()
{
	if (DisplayName.IsEmpty())
	{
		return RefuseToBuild(QNV_InvalidParameters);
	}
	FOAuthFetchAccountsRequest Params;
	Params.DisplayNames = TArray<FString>();
	Params.DisplayNames.Get().Add(DisplayName);
	return BuildLookup(Params);
}

void FQueryUserInfoByDisplayNameTask::ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts)
{
	// Exactly one account counts as a match: none ends as QNV_NotFound, two or more as
	// QNV_UnrecognizedResponse, rather than picking one of them.
	if (Accounts.Num() == 1)
	{
		Succeed(MakeUserAccountInfo(std::move(Accounts[0])));
		return;
	}
	QNV_LOG(LogQNVUserInfo, Verbose, u"QueryUserInfoByDisplayName received unexpected response, containing %d entries, expecting 1.",
		Accounts.Num());
	FinishWithResult(Accounts.IsEmpty() ? QNV_NotFound : QNV_UnrecognizedResponse);
}

QNV_EResult QueryMultipleUserInfoTask::CreateRequest()
{
	if (TargetUserIds.IsEmpty())
	{
		return RefuseToBuild(QNV_UnexpectedError);
	}
	FOAuthFetchAccountsRequest Params;
	Params.AccountIds = TargetUserIds;
	return BuildLookup(Params);
}

void QueryMultipleUserInfoTask::ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts)
{
	FUserAccountInfoMap Records;
	Records.Reserve(Accounts.Num());
	for (OAuth::Schema::FAccount& Account : Accounts)
	{
		// A later account of the same id replaces an earlier one. The id is interned before the
		// account's texts move into its record.
		const QNV_ZelkAccountId Id = ZelkAccountIdFromString(Account.AccountId);
		Records.Put(Id, MakeUserAccountInfo(std::move(Account)));
	}
	Succeed(std::move(Records));
}

QNV_EResult FQueryUserInfoByExternalAccountTask::CreateRequest()
{
	if (ExternalAccountIds.IsEmpty())
	{
		return RefuseToBuild(QNV_UnexpectedError);
	}
	const TMaybe<uint8> Provider = IdentityProviderOfAccountType(AccountType);
	// Account type 4, for example, has no provider and is refused before a request is built.
	if (!Provider.HasValue())
	{
		return RefuseToBuild(QNV_InvalidParameters);
	}
	FOAuthFetchAccountsRequest Params;
	Params.ExternalAccountIds = ExternalAccountIds;
	Params.IdentityProviderId = static_cast<OAuth::Schema::EOAuthIdentityProvider>(Provider.Get());
	return BuildLookup(Params);
}

void FQueryUserInfoByExternalAccountTask::ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts)
{
	// Get needs no check here: CreateRequest refused account types without a provider.
	const uint8 Provider = IdentityProviderOfAccountType(AccountType).Get();
	FUserAccountInfoMap Records;
	for (OAuth::Schema::FAccount& Account : Accounts)
	{
		bool bLinked = false;
		if (Account.LinkedAccounts.HasValue())
		{
			for (const OAuth::Schema::FLinkedAccount& Linked : Account.LinkedAccounts.Get())
			{
				// For account type 1, an account is kept only if one of its links has provider 3
				// and an account id.
				bLinked = bLinked || (Linked.AccountId.HasValue() && static_cast<uint8>(Linked.IdentityProviderId) == Provider);
			}
		}
		if (bLinked)
		{
			const QNV_ZelkAccountId Id = ZelkAccountIdFromString(Account.AccountId);
			Records.Put(Id, MakeUserAccountInfo(std::move(Account)));
		}
	}
	Succeed(std::move(Records));
}

QNV_EResult QueryLocalUserInfoTask::CreateRequest()
{
	FOAuthFetchAccountsRequest Params;
	Params.AccountIds = TArray<QNV_ZelkAccountId>();
	Params.AccountIds.Get().Add(GetLocalUserId());
	return BuildLookup(Params);
}

void QueryLocalUserInfoTask::ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts)
{
	for (OAuth::Schema::FAccount& Account : Accounts)
	{
		if (ZelkAccountIdFromString(Account.AccountId) == GetLocalUserId())
		{
			Succeed(MakeUserAccountInfo(std::move(Account)));
			// The task has ended, so later accounts must not end it again.
			return;
		}
	}
	// An answer without the account's own record: the login must not pass for complete.
	FinishWithResult(QNV_NotFound);
}
} // namespace Zelk::Farlink
