/* Product users: logging a product user in with a credential of an external identity provider (or
 * of this device), the product users logged in on this device and their login status, and the
 * notifications of login-status changes and of tokens about to run out.
 *
 * Every function takes the interface handle of QNV_Platform_GetConnectInterface and runs on the
 * thread that ticks the platform. Completions and notifications run during QNV_Platform_Tick on that
 * thread, never inside the call that asked for them, except where a function says so. A
 * callback-info record and everything it points to live only while the callback runs. Texts are
 * zero-terminated UTF-8. Login status values are those of QNV_ELoginStatus (qnv_auth.h); this
 * interface reports only QNV_LS_NotLoggedIn and QNV_LS_LoggedIn. */
#ifndef QNV_CONNECT_H
#define QNV_CONNECT_H

#include "qnv_auth.h"
#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of credential a product user logs in with; the comment gives what the login sends. */
typedef enum QNV_EExternalCredentialType QNV_INT32_ENUM
{
	/* An access token of a logged-in account ("zelkgames_access_token"). */
	QNV_ECT_ZelkAccessToken = 0,
	QNV_ECT_SteamAppTicket = 1,
	QNV_ECT_PsnIdToken = 2,
	QNV_ECT_XblXstsToken = 3,
	QNV_ECT_DiscordAccessToken = 4,
	QNV_ECT_GogSessionTicket = 5,
	QNV_ECT_NintendoIdToken = 6,
	QNV_ECT_NintendoNsaIdToken = 7,
	QNV_ECT_UplayAccessToken = 8,
	QNV_ECT_OpenIdAccessToken = 9,
	/* This device's credentials, kept by the library; Token must be null or empty. */
	QNV_ECT_DeviceIdAccessToken = 10,
	QNV_ECT_AppleIdToken = 11,
	QNV_ECT_GoogleIdToken = 12,
	QNV_ECT_OculusUserIdNonce = 13,
	QNV_ECT_ItchioJwt = 14,
	QNV_ECT_ItchioKey = 15,
	/* An ID token of an account ("zelkgames_id_token"). */
	QNV_ECT_ZelkIdToken = 16,
	QNV_ECT_AmazonAccessToken = 17,
	QNV_ECT_SteamSessionTicket = 18
} QNV_EExternalCredentialType;

#define QNV_CONNECT_CREDENTIALS_API_LATEST 1
typedef struct QNV_Connect_Credentials
{
	int32_t ApiVersion;
	/* The credential's text; null or empty for QNV_ECT_DeviceIdAccessToken only. */
	const char* Token;
	QNV_EExternalCredentialType Type;
} QNV_Connect_Credentials;

/* The longest DisplayName, in UTF-16 code units. */
#define QNV_CONNECT_USERLOGININFO_DISPLAYNAME_MAX_LENGTH 32
#define QNV_CONNECT_USERLOGININFO_API_LATEST 1
typedef struct QNV_Connect_UserLoginInfo
{
	int32_t ApiVersion;
	const char* DisplayName;
} QNV_Connect_UserLoginInfo;

#define QNV_CONNECT_LOGIN_API_LATEST 2
typedef struct QNV_Connect_LoginOptions
{
	int32_t ApiVersion;
	const QNV_Connect_Credentials* Credentials;
	/* Read from ApiVersion 2: required for the types 6, 7, 10, 11, 12, 13 and 17, refused for the
	   others. */
	const QNV_Connect_UserLoginInfo* UserLoginInfo;
} QNV_Connect_LoginOptions;

typedef struct QNV_Connect_LoginCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The product user on QNV_Success; null otherwise. */
	QNV_ProductUserId LocalUserId;
	/* On QNV_InvalidUser: the external account is linked to no product user yet, and this token
	   (valid while the platform lives) lets a product user be made for it or linked to it; null
	   otherwise. */
	QNV_ContinuanceToken ContinuanceToken;
} QNV_Connect_LoginCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnLoginCallback)(const QNV_Connect_LoginCallbackInfo* Data);

#define QNV_CONNECT_ADDNOTIFYAUTHEXPIRATION_API_LATEST 1
typedef struct QNV_Connect_AddNotifyAuthExpirationOptions
{
	int32_t ApiVersion;
} QNV_Connect_AddNotifyAuthExpirationOptions;

typedef struct QNV_Connect_AuthExpirationCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_Connect_AuthExpirationCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnAuthExpirationCallback)(const QNV_Connect_AuthExpirationCallbackInfo* Data);

#define QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST 1
typedef struct QNV_Connect_AddNotifyLoginStatusChangedOptions
{
	int32_t ApiVersion;
} QNV_Connect_AddNotifyLoginStatusChangedOptions;

typedef struct QNV_Connect_LoginStatusChangedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ELoginStatus PreviousStatus;
	QNV_ELoginStatus CurrentStatus;
} QNV_Connect_LoginStatusChangedCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnLoginStatusChangedCallback)(const QNV_Connect_LoginStatusChangedCallbackInfo* Data);

/* Logs a product user in. Nothing happens when CompletionDelegate is null; a null handle or
   options call it inside the call with QNV_InvalidParameters. Every other result comes on a later
   tick: refused options (QNV_IncompatibleVersion, QNV_InvalidParameters), QNV_NotFound for a
   device login without stored credentials, QNV_TooManyRequests, QNV_OperationWillRetry before each
   retry, then the backend's answer. On success the login-status notifications (components first,
   then subscribers) have run before the callback. */
QNV_API void QNV_CALL QNV_Connect_Login(QNV_HConnect Handle, const QNV_Connect_LoginOptions* Options, void* ClientData,
	QNV_Connect_OnLoginCallback CompletionDelegate);

/* The number of product users that logged in on this device, those whose token ran out included;
   0 for a null handle. */
QNV_API int32_t QNV_CALL QNV_Connect_GetLoggedInUsersCount(QNV_HConnect Handle);
/* The product user at Index in the order of first login; null outside 0 .. count - 1. */
QNV_API QNV_ProductUserId QNV_CALL QNV_Connect_GetLoggedInUserByIndex(QNV_HConnect Handle, int32_t Index);
/* QNV_LS_LoggedIn while the user's token has time left; QNV_LS_NotLoggedIn otherwise. */
QNV_API QNV_ELoginStatus QNV_CALL QNV_Connect_GetLoginStatus(QNV_HConnect Handle, QNV_ProductUserId LocalUserId);

/* Called once per login when less than a minute of its token is left. Returns the subscription's
   id, never 0; 0 for a null handle, options or notification function. */
QNV_API uint64_t QNV_CALL QNV_Connect_AddNotifyAuthExpiration(QNV_HConnect Handle,
	const QNV_Connect_AddNotifyAuthExpirationOptions* Options, void* ClientData, QNV_Connect_OnAuthExpirationCallback Notification);
/* An id that names no subscription is ignored. */
QNV_API void QNV_CALL QNV_Connect_RemoveNotifyAuthExpiration(QNV_HConnect Handle, uint64_t InId);
/* Called at every change of a product user's login status. Returns the subscription's id; 0 for a
   null handle, options or notification function, or an options ApiVersion other than 1 (with an
   Error line). */
QNV_API uint64_t QNV_CALL QNV_Connect_AddNotifyLoginStatusChanged(QNV_HConnect Handle,
	const QNV_Connect_AddNotifyLoginStatusChangedOptions* Options, void* ClientData, QNV_Connect_OnLoginStatusChangedCallback Notification);
QNV_API void QNV_CALL QNV_Connect_RemoveNotifyLoginStatusChanged(QNV_HConnect Handle, uint64_t InId);

/* Product-user creation, account links and device-ID accounts. Each completion info begins with
   ResultCode and ClientData; LocalUserId is null where the function says so. */

#define QNV_CONNECT_CREATEUSER_API_LATEST 1
typedef struct QNV_Connect_CreateUserOptions
{
	int32_t ApiVersion;
	/* From a QNV_Connect_Login that answered QNV_InvalidUser. */
	QNV_ContinuanceToken ContinuanceToken;
} QNV_Connect_CreateUserOptions;

typedef struct QNV_Connect_CreateUserCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The new product user on QNV_Success; null otherwise. */
	QNV_ProductUserId LocalUserId;
} QNV_Connect_CreateUserCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnCreateUserCallback)(const QNV_Connect_CreateUserCallbackInfo* Data);

#define QNV_CONNECT_LINKACCOUNT_API_LATEST 1
typedef struct QNV_Connect_LinkAccountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_ContinuanceToken ContinuanceToken;
} QNV_Connect_LinkAccountOptions;

typedef struct QNV_Connect_LinkAccountCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The options' LocalUserId once it passed its check; null before. */
	QNV_ProductUserId LocalUserId;
} QNV_Connect_LinkAccountCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnLinkAccountCallback)(const QNV_Connect_LinkAccountCallbackInfo* Data);

#define QNV_CONNECT_UNLINKACCOUNT_API_LATEST 1
typedef struct QNV_Connect_UnlinkAccountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Connect_UnlinkAccountOptions;

typedef struct QNV_Connect_UnlinkAccountCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The options' LocalUserId once it passed its check; null before. */
	QNV_ProductUserId LocalUserId;
} QNV_Connect_UnlinkAccountCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnUnlinkAccountCallback)(const QNV_Connect_UnlinkAccountCallbackInfo* Data);

/* The longest DeviceModel sent, in UTF-16 code units; a longer one is cut. */
#define QNV_CONNECT_CREATEDEVICEID_DEVICEMODEL_MAX_LENGTH 64
#define QNV_CONNECT_CREATEDEVICEID_API_LATEST 1
typedef struct QNV_Connect_CreateDeviceIdOptions
{
	int32_t ApiVersion;
	/* Not null or empty; enclosing double quotes and surrounding blanks are dropped. */
	const char* DeviceModel;
} QNV_Connect_CreateDeviceIdOptions;

typedef struct QNV_Connect_CreateDeviceIdCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Connect_CreateDeviceIdCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnCreateDeviceIdCallback)(const QNV_Connect_CreateDeviceIdCallbackInfo* Data);

#define QNV_CONNECT_DELETEDEVICEID_API_LATEST 1
typedef struct QNV_Connect_DeleteDeviceIdOptions
{
	int32_t ApiVersion;
} QNV_Connect_DeleteDeviceIdOptions;

typedef struct QNV_Connect_DeleteDeviceIdCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Connect_DeleteDeviceIdCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnDeleteDeviceIdCallback)(const QNV_Connect_DeleteDeviceIdCallbackInfo* Data);

#define QNV_CONNECT_TRANSFERDEVICEIDACCOUNT_API_LATEST 1
typedef struct QNV_Connect_TransferDeviceIdAccountOptions
{
	int32_t ApiVersion;
	/* Logged in; the request is made on its behalf. */
	QNV_ProductUserId PrimaryLocalUserId;
	/* Logged in with this device's credentials. */
	QNV_ProductUserId LocalDeviceUserId;
	/* One of the two: the product user that keeps the device account. */
	QNV_ProductUserId ProductUserIdToPreserve;
} QNV_Connect_TransferDeviceIdAccountOptions;

typedef struct QNV_Connect_TransferDeviceIdAccountCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* ProductUserIdToPreserve once the options' ids passed their checks; null before. */
	QNV_ProductUserId LocalUserId;
} QNV_Connect_TransferDeviceIdAccountCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnTransferDeviceIdAccountCallback)(const QNV_Connect_TransferDeviceIdAccountCallbackInfo* Data);

/* Makes a product user for the external account behind the continuance token and logs it in:
   QNV_Success with the new user, after the login-status notifications. Refusals: a wrong
   ApiVersion (QNV_IncompatibleVersion), a null token (QNV_InvalidParameters), a token this
   interface does not hold or that a creation or link already used (QNV_NotFound),
   QNV_TooManyRequests. A failed creation leaves the token usable; a successful one uses it up
   (its text reads back empty). */
QNV_API void QNV_CALL QNV_Connect_CreateUser(QNV_HConnect Handle, const QNV_Connect_CreateUserOptions* Options, void* ClientData,
	QNV_Connect_OnCreateUserCallback CompletionDelegate);
/* Links the external account behind the continuance token to the logged-in LocalUserId; its login
   status does not change. Refusals as QNV_Connect_CreateUser, and QNV_InvalidUser or
   QNV_InvalidAuth for a LocalUserId that is not logged in. Success uses the token up. */
QNV_API void QNV_CALL QNV_Connect_LinkAccount(QNV_HConnect Handle, const QNV_Connect_LinkAccountOptions* Options, void* ClientData,
	QNV_Connect_OnLinkAccountCallback CompletionDelegate);
/* Removes from the logged-in LocalUserId the external account it logged in with; the user stays
   logged in. A refused token (QNV_Auth_InvalidToken) logs the user out. */
QNV_API void QNV_CALL QNV_Connect_UnlinkAccount(QNV_HConnect Handle, const QNV_Connect_UnlinkAccountOptions* Options, void* ClientData,
	QNV_Connect_OnUnlinkAccountCallback CompletionDelegate);
/* Asks for a device-ID account and keeps its credentials on this device, for a later
   QNV_Connect_Login with QNV_ECT_DeviceIdAccessToken. QNV_InvalidParameters for a null or empty
   DeviceModel, QNV_AccessDenied on a server platform, QNV_DuplicateNotAllowed when credentials are
   kept already; the store's failure when the device cannot keep them. */
QNV_API void QNV_CALL QNV_Connect_CreateDeviceId(QNV_HConnect Handle, const QNV_Connect_CreateDeviceIdOptions* Options, void* ClientData,
	QNV_Connect_OnCreateDeviceIdCallback CompletionDelegate);
/* Removes the kept device-ID credentials, then deletes the account with them. QNV_NotFound when
   none are kept; the credentials stay removed whatever the service answers. */
QNV_API void QNV_CALL QNV_Connect_DeleteDeviceId(QNV_HConnect Handle, const QNV_Connect_DeleteDeviceIdOptions* Options, void* ClientData,
	QNV_Connect_OnDeleteDeviceIdCallback CompletionDelegate);
/* Moves the device-ID account of LocalDeviceUserId to ProductUserIdToPreserve and gives the other
   product user up; both must be logged in. On QNV_Success the preserved user holds the new token;
   no login-status notification follows. */
QNV_API void QNV_CALL QNV_Connect_TransferDeviceIdAccount(QNV_HConnect Handle, const QNV_Connect_TransferDeviceIdAccountOptions* Options,
	void* ClientData, QNV_Connect_OnTransferDeviceIdAccountCallback CompletionDelegate);

/* External-account mappings, the external accounts of product users, and ID tokens. */

/* The external identity providers a product user's accounts belong to. */
typedef enum QNV_EExternalAccountType QNV_INT32_ENUM
{
	QNV_EAT_Zelk = 0,
	QNV_EAT_Steam = 1,
	QNV_EAT_Psn = 2,
	QNV_EAT_Xbl = 3,
	QNV_EAT_Discord = 4,
	QNV_EAT_Gog = 5,
	QNV_EAT_Nintendo = 6,
	QNV_EAT_Uplay = 7,
	QNV_EAT_OpenId = 8,
	QNV_EAT_Apple = 9,
	QNV_EAT_Google = 10,
	QNV_EAT_Oculus = 11,
	QNV_EAT_Itchio = 12,
	QNV_EAT_Amazon = 13
} QNV_EExternalAccountType;

/* At most this many ids per external-account query; each id at most 256 bytes of UTF-8. */
#define QNV_CONNECT_EXTERNAL_ACCOUNT_ID_MAX_COUNT 128
#define QNV_CONNECT_EXTERNAL_ACCOUNT_ID_MAX_LENGTH 256

#define QNV_CONNECT_QUERYEXTERNALACCOUNTMAPPINGS_API_LATEST 1
typedef struct QNV_Connect_QueryExternalAccountMappingsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_EExternalAccountType AccountIdType;
	const char** ExternalAccountIds;
	uint32_t ExternalAccountIdCount;
} QNV_Connect_QueryExternalAccountMappingsOptions;

typedef struct QNV_Connect_QueryExternalAccountMappingsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_Connect_QueryExternalAccountMappingsCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnQueryExternalAccountMappingsCallback)(const QNV_Connect_QueryExternalAccountMappingsCallbackInfo* Data);

/* Asks the backend which product users the external accounts belong to, for the logged-in
   LocalUserId; the answers are kept for QNV_Connect_GetExternalAccountMapping. Every result comes
   on a later tick: refused options (QNV_IncompatibleVersion, QNV_InvalidParameters,
   QNV_LimitExceeded above 128 ids), the user's QNV_InvalidUser or QNV_InvalidAuth,
   QNV_TooManyRequests, QNV_OperationWillRetry before each retry, then the backend's answer (an
   answer for another provider is QNV_UnexpectedError). */
QNV_API void QNV_CALL QNV_Connect_QueryExternalAccountMappings(QNV_HConnect Handle,
	const QNV_Connect_QueryExternalAccountMappingsOptions* Options, void* ClientData,
	QNV_Connect_OnQueryExternalAccountMappingsCallback CompletionDelegate);

#define QNV_CONNECT_QUERYPRODUCTUSERIDMAPPINGS_API_LATEST 2
typedef struct QNV_Connect_QueryProductUserIdMappingsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Reserved; not read. */
	int32_t Reserved;
	const QNV_ProductUserId* ProductUserIds;
	uint32_t ProductUserIdCount;
} QNV_Connect_QueryProductUserIdMappingsOptions;

typedef struct QNV_Connect_QueryProductUserIdMappingsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_Connect_QueryProductUserIdMappingsCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnQueryProductUserIdMappingsCallback)(const QNV_Connect_QueryProductUserIdMappingsCallbackInfo* Data);

/* Asks the backend for the external accounts of the product users; the answers are kept for the
   copy calls below. Users whose newest known account has a display name and a login older than the
   configured minimum are not asked again. The ids go in pages, one page per tick; the callback
   comes once every page has its final answer, with the first failure among them, else QNV_Success
   (QNV_OperationWillRetry may come before). On a server platform LocalUserId need not be logged
   in: the pages then go under the client's own token. */
QNV_API void QNV_CALL QNV_Connect_QueryProductUserIdMappings(QNV_HConnect Handle,
	const QNV_Connect_QueryProductUserIdMappingsOptions* Options, void* ClientData,
	QNV_Connect_OnQueryProductUserIdMappingsCallback CompletionDelegate);

#define QNV_CONNECT_GETEXTERNALACCOUNTMAPPING_API_LATEST 1
typedef struct QNV_Connect_GetExternalAccountMappingOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_EExternalAccountType AccountIdType;
	const char* TargetExternalUserId;
} QNV_Connect_GetExternalAccountMappingOptions;

/* The product user a query found for the external account (its id compared ignoring ASCII
   letter case); null when none is known or the options are refused. */
QNV_API QNV_ProductUserId QNV_CALL QNV_Connect_GetExternalAccountMapping(QNV_HConnect Handle,
	const QNV_Connect_GetExternalAccountMappingOptions* Options);

#define QNV_CONNECT_GETPRODUCTUSERIDMAPPING_API_LATEST 1
typedef struct QNV_Connect_GetProductUserIdMappingOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	QNV_EExternalAccountType AccountIdType;
	QNV_ProductUserId TargetProductUserId;
} QNV_Connect_GetProductUserIdMappingOptions;

/* Copies the known external account id of that type of the target user into OutBuffer as UTF-8.
   QNV_NotFound when none is known; QNV_InvalidParameters for a null InOutBufferLength;
   QNV_LimitExceeded for a null or short buffer. *InOutBufferLength becomes the length needed,
   terminator included. */
QNV_API QNV_EResult QNV_CALL QNV_Connect_GetProductUserIdMapping(QNV_HConnect Handle,
	const QNV_Connect_GetProductUserIdMappingOptions* Options, char* OutBuffer, int32_t* InOutBufferLength);

/* One external account of a product user, owned by the caller until
   QNV_Connect_ExternalAccountInfo_Release. */
#define QNV_CONNECT_EXTERNALACCOUNTINFO_API_LATEST 1
typedef struct QNV_Connect_ExternalAccountInfo
{
	int32_t ApiVersion;
	QNV_ProductUserId ProductUserId;
	/* Never null; empty when the provider gave none. */
	const char* DisplayName;
	const char* AccountId;
	QNV_EExternalAccountType AccountIdType;
	/* Unix seconds of the last login; -1 when unknown. */
	int64_t LastLoginTime;
} QNV_Connect_ExternalAccountInfo;

#define QNV_CONNECT_GETPRODUCTUSEREXTERNALACCOUNTCOUNT_API_LATEST 1
typedef struct QNV_Connect_GetProductUserExternalAccountCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
} QNV_Connect_GetProductUserExternalAccountCountOptions;

#define QNV_CONNECT_COPYPRODUCTUSEREXTERNALACCOUNTBYINDEX_API_LATEST 1
typedef struct QNV_Connect_CopyProductUserExternalAccountByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	int32_t ExternalAccountInfoIndex;
} QNV_Connect_CopyProductUserExternalAccountByIndexOptions;

#define QNV_CONNECT_COPYPRODUCTUSEREXTERNALACCOUNTBYACCOUNTTYPE_API_LATEST 1
typedef struct QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	QNV_EExternalAccountType AccountIdType;
} QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions;

#define QNV_CONNECT_COPYPRODUCTUSEREXTERNALACCOUNTBYACCOUNTID_API_LATEST 1
typedef struct QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	const char* AccountId;
} QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions;

#define QNV_CONNECT_COPYPRODUCTUSERINFO_API_LATEST 1
typedef struct QNV_Connect_CopyProductUserInfoOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
} QNV_Connect_CopyProductUserInfoOptions;

/* The number of external accounts known of the user; 0 when none, for a refused version or a null
   handle or options. */
QNV_API uint32_t QNV_CALL QNV_Connect_GetProductUserExternalAccountCount(QNV_HConnect Handle,
	const QNV_Connect_GetProductUserExternalAccountCountOptions* Options);
/* The copy calls: QNV_Success with a new record in *OutExternalAccountInfo; otherwise it is set
   to null (when not null itself) and the result is QNV_NotFound when nothing matches,
   QNV_InvalidParameters or QNV_IncompatibleVersion for refused options. By index, in the order the
   types were first learnt; by type; by id (ASCII letter case ignored); and the account of the
   latest known login (CopyProductUserInfo). */
QNV_API QNV_EResult QNV_CALL QNV_Connect_CopyProductUserExternalAccountByIndex(QNV_HConnect Handle,
	const QNV_Connect_CopyProductUserExternalAccountByIndexOptions* Options, QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo);
QNV_API QNV_EResult QNV_CALL QNV_Connect_CopyProductUserExternalAccountByAccountType(QNV_HConnect Handle,
	const QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions* Options,
	QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo);
QNV_API QNV_EResult QNV_CALL QNV_Connect_CopyProductUserExternalAccountByAccountId(QNV_HConnect Handle,
	const QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions* Options,
	QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo);
QNV_API QNV_EResult QNV_CALL QNV_Connect_CopyProductUserInfo(QNV_HConnect Handle, const QNV_Connect_CopyProductUserInfoOptions* Options,
	QNV_Connect_ExternalAccountInfo** OutExternalAccountInfo);
/* Frees a copy; null does nothing. */
QNV_API void QNV_CALL QNV_Connect_ExternalAccountInfo_Release(QNV_Connect_ExternalAccountInfo* ExternalAccountInfo);

/* A product user's ID token, owned by the caller until QNV_Connect_IdToken_Release. */
#define QNV_CONNECT_IDTOKEN_API_LATEST 1
typedef struct QNV_Connect_IdToken
{
	int32_t ApiVersion;
	QNV_ProductUserId ProductUserId;
	/* The compact JSON web token. */
	const char* JsonWebToken;
} QNV_Connect_IdToken;

#define QNV_CONNECT_COPYIDTOKEN_API_LATEST 1
typedef struct QNV_Connect_CopyIdTokenOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Connect_CopyIdTokenOptions;

/* The ID token of the logged-in user's login. QNV_InvalidParameters for an unknown user or a null
   OutIdToken, the user's QNV_InvalidUser or QNV_InvalidAuth, QNV_NotFound without a logged-in
   record, QNV_Connect_InvalidToken when its login brought no ID token. */
QNV_API QNV_EResult QNV_CALL QNV_Connect_CopyIdToken(QNV_HConnect Handle, const QNV_Connect_CopyIdTokenOptions* Options,
	QNV_Connect_IdToken** OutIdToken);
/* Frees a copy; null does nothing. */
QNV_API void QNV_CALL QNV_Connect_IdToken_Release(QNV_Connect_IdToken* IdToken);

#define QNV_CONNECT_VERIFYIDTOKEN_API_LATEST 1
typedef struct QNV_Connect_VerifyIdTokenOptions
{
	int32_t ApiVersion;
	const QNV_Connect_IdToken* IdToken;
} QNV_Connect_VerifyIdTokenOptions;

/* The texts live only while the callback runs. Only ResultCode and ClientData are set when the
   token failed before its claims were compared with this platform. */
typedef struct QNV_Connect_VerifyIdTokenCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId ProductUserId;
	/* Whether the token named an external account of a known type. */
	QNV_Bool bIsAccountInfoPresent;
	QNV_EExternalAccountType AccountIdType;
	/* Set (empty when the token has no such claim) only with bIsAccountInfoPresent; else null. */
	const char* AccountId;
	const char* Platform;
	const char* DeviceType;
	/* The token's "aud", "pfpid", "pfsid" and "pfdid". */
	const char* ClientId;
	const char* ProductId;
	const char* SandboxId;
	const char* DeploymentId;
} QNV_Connect_VerifyIdTokenCallbackInfo;
typedef void(QNV_CALL* QNV_Connect_OnVerifyIdTokenCallback)(const QNV_Connect_VerifyIdTokenCallbackInfo* Data);

/* Verifies a Connect ID token: its form, its issuer (this platform's Connect service), its product
   (this platform's), its user (IdToken's ProductUserId), its RS256 signature under the service's
   published key (fetched when the key is not known yet) and its expiry against the service's clock.
   QNV_Connect_InvalidToken when any check fails. The token's client, sandbox and deployment are
   reported, not checked: the application compares ClientId, SandboxId and DeploymentId itself. */
QNV_API void QNV_CALL QNV_Connect_VerifyIdToken(QNV_HConnect Handle, const QNV_Connect_VerifyIdTokenOptions* Options, void* ClientData,
	QNV_Connect_OnVerifyIdTokenCallback CompletionDelegate);

#ifdef __cplusplus
}
#endif

#endif /* QNV_CONNECT_H */
