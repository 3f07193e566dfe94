/* User info: the account records of other accounts as a logged-in account knows them (display
 * name, preferred language, country and the accounts linked on external platforms), fetched by
 * account id, by display name or by an external account, kept per local account until it logs out,
 * and copied out from that cache.
 *
 * Every function takes the interface handle of QNV_Platform_GetUserInfoInterface and runs on the
 * thread that ticks the platform; completions run during QNV_Platform_Tick on that thread, except
 * the failures named below. A callback-info record and everything it points to live only while the
 * callback runs. A wrong ApiVersion is logged at Error naming the function and answers
 * QNV_IncompatibleVersion. Display names come with the platform's sanitized version where the
 * structure has room for it. */
#ifndef QNV_USERINFO_H
#define QNV_USERINFO_H

#include "qnv_common.h"
#include "qnv_connect.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNV_USERINFO_QUERYUSERINFO_API_LATEST 1
typedef struct QNV_UserInfo_QueryUserInfoOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UserInfo_QueryUserInfoOptions;

typedef struct QNV_UserInfo_QueryUserInfoCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UserInfo_QueryUserInfoCallbackInfo;
typedef void(QNV_CALL* QNV_UserInfo_OnQueryUserInfoCallback)(const QNV_UserInfo_QueryUserInfoCallbackInfo* Data);

#define QNV_USERINFO_QUERYUSERINFOBYDISPLAYNAME_API_LATEST 1
typedef struct QNV_UserInfo_QueryUserInfoByDisplayNameOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	/* UTF-8; neither null nor empty. */
	const char* DisplayName;
} QNV_UserInfo_QueryUserInfoByDisplayNameOptions;

typedef struct QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	/* The account found; null on failure. */
	QNV_ZelkAccountId TargetUserId;
	const char* DisplayName;
} QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo;
typedef void(QNV_CALL* QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback)(const QNV_UserInfo_QueryUserInfoByDisplayNameCallbackInfo* Data);

#define QNV_USERINFO_QUERYUSERINFOBYEXTERNALACCOUNT_API_LATEST 1
typedef struct QNV_UserInfo_QueryUserInfoByExternalAccountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	/* UTF-8; neither null nor empty. Ids that differ only in the case of ASCII letters are one id. */
	const char* ExternalAccountId;
	/* QNV_EAT_Steam, QNV_EAT_Psn, QNV_EAT_Xbl or QNV_EAT_Nintendo. */
	QNV_EExternalAccountType AccountType;
} QNV_UserInfo_QueryUserInfoByExternalAccountOptions;

typedef struct QNV_UserInfo_QueryUserInfoByExternalAccountCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	const char* ExternalAccountId;
	QNV_EExternalAccountType AccountType;
	/* The account linked to the external account; null on failure. */
	QNV_ZelkAccountId TargetUserId;
} QNV_UserInfo_QueryUserInfoByExternalAccountCallbackInfo;
typedef void(QNV_CALL* QNV_UserInfo_OnQueryUserInfoByExternalAccountCallback)(
	const QNV_UserInfo_QueryUserInfoByExternalAccountCallbackInfo* Data);

/* A cached record, allocated by the library and freed with QNV_UserInfo_Release; always stamped
   with ApiVersion 3. */
#define QNV_USERINFO_COPYUSERINFO_API_LATEST 3
typedef struct QNV_UserInfo
{
	int32_t ApiVersion;
	QNV_ZelkAccountId UserId;
	const char* Country;
	const char* DisplayName;
	const char* PreferredLanguage;
	/* The local account's nickname for the user; filled for options of version 2 or more. */
	const char* Nickname;
	/* Filled for options of version 3. */
	const char* DisplayNameSanitized;
} QNV_UserInfo;

typedef struct QNV_UserInfo_CopyUserInfoOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UserInfo_CopyUserInfoOptions;

/* An account linked on an external platform, allocated by the library and freed with
   QNV_UserInfo_ExternalUserInfo_Release; always stamped with ApiVersion 2. */
#define QNV_USERINFO_EXTERNALUSERINFO_API_LATEST 2
typedef struct QNV_UserInfo_ExternalUserInfo
{
	int32_t ApiVersion;
	QNV_EExternalAccountType AccountType;
	/* The account's id on the external platform; null when the service gave none. */
	const char* AccountId;
	const char* DisplayName;
	const char* DisplayNameSanitized;
} QNV_UserInfo_ExternalUserInfo;

#define QNV_USERINFO_GETEXTERNALUSERINFOCOUNT_API_LATEST 1
typedef struct QNV_UserInfo_GetExternalUserInfoCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_UserInfo_GetExternalUserInfoCountOptions;

#define QNV_USERINFO_COPYEXTERNALUSERINFOBYINDEX_API_LATEST 1
typedef struct QNV_UserInfo_CopyExternalUserInfoByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
	int32_t Index;
} QNV_UserInfo_CopyExternalUserInfoByIndexOptions;

#define QNV_USERINFO_COPYEXTERNALUSERINFOBYACCOUNTTYPE_API_LATEST 1
typedef struct QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
	QNV_EExternalAccountType AccountType;
} QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions;

#define QNV_USERINFO_COPYEXTERNALUSERINFOBYACCOUNTID_API_LATEST 1
typedef struct QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
	/* UTF-8, compared ignoring the case of ASCII letters. */
	const char* AccountId;
} QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions;

/* Fetches the target's record into the local account's cache. Queries made in one tick are sent
   together; a query already on its way shares that answer. Nothing happens when CompletionDelegate
   is null; null handle or options, a wrong version, an unknown target (QNV_InvalidParameters) and a
   local account not logged in (QNV_InvalidUser, QNV_InvalidAuth) complete inside the call;
   everything else on a later tick. An account the service does not know gives QNV_NotFound. */
QNV_API void QNV_CALL QNV_UserInfo_QueryUserInfo(QNV_HUserInfo Handle, const QNV_UserInfo_QueryUserInfoOptions* Options,
	void* ClientData, QNV_UserInfo_OnQueryUserInfoCallback CompletionDelegate);
/* Finds the one account of that display name. The refusals (wrong version, account not logged in,
   an empty name, QNV_TooManyRequests) complete inside the call; no account gives QNV_NotFound on a
   later tick, QNV_OperationWillRetry before each retry. */
QNV_API void QNV_CALL QNV_UserInfo_QueryUserInfoByDisplayName(QNV_HUserInfo Handle,
	const QNV_UserInfo_QueryUserInfoByDisplayNameOptions* Options, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoByDisplayNameCallback CompletionDelegate);
/* Finds the account linked to the external account. Every outcome, the refusals included, arrives
   on a later tick. */
QNV_API void QNV_CALL QNV_UserInfo_QueryUserInfoByExternalAccount(QNV_HUserInfo Handle,
	const QNV_UserInfo_QueryUserInfoByExternalAccountOptions* Options, void* ClientData,
	QNV_UserInfo_OnQueryUserInfoByExternalAccountCallback CompletionDelegate);

/* The copies set *Out to null on every failure after the out check; QNV_NotFound when nothing is
   cached (and for every local account that is not logged in). */
QNV_API QNV_EResult QNV_CALL QNV_UserInfo_CopyUserInfo(QNV_HUserInfo Handle, const QNV_UserInfo_CopyUserInfoOptions* Options,
	QNV_UserInfo** OutUserInfo);
/* The number of linked accounts of the cached record; 0 for wrong input or no record. */
QNV_API uint32_t QNV_CALL QNV_UserInfo_GetExternalUserInfoCount(QNV_HUserInfo Handle,
	const QNV_UserInfo_GetExternalUserInfoCountOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_UserInfo_CopyExternalUserInfoByIndex(QNV_HUserInfo Handle,
	const QNV_UserInfo_CopyExternalUserInfoByIndexOptions* Options, QNV_UserInfo_ExternalUserInfo** OutExternalUserInfo);
/* The first linked account of that type. */
QNV_API QNV_EResult QNV_CALL QNV_UserInfo_CopyExternalUserInfoByAccountType(QNV_HUserInfo Handle,
	const QNV_UserInfo_CopyExternalUserInfoByAccountTypeOptions* Options, QNV_UserInfo_ExternalUserInfo** OutExternalUserInfo);
/* The first linked account of that id, of any type. */
QNV_API QNV_EResult QNV_CALL QNV_UserInfo_CopyExternalUserInfoByAccountId(QNV_HUserInfo Handle,
	const QNV_UserInfo_CopyExternalUserInfoByAccountIdOptions* Options, QNV_UserInfo_ExternalUserInfo** OutExternalUserInfo);

/* Null is ignored. */
QNV_API void QNV_CALL QNV_UserInfo_Release(QNV_UserInfo* UserInfo);
QNV_API void QNV_CALL QNV_UserInfo_ExternalUserInfo_Release(QNV_UserInfo_ExternalUserInfo* ExternalUserInfo);

#ifdef __cplusplus
}
#endif

#endif /* QNV_USERINFO_H */
