/* The accounts of the maker's account service: logging an account in and out, the tokens of the
 * accounts logged in, their ID tokens, and the notifications of login-status changes.
 *
 * Every function takes the interface handle of QNV_Platform_GetAuthInterface and runs on the
 * thread that ticks the platform. Completions run during a later QNV_Platform_Tick, except where a
 * function says it calls back inside the call. A callback-info record and everything it points to
 * live only while the callback runs. Records a copy function returns belong to the application
 * until passed to their release function. Texts are zero-terminated UTF-8. */
#ifndef QNV_AUTH_H
#define QNV_AUTH_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Whether an account (or a product user) is logged in. This interface never reports
   QNV_LS_UsingLocalProfile. */
typedef enum QNV_ELoginStatus QNV_INT32_ENUM
{
	QNV_LS_NotLoggedIn = 0,
	QNV_LS_UsingLocalProfile = 1,
	QNV_LS_LoggedIn = 2
} QNV_ELoginStatus;

/* How QNV_Auth_Credentials log an account in. */
typedef enum QNV_ELoginCredentialType QNV_INT32_ENUM
{
	/* Id: the account's name; Token: its password. */
	QNV_LCT_Password = 0,
	/* Token: an exchange code. */
	QNV_LCT_ExchangeCode = 1,
	/* The login this library kept from an earlier run; Id and Token must be null. */
	QNV_LCT_PersistentAuth = 2,
	/* A code the user enters on another device. */
	QNV_LCT_DeviceCode = 3,
	/* Id and Token: the address and credential name of a developer's login tool. */
	QNV_LCT_Developer = 4,
	/* Token: a refresh token (credentials ApiVersion 2 or more). */
	QNV_LCT_RefreshToken = 5,
	/* The account service's web page, opened in the user's browser; its redirect must be an http
	   address on 127.0.0.1 or [::1] with a port (QNV_NotConfigured otherwise). While a device-code
	   login still waits, its address opens again and the login answers QNV_Auth_PinGrantPending. */
	QNV_LCT_AccountPortal = 6,
	/* Token: a credential of another platform, ExternalType its kind. */
	QNV_LCT_ExternalAuth = 7
} QNV_ELoginCredentialType;

/* The kind of a QNV_Auth_Token. */
typedef enum QNV_EAuthTokenType QNV_INT32_ENUM
{
	QNV_ATT_Client = 0,
	QNV_ATT_User = 1
} QNV_EAuthTokenType;

/* Bits of QNV_Auth_LoginOptions.ScopeFlags: what the login asks the account to grant. */
typedef enum QNV_EAuthScopeFlags QNV_INT32_ENUM
{
	QNV_AS_NoFlags = 0x0,
	QNV_AS_BasicProfile = 0x1,
	QNV_AS_FriendsList = 0x2,
	QNV_AS_Presence = 0x4,
	QNV_AS_FriendsManagement = 0x8,
	QNV_AS_Email = 0x10,
	QNV_AS_Country = 0x20
} QNV_EAuthScopeFlags;

/* Bits of QNV_Auth_LinkAccountOptions.LinkFlags. */
#define QNV_LA_NoFlags 0x0
#define QNV_LA_LinkToLoggedInAccount 0x1

#define QNV_AUTH_CREDENTIALS_API_LATEST 3
typedef struct QNV_Auth_Credentials
{
	int32_t ApiVersion;
	const char* Id;
	const char* Token;
	/* A QNV_ELoginCredentialType value. */
	int32_t Type;
	/* Handed to the platform's web-login session, which needs none on Linux; may be null. */
	void* SystemAuthOptions;
	/* For QNV_LCT_ExternalAuth: the kind of the external credential (2, 3, 6, 7 or 18). */
	int32_t ExternalType;
} QNV_Auth_Credentials;

#define QNV_AUTH_LOGIN_API_LATEST 2
typedef struct QNV_Auth_LoginOptions
{
	int32_t ApiVersion;
	const QNV_Auth_Credentials* Credentials;
	/* QNV_EAuthScopeFlags bits; read from version 2 on. */
	int32_t ScopeFlags;
} QNV_Auth_LoginOptions;

/* What a device-code login shows the user. */
#define QNV_AUTH_PINGRANTINFO_API_LATEST 2
typedef struct QNV_Auth_PinGrantInfo
{
	int32_t ApiVersion;
	const char* UserCode;
	const char* VerificationURI;
	int32_t ExpiresIn;
	const char* VerificationURIComplete;
} QNV_Auth_PinGrantInfo;

typedef struct QNV_Auth_LoginCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	/* Set with QNV_Auth_PinGrantCode. */
	const QNV_Auth_PinGrantInfo* PinGrantInfo;
	/* Set with QNV_Auth_ExternalAuthNotLinked: pass it to QNV_Auth_LinkAccount. */
	QNV_ContinuanceToken ContinuanceToken;
	/* Always null. */
	const void* AccountFeatureRestrictedInfo;
	QNV_ZelkAccountId SelectedAccountId;
} QNV_Auth_LoginCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnLoginCallback)(const QNV_Auth_LoginCallbackInfo* Data);

#define QNV_AUTH_LOGOUT_API_LATEST 1
typedef struct QNV_Auth_LogoutOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Auth_LogoutOptions;

typedef struct QNV_Auth_LogoutCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
} QNV_Auth_LogoutCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnLogoutCallback)(const QNV_Auth_LogoutCallbackInfo* Data);

#define QNV_AUTH_LINKACCOUNT_API_LATEST 1
typedef struct QNV_Auth_LinkAccountOptions
{
	int32_t ApiVersion;
	/* QNV_LA_ bits. */
	uint32_t LinkFlags;
	QNV_ContinuanceToken ContinuanceToken;
	/* The logged-in account to link to; null unless LinkFlags has QNV_LA_LinkToLoggedInAccount. */
	QNV_ZelkAccountId LocalUserId;
} QNV_Auth_LinkAccountOptions;

typedef struct QNV_Auth_LinkAccountCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	const QNV_Auth_PinGrantInfo* PinGrantInfo;
	QNV_ZelkAccountId SelectedAccountId;
} QNV_Auth_LinkAccountCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnLinkAccountCallback)(const QNV_Auth_LinkAccountCallbackInfo* Data);

#define QNV_AUTH_DELETEPERSISTENTAUTH_API_LATEST 2
typedef struct QNV_Auth_DeletePersistentAuthOptions
{
	int32_t ApiVersion;
	/* From version 2; must be null on this operating system. */
	const char* RefreshToken;
} QNV_Auth_DeletePersistentAuthOptions;

typedef struct QNV_Auth_DeletePersistentAuthCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Auth_DeletePersistentAuthCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnDeletePersistentAuthCallback)(const QNV_Auth_DeletePersistentAuthCallbackInfo* Data);

/* A user token as QNV_Auth_CopyUserAuthToken copies it out; free it with QNV_Auth_Token_Release. */
#define QNV_AUTH_TOKEN_API_LATEST 2
typedef struct QNV_Auth_Token
{
	int32_t ApiVersion;
	const char* App;
	const char* ClientId;
	QNV_ZelkAccountId AccountId;
	const char* AccessToken;
	/* Seconds. */
	double ExpiresIn;
	/* "YYYY-MM-DDTHH:MM:SS.mmmZ". */
	const char* ExpiresAt;
	/* A QNV_EAuthTokenType value. */
	int32_t AuthType;
	/* From version 2: empty, 0 and the Unix epoch when the token has no usable refresh token. */
	const char* RefreshToken;
	double RefreshExpiresIn;
	const char* RefreshExpiresAt;
} QNV_Auth_Token;

#define QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST 1
typedef struct QNV_Auth_CopyUserAuthTokenOptions
{
	int32_t ApiVersion;
} QNV_Auth_CopyUserAuthTokenOptions;

#define QNV_AUTH_VERIFYUSERAUTH_API_LATEST 1
typedef struct QNV_Auth_VerifyUserAuthOptions
{
	int32_t ApiVersion;
	const QNV_Auth_Token* AuthToken;
} QNV_Auth_VerifyUserAuthOptions;

typedef struct QNV_Auth_VerifyUserAuthCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Auth_VerifyUserAuthCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnVerifyUserAuthCallback)(const QNV_Auth_VerifyUserAuthCallbackInfo* Data);

/* An account's ID token; a copy from QNV_Auth_CopyIdToken is freed with QNV_Auth_IdToken_Release. */
#define QNV_AUTH_IDTOKEN_API_LATEST 1
typedef struct QNV_Auth_IdToken
{
	int32_t ApiVersion;
	QNV_ZelkAccountId AccountId;
	/* The token in its compact form. */
	const char* JsonWebToken;
} QNV_Auth_IdToken;

#define QNV_AUTH_COPYIDTOKEN_API_LATEST 1
typedef struct QNV_Auth_CopyIdTokenOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId AccountId;
} QNV_Auth_CopyIdTokenOptions;

#define QNV_AUTH_QUERYIDTOKEN_API_LATEST 1
typedef struct QNV_Auth_QueryIdTokenOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetAccountId;
} QNV_Auth_QueryIdTokenOptions;

typedef struct QNV_Auth_QueryIdTokenCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetAccountId;
} QNV_Auth_QueryIdTokenCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnQueryIdTokenCallback)(const QNV_Auth_QueryIdTokenCallbackInfo* Data);

#define QNV_AUTH_VERIFYIDTOKEN_API_LATEST 1
typedef struct QNV_Auth_VerifyIdTokenOptions
{
	int32_t ApiVersion;
	const QNV_Auth_IdToken* IdToken;
} QNV_Auth_VerifyIdTokenOptions;

typedef struct QNV_Auth_VerifyIdTokenCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* ApplicationId;
	const char* ClientId;
	const char* ProductId;
	const char* SandboxId;
	const char* DeploymentId;
	const char* DisplayName;
	/* QNV_TRUE when the four fields after it are set. */
	QNV_Bool bIsExternalAccountInfoPresent;
	int32_t ExternalAccountIdType;
	const char* ExternalAccountId;
	const char* ExternalAccountDisplayName;
	const char* ExternalPlatform;
} QNV_Auth_VerifyIdTokenCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnVerifyIdTokenCallback)(const QNV_Auth_VerifyIdTokenCallbackInfo* Data);

#define QNV_AUTH_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST 1
typedef struct QNV_Auth_AddNotifyLoginStatusChangedOptions
{
	int32_t ApiVersion;
} QNV_Auth_AddNotifyLoginStatusChangedOptions;

typedef struct QNV_Auth_LoginStatusChangedCallbackInfo
{
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ELoginStatus PrevStatus;
	QNV_ELoginStatus CurrentStatus;
} QNV_Auth_LoginStatusChangedCallbackInfo;
typedef void(QNV_CALL* QNV_Auth_OnLoginStatusChangedCallback)(const QNV_Auth_LoginStatusChangedCallbackInfo* Data);

/* The asynchronous functions below do nothing when CompletionDelegate is null; a null handle or
   options call it inside the call with QNV_InvalidParameters. */

/* Logs an account in. Intermediate results (QNV_Auth_PinGrantCode, QNV_OperationWillRetry,
   QNV_Auth_MFARequired) may come before the final one; every call comes on a later tick. */
QNV_API void QNV_CALL QNV_Auth_Login(QNV_HAuth Handle, const QNV_Auth_LoginOptions* Options, void* ClientData,
	QNV_Auth_OnLoginCallback CompletionDelegate);
/* Logs a logged-in account out and revokes its tokens. QNV_IncompatibleVersion and QNV_InvalidUser
   (an account not logged in) come inside the call; success on a later tick, after the
   login-status notification. */
QNV_API void QNV_CALL QNV_Auth_Logout(QNV_HAuth Handle, const QNV_Auth_LogoutOptions* Options, void* ClientData,
	QNV_Auth_OnLogoutCallback CompletionDelegate);
/* Links the external account behind a continuance token to an account. */
QNV_API void QNV_CALL QNV_Auth_LinkAccount(QNV_HAuth Handle, const QNV_Auth_LinkAccountOptions* Options, void* ClientData,
	QNV_Auth_OnLinkAccountCallback CompletionDelegate);
/* Forgets the login kept for the next run and revokes its refresh token. */
QNV_API void QNV_CALL QNV_Auth_DeletePersistentAuth(QNV_HAuth Handle, const QNV_Auth_DeletePersistentAuthOptions* Options,
	void* ClientData, QNV_Auth_OnDeletePersistentAuthCallback CompletionDelegate);
/* Asks the account service whether a user token is valid. */
QNV_API void QNV_CALL QNV_Auth_VerifyUserAuth(QNV_HAuth Handle, const QNV_Auth_VerifyUserAuthOptions* Options, void* ClientData,
	QNV_Auth_OnVerifyUserAuthCallback CompletionDelegate);

/* The number of accounts logged in through this interface; 0 for a null handle. */
QNV_API int32_t QNV_CALL QNV_Auth_GetLoggedInAccountsCount(QNV_HAuth Handle);
/* The logged-in account at Index; the null id for an index outside 0 .. count - 1. */
QNV_API QNV_ZelkAccountId QNV_CALL QNV_Auth_GetLoggedInAccountByIndex(QNV_HAuth Handle, int32_t Index);
/* QNV_LS_LoggedIn while the account holds a usable token (also while it is verified or
   refreshed); QNV_LS_NotLoggedIn otherwise. */
QNV_API QNV_ELoginStatus QNV_CALL QNV_Auth_GetLoginStatus(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId);
/* A copy of the account's user token into *OutUserAuthToken (set to null first), to be freed with
   QNV_Auth_Token_Release. QNV_IncompatibleVersion (with an Error line), QNV_InvalidParameters for a
   null pointer, QNV_NotFound when the account has no unexpired access token. */
QNV_API QNV_EResult QNV_CALL QNV_Auth_CopyUserAuthToken(QNV_HAuth Handle, const QNV_Auth_CopyUserAuthTokenOptions* Options,
	QNV_ZelkAccountId LocalUserId, QNV_Auth_Token** OutUserAuthToken);
/* A copy of the ID token the library holds for the account (from its login, or from
   QNV_Auth_QueryIdToken), to be freed with QNV_Auth_IdToken_Release. QNV_InvalidParameters for a null
   OutIdToken, QNV_InvalidUser for an id that is not a registered account id, QNV_NotFound when no
   token with time left is held for it. */
QNV_API QNV_EResult QNV_CALL QNV_Auth_CopyIdToken(QNV_HAuth Handle, const QNV_Auth_CopyIdTokenOptions* Options,
	QNV_Auth_IdToken** OutIdToken);
/* Fetches the ID token of TargetAccountId on behalf of the logged-in LocalUserId and keeps it for
   QNV_Auth_CopyIdToken. With "IdTokenCacheMinExpirySeconds" above 0 (section "AuthClient"), a held
   token with at least that many seconds left answers QNV_Success without a request. Every call of
   CompletionDelegate comes on a later tick; QNV_OperationWillRetry may come before the final one. */
QNV_API void QNV_CALL QNV_Auth_QueryIdToken(QNV_HAuth Handle, const QNV_Auth_QueryIdTokenOptions* Options, void* ClientData,
	QNV_Auth_OnQueryIdTokenCallback CompletionDelegate);
/* Checks an ID token: its form, its algorithm, its issuer (the OAuth service this platform uses),
   its product id (this platform's), that its subject is IdToken->AccountId, its signature against
   the OAuth service's public keys (fetched when a key is not held yet) and its expiry against the
   backend's clock. QNV_Auth_InvalidToken for a token that fails a check. Every call of
   CompletionDelegate comes on a later tick; the claim texts live only during the call.
   The token's ClientId, SandboxId and DeploymentId are handed back, not checked: the application
   compares them with the values it expects itself. */
QNV_API void QNV_CALL QNV_Auth_VerifyIdToken(QNV_HAuth Handle, const QNV_Auth_VerifyIdTokenOptions* Options, void* ClientData,
	QNV_Auth_OnVerifyIdTokenCallback CompletionDelegate);
/* The account the user selected at login into *OutSelectedAccountId (set to null first).
   QNV_InvalidParameters for a null pointer, QNV_InvalidUser for an account without a token. */
QNV_API QNV_EResult QNV_CALL QNV_Auth_GetSelectedAccountId(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId,
	QNV_ZelkAccountId* OutSelectedAccountId);
/* The accounts merged into the logged-in account; 0 and the null id without a token. */
QNV_API uint32_t QNV_CALL QNV_Auth_GetMergedAccountsCount(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId);
QNV_API QNV_ZelkAccountId QNV_CALL QNV_Auth_GetMergedAccountByIndex(QNV_HAuth Handle, QNV_ZelkAccountId LocalUserId,
	uint32_t Index);
/* Subscribes to login-status changes of every account; the id to remove it with, or 0 (nothing
   subscribed) for a null handle, options or function, or a version outside 1 to 1. */
QNV_API uint64_t QNV_CALL QNV_Auth_AddNotifyLoginStatusChanged(QNV_HAuth Handle,
	const QNV_Auth_AddNotifyLoginStatusChangedOptions* Options, void* ClientData, QNV_Auth_OnLoginStatusChangedCallback Notification);
/* Ends a subscription; an unknown id does nothing. */
QNV_API void QNV_CALL QNV_Auth_RemoveNotifyLoginStatusChanged(QNV_HAuth Handle, uint64_t InId);

/* Free a record the library copied out, with its texts; null does nothing. */
QNV_API void QNV_CALL QNV_Auth_Token_Release(QNV_Auth_Token* AuthToken);
QNV_API void QNV_CALL QNV_Auth_IdToken_Release(QNV_Auth_IdToken* IdToken);

#ifdef __cplusplus
}
#endif

#endif /* QNV_AUTH_H */
