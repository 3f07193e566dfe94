// The readers of the product users' external accounts: the count and the four copy calls, and the
// record of the latest login that the freshness rule of the product-user queries also reads.
// Copies are the application's until QNV_Connect_ExternalAccountInfo_Release.
#include "ConnectClient.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "String/CharConversion.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// Answers questions about product users' external accounts from ExternalAccountInfoCache alone, so
// a user without a mapping there gives a count of 0 or QNV_NotFound. A mapping pairs Order, a list
// of account types, with ByType, the record of each type. The copy calls first pass CheckCopyCall,
// then pick a record, then let HandOut build the application's copy through this function. The
// copy is one heap block plus two separately copied texts, and it is given up as a whole when any
// of the three cannot be made.
QNV_Connect_ExternalAccountInfo* NewExternalAccountInfoCopy(const FExternalAccountInfo& Record)
{
	QNV_Connect_ExternalAccountInfo* Copy = static_cast<QNV_Connect_ExternalAccountInfo*>(FHeap::Malloc(sizeof(QNV_Connect_ExternalAccountInfo)));
	if (!Copy)
	{
		return nullptr;
	}
	std::memset(static_cast<void*>(Copy), 0, sizeof(QNV_Connect_ExternalAccountInfo));
	Copy->ApiVersion = QNV_CONNECT_EXTERNALACCOUNTINFO_API_LATEST;
	Copy->ProductUserId = Record.ProductUserId;
	Copy->AccountIdType = static_cast<QNV_EExternalAccountType>(Record.AccountIdType);
	Copy->LastLoginTime = Record.LastLoginTime;
	Copy->DisplayName = CopyTextForCaller(Record.DisplayName);
	Copy->AccountId = CopyTextForCaller(Record.AccountId);
	// If one text fails the other may already exist, so the release call takes back the block
	// together with its texts. The application never receives a record with a null text.
	if (!Copy->DisplayName || !Copy->AccountId)
	{
		QNV_Connect_ExternalAccountInfo_Release(Copy);
		return nullptr;
	}
	return Copy;
}

// The common steps of the copy calls: the version, the out pointer (set to null from here on) and
// the target's registration, each refusal with its line; QNV_Success when the call may go on.
QNV_EResult CheckCopyCall(const FConnectClient& Client, const TCHAR* ApiName, const TCHAR* OptionsName, int32 Version,
	QNV_ProductUserId TargetUserId, QNV_Connect_ExternalAccountInfo** OutInfo)
{
	// Checked before OutInfo is touched, so after QNV_IncompatibleVersion the application's
	// pointer still has its old value.
	if (Version < 1 || Version > 1)
	{
		LogIncompatibleApiVersion(LogQNVConnect, ApiName, Version);
		return QNV_IncompatibleVersion;
	}
	if (!OutInfo)
	{
		return QNV_InvalidParameters;
	}
	*OutInfo = nullptr;
	// The out pointer is already null here, so this refusal and any later QNV_NotFound leave the
	// application with null and not a stale pointer.
	if (!IsValidProductUserId(TargetUserId))
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter %s.TargetUserId reason: is invalid", OptionsName);
		RecordApiUsageWithPlatform(Client.GetPlatform(), EApiUsageOwner::Connect, Client.GetName(), FString(ApiName), EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

// Needs an OutInfo that CheckCopyCall has accepted, as it writes through it unchecked. When the
// copy cannot be made, *OutInfo is null and the result is QNV_UnexpectedError.
QNV_EResult HandOut(const FExternalAccountInfo& Record, QNV_Connect_ExternalAccountInfo** OutInfo)
{
	*OutInfo = NewExternalAccountInfoCopy(Record);
	return *OutInfo ? QNV_Success : QNV_UnexpectedError;
}
} // namespace

// Walks the user's types in Order and keeps the record with the greatest login time. OutRecord is
// written only when the result is true.
bool FConnectClient::FindLatestExternalAccountInfo(QNV_ProductUserId UserId, FExternalAccountInfo& OutRecord) const
{
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(UserId);
	if (!Mapping)
	{
		return false;
	}
	const FExternalAccountInfo* Best = nullptr;
	// Starting at -1 with a strict comparison lets a time of 0 count but never a time of -1. On a
	// tie the type earlier in Order stays: times 100, 100 and -1 give the first record.
	int64 BestTime = -1;
	for (int32 Type : Mapping->Order)
	{
		const FExternalAccountInfo* Record = Mapping->ByType.Find(Type);
		if (Record && Record->LastLoginTime > BestTime)
		{
			Best = Record;
			BestTime = Record->LastLoginTime;
		}
	}
	if (!Best)
	{
		return false;
	}
	// Copied out, so the caller's record does not depend on the cache entry staying as it is.
	OutRecord = *Best;
	return true;
}

// Prefers the latest login and otherwise falls back to the first type in Order. It can therefore
// succeed where FindLatestExternalAccountInfo fails.
bool FConnectClient::FindExternalAccountInfo(QNV_ProductUserId UserId, FExternalAccountInfo& OutRecord) const
{
	if (FindLatestExternalAccountInfo(UserId, OutRecord))
	{
		return true;
	}
	// No record carries a login time: the account is still the user's, so its name still counts.
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(UserId);
	const FExternalAccountInfo* First = Mapping && !Mapping->Order.IsEmpty() ? Mapping->ByType.Find(Mapping->Order[0]) : nullptr;
	if (!First)
	{
		return false;
	}
	OutRecord = *First;
	return true;
}

// Gives the upper bound for the indices of CopyProductUserExternalAccountByIndex: a count of 2
// allows 0 and 1. A result of 0 can mean a refused version as well as a user without a mapping.
uint32 FConnectClient::GetProductUserExternalAccountCount(const QNV_Connect_GetProductUserExternalAccountCountOptions& Options) const
{
	if (Options.ApiVersion < 1 || Options.ApiVersion > QNV_CONNECT_GETPRODUCTUSEREXTERNALACCOUNTCOUNT_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVConnect, u"QNV_Connect_GetProductUserExternalAccountCount", Options.ApiVersion);
		return 0;
	}
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(Options.TargetUserId);
	return Mapping ? static_cast<uint32>(Mapping->Order.Num()) : 0;
}

// The index is a position in Order, not an account type, so the type found there leads to the
// record in ByType.
QNV_EResult FConnectClient::CopyProductUserExternalAccountByIndex(const QNV_Connect_CopyProductUserExternalAccountByIndexOptions& Options,
	QNV_Connect_ExternalAccountInfo** OutInfo)
{
	const QNV_EResult Checked = CheckCopyCall(*this, u"QNV_Connect_CopyProductUserExternalAccountByIndex",
		u"QNV_Connect_CopyProductUserExternalAccountByIndexOptions", Options.ApiVersion, Options.TargetUserId, OutInfo);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(Options.TargetUserId);
	const int32 Index = Options.ExternalAccountInfoIndex;
	// The index is held as a signed number, so both ends are checked before Order is read.
	if (!Mapping || Index < 0 || Index >= Mapping->Order.Num())
	{
		return QNV_NotFound;
	}
	const FExternalAccountInfo* Record = Mapping->ByType.Find(Mapping->Order[Index]);
	return Record ? HandOut(*Record, OutInfo) : QNV_NotFound;
}

QNV_EResult FConnectClient::CopyProductUserExternalAccountByAccountType(
	const QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions& Options, QNV_Connect_ExternalAccountInfo** OutInfo)
{
	constexpr const TCHAR* ApiName = u"QNV_Connect_CopyProductUserExternalAccountByAccountType";
	const QNV_EResult Checked = CheckCopyCall(*this, ApiName, u"QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions", Options.ApiVersion,
		Options.TargetUserId, OutInfo);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	const int32 AccountType = static_cast<int32>(Options.AccountIdType);
	// Tells a type that does not exist from one the user merely lacks: the first is
	// QNV_InvalidParameters with a log line and a usage record, the second QNV_NotFound.
	if (!IsAccountType(AccountType))
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions.AccountIdType reason: is invalid");
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(ApiName), EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(Options.TargetUserId);
	const FExternalAccountInfo* Record = Mapping ? Mapping->ByType.Find(AccountType) : nullptr;
	return Record ? HandOut(*Record, OutInfo) : QNV_NotFound;
}

// Searches the records one by one, as the mapping is keyed by type and not by account id. If two
// types hold the same id text, the one earlier in Order is handed out.
QNV_EResult FConnectClient::CopyProductUserExternalAccountByAccountId(const QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions& Options,
	QNV_Connect_ExternalAccountInfo** OutInfo)
{
	constexpr const TCHAR* ApiName = u"QNV_Connect_CopyProductUserExternalAccountByAccountId";
	const QNV_EResult Checked = CheckCopyCall(*this, ApiName, u"QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions", Options.ApiVersion,
		Options.TargetUserId, OutInfo);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	// The null test must stay first, since the second test reads the first character.
	if (!Options.AccountId || Options.AccountId[0] == '\0')
	{
		QNV_LOG(LogQNVConnect, Error, u"Invalid parameter QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions.AccountId reason: is invalid");
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(ApiName), EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	const FExternalAccountInfoMapping* Mapping = ExternalAccountInfoCache.Find(Options.TargetUserId);
	if (!Mapping)
	{
		return QNV_NotFound;
	}
	// Converted once, ahead of the loop, and only when there is a mapping to search.
	const FString AccountId = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.AccountId));
	for (int32 Type : Mapping->Order)
	{
		const FExternalAccountInfo* Record = Mapping->ByType.Find(Type);
		// FString equality ignores ASCII case.
		if (Record && Record->AccountId == AccountId)
		{
			return HandOut(*Record, OutInfo);
		}
	}
	return QNV_NotFound;
}

QNV_EResult FConnectClient::CopyProductUserInfo(const QNV_Connect_CopyProductUserInfoOptions& Options, QNV_Connect_ExternalAccountInfo** OutInfo)
{
	const QNV_EResult Checked = CheckCopyCall(*this, u"QNV_Connect_CopyProductUserInfo", u"QNV_Connect_CopyProductUserInfoOptions",
		Options.ApiVersion, Options.TargetUserId, OutInfo);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	FExternalAccountInfo Latest;
	// Uses the strict search without the fallback of FindExternalAccountInfo. A user whose records
	// all lack a login time gives QNV_NotFound here, although the count is above 0 and the other
	// copy calls still find those records.
	return FindLatestExternalAccountInfo(Options.TargetUserId, Latest) ? HandOut(Latest, OutInfo) : QNV_NotFound;
}
} // namespace Zelk::Farlink
