/* Sessions: named game sessions of local product users kept on the backend (created, updated,
 * joined, started, ended and destroyed), their registered players, invites between product users,
 * and the sessions the system UI announces.
 *
 * Every function takes the interface handle of QNV_Platform_GetSessionsInterface and runs on the
 * thread that ticks the platform. An asynchronous operation with a null handle or options completes
 * inside the call with QNV_InvalidParameters; every other outcome, an immediate refusal included,
 * reaches its completion during a later QNV_Platform_Tick. Notifications run during
 * QNV_Platform_Tick. A callback-info record and everything it points to live only while the callback
 * runs. Texts are zero-terminated UTF-8; session names compare ignoring the case of ASCII letters.
 * Handles and copies belong to the caller until passed to their release function. */
#ifndef QNV_SESSIONS_H
#define QNV_SESSIONS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A session being described for a create or an update. */
typedef struct QNV_SessionModificationHandle* QNV_HSessionModification;
/* A search for sessions and its results. */
typedef struct QNV_SessionSearchHandle* QNV_HSessionSearch;
/* A copy of one session's description. */
typedef struct QNV_SessionDetailsHandle* QNV_HSessionDetails;
/* One local named session. */
typedef struct QNV_ActiveSessionHandle* QNV_HActiveSession;

/* The most players one QNV_Sessions_RegisterPlayers call takes. */
#define QNV_SESSIONS_MAX_REGISTER_PLAYERS 1000
/* The range of QNV_Sessions_CreateSessionSearchOptions.MaxSearchResults. */
#define QNV_SESSIONS_MAX_SEARCH_RESULTS 200
/* The longest invite id QNV_Sessions_GetInviteIdByIndex expects, without its terminator. */
#define QNV_SESSIONS_INVITEID_MAX_LENGTH 64

typedef enum QNV_EOnlineSessionState QNV_INT32_ENUM
{
	QNV_OSS_NoSession = 0,
	QNV_OSS_Creating = 1,
	QNV_OSS_Pending = 2,
	QNV_OSS_Starting = 3,
	QNV_OSS_InProgress = 4,
	QNV_OSS_Ending = 5,
	QNV_OSS_Ended = 6,
	QNV_OSS_Destroying = 7
} QNV_EOnlineSessionState;

typedef enum QNV_EOnlineSessionPermissionLevel QNV_INT32_ENUM
{
	QNV_OSPF_PublicAdvertised = 0,
	QNV_OSPF_JoinViaPresence = 1,
	QNV_OSPF_InviteOnly = 2
} QNV_EOnlineSessionPermissionLevel;

typedef enum QNV_ESessionAttributeAdvertisementType QNV_INT32_ENUM
{
	QNV_SAAT_DontAdvertise = 0,
	QNV_SAAT_Advertise = 1
} QNV_ESessionAttributeAdvertisementType;

/* ---- Copied records ---- */

#define QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST 1
typedef struct QNV_Sessions_AttributeData
{
	int32_t ApiVersion;
	const char* Key;
	union
	{
		QNV_Bool AsBool;
		int64_t AsInt64;
		double AsDouble;
		const char* AsUtf8;
	} Value;
	QNV_EAttributeType ValueType;
} QNV_Sessions_AttributeData;

#define QNV_SESSIONDETAILS_ATTRIBUTE_API_LATEST 1
typedef struct QNV_SessionDetails_Attribute
{
	int32_t ApiVersion;
	QNV_Sessions_AttributeData* Data;
	QNV_ESessionAttributeAdvertisementType AdvertisementType;
} QNV_SessionDetails_Attribute;

#define QNV_SESSIONDETAILS_SETTINGS_API_LATEST 3
typedef struct QNV_SessionDetails_Settings
{
	int32_t ApiVersion;
	const char* BucketId;
	uint32_t NumPublicConnections;
	QNV_Bool bAllowJoinInProgress;
	QNV_EOnlineSessionPermissionLevel PermissionLevel;
	QNV_Bool bInvitesAllowed;
	QNV_Bool bSanctionsEnabled;
} QNV_SessionDetails_Settings;

#define QNV_SESSIONDETAILS_INFO_API_LATEST 1
typedef struct QNV_SessionDetails_Info
{
	int32_t ApiVersion;
	const char* SessionId;
	const char* HostAddress;
	uint32_t NumOpenPublicConnections;
	const QNV_SessionDetails_Settings* Settings;
} QNV_SessionDetails_Info;

/* ---- Reading a session's description ---- */

#define QNV_SESSIONDETAILS_COPYINFO_API_LATEST 1
typedef struct QNV_SessionDetails_CopyInfoOptions
{
	int32_t ApiVersion;
} QNV_SessionDetails_CopyInfoOptions;

/* A new copy of the session's description, released with QNV_SessionDetails_Info_Release. */
QNV_API QNV_EResult QNV_CALL QNV_SessionDetails_CopyInfo(QNV_HSessionDetails Handle, const QNV_SessionDetails_CopyInfoOptions* Options,
	QNV_SessionDetails_Info** OutSessionInfo);

#define QNV_SESSIONDETAILS_GETSESSIONATTRIBUTECOUNT_API_LATEST 1
typedef struct QNV_SessionDetails_GetSessionAttributeCountOptions
{
	int32_t ApiVersion;
} QNV_SessionDetails_GetSessionAttributeCountOptions;

/* The number of the session's attributes; 0 on any refusal. */
QNV_API uint32_t QNV_CALL QNV_SessionDetails_GetSessionAttributeCount(QNV_HSessionDetails Handle,
	const QNV_SessionDetails_GetSessionAttributeCountOptions* Options);

#define QNV_SESSIONDETAILS_COPYSESSIONATTRIBUTEBYINDEX_API_LATEST 1
typedef struct QNV_SessionDetails_CopySessionAttributeByIndexOptions
{
	int32_t ApiVersion;
	/* Read as a signed number: below 0 or past the count gives QNV_NotFound. */
	uint32_t AttrIndex;
} QNV_SessionDetails_CopySessionAttributeByIndexOptions;

/* A new copy of the attribute at that place (first added first), under its stored key, released
   with QNV_SessionDetails_Attribute_Release. */
QNV_API QNV_EResult QNV_CALL QNV_SessionDetails_CopySessionAttributeByIndex(QNV_HSessionDetails Handle,
	const QNV_SessionDetails_CopySessionAttributeByIndexOptions* Options, QNV_SessionDetails_Attribute** OutSessionAttribute);

#define QNV_SESSIONDETAILS_COPYSESSIONATTRIBUTEBYKEY_API_LATEST 1
typedef struct QNV_SessionDetails_CopySessionAttributeByKeyOptions
{
	int32_t ApiVersion;
	/* Compared ignoring the case of ASCII letters; the copy carries it as given. */
	const char* AttrKey;
} QNV_SessionDetails_CopySessionAttributeByKeyOptions;

/* A new copy of the attribute of that key (QNV_NotFound when none), released with
   QNV_SessionDetails_Attribute_Release. */
QNV_API QNV_EResult QNV_CALL QNV_SessionDetails_CopySessionAttributeByKey(QNV_HSessionDetails Handle,
	const QNV_SessionDetails_CopySessionAttributeByKeyOptions* Options, QNV_SessionDetails_Attribute** OutSessionAttribute);

#define QNV_ACTIVESESSION_INFO_API_LATEST 1
typedef struct QNV_ActiveSession_Info
{
	int32_t ApiVersion;
	const char* SessionName;
	/* Null when the session has no local user. */
	QNV_ProductUserId LocalUserId;
	QNV_EOnlineSessionState State;
	const QNV_SessionDetails_Info* SessionDetails;
} QNV_ActiveSession_Info;

/* ---- Modifications and searches ---- */

#define QNV_SESSIONS_CREATESESSIONMODIFICATION_API_LATEST 4
typedef struct QNV_Sessions_CreateSessionModificationOptions
{
	/* 1 to 4. */
	int32_t ApiVersion;
	const char* SessionName;
	const char* BucketId;
	uint32_t MaxPlayers;
	/* Needed unless the platform runs as a server. */
	QNV_ProductUserId LocalUserId;
	/* Read from version 2. */
	QNV_Bool bPresenceEnabled;
	/* Read from version 3; null or empty lets the backend choose. */
	const char* SessionId;
	/* Read from version 4. */
	QNV_Bool bSanctionsEnabled;
} QNV_Sessions_CreateSessionModificationOptions;

/* A new modification that creates the named session. */
QNV_API QNV_EResult QNV_CALL QNV_Sessions_CreateSessionModification(QNV_HSessions Handle,
	const QNV_Sessions_CreateSessionModificationOptions* Options, QNV_HSessionModification* OutSessionModificationHandle);

#define QNV_SESSIONS_UPDATESESSIONMODIFICATION_API_LATEST 1
typedef struct QNV_Sessions_UpdateSessionModificationOptions
{
	int32_t ApiVersion;
	const char* SessionName;
} QNV_Sessions_UpdateSessionModificationOptions;

/* A new modification of the existing named session; QNV_NotFound for an unknown name. */
QNV_API QNV_EResult QNV_CALL QNV_Sessions_UpdateSessionModification(QNV_HSessions Handle,
	const QNV_Sessions_UpdateSessionModificationOptions* Options, QNV_HSessionModification* OutSessionModificationHandle);

#define QNV_SESSIONS_CREATESESSIONSEARCH_API_LATEST 1
typedef struct QNV_Sessions_CreateSessionSearchOptions
{
	int32_t ApiVersion;
	/* 1 to QNV_SESSIONS_MAX_SEARCH_RESULTS. */
	uint32_t MaxSearchResults;
} QNV_Sessions_CreateSessionSearchOptions;

QNV_API QNV_EResult QNV_CALL QNV_Sessions_CreateSessionSearch(QNV_HSessions Handle,
	const QNV_Sessions_CreateSessionSearchOptions* Options, QNV_HSessionSearch* OutSessionSearchHandle);

/* A search's setters refuse changes while it runs (QNV_AlreadyPending), the maximum excepted. */

#define QNV_SESSIONSEARCH_SETSESSIONID_API_LATEST 1
typedef struct QNV_SessionSearch_SetSessionIdOptions
{
	int32_t ApiVersion;
	const char* SessionId;
} QNV_SessionSearch_SetSessionIdOptions;

/* Searches for this one session. */
QNV_API QNV_EResult QNV_CALL QNV_SessionSearch_SetSessionId(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetSessionIdOptions* Options);

#define QNV_SESSIONSEARCH_SETTARGETUSERID_API_LATEST 1
typedef struct QNV_SessionSearch_SetTargetUserIdOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
} QNV_SessionSearch_SetTargetUserIdOptions;

/* Searches for the sessions this user is in. */
QNV_API QNV_EResult QNV_CALL QNV_SessionSearch_SetTargetUserId(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetTargetUserIdOptions* Options);

#define QNV_SESSIONSEARCH_SETPARAMETER_API_LATEST 1
typedef struct QNV_SessionSearch_SetParameterOptions
{
	int32_t ApiVersion;
	/* The key "emptyonly" and "nonemptyonly" take a boolean, "minslotsavailable" an integer (their
	   comparison is not read); any other key is an attribute compared by ComparisonOp. */
	const QNV_Sessions_AttributeData* Parameter;
	QNV_EComparisonOp ComparisonOp;
} QNV_SessionSearch_SetParameterOptions;

/* Adds the comparison, or replaces the value of the same key (ignoring case) and comparison. */
QNV_API QNV_EResult QNV_CALL QNV_SessionSearch_SetParameter(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetParameterOptions* Options);

#define QNV_SESSIONSEARCH_REMOVEPARAMETER_API_LATEST 1
typedef struct QNV_SessionSearch_RemoveParameterOptions
{
	int32_t ApiVersion;
	const char* Key;
	QNV_EComparisonOp ComparisonOp;
} QNV_SessionSearch_RemoveParameterOptions;

/* QNV_NotFound when the search has no such key and comparison. */
QNV_API QNV_EResult QNV_CALL QNV_SessionSearch_RemoveParameter(QNV_HSessionSearch Handle, const QNV_SessionSearch_RemoveParameterOptions* Options);

#define QNV_SESSIONSEARCH_SETMAXSEARCHRESULTS_API_LATEST 1
typedef struct QNV_SessionSearch_SetMaxResultsOptions
{
	int32_t ApiVersion;
	/* At most QNV_SESSIONS_MAX_SEARCH_RESULTS. */
	uint32_t MaxSearchResults;
} QNV_SessionSearch_SetMaxResultsOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionSearch_SetMaxResults(QNV_HSessionSearch Handle, const QNV_SessionSearch_SetMaxResultsOptions* Options);

#define QNV_SESSIONSEARCH_FIND_API_LATEST 2
typedef struct QNV_SessionSearch_FindOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* Read from version 2: the logged-in user searching (not on a server platform). */
	QNV_ProductUserId LocalUserId;
} QNV_SessionSearch_FindOptions;

typedef struct QNV_SessionSearch_FindCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_SessionSearch_FindCallbackInfo;

typedef void(QNV_CALL* QNV_SessionSearch_OnFindCallback)(const QNV_SessionSearch_FindCallbackInfo* Data);

/* Starts the search. A refusal completes inside the call; otherwise the completion runs during a
   later QNV_Platform_Tick (QNV_NotFound: nothing found; the results are then readable). Releasing
   the handle meanwhile means the completion is never called. */
QNV_API void QNV_CALL QNV_SessionSearch_Find(QNV_HSessionSearch Handle, const QNV_SessionSearch_FindOptions* Options, void* ClientData,
	const QNV_SessionSearch_OnFindCallback CompletionDelegate);

#define QNV_SESSIONSEARCH_GETSEARCHRESULTCOUNT_API_LATEST 1
typedef struct QNV_SessionSearch_GetSearchResultCountOptions
{
	int32_t ApiVersion;
} QNV_SessionSearch_GetSearchResultCountOptions;

/* The number of sessions the last completed search found; 0 before completion and on refusals. */
QNV_API uint32_t QNV_CALL QNV_SessionSearch_GetSearchResultCount(QNV_HSessionSearch Handle,
	const QNV_SessionSearch_GetSearchResultCountOptions* Options);

#define QNV_SESSIONSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST 1
typedef struct QNV_SessionSearch_CopySearchResultByIndexOptions
{
	int32_t ApiVersion;
	uint32_t SessionIndex;
} QNV_SessionSearch_CopySearchResultByIndexOptions;

/* A new details handle of one found session, released with QNV_SessionDetails_Release;
   QNV_InvalidState before a search completed. */
QNV_API QNV_EResult QNV_CALL QNV_SessionSearch_CopySearchResultByIndex(QNV_HSessionSearch Handle,
	const QNV_SessionSearch_CopySearchResultByIndexOptions* Options, QNV_HSessionDetails* OutSessionHandle);

/* ---- Creating, updating and ending sessions ---- */

#define QNV_SESSIONS_UPDATESESSION_API_LATEST 1
typedef struct QNV_Sessions_UpdateSessionOptions
{
	int32_t ApiVersion;
	QNV_HSessionModification SessionModificationHandle;
} QNV_Sessions_UpdateSessionOptions;

typedef struct QNV_Sessions_UpdateSessionCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* Never null; empty when unknown. */
	const char* SessionName;
	const char* SessionId;
} QNV_Sessions_UpdateSessionCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnUpdateSessionCallback)(const QNV_Sessions_UpdateSessionCallbackInfo* Data);

/* Creates the session of a creating modification, or sends a changed one. */
QNV_API void QNV_CALL QNV_Sessions_UpdateSession(QNV_HSessions Handle, const QNV_Sessions_UpdateSessionOptions* Options,
	void* ClientData, const QNV_Sessions_OnUpdateSessionCallback CompletionDelegate);

#define QNV_SESSIONS_DESTROYSESSION_API_LATEST 1
typedef struct QNV_Sessions_DestroySessionOptions
{
	int32_t ApiVersion;
	const char* SessionName;
} QNV_Sessions_DestroySessionOptions;

typedef struct QNV_Sessions_DestroySessionCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Sessions_DestroySessionCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnDestroySessionCallback)(const QNV_Sessions_DestroySessionCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_DestroySession(QNV_HSessions Handle, const QNV_Sessions_DestroySessionOptions* Options,
	void* ClientData, const QNV_Sessions_OnDestroySessionCallback CompletionDelegate);

#define QNV_SESSIONS_JOINSESSION_API_LATEST 2
typedef struct QNV_Sessions_JoinSessionOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* The local name the joined session takes. */
	const char* SessionName;
	QNV_HSessionDetails SessionHandle;
	QNV_ProductUserId LocalUserId;
	/* Read from version 2. */
	QNV_Bool bPresenceEnabled;
} QNV_Sessions_JoinSessionOptions;

typedef struct QNV_Sessions_JoinSessionCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Sessions_JoinSessionCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnJoinSessionCallback)(const QNV_Sessions_JoinSessionCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_JoinSession(QNV_HSessions Handle, const QNV_Sessions_JoinSessionOptions* Options,
	void* ClientData, const QNV_Sessions_OnJoinSessionCallback CompletionDelegate);

#define QNV_SESSIONS_STARTSESSION_API_LATEST 1
typedef struct QNV_Sessions_StartSessionOptions
{
	int32_t ApiVersion;
	const char* SessionName;
} QNV_Sessions_StartSessionOptions;

typedef struct QNV_Sessions_StartSessionCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Sessions_StartSessionCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnStartSessionCallback)(const QNV_Sessions_StartSessionCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_StartSession(QNV_HSessions Handle, const QNV_Sessions_StartSessionOptions* Options,
	void* ClientData, const QNV_Sessions_OnStartSessionCallback CompletionDelegate);

#define QNV_SESSIONS_ENDSESSION_API_LATEST 1
typedef struct QNV_Sessions_EndSessionOptions
{
	int32_t ApiVersion;
	const char* SessionName;
} QNV_Sessions_EndSessionOptions;

typedef struct QNV_Sessions_EndSessionCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Sessions_EndSessionCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnEndSessionCallback)(const QNV_Sessions_EndSessionCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_EndSession(QNV_HSessions Handle, const QNV_Sessions_EndSessionOptions* Options,
	void* ClientData, const QNV_Sessions_OnEndSessionCallback CompletionDelegate);

/* ---- Registered players ---- */

#define QNV_SESSIONS_REGISTERPLAYERS_API_LATEST 2
typedef struct QNV_Sessions_RegisterPlayersOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	const char* SessionName;
	/* PlayersToRegisterCount ids; may be null only when the count is 0. */
	QNV_ProductUserId* PlayersToRegister;
	/* At most QNV_SESSIONS_MAX_REGISTER_PLAYERS. */
	uint32_t PlayersToRegisterCount;
} QNV_Sessions_RegisterPlayersOptions;

typedef struct QNV_Sessions_RegisterPlayersCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId* RegisteredPlayers;
	uint32_t RegisteredPlayersCount;
	QNV_ProductUserId* SanctionedPlayers;
	uint32_t SanctionedPlayersCount;
} QNV_Sessions_RegisterPlayersCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnRegisterPlayersCallback)(const QNV_Sessions_RegisterPlayersCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_RegisterPlayers(QNV_HSessions Handle, const QNV_Sessions_RegisterPlayersOptions* Options,
	void* ClientData, const QNV_Sessions_OnRegisterPlayersCallback CompletionDelegate);

#define QNV_SESSIONS_UNREGISTERPLAYERS_API_LATEST 2
typedef struct QNV_Sessions_UnregisterPlayersOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	const char* SessionName;
	/* PlayersToUnregisterCount ids; may be null only when the count is 0. */
	QNV_ProductUserId* PlayersToUnregister;
	uint32_t PlayersToUnregisterCount;
} QNV_Sessions_UnregisterPlayersOptions;

typedef struct QNV_Sessions_UnregisterPlayersCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId* UnregisteredPlayers;
	uint32_t UnregisteredPlayersCount;
} QNV_Sessions_UnregisterPlayersCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnUnregisterPlayersCallback)(const QNV_Sessions_UnregisterPlayersCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_UnregisterPlayers(QNV_HSessions Handle, const QNV_Sessions_UnregisterPlayersOptions* Options,
	void* ClientData, const QNV_Sessions_OnUnregisterPlayersCallback CompletionDelegate);

#define QNV_SESSIONS_ISUSERINSESSION_API_LATEST 1
typedef struct QNV_Sessions_IsUserInSessionOptions
{
	int32_t ApiVersion;
	const char* SessionName;
	QNV_ProductUserId TargetUserId;
} QNV_Sessions_IsUserInSessionOptions;

/* QNV_Success when the target is registered in the named session, QNV_NotFound when not,
   QNV_Sessions_InvalidSession for an unknown name. */
QNV_API QNV_EResult QNV_CALL QNV_Sessions_IsUserInSession(QNV_HSessions Handle, const QNV_Sessions_IsUserInSessionOptions* Options);

/* ---- Invites ---- */

#define QNV_SESSIONS_SENDINVITE_API_LATEST 1
typedef struct QNV_Sessions_SendInviteOptions
{
	int32_t ApiVersion;
	const char* SessionName;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
} QNV_Sessions_SendInviteOptions;

typedef struct QNV_Sessions_SendInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Sessions_SendInviteCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnSendInviteCallback)(const QNV_Sessions_SendInviteCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_SendInvite(QNV_HSessions Handle, const QNV_Sessions_SendInviteOptions* Options,
	void* ClientData, const QNV_Sessions_OnSendInviteCallback CompletionDelegate);

#define QNV_SESSIONS_REJECTINVITE_API_LATEST 1
typedef struct QNV_Sessions_RejectInviteOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* InviteId;
} QNV_Sessions_RejectInviteOptions;

typedef struct QNV_Sessions_RejectInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Sessions_RejectInviteCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnRejectInviteCallback)(const QNV_Sessions_RejectInviteCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_RejectInvite(QNV_HSessions Handle, const QNV_Sessions_RejectInviteOptions* Options,
	void* ClientData, const QNV_Sessions_OnRejectInviteCallback CompletionDelegate);

#define QNV_SESSIONS_QUERYINVITES_API_LATEST 1
typedef struct QNV_Sessions_QueryInvitesOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Sessions_QueryInvitesOptions;

typedef struct QNV_Sessions_QueryInvitesCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_Sessions_QueryInvitesCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnQueryInvitesCallback)(const QNV_Sessions_QueryInvitesCallbackInfo* Data);

QNV_API void QNV_CALL QNV_Sessions_QueryInvites(QNV_HSessions Handle, const QNV_Sessions_QueryInvitesOptions* Options,
	void* ClientData, const QNV_Sessions_OnQueryInvitesCallback CompletionDelegate);

#define QNV_SESSIONS_GETINVITECOUNT_API_LATEST 1
typedef struct QNV_Sessions_GetInviteCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Sessions_GetInviteCountOptions;

/* The number of invites held for the user; 0 on any refusal. */
QNV_API uint32_t QNV_CALL QNV_Sessions_GetInviteCount(QNV_HSessions Handle, const QNV_Sessions_GetInviteCountOptions* Options);

#define QNV_SESSIONS_GETINVITEIDBYINDEX_API_LATEST 1
typedef struct QNV_Sessions_GetInviteIdByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	uint32_t Index;
} QNV_Sessions_GetInviteIdByIndexOptions;

/* Copies the invite id into OutBuffer; InOutBufferLength holds the buffer's size and receives the
   id's length with its terminator (QNV_LimitExceeded when the buffer is too short). */
QNV_API QNV_EResult QNV_CALL QNV_Sessions_GetInviteIdByIndex(QNV_HSessions Handle, const QNV_Sessions_GetInviteIdByIndexOptions* Options,
	char* OutBuffer, int32_t* InOutBufferLength);

/* ---- Handles of sessions ---- */

#define QNV_SESSIONS_COPYACTIVESESSIONHANDLE_API_LATEST 1
typedef struct QNV_Sessions_CopyActiveSessionHandleOptions
{
	int32_t ApiVersion;
	const char* SessionName;
} QNV_Sessions_CopyActiveSessionHandleOptions;

QNV_API QNV_EResult QNV_CALL QNV_Sessions_CopyActiveSessionHandle(QNV_HSessions Handle,
	const QNV_Sessions_CopyActiveSessionHandleOptions* Options, QNV_HActiveSession* OutSessionHandle);

#define QNV_SESSIONS_COPYSESSIONHANDLEBYINVITEID_API_LATEST 1
typedef struct QNV_Sessions_CopySessionHandleByInviteIdOptions
{
	int32_t ApiVersion;
	const char* InviteId;
} QNV_Sessions_CopySessionHandleByInviteIdOptions;

QNV_API QNV_EResult QNV_CALL QNV_Sessions_CopySessionHandleByInviteId(QNV_HSessions Handle,
	const QNV_Sessions_CopySessionHandleByInviteIdOptions* Options, QNV_HSessionDetails* OutSessionHandle);

#define QNV_SESSIONS_COPYSESSIONHANDLEBYUIEVENTID_API_LATEST 1
typedef struct QNV_Sessions_CopySessionHandleByUiEventIdOptions
{
	int32_t ApiVersion;
	QNV_UI_EventId UiEventId;
} QNV_Sessions_CopySessionHandleByUiEventIdOptions;

QNV_API QNV_EResult QNV_CALL QNV_Sessions_CopySessionHandleByUiEventId(QNV_HSessions Handle,
	const QNV_Sessions_CopySessionHandleByUiEventIdOptions* Options, QNV_HSessionDetails* OutSessionHandle);

#define QNV_SESSIONS_COPYSESSIONHANDLEFORPRESENCE_API_LATEST 1
typedef struct QNV_Sessions_CopySessionHandleForPresenceOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Sessions_CopySessionHandleForPresenceOptions;

QNV_API QNV_EResult QNV_CALL QNV_Sessions_CopySessionHandleForPresence(QNV_HSessions Handle,
	const QNV_Sessions_CopySessionHandleForPresenceOptions* Options, QNV_HSessionDetails* OutSessionHandle);

#define QNV_SESSIONS_DUMPSESSIONSTATE_API_LATEST 1
typedef struct QNV_Sessions_DumpSessionStateOptions
{
	int32_t ApiVersion;
	const char* SessionName;
} QNV_Sessions_DumpSessionStateOptions;

/* Writes the named session's local state to the log. */
QNV_API QNV_EResult QNV_CALL QNV_Sessions_DumpSessionState(QNV_HSessions Handle, const QNV_Sessions_DumpSessionStateOptions* Options);

/* ---- Notifications ---- */

#define QNV_SESSIONS_ADDNOTIFYSESSIONINVITERECEIVED_API_LATEST 1
typedef struct QNV_Sessions_AddNotifySessionInviteReceivedOptions
{
	int32_t ApiVersion;
} QNV_Sessions_AddNotifySessionInviteReceivedOptions;

typedef struct QNV_Sessions_SessionInviteReceivedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
	const char* InviteId;
} QNV_Sessions_SessionInviteReceivedCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnSessionInviteReceivedCallback)(const QNV_Sessions_SessionInviteReceivedCallbackInfo* Data);

/* The new subscription's id; 0 when refused. */
QNV_API uint64_t QNV_CALL QNV_Sessions_AddNotifySessionInviteReceived(QNV_HSessions Handle,
	const QNV_Sessions_AddNotifySessionInviteReceivedOptions* Options, void* ClientData,
	const QNV_Sessions_OnSessionInviteReceivedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Sessions_RemoveNotifySessionInviteReceived(QNV_HSessions Handle, uint64_t InId);

#define QNV_SESSIONS_ADDNOTIFYSESSIONINVITEACCEPTED_API_LATEST 1
typedef struct QNV_Sessions_AddNotifySessionInviteAcceptedOptions
{
	int32_t ApiVersion;
} QNV_Sessions_AddNotifySessionInviteAcceptedOptions;

typedef struct QNV_Sessions_SessionInviteAcceptedCallbackInfo
{
	void* ClientData;
	const char* SessionId;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
	const char* InviteId;
} QNV_Sessions_SessionInviteAcceptedCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnSessionInviteAcceptedCallback)(const QNV_Sessions_SessionInviteAcceptedCallbackInfo* Data);

QNV_API uint64_t QNV_CALL QNV_Sessions_AddNotifySessionInviteAccepted(QNV_HSessions Handle,
	const QNV_Sessions_AddNotifySessionInviteAcceptedOptions* Options, void* ClientData,
	const QNV_Sessions_OnSessionInviteAcceptedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Sessions_RemoveNotifySessionInviteAccepted(QNV_HSessions Handle, uint64_t InId);

#define QNV_SESSIONS_ADDNOTIFYJOINSESSIONACCEPTED_API_LATEST 1
typedef struct QNV_Sessions_AddNotifyJoinSessionAcceptedOptions
{
	int32_t ApiVersion;
} QNV_Sessions_AddNotifyJoinSessionAcceptedOptions;

typedef struct QNV_Sessions_JoinSessionAcceptedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_UI_EventId UiEventId;
} QNV_Sessions_JoinSessionAcceptedCallbackInfo;

typedef void(QNV_CALL* QNV_Sessions_OnJoinSessionAcceptedCallback)(const QNV_Sessions_JoinSessionAcceptedCallbackInfo* Data);

QNV_API uint64_t QNV_CALL QNV_Sessions_AddNotifyJoinSessionAccepted(QNV_HSessions Handle,
	const QNV_Sessions_AddNotifyJoinSessionAcceptedOptions* Options, void* ClientData,
	const QNV_Sessions_OnJoinSessionAcceptedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Sessions_RemoveNotifyJoinSessionAccepted(QNV_HSessions Handle, uint64_t InId);

/* ---- Filling a modification ----
 * Each setter refuses a version other than 1 (QNV_IncompatibleVersion). On a modification of an
 * existing session, a setter answers QNV_NotFound once that session is gone. A refused call leaves
 * the modification as it was. */

#define QNV_SESSIONMODIFICATION_SETBUCKETID_API_LATEST 1
typedef struct QNV_SessionModification_SetBucketIdOptions
{
	int32_t ApiVersion;
	/* Not null, not empty. */
	const char* BucketId;
} QNV_SessionModification_SetBucketIdOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionModification_SetBucketId(QNV_HSessionModification Handle,
	const QNV_SessionModification_SetBucketIdOptions* Options);

#define QNV_SESSIONMODIFICATION_SETHOSTADDRESS_API_LATEST 1
typedef struct QNV_SessionModification_SetHostAddressOptions
{
	int32_t ApiVersion;
	/* Not null, not empty. */
	const char* HostAddress;
} QNV_SessionModification_SetHostAddressOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionModification_SetHostAddress(QNV_HSessionModification Handle,
	const QNV_SessionModification_SetHostAddressOptions* Options);

#define QNV_SESSIONMODIFICATION_SETPERMISSIONLEVEL_API_LATEST 1
typedef struct QNV_SessionModification_SetPermissionLevelOptions
{
	int32_t ApiVersion;
	QNV_EOnlineSessionPermissionLevel PermissionLevel;
} QNV_SessionModification_SetPermissionLevelOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionModification_SetPermissionLevel(QNV_HSessionModification Handle,
	const QNV_SessionModification_SetPermissionLevelOptions* Options);

#define QNV_SESSIONMODIFICATION_SETJOININPROGRESSALLOWED_API_LATEST 1
typedef struct QNV_SessionModification_SetJoinInProgressAllowedOptions
{
	int32_t ApiVersion;
	QNV_Bool bAllowJoinInProgress;
} QNV_SessionModification_SetJoinInProgressAllowedOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionModification_SetJoinInProgressAllowed(QNV_HSessionModification Handle,
	const QNV_SessionModification_SetJoinInProgressAllowedOptions* Options);

/* The range of QNV_SessionModification_SetMaxPlayersOptions.MaxPlayers. */
#define QNV_SESSIONMODIFICATION_MAX_PLAYERS 1000
#define QNV_SESSIONMODIFICATION_SETMAXPLAYERS_API_LATEST 1
typedef struct QNV_SessionModification_SetMaxPlayersOptions
{
	int32_t ApiVersion;
	/* 1 to QNV_SESSIONMODIFICATION_MAX_PLAYERS, and not below the registered players. */
	uint32_t MaxPlayers;
} QNV_SessionModification_SetMaxPlayersOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionModification_SetMaxPlayers(QNV_HSessionModification Handle,
	const QNV_SessionModification_SetMaxPlayersOptions* Options);

#define QNV_SESSIONMODIFICATION_SETINVITESALLOWED_API_LATEST 1
typedef struct QNV_SessionModification_SetInvitesAllowedOptions
{
	int32_t ApiVersion;
	QNV_Bool bInvitesAllowed;
} QNV_SessionModification_SetInvitesAllowedOptions;

QNV_API QNV_EResult QNV_CALL QNV_SessionModification_SetInvitesAllowed(QNV_HSessionModification Handle,
	const QNV_SessionModification_SetInvitesAllowedOptions* Options);

/* The longest attribute key, in characters. */
#define QNV_SESSIONMODIFICATION_MAX_ATTRIBUTE_KEY_LENGTH 64
/* The most attributes a session holds. */
#define QNV_SESSIONMODIFICATION_MAX_SESSION_ATTRIBUTES 64
#define QNV_SESSIONMODIFICATION_ADDATTRIBUTE_API_LATEST 1
typedef struct QNV_SessionModification_AddAttributeOptions
{
	int32_t ApiVersion;
	/* Version QNV_SESSIONS_ATTRIBUTEDATA_API_LATEST; a non-empty key; a string value not null
	   and not empty. */
	const QNV_Sessions_AttributeData* SessionAttribute;
	QNV_ESessionAttributeAdvertisementType AdvertisementType;
} QNV_SessionModification_AddAttributeOptions;

/* Adds the attribute or replaces the one whose key matches ignoring the case of ASCII letters. */
QNV_API QNV_EResult QNV_CALL QNV_SessionModification_AddAttribute(QNV_HSessionModification Handle,
	const QNV_SessionModification_AddAttributeOptions* Options);

#define QNV_SESSIONMODIFICATION_REMOVEATTRIBUTE_API_LATEST 1
typedef struct QNV_SessionModification_RemoveAttributeOptions
{
	int32_t ApiVersion;
	const char* Key;
} QNV_SessionModification_RemoveAttributeOptions;

/* Marks the key for removal; the later of an add and a remove of one key wins. */
QNV_API QNV_EResult QNV_CALL QNV_SessionModification_RemoveAttribute(QNV_HSessionModification Handle,
	const QNV_SessionModification_RemoveAttributeOptions* Options);

/* ---- Reading an active session handle ----
 * A handle keeps its session readable after the session has left the client; it then shows the
 * session as it was then. */

#define QNV_ACTIVESESSION_COPYINFO_API_LATEST 1
typedef struct QNV_ActiveSession_CopyInfoOptions
{
	int32_t ApiVersion;
} QNV_ActiveSession_CopyInfoOptions;

/* A copy for QNV_ActiveSession_Info_Release. */
QNV_API QNV_EResult QNV_CALL QNV_ActiveSession_CopyInfo(QNV_HActiveSession Handle, const QNV_ActiveSession_CopyInfoOptions* Options,
	QNV_ActiveSession_Info** OutActiveSessionInfo);

#define QNV_ACTIVESESSION_GETREGISTEREDPLAYERCOUNT_API_LATEST 1
typedef struct QNV_ActiveSession_GetRegisteredPlayerCountOptions
{
	int32_t ApiVersion;
} QNV_ActiveSession_GetRegisteredPlayerCountOptions;

/* 0 on any refusal. */
QNV_API uint32_t QNV_CALL QNV_ActiveSession_GetRegisteredPlayerCount(QNV_HActiveSession Handle,
	const QNV_ActiveSession_GetRegisteredPlayerCountOptions* Options);

#define QNV_ACTIVESESSION_GETREGISTEREDPLAYERBYINDEX_API_LATEST 1
typedef struct QNV_ActiveSession_GetRegisteredPlayerByIndexOptions
{
	int32_t ApiVersion;
	uint32_t PlayerIndex;
} QNV_ActiveSession_GetRegisteredPlayerByIndexOptions;

/* Null on any refusal and for an index not below the count. */
QNV_API QNV_ProductUserId QNV_CALL QNV_ActiveSession_GetRegisteredPlayerByIndex(QNV_HActiveSession Handle,
	const QNV_ActiveSession_GetRegisteredPlayerByIndexOptions* Options);

/* ---- Releases; each accepts null ---- */

QNV_API void QNV_CALL QNV_SessionModification_Release(QNV_HSessionModification SessionModificationHandle);
QNV_API void QNV_CALL QNV_SessionSearch_Release(QNV_HSessionSearch SessionSearchHandle);
QNV_API void QNV_CALL QNV_SessionDetails_Release(QNV_HSessionDetails SessionHandle);
QNV_API void QNV_CALL QNV_ActiveSession_Release(QNV_HActiveSession ActiveSessionHandle);
QNV_API void QNV_CALL QNV_ActiveSession_Info_Release(QNV_ActiveSession_Info* ActiveSessionInfo);
QNV_API void QNV_CALL QNV_SessionDetails_Info_Release(QNV_SessionDetails_Info* SessionInfo);
QNV_API void QNV_CALL QNV_SessionDetails_Attribute_Release(QNV_SessionDetails_Attribute* SessionAttribute);

#ifdef __cplusplus
}
#endif

#endif /* QNV_SESSIONS_H */
