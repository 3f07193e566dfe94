// External-account mappings in both directions: the queries of the backend's two searches and how
// their answers merge into the caches, the product-user pages started one per tick, the batches of
// external ids that resolves missed, the resolves themselves and the getters of the mapping exports.
//
// Wire formats (service "QNVAuth", JSON bodies, "Bearer" of the local user's Connect token or, for
// a server's product-user pages, of the client's):
//   POST /user/v1/accounts/search       {"identityProviderId": "steam", "accountIds": ["a", "a", ...]}
//     -> {"identityProviderId": "steam", "ids": {"<external id>": "<product user id>", ...}}
//        (an empty value maps nothing; another provider than asked is refused)
//   POST /user/v8/product-users/search  {"productUserIds": ["<id>", ...]}
//     -> {"productUsers": {"<id>": {"accounts": [{"accountId", "identityProviderId",
//         "displayName"?, "lastLogin"?}, ...]}, ...}}
#include "ConnectAnswerReads.h"

#include "Async/PostedCompletions.h"
#include "Backend/BackendOperationTask.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/CallerBuffer.h"
#include "Misc/ResultCodeText.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
using QNVAuth::Schema::EIdentityProvider;

// Answers mapping queries by sending backend searches and merging their answers into two caches,
// which the getters and resolves then read. External ids are searched in one request per query,
// while product users are queued as requests and cut into pages. Resolves try the cache first; on
// a miss they join a queue, wait for the search and read the cache again. Nothing leaves either
// queue until the matching Serve method is called, and each request's callback holds the client
// weakly because the answer may come after it is gone.
constexpr const TCHAR* QueryExternalApiName = u"QNV_Connect_QueryExternalAccountMappings";
constexpr const TCHAR* QueryProductUsersApiName = u"QNV_Connect_QueryProductUserIdMappings";
constexpr const TCHAR* GetExternalApiName = u"QNV_Connect_GetExternalAccountMapping";
constexpr const TCHAR* GetProductUserApiName = u"QNV_Connect_GetProductUserIdMapping";
// Serves both as the limit on one application query and as the size at which a batch of queued
// resolves is closed.
constexpr uint32 MaxExternalAccountIds = QNV_CONNECT_EXTERNAL_ACCOUNT_ID_MAX_COUNT;
constexpr size_t MaxExternalAccountIdBytes = QNV_CONNECT_EXTERNAL_ACCOUNT_ID_MAX_LENGTH;
// The caller-buffer copy warns of an id longer than this.
constexpr int32 CallerBufferWarningLength = 256;

// Builds the callback record inside the posted lambda, so the application hears the result from
// the callback queue and not from within its own call. The record lives on that lambda's stack, so
// its pointer is good only during the callback.
template <typename TInfo, typename TCallback>
void PostMappingCompletion(const TStrongPtr<IPlatformInterface>& Platform, TCallback Completion, void* ClientData, QNV_EResult Result,
	QNV_ProductUserId LocalUserId)
{
	// The queue belongs to the platform, so once that is gone the completion is not called at all.
	if (!Platform)
	{
		return;
	}
	PostToCallbackQueue(*Platform, [Completion, ClientData, Result, LocalUserId]() {
		TInfo Info;
		// Clears the whole record first, so that fields not assigned below read as zero.
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Completion(&Info);
	});
}

// A not-final result: the batch of its waiters stays in flight.
bool IsNotFinal(QNV_EResult Result)
{
	// Callers must keep their completion usable after one of these codes, since another result is
	// still to come for the same request.
	return Result == QNV_OperationWillRetry || Result == QNV_Auth_PinGrantCode || Result == QNV_Auth_MFARequired;
}

} // namespace

// The requests, queued with the task manager.

void FConnectClient::SubmitSearchAccounts(QNV_ProductUserId LocalUserId, FQNVAuthSearchAccountsRequest&& Operation,
	FSearchAccountsCompletion&& Completion)
{
	// The strong reference keeps the platform alive while the task is built and queued. With no
	// task manager the method returns without invoking Completion.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	Tasks->AddProductUserAuthTask(LocalUserId, MakeBackendTask<TBackendOperationTask<FQNVAuthSearchAccountsRequest>>(Pinned,
		std::move(Operation), std::move(Completion), u"FConnectUserFromExternalMappingTask"));
}

void FConnectClient::SubmitSearchProductUsers(QNV_ProductUserId LocalUserId, bool bClientAuthorised,
	FQNVAuthSearchProductUsersV8Request&& Operation, FSearchProductUsersCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<TBackendOperationTask<FQNVAuthSearchProductUsersV8Request>> Task = MakeBackendTask<
		TBackendOperationTask<FQNVAuthSearchProductUsersV8Request>>(Pinned, std::move(Operation), std::move(Completion), u"FConnectQueryUserTask");
	// The two ways of queueing differ in whose token authorises the search; LocalUserId plays no
	// part in the client's case.
	if (bClientAuthorised)
	{
		Tasks->AddClientAuthTask(std::move(Task));
	}
	else
	{
		Tasks->AddProductUserAuthTask(LocalUserId, std::move(Task));
	}
}

// External ids to product users.

void FConnectClient::QueryExternalAccountMappings(const QNV_Connect_QueryExternalAccountMappingsOptions& Options, void* ClientData,
	QNV_Connect_OnQueryExternalAccountMappingsCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Ends every refusal in this method: it records invalid usage and posts the result. Reported
	// is null until the local user has been examined, so the earlier refusals carry no user.
	const auto Refuse = [&](QNV_EResult Result, QNV_ProductUserId Reported) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(QueryExternalApiName), EApiUsageKind::InvalidUsage);
		PostMappingCompletion<QNV_Connect_QueryExternalAccountMappingsCallbackInfo>(Pinned, Completion, ClientData, Result, Reported);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_QUERYEXTERNALACCOUNTMAPPINGS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, QueryExternalApiName, Options.ApiVersion, QNV_CONNECT_QUERYEXTERNALACCOUNTMAPPINGS_API_LATEST);
		return Refuse(QNV_IncompatibleVersion, nullptr);
	}
	if (Options.ExternalAccountIdCount == 0 || !Options.ExternalAccountIds)
	{
		return Refuse(QNV_InvalidParameters, nullptr);
	}
	// The cap is tested before the count is narrowed to int32 for Reserve and before the loop
	// walks the caller's array.
	if (Options.ExternalAccountIdCount > MaxExternalAccountIds)
	{
		return Refuse(QNV_LimitExceeded, nullptr);
	}
	const int32 AccountType = static_cast<int32>(Options.AccountIdType);
	if (!IsAccountType(AccountType))
	{
		return Refuse(QNV_InvalidParameters, nullptr);
	}
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const QNV_EResult Valid = ValidateLoggedInProductUser(Pinned, LocalUserId);
	if (Valid != QNV_Success)
	{
		return Refuse(Valid, LocalUserId);
	}
	TArray<FString> Ids;
	Ids.Reserve(static_cast<int32>(Options.ExternalAccountIdCount));
	for (uint32 Index = 0; Index < Options.ExternalAccountIdCount; ++Index)
	{
		const char* Id = Options.ExternalAccountIds[Index];
		// The limit counts UTF-8 bytes, not characters, so an id of two-byte characters reaches it
		// in half as many. A null id counts as zero bytes, and one bad id refuses the whole query
		// before anything is sent.
		const size_t Bytes = Id ? std::strlen(Id) : 0;
		if (Bytes == 0 || Bytes > MaxExternalAccountIdBytes)
		{
			return Refuse(QNV_InvalidParameters, LocalUserId);
		}
		Ids.Add(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Id)));
	}
	// Name is copied and the platform held weakly because the answer can outlive both this call
	// and the component. The ids were converted to owned strings above, so the caller's array is
	// not needed after the return.
	QueryExternalAccountMappingsPrivate(LocalUserId, AccountType, std::move(Ids),
		[WeakPlatform = TWeakRef<IPlatformInterface>(Pinned), Name = GetName(), Completion, ClientData, LocalUserId](
			QNV_EResult Result, EApiUsageKind Outcome) {
			const TStrongPtr<IPlatformInterface> Platform = WeakPlatform.Acquire();
			RecordApiUsageWithPlatform(Platform, EApiUsageOwner::Connect, Name, FString(QueryExternalApiName), Outcome);
			PostMappingCompletion<QNV_Connect_QueryExternalAccountMappingsCallbackInfo>(Platform, Completion, ClientData, Result, LocalUserId);
		});
}

void FConnectClient::QueryExternalAccountMappingsPrivate(QNV_ProductUserId LocalUserId, int32 AccountType, TArray<FString>&& Ids,
	FMappingQueryCompletion&& Completion)
{
	// The throttle sits here and not in the public call, so batches of resolves count against it
	// as well. A refusal invokes Completion before this method returns, which callers must allow
	// for.
	if (!CheckThrottle(FString(u"QueryExternalAccountMappings"), true))
	{
		Completion.Invoke(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	// The initial value is only a placeholder: the search is built only if the conversion below
	// succeeds.
	EIdentityProvider Provider = EIdentityProvider::Amazon;
	if (!AccountTypeToIdentityProvider(AccountType, Provider))
	{
		// No request for a type outside the table: the search fails as the task would.
		QNV_LOG(LogQNVConnect, Verbose, u"QueryExternalAccountMappingsPrivate - Task Failed");
		Completion.Invoke(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	FQNVAuthSearchAccountsRequest Operation;
	Operation.IdentityProviderId = static_cast<uint8>(Provider);
	Operation.AccountIds = std::move(Ids);
	// Provider is captured so that the answer can be checked against what was asked. If the client
	// is gone by then, the lambda returns without invoking Completion.
	SubmitSearchAccounts(LocalUserId, std::move(Operation),
		[WeakSelf = Self, AccountType, Provider, Completion = std::move(Completion)](const FQNVAuthSearchAccountsRequest::FHolder& Holder) mutable {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const QNVAuth::Schema::FSearchResults* Answer = Holder.GetModel();
			if (!Answer)
			{
				QNV_LOG(LogQNVConnect, Verbose, u"QueryExternalAccountMappingsPrivate - Task Failed");
				Completion.Invoke(Holder.GetResultCode(), EApiUsageKind::Failure);
				return;
			}
			// An answer about another provider's accounts maps nothing of the type asked for.
			if (Answer->IdentityProviderId != Provider)
			{
				QNV_LOG(LogQNVConnect, Verbose, u"QueryExternalAccountMappingsPrivate - Account Type Mismatch");
				Completion.Invoke(QNV_UnexpectedError, EApiUsageKind::Failure);
				return;
			}
			const TArray<FExternalAccountMapping> Mappings = ReadExternalAccountMappings(*Answer);
			// Finding no mapping is a success: the search worked and the ids are simply linked to
			// nobody. Callers that need an account must look in the cache afterwards, as the
			// resolve does.
			if (Mappings.IsEmpty())
			{
				QNV_LOG(LogQNVConnect, Verbose, u"QueryExternalAccountMappingsPrivate - No Mappings Found");
				Completion.Invoke(QNV_Success, EApiUsageKind::Success);
				return;
			}
			// The first query of an account type creates its inner map. The reference stays good
			// through the loop because only the inner map is changed there.
			THashMap<FString, QNV_ProductUserId>& ByAccount = *Client->ExternalAccountMappingCache.GetOrInsert(AccountType);
			// Reserves for the case that every mapping is new: 10 cached and 3 answered reserve
			// 13, even if some of the 3 replace entries.
			ByAccount.Reserve(ByAccount.Num() + Mappings.Num());
			for (const FExternalAccountMapping& Mapping : Mappings)
			{
				ByAccount.Put(Mapping.AccountId, QNV_ProductUserId(Mapping.ProductUserId));
			}
			// Must come after the cache is filled, because the completion carries only a result
			// code and a waiting resolve reads the product user from the cache.
			Completion.Invoke(QNV_Success, EApiUsageKind::Success);
		});
}

QNV_ProductUserId FConnectClient::GetExternalAccountMapping(const QNV_Connect_GetExternalAccountMappingOptions& Options)
{
	const int32 AccountType = static_cast<int32>(Options.AccountIdType);
	// Null is returned both for a refused call and for an id with no known mapping; only the
	// refusal is recorded as invalid usage. The pointer is tested before its first character is
	// read.
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_GETEXTERNALACCOUNTMAPPING_API_LATEST || !Options.LocalUserId
		|| !Options.TargetExternalUserId || Options.TargetExternalUserId[0] == '\0' || !IsAccountType(AccountType))
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(GetExternalApiName), EApiUsageKind::InvalidUsage);
		return nullptr;
	}
	return GetExternalAccountMappingPrivate(AccountType, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.TargetExternalUserId)));
}

QNV_EResult FConnectClient::GetProductUserIdMapping(const QNV_Connect_GetProductUserIdMappingOptions& Options, char* OutBuffer,
	int32_t* InOutBufferLength)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_GETPRODUCTUSERIDMAPPING_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, GetProductUserApiName, Options.ApiVersion, QNV_CONNECT_GETPRODUCTUSERIDMAPPING_API_LATEST);
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(GetProductUserApiName), EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	const int32 AccountType = static_cast<int32>(Options.AccountIdType);
	// LocalUserId only has to be non-null here; unlike the queries, this getter does not check
	// that the user is logged in.
	if (!Options.LocalUserId || !IsAccountType(AccountType) || !IsValidProductUserId(Options.TargetProductUserId))
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(GetProductUserApiName), EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	FString AccountId;
	GetProductUserExternalAccountIdPrivate(AccountId, AccountType, Options.TargetProductUserId);
	// An empty id means that no account of this type is known for the user. The caller's buffer
	// and length are left untouched in that case.
	if (AccountId.IsEmpty())
	{
		return QNV_NotFound;
	}
	return CopyStringToCallerBuffer(AccountId, OutBuffer, InOutBufferLength, CallerBufferWarningLength);
}

// Product users to their external accounts.

void FConnectClient::QueryProductUserIdMappings(const QNV_Connect_QueryProductUserIdMappingsOptions& Options, void* ClientData,
	QNV_Connect_OnQueryProductUserIdMappingsCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const auto Refuse = [&](QNV_EResult Result, QNV_ProductUserId Reported, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Connect, GetName(), FString(QueryProductUsersApiName), Kind);
		PostMappingCompletion<QNV_Connect_QueryProductUserIdMappingsCallbackInfo>(Pinned, Completion, ClientData, Result, Reported);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_QUERYPRODUCTUSERIDMAPPINGS_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, QueryProductUsersApiName, Options.ApiVersion, QNV_CONNECT_QUERYPRODUCTUSERIDMAPPINGS_API_LATEST);
		return Refuse(QNV_IncompatibleVersion, nullptr, EApiUsageKind::InvalidUsage);
	}
	if (Options.ProductUserIdCount == 0)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_QueryProductUserIdMappingsOptions.ProductUserIdCount reason: can't be zero");
		return Refuse(QNV_InvalidParameters, nullptr, EApiUsageKind::InvalidUsage);
	}
	if (!Options.ProductUserIds)
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_QueryProductUserIdMappingsOptions.ProductUserIds reason: can't be null");
		return Refuse(QNV_InvalidParameters, nullptr, EApiUsageKind::InvalidUsage);
	}
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	// A server may query without a logged-in local user, because its pages go out under the
	// client's token. Without a platform the user is still validated.
	if (!Pinned || !Pinned->IsServer())
	{
		const QNV_EResult Valid = ValidateLoggedInProductUser(Pinned, LocalUserId);
		if (Valid != QNV_Success)
		{
			return Refuse(Valid, LocalUserId, EApiUsageKind::InvalidUsage);
		}
	}
	TArray<QNV_ProductUserId> Ids;
	Ids.Reserve(static_cast<int32>(Options.ProductUserIdCount));
	for (uint32 Index = 0; Index < Options.ProductUserIdCount; ++Index)
	{
		// The whole list is checked before the throttle and the queue are touched, so one invalid
		// id refuses the query without using up an allowed call or sending part of it.
		if (!IsValidProductUserId(Options.ProductUserIds[Index]))
		{
			QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_QueryProductUserIdMappingsOptions.ProductUserIds reason: invalid ProductUserId at index %d",
				static_cast<int32>(Index));
			return Refuse(QNV_InvalidParameters, LocalUserId, EApiUsageKind::InvalidUsage);
		}
		Ids.Add(Options.ProductUserIds[Index]);
	}
	if (!CheckThrottle(FString(u"QueryProductUserIdMappings"), true))
	{
		return Refuse(QNV_TooManyRequests, LocalUserId, EApiUsageKind::Throttled);
	}
	// This completion records no usage, because each page records its own result when it is
	// answered. It calls the delegate directly instead of posting, with a record that is valid
	// only during that call.
	QueryProductUserIdMappingPrivate(LocalUserId, Ids, [Completion, ClientData, LocalUserId](QNV_EResult Result) {
		QNV_Connect_QueryProductUserIdMappingsCallbackInfo Info;
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Completion(&Info);
	});
}

void FConnectClient::QueryProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, const TArray<QNV_ProductUserId>& Ids,
	TCallable<void(QNV_EResult)>&& Completion)
{
	// Whole seconds as 64-bit integers: a float holds today's Unix time only to 128 seconds.
	const int64 Now = DateTimeToUnixSeconds(FCalendarTime::UtcNow());
	// The setting is widened to double so that the sum below keeps whole seconds, which a float
	// sum would round away.
	const double MinAge = static_cast<double>(Settings.MinProductUserIdMappingsUpdateTimeInSeconds);
	TStrongPtr<FProductUserIdMappingRequest> Request = MakeStrong<FProductUserIdMappingRequest>();
	Request->LocalUserId = LocalUserId;
	Request->Completion = std::move(Completion);
	for (QNV_ProductUserId Id : Ids)
	{
		FExternalAccountInfo Latest;
		const bool bFresh = FindLatestExternalAccountInfo(Id, Latest) && !Latest.DisplayName.IsEmpty()
			&& static_cast<double>(Latest.LastLoginTime) + MinAge < static_cast<double>(Now);
		// An id with no cached record, or with an empty display name, is always asked for. If no
		// id is left, the request is queued all the same, so Completion is still reached through
		// the page path and not from inside this call.
		if (!bFresh)
		{
			Request->ProductUserIds.Add(Id);
		}
	}
	// Only queues the request; ServeProductUserIdMappingRequests takes requests from the front, in
	// the order they were added.
	ProductUserIdMappingRequests.Add(std::move(Request));
}

void FConnectClient::QueryExternalAccountInfos(QNV_ProductUserId LocalUserId, const TArray<QNV_ProductUserId>& Ids,
	TCallable<void(QNV_EResult)>&& Completion)
{
	QueryProductUserIdMappingPrivate(LocalUserId, Ids, std::move(Completion));
}

// Starts at most one page per call and does not wait for the answer to the page before. With a
// page size of 2 and 5 ids, three calls send indexes 0-1, 2-3 and 4. The fourth call drops that
// request and starts the first page of the next one, if there is one.
void FConnectClient::ServeProductUserIdMappingRequests()
{
	if (ProductUserIdMappingRequests.IsEmpty())
	{
		bPageInProgress = false;
		return;
	}
	const int32 PageSize = Settings.MaxProductUserIdMappingsQueryUserIds;
	bool bNewRequest = !bPageInProgress;
	if (bPageInProgress)
	{
		// PageStart has to be taken from the old PageEnd before that moves. After indexes 2-3 with
		// a page size of 2, it becomes 4 and PageEnd becomes 5, which is cut back below to the
		// last index.
		PageStart = PageEnd + 1;
		PageEnd = PageEnd + PageSize;
		if (PageStart >= ProductUserIdMappingRequests[0]->ProductUserIds.Num())
		{
			ProductUserIdMappingRequests.RemoveAt(0);
			bPageInProgress = false;
			if (ProductUserIdMappingRequests.IsEmpty())
			{
				return;
			}
			bNewRequest = true;
		}
	}
	else if (ProductUserIdMappingRequests[0]->bLastPageStarted)
	{
		// The head stays queued after its last page has started and is removed here, on a later
		// call. Its unanswered pages keep it alive through the references in their callbacks.
		ProductUserIdMappingRequests.RemoveAt(0);
		if (ProductUserIdMappingRequests.IsEmpty())
		{
			return;
		}
	}
	if (bNewRequest)
	{
		PageStart = 0;
		PageEnd = PageSize - 1;
	}
	const TStrongPtr<FProductUserIdMappingRequest> Head = ProductUserIdMappingRequests[0];
	const int32 Count = Head->ProductUserIds.Num();
	// Cuts the page at the last id. A request with no ids gets PageEnd -1, so the loop adds
	// nothing and a single empty page, which is also the last, carries its completion.
	PageEnd = PageEnd < Count - 1 ? PageEnd : Count - 1;
	TArray<QNV_ProductUserId> PageIds;
	for (int32 Index = PageStart; Index <= PageEnd; ++Index)
	{
		PageIds.Add(Head->ProductUserIds[Index]);
	}
	// Compares the next start with the count: for 5 ids, a page ending at 3 leaves more to do (4 <
	// 5), while one ending at 4 is the last.
	bPageInProgress = PageEnd + 1 < Count;
	Head->bLastPageStarted = !bPageInProgress;
	// The page's index is also its slot in PageResults, so the counter and the array must grow
	// together. Both, and bLastPageStarted, are set before the page is submitted because its
	// answer handler reads them.
	const int32 PageIndex = Head->PagesStarted++;
	Head->PageResults.Add(QNV_Success);
	QueryProductUserIdMappingsPage(Head, std::move(PageIds), PageIndex, Head->bLastPageStarted);
}

void FConnectClient::QueryProductUserIdMappingsPage(const TStrongPtr<FProductUserIdMappingRequest>& Request, TArray<QNV_ProductUserId>&& PageIds,
	int32 PageIndex, bool bIsLastPage)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// The user's token is used only away from a server and with a valid local user; every other
	// case falls back to the client's token.
	const bool bUserAuthorised = Pinned && !Pinned->IsServer() && IsValidProductUserId(Request->LocalUserId);
	FQNVAuthSearchProductUsersV8Request Operation;
	Operation.ProductUserIds = std::move(PageIds);
	// Request is captured strongly, since the queue may drop it before the answer comes, while the
	// client is held weakly.
	SubmitSearchProductUsers(Request->LocalUserId, !bUserAuthorised, std::move(Operation),
		[WeakSelf = Self, Request, PageIndex, bIsLastPage](const FQNVAuthSearchProductUsersV8Request::FHolder& Holder) {
			if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
			{
				Client->OnProductUserIdMappingsPage(Request, PageIndex, bIsLastPage, Holder);
			}
		});
}

void FConnectClient::OnProductUserIdMappingsPage(const TStrongPtr<FProductUserIdMappingRequest>& Request, int32 PageIndex, bool bIsLastPage,
	const FQNVAuthSearchProductUsersV8Request::FHolder& Holder)
{
	QNV_EResult Result = Holder.GetResultCode();
	if (const QNVAuth::Schema::FSearchProductUsersResponseV8* Answer = Holder.GetModel())
	{
		// Records are cached as each page arrives, so they stay available even if another page
		// makes the whole query fail.
		for (const FExternalAccountInfo& Record : ReadExternalAccountInfos(*Answer))
		{
			CacheExternalAccountInfo(*ExternalAccountInfoCache.GetOrInsert(Record.ProductUserId), Record.AccountIdType, Record);
			QNV_LOG(LogQNVConnect, Verbose, u"FConnectClient::CacheExternalAccountInfo - ProductUserId: %s, AccountType: %d, AccountId: %s, DisplayName: %s",
				*AbbreviateProductUserId(Record.ProductUserId), Record.AccountIdType, *Record.AccountId, *Record.DisplayName);
		}
		Result = QNV_Success;
	}
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(QueryProductUsersApiName), Result);
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVConnect, Warning, u"Failed to query product user id mappings. Error=%s", *ResultCodeToString(Result));
	}
	// A page that is not final is not counted as finished. Only the last page passes such a code
	// on, and Completion stays set so that the final result can still be delivered.
	if (IsNotFinal(Result))
	{
		if (bIsLastPage && Request->Completion.IsSet())
		{
			Request->Completion.Invoke(Result);
		}
		return;
	}
	if (PageIndex < Request->PageResults.Num())
	{
		Request->PageResults[PageIndex] = Result;
	}
	++Request->PagesFinished;
	// A query ends once its last page started and every page has its final result: reporting only
	// the last page's would hand the application success for a query whose earlier page failed.
	if (!Request->bLastPageStarted || Request->PagesFinished < Request->PagesStarted || !Request->Completion.IsSet())
	{
		return;
	}
	// The failure with the lowest page index wins, whatever order the answers came in: Success,
	// TooManyRequests, NotFound reports TooManyRequests.
	QNV_EResult Final = QNV_Success;
	for (QNV_EResult PageResult : Request->PageResults)
	{
		if (PageResult != QNV_Success)
		{
			Final = PageResult;
			break;
		}
	}
	// Completion is taken out and the field cleared before the call, so a later answer finds it
	// unset and the query is not reported twice.
	TCallable<void(QNV_EResult)> Completion = std::move(Request->Completion);
	Request->Completion = TCallable<void(QNV_EResult)>();
	Completion.Invoke(Final);
}

// Resolution for other components.

void FConnectClient::ResolveExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType,
	const FString& ExternalAccountId, FExternalAccountMappingHandler&& Handler)
{
	// On a cache hit the handler runs before this method returns, so callers must not rely on it
	// being deferred.
	if (const QNV_ProductUserId Found = GetExternalAccountMappingPrivate(ExternalAccountType, ExternalAccountId))
	{
		Handler.Invoke(QNV_Success, Found);
		return;
	}
	QueryExternalAccountMappingPrivate(LocalUserId, ExternalAccountType, ExternalAccountId,
		[WeakSelf = Self, ExternalAccountType, ExternalAccountId, Handler = std::move(Handler)](QNV_EResult Result) mutable {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				Handler.Invoke(QNV_UnexpectedError, nullptr);
				return;
			}
			// Results that are not final come through here too, so a handler can be called more
			// than once: first with a code such as QNV_OperationWillRetry, then with the outcome.
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVAuth, Warning, u"FConnectClient::ResolveExternalAccountMappingPrivate - QueryExternalAccountMappingPrivate failed - Result: %s",
					*ResultCodeToString(Result));
				Handler.Invoke(Result, nullptr);
				return;
			}
			// The batch reports one result for all its waiters, so each looks up its own id. A
			// successful search without this id ends in QNV_UnexpectedError, whereas the opposite
			// direction answers QNV_NotFound.
			if (const QNV_ProductUserId Found = Client->GetExternalAccountMappingPrivate(ExternalAccountType, ExternalAccountId))
			{
				Handler.Invoke(QNV_Success, Found);
				return;
			}
			QNV_LOG(LogQNVAuth, Warning, u"FConnectClient::ResolveExternalAccountMappingPrivate - GetExternalAccountMappingPrivate failed");
			Handler.Invoke(QNV_UnexpectedError, nullptr);
		});
}

void FConnectClient::QueryExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 AccountType, const FString& ExternalAccountId,
	TCallable<void(QNV_EResult)>&& Completion)
{
	FPendingExternalAccountMapping Entry;
	Entry.LocalUserId = LocalUserId;
	Entry.ExternalAccountId = ExternalAccountId;
	Entry.Completion = std::move(Completion);
	// Entries are grouped by account type because one search names a single identity provider.
	// They wait here for ServeExternalAccountMappingRequests.
	ExternalAccountMappingRequests.GetOrInsert(AccountType)->Pending.Add(std::move(Entry));
}

void FConnectClient::ServeExternalAccountMappingRequests()
{
	// The types first: a completion called inside this walk (a refused batch or a throttled one) may
	// queue more resolves.
	TArray<int32> Types;
	for (const auto& Entry : ExternalAccountMappingRequests)
	{
		// A type has at most one batch in flight; resolves that arrive meanwhile gather in Pending
		// and go out together later.
		if (!Entry.Value.bInFlight && !Entry.Value.Pending.IsEmpty())
		{
			Types.Add(Entry.Key);
		}
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	for (int32 AccountType : Types)
	{
		// Looked up afresh for each type, because a completion run for an earlier one may have
		// added to the map or changed this entry.
		FPendingExternalAccountMappings* Requests = ExternalAccountMappingRequests.Find(AccountType);
		if (!Requests || Requests->bInFlight)
		{
			continue;
		}
		// The list is emptied first so that entries that do not fit can be put back while the loop
		// walks the taken ones. They keep their relative order.
		TArray<FPendingExternalAccountMapping> Taken = std::move(Requests->Pending);
		Requests->Pending = TArray<FPendingExternalAccountMapping>();
		TArray<FPendingExternalAccountMapping> Batch;
		TArray<FString> BatchIds;
		QNV_ProductUserId BatchUser = nullptr;
		// The first entry picks the user. With entries of users 1, 1, 2, 1 the batch takes the
		// three of user 1 and user 2's goes back to Pending. Equal ids are not merged, so each
		// takes up a place.
		for (FPendingExternalAccountMapping& Entry : Taken)
		{
			// One local user per batch, compared as handles: a batch is sent under its user's token, so
			// an entry of another user (registered or not) waits for a batch of its own.
			if (BatchIds.Num() >= static_cast<int32>(MaxExternalAccountIds) || (!Batch.IsEmpty() && Entry.LocalUserId != BatchUser))
			{
				Requests->Pending.Add(std::move(Entry));
				continue;
			}
			BatchUser = Entry.LocalUserId;
			BatchIds.Add(Entry.ExternalAccountId);
			Batch.Add(std::move(Entry));
		}
		// The waiters are shared with the callback, which outlives this loop and may run again
		// over the same entries after a result that is not final.
		TStrongPtr<TArray<FPendingExternalAccountMapping>> Waiters = MakeStrong<TArray<FPendingExternalAccountMapping>>(std::move(Batch));
		// A user who is not logged in fails only this batch. bInFlight is still false, so entries
		// put back for other users can go out on the next call.
		const QNV_EResult Valid = ValidateLoggedInProductUser(Pinned, BatchUser);
		if (Valid != QNV_Success)
		{
			if (Pinned)
			{
				PostToCallbackQueue(*Pinned, [Waiters, Valid]() {
					for (FPendingExternalAccountMapping& Waiter : *Waiters)
					{
						Waiter.Completion.Invoke(Valid);
					}
				});
			}
			continue;
		}
		// Must be set before the query: a throttled call completes inside it and clears the flag,
		// and setting it afterwards would leave the type blocked for good.
		Requests->bInFlight = true;
		QueryExternalAccountMappingsPrivate(BatchUser, AccountType, std::move(BatchIds),
			[WeakSelf = Self, AccountType, Waiters](QNV_EResult Result, EApiUsageKind) {
				// The waiters run while the type still counts as in flight, so a resolve they
				// queue for it joins Pending and waits for a later call.
				for (FPendingExternalAccountMapping& Waiter : *Waiters)
				{
					Waiter.Completion.Invoke(Result);
				}
				if (IsNotFinal(Result))
				{
					return;
				}
				// The client and the entry are looked up again, because the waiters just called
				// may have changed the map or released the client.
				if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
				{
					if (FPendingExternalAccountMappings* Type = Client->ExternalAccountMappingRequests.Find(AccountType))
					{
						Type->bInFlight = false;
					}
				}
			});
	}
}

void FConnectClient::ResolveProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, QNV_ProductUserId TargetUserId,
	FProductUserIdMappingHandler&& Handler)
{
	FString AccountId;
	GetProductUserExternalAccountIdPrivate(AccountId, ExternalAccountType, TargetUserId);
	// As in the other direction, a cached account answers the handler before this method returns.
	if (!AccountId.IsEmpty())
	{
		Handler.Invoke(QNV_Success, AccountId);
		return;
	}
	TArray<QNV_ProductUserId> Ids;
	Ids.Add(TargetUserId);
	// The single id becomes a request of its own in the page queue, behind those already waiting.
	QueryProductUserIdMappingPrivate(LocalUserId, Ids,
		[WeakSelf = Self, ExternalAccountType, TargetUserId, Handler = std::move(Handler)](QNV_EResult Result) mutable {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				Handler.Invoke(QNV_UnexpectedError, FString());
				return;
			}
			if (Result != QNV_Success)
			{
				Handler.Invoke(Result, FString());
				return;
			}
			FString Found;
			Client->GetProductUserExternalAccountIdPrivate(Found, ExternalAccountType, TargetUserId);
			// The query can succeed for a user who has no account of this type, and that is
			// reported as QNV_NotFound with an empty id.
			Handler.Invoke(Found.IsEmpty() ? QNV_NotFound : QNV_Success, Found);
		});
}
} // namespace Zelk::Farlink
