// The account lookups of the accounts service ("OAuth" operation "FetchAccounts"), authorised with
// the local account's token, each delivering a TOneOf of its value or a result code:
// - FQueryUserInfoByDisplayNameTask: one display name; exactly one record (QNV_NotFound for none,
//   QNV_UnrecognizedResponse for several).
// - QueryMultipleUserInfoTask: up to MaxAccountIdsPerLookup account ids; a map id -> record.
// - FQueryUserInfoByExternalAccountTask: external ids of one account type; a map id -> record of
//   the accounts holding a linked account of that type with an id.
// - QueryLocalUserInfoTask: the logged-in account's own record (Auth, after a login).
// They share the request's building and the reading of the answer; each only shapes the accounts.
// Every failure is first reported to the platform's account-result listeners; a will-retry notice
// (QNV_OperationWillRetry) reaches a copy of the completion before the final outcome. Queued by
// their owners under the local account; ticking thread only.
#pragma once

#include "Backend/UserResultTask.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/UserAccountInfo.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
struct FOAuthFetchAccountsRequest;
namespace OAuth::Schema
{
struct FAccount;
}

// The accounts service's limit of account ids in one lookup.
inline constexpr int32 MaxAccountIdsPerLookup = 50;

// Records by the account handle interned from their ids.
using FUserAccountInfoMap = THashMap<QNV_ZelkAccountId, FUserAccountInfo>;

// The identity provider of a C external account type: steam (1) 3, psn (2) 0, xbl (3) 1,
// nintendo (6) 2; unset for every other type.
TMaybe<uint8> IdentityProviderOfAccountType(int32 AccountType);
// The C account type of an identity provider; unset for a code above 3.
TMaybe<int32> AccountTypeOfIdentityProvider(uint8 IdentityProvider);
// An account of the answer as a record, its texts moved out of Account; the sanitized names start
// unset.
FUserAccountInfo MakeUserAccountInfo(OAuth::Schema::FAccount&& Account);

template <typename TValue>
class TFetchAccountsTask : public FUserResultTask<TValue>
{
protected:
	using FUserResultTask<TValue>::FUserResultTask;

	// Builds the lookup with the given fields, its answer bound to ReadAccounts; a platform that
	// makes no request fails the task with QNV_UnexpectedError, which is returned.
	QNV_EResult BuildLookup(const FOAuthFetchAccountsRequest& Params);
	// A successful answer's accounts: the task sets its outcome (Succeed or FinishWithResult).
	virtual void ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts) = 0;
	void Succeed(TValue&& Value);
	// Refuses to build: the task ends with Code, which is returned.
	QNV_EResult RefuseToBuild(QNV_EResult Code)
	{
		this->FinishWithResult(Code);
		return Code;
	}
};

class FQueryUserInfoByDisplayNameTask final : public TFetchAccountsTask<FUserAccountInfo>
{
public:
	FQueryUserInfoByDisplayNameTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId,
		const FString& InDisplayName, FCompletion&& InCompletion)
		: TFetchAccountsTask<FUserAccountInfo>(InPlatform, InLocalUserId, std::move(InCompletion))
		, DisplayName(InDisplayName)
	{
	}

	// An empty name: QNV_InvalidParameters.
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"FQueryUserInfoByDisplayNameTask"; }

private:
	void ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts) override;

	FString DisplayName;
};

class QueryMultipleUserInfoTask final : public TFetchAccountsTask<FUserAccountInfoMap>
{
public:
	QueryMultipleUserInfoTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId,
		TArray<QNV_ZelkAccountId>&& InTargetUserIds, FCompletion&& InCompletion)
		: TFetchAccountsTask<FUserAccountInfoMap>(InPlatform, InLocalUserId, std::move(InCompletion))
		, TargetUserIds(std::move(InTargetUserIds))
	{
	}

	// No target: QNV_UnexpectedError.
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryMultipleUserInfoTask"; }

private:
	void ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts) override;

	TArray<QNV_ZelkAccountId> TargetUserIds;
};

class FQueryUserInfoByExternalAccountTask final : public TFetchAccountsTask<FUserAccountInfoMap>
{
public:
	FQueryUserInfoByExternalAccountTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId,
		int32 InAccountType, TArray<FString>&& InExternalAccountIds, FCompletion&& InCompletion)
		: TFetchAccountsTask<FUserAccountInfoMap>(InPlatform, InLocalUserId, std::move(InCompletion))
		, ExternalAccountIds(std::move(InExternalAccountIds))
		, AccountType(InAccountType)
	{
	}

	// No id: QNV_UnexpectedError; a type without an identity provider: QNV_InvalidParameters.
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"FQueryUserInfoByExternalAccountTask"; }

private:
	void ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts) override;

	TArray<FString> ExternalAccountIds;
	int32 AccountType;
};

// QNV_NotFound when the answer holds no record of the local account.
class QueryLocalUserInfoTask final : public TFetchAccountsTask<FUserAccountInfo>
{
public:
	QueryLocalUserInfoTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, FCompletion&& InCompletion)
		: TFetchAccountsTask<FUserAccountInfo>(InPlatform, InLocalUserId, std::move(InCompletion))
	{
	}

	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryLocalUserInfoTask"; }

private:
	void ReadAccounts(TArray<OAuth::Schema::FAccount>& Accounts) override;
};
} // namespace Zelk::Farlink
