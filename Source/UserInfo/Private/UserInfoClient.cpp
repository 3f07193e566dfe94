// The user-info component's life, the C interface's queries and copies, and what other components
// ask of it. The batching of the queries is in UserInfoBatching.cpp.
#include "UserInfo/UserInfoClient.h"

#include "Async/PostedCompletions.h"
#include "AuthClient.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ForwardingExports.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <atomic>
#include <cstring>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* QueryUserInfoApiName = u"QNV_UserInfo_QueryUserInfo";
constexpr const TCHAR* QueryByDisplayNameApiName = u"QNV_UserInfo_QueryUserInfoByDisplayName";
constexpr const TCHAR* QueryByExternalAccountApiName = u"QNV_UserInfo_QueryUserInfoByExternalAccount";

// Process-wide, as the configuration it is read from.
std::atomic<int32> GMaxQueryExternalAccountIds{50};

// Null and empty both become an empty text, so callers need only one check. The result is a copy
// and does not depend on the caller's buffer.
FString TextOfUtf8(const char* Text)
{
	return Text ? FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Text)).Get()) : FString();
}

// A fresh UTF-8 copy; null for an unset text.
const char* CopyText(const TMaybe<FString>& Text)
{
	if (!Text.HasValue())
	{
		return nullptr;
	}
	const FWideToUtf8 Utf8(*Text.Get());
	// The converter's buffer ends with this function, so the text is duplicated for whoever
	// receives the struct.
	return SdkStrDup(reinterpret_cast<const char*>(Utf8.Get()));
}

// Builds the C struct for one linked account. The struct and its texts are newly allocated and
// pass to the caller. OutInfo is written only on success, so the callers set it to null
// beforehand.
QNV_EResult CopyExternalEntry(const FLinkedAccountInfo& Entry, QNV_UserInfo_ExternalUserInfo** OutInfo)
{
	const TMaybe<int32> Type = AccountTypeOfIdentityProvider(Entry.IdentityProvider);
	// A linked account whose provider has no account type cannot be shown through the C interface,
	// although GetExternalUserInfoCount still counts it.
	if (!Type.HasValue())
	{
		return QNV_UnexpectedError;
	}
	QNV_UserInfo_ExternalUserInfo* Info = static_cast<QNV_UserInfo_ExternalUserInfo*>(FHeap::Malloc(sizeof(QNV_UserInfo_ExternalUserInfo)));
	// Raw heap memory holds garbage, so it is cleared before the fields are filled in.
	std::memset(static_cast<void*>(Info), 0, sizeof(*Info));
	Info->ApiVersion = QNV_USERINFO_EXTERNALUSERINFO_API_LATEST;
	Info->AccountType = static_cast<QNV_EExternalAccountType>(Type.Get());
	Info->AccountId = CopyText(Entry.AccountId);
	Info->DisplayName = CopyText(Entry.DisplayName);
	Info->DisplayNameSanitized = CopyText(Entry.DisplayNameSanitized);
	*OutInfo = Info;
	return QNV_Success;
}

// A type counts as valid when it maps to an identity provider. OnExternalBatch takes that provider
// without a check, so this test has to come before any external id is queued.
bool IsUserInfoAccountType(int32 AccountType)
{
	return IdentityProviderOfAccountType(AccountType).HasValue();
}
} // namespace

FUserInfoClient::FUserInfoClient()
{
	AddService(u"PublicAccounts", u"AccountsZelkId");
}

// Waiting completions go with the component uncalled.
FUserInfoClient::~FUserInfoClient() = default;

bool FUserInfoClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FUserInfoClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Uses the component's existing ownership with the concrete type. Completions copy Self and
	// must acquire it before use, so they do not keep the client alive, even those stored in the
	// client itself.
	Self = TStrongPtr<FUserInfoClient>(Shared, static_cast<FUserInfoClient*>(Shared.Get()));
	LoadConfig();
	return true;
}

void FUserInfoClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FUserInfoClient::Shutdown");
}

void FUserInfoClient::LoadConfig()
{
	// Starts from the current value, so a missing setting changes nothing.
	int32 Read = GMaxQueryExternalAccountIds.load();
	if (GConfig && GConfig->GetInt(*GetName(), u"MaxQueryExternalAccountIds", Read))
	{
		// Zero and negative settings become 1. The value is a divisor in RequestsFor and the loop
		// step in QueueBatchedLookups, so it must never be below 1.
		GMaxQueryExternalAccountIds.store(Read < 2 ? 1 : Read);
	}
}

int32 FUserInfoClient::GetMaxQueryExternalAccountIds()
{
	return GMaxQueryExternalAccountIds.load();
}

// Keeps the cache in step with the login state. Status 0 drops all that was cached for the
// account, status 2 adds the account's own record, and other values change nothing.
void FUserInfoClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current == 0)
	{
		// Works together with the login check in StoreRecord, which stops answers still on their
		// way from filling the cache again.
		UserInfoCache.Remove(AccountId);
		return;
	}
	if (Current != 2)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Without a platform or an auth component the record below stays unset, and the cache is left
	// alone.
	const TStrongPtr<IComponent> AuthComponent = Pinned ? Pinned->GetAuth() : TStrongPtr<IComponent>();
	const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthComponent.Get());
	const TMaybe<FUserAuthRecord> Record = Auth ? Auth->FindUserAuthRecord(AccountId) : TMaybe<FUserAuthRecord>();
	if (Record.HasValue() && !Record.Get().AccountInfo.AccountId.IsEmpty())
	{
		// The account is both the viewer and the target here, so its own info can be copied
		// without a query first.
		UserInfoCache.GetOrInsert(AccountId)->Put(AccountId, FUserAccountInfo(Record.Get().AccountInfo));
	}
}

void FUserInfoClient::RecordUsage(const TCHAR* ApiName, int32 Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::UserInfo, FString(UsageComponentName), FString(ApiName), static_cast<EApiUsageKind>(Kind));
}

void FUserInfoClient::RecordUsageForResult(const TCHAR* ApiName, QNV_EResult Result) const
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::UserInfo, FString(UsageComponentName), FString(ApiName), Result);
}

// The C form of the query: checks the version, then wraps the callback in a completion for the
// overload below. A refusal calls the callback before this function returns; an accepted query is
// answered from a later tick.
void FUserInfoClient::QueryUserInfo(const QNV_UserInfo_QueryUserInfoOptions& Options, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoCallback Callback)
{
	// Copied out, because the completion runs after the caller's options may be gone.
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	const QNV_ZelkAccountId TargetUserId = Options.TargetUserId;
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, QueryUserInfoApiName, Options.ApiVersion);
		RecordUsage(QueryUserInfoApiName, static_cast<int32>(EApiUsageKind::InvalidUsage));
		// Lives on the stack, so the pointer given to the callback holds only during that call.
		const QNV_UserInfo_QueryUserInfoCallbackInfo Info{QNV_IncompatibleVersion, ClientData, LocalUserId, TargetUserId};
		Callback(&Info);
		return;
	}
	QueryUserInfo(LocalUserId, TargetUserId, FQueryCompletion([WeakSelf = Self, ClientData, Callback, LocalUserId, TargetUserId](QNV_EResult Code) {
		// Only the usage record needs the client; the callback below runs either way.
		if (const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire())
		{
			Client->RecordUsageForResult(QueryUserInfoApiName, Code);
		}
		const QNV_UserInfo_QueryUserInfoCallbackInfo Info{Code, ClientData, LocalUserId, TargetUserId};
		Callback(&Info);
	}));
}

// Checks both accounts and puts the query on the deferred list, which TickUserInfoQueries empties.
// Bad input is answered at once, inside this call. The cache is not consulted, so this asks the
// backend even for a known account.
void FUserInfoClient::QueryUserInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FQueryCompletion&& Completion)
{
	if (!IsValidZelkAccountId(TargetUserId))
	{
		Completion.Invoke(QNV_InvalidParameters);
		return;
	}
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId);
	if (Valid != QNV_Success)
	{
		Completion.Invoke(Valid);
		return;
	}
	// Deferring leaves the waiter and pending maps to the tick, so a query made from inside a
	// waiter does not touch them while answers are being given.
	DeferredUserInfoQueries.Add(FDeferredUserInfoQuery{LocalUserId, TargetUserId, std::move(Completion)});
}

// Looks up a single name with a task of its own, without merging or waiters. All refusals happen
// inside this call; a found record or an error from the task arrives later through
// OnDisplayNameQuery.
void FUserInfoClient::QueryUserInfoByDisplayName(const QNV_UserInfo_QueryUserInfoByDisplayNameOptions& Options, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback Callback)
{
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	// Hands back the caller's own name pointer, which is valid because the callback runs before
	// this function returns. It captures by reference, so it must not be kept for later.
	const auto Refuse = [&](QNV_EResult Code, EApiUsageKind Kind) {
		RecordUsage(QueryByDisplayNameApiName, static_cast<int32>(Kind));
		const QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo Info{Code, ClientData, LocalUserId, nullptr, Options.DisplayName};
		Callback(&Info);
	};
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, QueryByDisplayNameApiName, Options.ApiVersion);
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId);
	if (Valid != QNV_Success)
	{
		Refuse(Valid, EApiUsageKind::InvalidUsage);
		return;
	}
	const FString DisplayName = TextOfUtf8(Options.DisplayName);
	if (DisplayName.IsEmpty())
	{
		QNV_LOG(LogQNVUserInfo, Error, u"Invalid parameter QNV_UserInfo_QueryUserInfoByDisplayNameOptions.DisplayName reason: cannot be empty");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	// Comes after the parameter checks, so calls refused for bad input do not reach the throttle.
	if (!CheckThrottle(FString(u"QueryUserInfoByDisplayName"), true))
	{
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	// The task and the completion get the converted text, since the caller's DisplayName pointer
	// may not last until the answer.
	Tasks->AddUserAuthTask(LocalUserId, MakeBackendTask<FQueryUserInfoByDisplayNameTask>(Pinned, LocalUserId, DisplayName,
		FQueryUserInfoByDisplayNameTask::FCompletion(
			[WeakSelf = Self, LocalUserId, DisplayName, ClientData, Callback](const FQueryUserInfoByDisplayNameTask::FResult& Result) {
				if (const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire())
				{
					Client->OnDisplayNameQuery(LocalUserId, DisplayName, ClientData, Callback, Result);
				}
			})));
}

// Ends one display name query. An error goes straight to the callback with the name that was asked
// for; a record goes through the sanitizer and the cache first.
void FUserInfoClient::OnDisplayNameQuery(QNV_ZelkAccountId LocalUserId, const FString& DisplayName, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback Callback, const FQueryUserInfoByDisplayNameTask::FResult& Result)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		RecordUsageForResult(QueryByDisplayNameApiName, *Code);
		// Converts the kept text back for the callback and has to live until the callback returns.
		const FWideToUtf8 Name(*DisplayName);
		const QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo Info{
			*Code, ClientData, LocalUserId, nullptr, reinterpret_cast<const char*>(Name.Get())};
		Callback(&Info);
		return;
	}
	FUserAccountInfoMap Records;
	const FUserAccountInfo& Found = *Result.GetIf<0>();
	// Wrapped in a map of one so that SanitizeRecords serves this query too. The key comes from
	// the id inside the record, as the caller knew only the name.
	Records.Put(ZelkAccountIdFromString(Found.AccountId), FUserAccountInfo(Found));
	SanitizeRecords(std::move(Records), nullptr,
		TCallable<void(QNV_EResult, FUserAccountInfoMap&)>([WeakSelf = Self, LocalUserId, ClientData, Callback](QNV_EResult Code, FUserAccountInfoMap& Sanitized) {
			const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			Client->RecordUsage(QueryByDisplayNameApiName, static_cast<int32>(EApiUsageKind::Success));
			for (auto& Pair : Sanitized)
			{
				const QNV_ZelkAccountId TargetUserId = Pair.Key;
				// The name reported is the one in the record, not the text asked for, and is empty
				// if the record has none.
				const FWideToUtf8 Name(Pair.Value.DisplayName.HasValue() ? *Pair.Value.DisplayName.Get() : u"");
				// Stored before the callback, so the caller can copy the user info from within it.
				Client->StoreRecord(LocalUserId, TargetUserId, FUserAccountInfo(Pair.Value));
				const QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo Info{
					Code, ClientData, LocalUserId, TargetUserId, reinterpret_cast<const char*>(Name.Get())};
				Callback(&Info);
			}
		}));
}

// The C form of the external query. It checks the input in order, records the usage and leaves the
// batching to the overload below, while Post carries every outcome to the callback.
void FUserInfoClient::QueryUserInfoByExternalAccount(const QNV_UserInfo_QueryUserInfoByExternalAccountOptions& Options, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoByExternalAccountCallback Callback)
{
	const FString ExternalAccountId = TextOfUtf8(Options.ExternalAccountId);
	const int32 AccountType = static_cast<int32>(Options.AccountType);
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	// Every outcome reaches the caller on a later tick. The platform is held weakly: a waiting
	// completion lives in this component, which the platform owns.
	const auto Post = [WeakPlatform = TWeakRef<IPlatformInterface>(GetPlatform()), ClientData, Callback, LocalUserId, ExternalAccountId,
						  AccountType](QNV_EResult Code, QNV_ZelkAccountId TargetUserId) {
		const TStrongPtr<IPlatformInterface> Pinned = WeakPlatform.Acquire();
		// Without a platform there is no queue to post to, and the callback is not called.
		if (!Pinned)
		{
			return;
		}
		// Copies only what its body uses. Pinned is not among that, so a queued callback does not
		// hold the platform.
		PostToCallbackQueue(*Pinned, TCallable<void()>([=] {
			// Converted inside the posted call, because Info points into this buffer while the
			// callback runs.
			const FWideToUtf8 Id(*ExternalAccountId);
			const QNV_UserInfo_QueryUserInfoByExternalAccountCallbackInfo Info{Code, ClientData,
				IsValidZelkAccountId(LocalUserId) ? LocalUserId : nullptr, reinterpret_cast<const char*>(Id.Get()),
				static_cast<QNV_EExternalAccountType>(AccountType), TargetUserId};
			Callback(&Info);
		}));
	};
	// The first check that fails decides the code. The last one stores the result of the login
	// validation itself, so the caller sees that code and not a general one.
	QNV_EResult Refusal = QNV_Success;
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, QueryByExternalAccountApiName, Options.ApiVersion);
		Refusal = QNV_IncompatibleVersion;
	}
	else if (!IsUserInfoAccountType(AccountType))
	{
		QNV_LOG(LogQNVUserInfo, Error,
			u"Invalid parameter QNV_UserInfo_QueryUserInfoByExternalAccountOptions.AccountType reason: is not a valid account type");
		Refusal = QNV_InvalidParameters;
	}
	else if (ExternalAccountId.IsEmpty())
	{
		QNV_LOG(LogQNVUserInfo, Error,
			u"Invalid parameter QNV_UserInfo_QueryUserInfoByExternalAccountOptions.ExternalAccountId reason: can't be null or empty");
		Refusal = QNV_InvalidParameters;
	}
	else if ((Refusal = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId)) != QNV_Success)
	{
		QNV_LOG(LogQNVUserInfo, Error,
			u"Invalid parameter QNV_UserInfo_QueryUserInfoByExternalAccountOptions.LocalUserId reason: User validation failed.");
	}
	if (Refusal != QNV_Success)
	{
		// Recorded right away, although the callback comes later.
		RecordUsage(QueryByExternalAccountApiName, static_cast<int32>(EApiUsageKind::InvalidUsage));
		Post(Refusal, nullptr);
		return;
	}
	QueryUserInfoByExternalAccount(LocalUserId, ExternalAccountId, AccountType,
		FExternalQueryCompletion([WeakSelf = Self, Post](QNV_EResult Code, QNV_ZelkAccountId TargetUserId) {
			// As in QueryUserInfo, only the usage record depends on the client.
			if (const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire())
			{
				Client->RecordUsageForResult(QueryByExternalAccountApiName, Code);
			}
			Post(Code, TargetUserId);
		}));
}

// Entry for callers with a completion of their own, so it repeats the checks of the C form.
// Refusals are answered inside this call with a null account; valid queries wait for
// TickExternalQueries.
void FUserInfoClient::QueryUserInfoByExternalAccount(QNV_ZelkAccountId LocalUserId, const FString& ExternalAccountId, int32 AccountType,
	FExternalQueryCompletion&& Completion)
{
	if (!IsUserInfoAccountType(AccountType) || ExternalAccountId.IsEmpty())
	{
		Completion.Invoke(QNV_InvalidParameters, nullptr);
		return;
	}
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId);
	if (Valid != QNV_Success)
	{
		Completion.Invoke(Valid, nullptr);
		return;
	}
	DeferredExternalQueries.Add(FDeferredExternalQuery{LocalUserId, ExternalAccountId, AccountType, std::move(Completion)});
}

// Returns a pointer into the cache, or null if this local account has no record of the target.
// Storing a newer record or emptying the account's cache can invalidate it, so use it at once and
// do not keep it.
const FUserAccountInfo* FUserInfoClient::FindUserInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const
{
	const FRecordsOfLocalUser* Records = UserInfoCache.Find(LocalUserId);
	return Records ? Records->Find(TargetUserId) : nullptr;
}

// Answers from the cache when the record is complete, otherwise queries and reads the cache
// afterwards. The completion may therefore run before this function returns.
void FUserInfoClient::QueryUserInfoIfNeeded(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, FUserInfoCompletion&& Completion)
{
	if (const FUserAccountInfo* Cached = FindUserInfo(LocalUserId, TargetUserId))
	{
		// Complete means that there is no name to sanitize or that its sanitized form is present.
		// A record with a name but no sanitized one is queried again.
		if (!Cached->DisplayName.HasValue() || Cached->DisplayNameSanitized.HasValue())
		{
			Completion.Invoke(QNV_Success, Cached);
			return;
		}
	}
	QueryUserInfo(LocalUserId, TargetUserId,
		FQueryCompletion([WeakSelf = Self, LocalUserId, TargetUserId, Done = std::move(Completion)](QNV_EResult Code) {
			if (Code != QNV_Success)
			{
				Done.Invoke(Code, nullptr);
				return;
			}
			const TStrongPtr<FUserInfoClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				Done.Invoke(QNV_UnexpectedError, nullptr);
				return;
			}
			// Can be null in spite of the success code: StoreRecord keeps nothing if the local
			// account is no longer logged in, so receivers must check the pointer.
			Done.Invoke(QNV_Success, Client->FindUserInfo(LocalUserId, TargetUserId));
		}));
}

// Searches only what this local account already has in its cache and sends no query. Null means
// unknown type, nothing cached or no match, and the caller cannot tell these apart.
QNV_ZelkAccountId FUserInfoClient::FindAccountIdByExternalAccount(QNV_ZelkAccountId LocalUserId, const FString& ExternalAccountId,
	int32 AccountType) const
{
	const TMaybe<uint8> Provider = IdentityProviderOfAccountType(AccountType);
	const FRecordsOfLocalUser* Records = UserInfoCache.Find(LocalUserId);
	if (!Provider.HasValue() || !Records)
	{
		return nullptr;
	}
	for (const auto& Pair : *Records)
	{
		for (const FLinkedAccountInfo& Linked : Pair.Value.LinkedAccounts)
		{
			// Provider and id must both match, since different providers may use the same id text.
			if (Linked.IdentityProvider == Provider.Get() && Linked.AccountId.HasValue() && Linked.AccountId.Get() == ExternalAccountId)
			{
				return ZelkAccountIdFromString(Pair.Value.AccountId);
			}
		}
	}
	return nullptr;
}

// Copies a cached record into a newly allocated struct that the caller then owns. It never
// queries, so QNV_NotFound only means that nothing is cached for this pair.
QNV_EResult FUserInfoClient::CopyUserInfo(const QNV_UserInfo_CopyUserInfoOptions& Options, QNV_UserInfo** OutUserInfo) const
{
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_USERINFO_COPYUSERINFO_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, u"QNV_UserInfo_CopyUserInfo", Options.ApiVersion, QNV_USERINFO_COPYUSERINFO_API_LATEST);
		return QNV_IncompatibleVersion;
	}
	if (!OutUserInfo)
	{
		QNV_LOG(LogQNVUserInfo, Warning, u"QNV_UserInfo_CopyUserInfo called with a nullptr out parameter. Call will be ignored");
		return QNV_InvalidParameters;
	}
	*OutUserInfo = nullptr;
	const FUserAccountInfo* Record = FindUserInfo(Options.LocalUserId, Options.TargetUserId);
	if (!Record)
	{
		return QNV_NotFound;
	}
	QNV_UserInfo* Info = static_cast<QNV_UserInfo*>(FHeap::Malloc(sizeof(QNV_UserInfo)));
	// Fields not filled below stay null, which is how a caller with an older options version sees
	// the newer ones. With version 1, both Nickname and DisplayNameSanitized are null.
	std::memset(static_cast<void*>(Info), 0, sizeof(*Info));
	Info->ApiVersion = QNV_USERINFO_COPYUSERINFO_API_LATEST;
	Info->UserId = Options.TargetUserId;
	Info->Country = CopyText(Record->Country);
	Info->DisplayName = CopyText(Record->DisplayName);
	Info->PreferredLanguage = CopyText(Record->PreferredLanguage);
	if (Options.ApiVersion >= 2)
	{
		// The nickname belongs to the friends component, not to the cached record. If there is no
		// platform or no such component, it stays null.
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		const TStrongPtr<IComponent> FriendsComponent = Pinned ? Pinned->GetFriends() : TStrongPtr<IComponent>();
		if (const IFriendsComponent* Friends = dynamic_cast<const IFriendsComponent*>(FriendsComponent.Get()))
		{
			Friends->FillFriendNickname(Options.LocalUserId, Options.TargetUserId, Info->Nickname);
		}
	}
	if (Options.ApiVersion >= 3)
	{
		Info->DisplayNameSanitized = CopyText(Record->DisplayNameSanitized);
	}
	*OutUserInfo = Info;
	return QNV_Success;
}

// Gives the upper bound for CopyExternalUserInfoByIndex. Zero can mean no linked accounts, no
// cached record or a wrong version.
uint32 FUserInfoClient::GetExternalUserInfoCount(const QNV_UserInfo_GetExternalUserInfoCountOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, u"QNV_UserInfo_GetExternalUserInfoCount", Options.ApiVersion);
		return 0;
	}
	const FUserAccountInfo* Record = FindUserInfo(Options.LocalUserId, Options.TargetUserId);
	// Counts all linked accounts, including those that CopyExternalEntry later refuses for want of
	// an account type.
	return Record ? static_cast<uint32>(Record->LinkedAccounts.Num()) : 0;
}

QNV_EResult FUserInfoClient::CopyExternalUserInfoByIndex(const QNV_UserInfo_CopyExternalUserInfoByIndexOptions& Options,
	QNV_UserInfo_ExternalUserInfo** OutInfo) const
{
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, u"QNV_UserInfo_CopyExternalUserInfoByIndex", Options.ApiVersion);
		return QNV_IncompatibleVersion;
	}
	if (!OutInfo)
	{
		QNV_LOG(LogQNVUserInfo, Warning, u"QNV_UserInfo_CopyExternalUserInfoByIndex called with a nullptr out parameter. Call will be ignored");
		return QNV_InvalidParameters;
	}
	*OutInfo = nullptr;
	const FUserAccountInfo* Record = FindUserInfo(Options.LocalUserId, Options.TargetUserId);
	// Valid indexes run from 0 to the count less one, so three linked accounts allow 0, 1 and 2. A
	// newer record stored since the count was read may have changed that range, so it is checked
	// again here.
	if (!Record || Options.Index < 0 || Options.Index >= Record->LinkedAccounts.Num())
	{
		return QNV_NotFound;
	}
	return CopyExternalEntry(Record->LinkedAccounts[Options.Index], OutInfo);
}

// Finds a linked account by its type, which is first mapped to the identity provider that the
// records hold.
QNV_EResult FUserInfoClient::CopyExternalUserInfoByAccountType(const QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions& Options,
	QNV_UserInfo_ExternalUserInfo** OutInfo) const
{
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, u"QNV_UserInfo_CopyExternalUserInfoByAccountType", Options.ApiVersion);
		return QNV_IncompatibleVersion;
	}
	if (!OutInfo)
	{
		QNV_LOG(LogQNVUserInfo, Warning,
			u"QNV_UserInfo_CopyExternalUserInfoByAccountType called with a nullptr out parameter. Call will be ignored");
		return QNV_InvalidParameters;
	}
	*OutInfo = nullptr;
	const TMaybe<uint8> Provider = IdentityProviderOfAccountType(static_cast<int32>(Options.AccountType));
	if (!Provider.HasValue())
	{
		// An unknown type is a caller's mistake, whereas a known type that is not linked ends in
		// QNV_NotFound below.
		return QNV_InvalidParameters;
	}
	const FUserAccountInfo* Record = FindUserInfo(Options.LocalUserId, Options.TargetUserId);
	if (!Record)
	{
		return QNV_NotFound;
	}
	for (const FLinkedAccountInfo& Linked : Record->LinkedAccounts)
	{
		// The first match wins. Further accounts of the same provider can be reached by index or
		// by account id.
		if (Linked.IdentityProvider == Provider.Get())
		{
			return CopyExternalEntry(Linked, OutInfo);
		}
	}
	return QNV_NotFound;
}

// Finds a linked account by its id text alone and does not look at the provider, so if two
// providers share an id, the first in the list is copied.
QNV_EResult FUserInfoClient::CopyExternalUserInfoByAccountId(const QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions& Options,
	QNV_UserInfo_ExternalUserInfo** OutInfo) const
{
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVUserInfo, u"QNV_UserInfo_CopyExternalUserInfoByAccountId", Options.ApiVersion);
		return QNV_IncompatibleVersion;
	}
	// Null and empty ids are both refused. This comes before the out parameter is cleared, so the
	// caller's pointer keeps its old value.
	if (!Options.AccountId || !*Options.AccountId)
	{
		QNV_LOG(LogQNVUserInfo, Warning, u"QNV_UserInfo_CopyExternalUserInfoByAccountId called with a nullptr account id. Call will be ignored");
		return QNV_InvalidParameters;
	}
	if (!OutInfo)
	{
		QNV_LOG(LogQNVUserInfo, Warning,
			u"QNV_UserInfo_CopyExternalUserInfoByAccountId called with a nullptr out parameter. Call will be ignored");
		return QNV_InvalidParameters;
	}
	*OutInfo = nullptr;
	const FUserAccountInfo* Record = FindUserInfo(Options.LocalUserId, Options.TargetUserId);
	if (!Record)
	{
		return QNV_NotFound;
	}
	// The records hold wide text, so the id is converted once before the loop.
	const FString Wanted = TextOfUtf8(Options.AccountId);
	for (const FLinkedAccountInfo& Linked : Record->LinkedAccounts)
	{
		// Linked accounts without an id can never match and are passed over.
		if (Linked.AccountId.HasValue() && Linked.AccountId.Get() == Wanted)
		{
			return CopyExternalEntry(Linked, OutInfo);
		}
	}
	return QNV_NotFound;
}
} // namespace Zelk::Farlink
