// The user-info interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options and function for null, answers a failed check with its kind's fixed value, and
// otherwise calls the user-info component behind the handle. The out pointers of the copies are the
// component's checks, with their own warnings.
#include "HAL/Heap.h"
#include "Platform/ForwardingExports.h"
#include "UserInfo/UserInfoClient.h"
#include "qnv_userinfo.h"

using namespace Zelk::Farlink;

namespace
{
// The result may be null. Each export passes it to a Forward helper among the pointers to check,
// and only the lambda dereferences it.
FUserInfoClient* UserInfoOf(QNV_HUserInfo Handle)
{
	return ComponentBehindHandle<FUserInfoClient>(Handle);
}

// The public structs declare their texts const, so the cast is needed to hand the block back. Only
// text allocated from FHeap may come here.
void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}
} // namespace

void QNV_UserInfo_QueryUserInfo(QNV_HUserInfo Handle, const QNV_UserInfo_QueryUserInfoOptions* Options, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoCallback CompletionDelegate)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	// Handle and options are dereferenced only inside the lambda, which runs after the trailing
	// arguments are checked. It captures by reference, so it must not be kept beyond this call.
	ForwardAsync<QNV_UserInfo_QueryUserInfoCallbackInfo>(
		CompletionDelegate, ClientData, [&] { UserInfo->QueryUserInfo(*Options, ClientData, CompletionDelegate); }, UserInfo, Options);
}

void QNV_UserInfo_QueryUserInfoByDisplayName(QNV_HUserInfo Handle, const QNV_UserInfo_QueryUserInfoByDisplayNameOptions* Options,
	void* ClientData, QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback CompletionDelegate)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	ForwardAsync<QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo>(
		CompletionDelegate, ClientData, [&] { UserInfo->QueryUserInfoByDisplayName(*Options, ClientData, CompletionDelegate); }, UserInfo,
		Options);
}

void QNV_UserInfo_QueryUserInfoByExternalAccount(QNV_HUserInfo Handle, const QNV_UserInfo_QueryUserInfoByExternalAccountOptions* Options,
	void* ClientData, QNV_UserInfo_OnQueryUserInfoByExternalAccountCallback CompletionDelegate)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	// The component has a second overload that takes an account id, a text and a completion;
	// passing the options struct selects the C form.
	ForwardAsync<QNV_UserInfo_QueryUserInfoByExternalAccountCallbackInfo>(
		CompletionDelegate, ClientData, [&] { UserInfo->QueryUserInfoByExternalAccount(*Options, ClientData, CompletionDelegate); }, UserInfo,
		Options);
}

QNV_EResult QNV_UserInfo_CopyUserInfo(QNV_HUserInfo Handle, const QNV_UserInfo_CopyUserInfoOptions* Options, QNV_UserInfo** OutUserInfo)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	// OutUserInfo is not among the checked arguments, so a null one reaches CopyUserInfo, which
	// has to test it before writing.
	return ForwardResult([&] { return UserInfo->CopyUserInfo(*Options, OutUserInfo); }, UserInfo, Options);
}

uint32_t QNV_UserInfo_GetExternalUserInfoCount(QNV_HUserInfo Handle, const QNV_UserInfo_GetExternalUserInfoCountOptions* Options)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	// A failed check answers 0, so a caller that loops over the indexes below the count makes no
	// copy call.
	return ForwardQuery<uint32_t>(0, [&] { return UserInfo->GetExternalUserInfoCount(*Options); }, UserInfo, Options);
}

QNV_EResult QNV_UserInfo_CopyExternalUserInfoByIndex(QNV_HUserInfo Handle, const QNV_UserInfo_CopyExternalUserInfoByIndexOptions* Options,
	QNV_UserInfo_ExternalUserInfo** OutExternalUserInfo)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	return ForwardResult([&] { return UserInfo->CopyExternalUserInfoByIndex(*Options, OutExternalUserInfo); }, UserInfo, Options);
}

QNV_EResult QNV_UserInfo_CopyExternalUserInfoByAccountType(QNV_HUserInfo Handle,
	const QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions* Options, QNV_UserInfo_ExternalUserInfo** OutExternalUserInfo)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	return ForwardResult([&] { return UserInfo->CopyExternalUserInfoByAccountType(*Options, OutExternalUserInfo); }, UserInfo, Options);
}

QNV_EResult QNV_UserInfo_CopyExternalUserInfoByAccountId(QNV_HUserInfo Handle,
	const QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions* Options, QNV_UserInfo_ExternalUserInfo** OutExternalUserInfo)
{
	FUserInfoClient* UserInfo = UserInfoOf(Handle);
	return ForwardResult([&] { return UserInfo->CopyExternalUserInfoByAccountId(*Options, OutExternalUserInfo); }, UserInfo, Options);
}

// The caller owns the struct and gives it back here. Its texts are separate heap blocks, so they
// are freed first, while the struct that points to them can still be read. Null does nothing.
void QNV_UserInfo_Release(QNV_UserInfo* UserInfo)
{
	if (!UserInfo)
	{
		return;
	}
	FreeText(UserInfo->Country);
	FreeText(UserInfo->DisplayName);
	FreeText(UserInfo->PreferredLanguage);
	// The struct's own ApiVersion says which later texts it has: version 1 frees three texts,
	// version 2 adds Nickname and version 3 adds DisplayNameSanitized.
	if (UserInfo->ApiVersion > 1)
	{
		FreeText(UserInfo->Nickname);
	}
	if (UserInfo->ApiVersion > 2)
	{
		FreeText(UserInfo->DisplayNameSanitized);
	}
	FHeap::Free(UserInfo);
}

void QNV_UserInfo_ExternalUserInfo_Release(QNV_UserInfo_ExternalUserInfo* ExternalUserInfo)
{
	if (!ExternalUserInfo)
	{
		return;
	}
	FreeText(ExternalUserInfo->AccountId);
	FreeText(ExternalUserInfo->DisplayName);
	// Here the sanitized name comes with version 2, one earlier than in QNV_UserInfo, so the two
	// version tests are not interchangeable.
	if (ExternalUserInfo->ApiVersion > 1)
	{
		FreeText(ExternalUserInfo->DisplayNameSanitized);
	}
	FHeap::Free(ExternalUserInfo);
}
