/* Lobbies: small groups of product users with an owner, members, typed attributes and an optional
 * voice room, kept live over one lobby connection per local product user.
 *
 * Every function takes the interface handle of QNV_Platform_GetLobbyInterface, or a details or
 * modification handle, and runs on the thread that ticks the platform. An asynchronous function
 * with a null handle or null options calls its completion inside the call with
 * QNV_InvalidParameters; every other outcome, immediate refusals included, reaches the completion
 * during a later QNV_Platform_Tick. A null completion makes the call do nothing. Callback-info
 * records and their texts live only while the callback runs. Texts are zero-terminated UTF-8;
 * lengths are counted in UTF-16 code units. */
#ifndef QNV_LOBBY_H
#define QNV_LOBBY_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One lobby to read: the live record of a lobby the user is in, or a snapshot. Freed with
   QNV_LobbyDetails_Release; a handle on a lobby the user left keeps answering with the values it
   had then. */
typedef struct QNV_LobbyDetailsHandle* QNV_HLobbyDetails;
/* The changes one local user collects for one lobby, made by QNV_Lobby_UpdateLobbyModification and
   freed with QNV_LobbyModification_Release. Nothing is sent until QNV_Lobby_UpdateLobby. */
typedef struct QNV_LobbyModificationHandle* QNV_HLobbyModification;
/* A search for lobbies of the service: by one lobby id, by a product user in them, or by
   parameters over their attributes and player counts. Made by QNV_Lobby_CreateLobbySearch and
   freed with QNV_LobbySearch_Release; one search runs at a time, and each replaces the results of
   the last. Released while a search runs, the search ends without calling its completion. */
typedef struct QNV_LobbySearchHandle* QNV_HLobbySearch;

typedef enum QNV_ELobbyPermissionLevel QNV_INT32_ENUM
{
	QNV_LobbyPermission_PublicAdvertised = 0,
	QNV_LobbyPermission_JoinViaPresence = 1,
	QNV_LobbyPermission_InviteOnly = 2
} QNV_ELobbyPermissionLevel;

/* Private attributes stay in the local copy and are never sent. Any value but 0 is private. */
typedef enum QNV_ELobbyAttributeVisibility QNV_INT32_ENUM
{
	QNV_LobbyAttributeVisibility_Public = 0,
	QNV_LobbyAttributeVisibility_Private = 1
} QNV_ELobbyAttributeVisibility;

typedef enum QNV_ELobbyMemberStatus QNV_INT32_ENUM
{
	QNV_LobbyMemberStatus_Joined = 0,
	QNV_LobbyMemberStatus_Left = 1,
	QNV_LobbyMemberStatus_Disconnected = 2,
	QNV_LobbyMemberStatus_Kicked = 3,
	QNV_LobbyMemberStatus_Promoted = 4,
	QNV_LobbyMemberStatus_Closed = 5
} QNV_ELobbyMemberStatus;

/* The most members of a lobby, the most lobby attributes and attributes per member, the longest
   attribute key. */
#define QNV_LOBBY_MAX_LOBBY_MEMBERS 64
#define QNV_LOBBY_MAX_ATTRIBUTES 64
#define QNV_LOBBY_MAX_ATTRIBUTE_LENGTH 64
/* The most lobbies one local user may hold, creates and joins in flight included. */
#define QNV_LOBBY_MAX_LOBBIES 16

#define QNV_LOBBY_ATTRIBUTEDATA_API_LATEST 1
typedef struct QNV_Lobby_AttributeData
{
	int32_t ApiVersion;
	const char* Key;
	union
	{
		QNV_Bool BoolValue;
		int64_t Int64Value;
		double DoubleValue;
		const char* StringValue;
	} Value;
	QNV_EAttributeType ValueType;
} QNV_Lobby_AttributeData;

#define QNV_LOBBY_ATTRIBUTE_API_LATEST 1
typedef struct QNV_Lobby_Attribute
{
	int32_t ApiVersion;
	QNV_Lobby_AttributeData* Data;
	/* Copied unchanged from the stored entry. */
	int32_t Visibility;
} QNV_Lobby_Attribute;

/* The voice options of the local user for a lobby's voice room; null means all defaults. */
#define QNV_LOBBY_LOCALRTCOPTIONS_API_LATEST 1
typedef struct QNV_Lobby_LocalRTCOptions
{
	int32_t ApiVersion;
	uint32_t Flags;
	QNV_Bool bManualAudioInput;
	QNV_Bool bManualAudioOutput;
	/* Honoured only without manual audio input. */
	QNV_Bool bLocalAudioDeviceInputStartsMuted;
} QNV_Lobby_LocalRTCOptions;

/* Version 1 reads LocalUserId, MaxLobbyMembers and PermissionLevel; 2 adds bPresenceEnabled; 3
   bAllowInvites; 4 BucketId (then required); 5 bDisableMigration; 6 bEnableRTCRoom and
   LocalRTCOptions; 7 LobbyId; 8 bAllowJoinViaPresence and bRejoinAfterKickInviteOnly. */
#define QNV_LOBBY_CREATELOBBY_API_LATEST 8
typedef struct QNV_Lobby_CreateLobbyOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* 1 to 64. */
	uint32_t MaxLobbyMembers;
	QNV_ELobbyPermissionLevel PermissionLevel;
	/* Counts only when exactly 1. */
	QNV_Bool bPresenceEnabled;
	QNV_Bool bAllowInvites;
	const char* BucketId;
	QNV_Bool bDisableMigration;
	QNV_Bool bEnableRTCRoom;
	const QNV_Lobby_LocalRTCOptions* LocalRTCOptions;
	/* Null lets the service choose; else 4 to 60 characters. */
	const char* LobbyId;
	/* With QNV_LobbyPermission_InviteOnly: joining through presence is still allowed. Counts only
	   when exactly 1. */
	QNV_Bool bAllowJoinViaPresence;
	/* Counts only when exactly 1. */
	QNV_Bool bRejoinAfterKickInviteOnly;
} QNV_Lobby_CreateLobbyOptions;

typedef struct QNV_Lobby_CreateLobbyCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The new lobby's id; null on failure. */
	const char* LobbyId;
} QNV_Lobby_CreateLobbyCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnCreateLobbyCallback)(const QNV_Lobby_CreateLobbyCallbackInfo* Data);

/* Version 1 reads LobbyDetailsHandle and LocalUserId; 2 adds bPresenceEnabled; 3 LocalRTCOptions. */
#define QNV_LOBBY_JOINLOBBY_API_LATEST 3
typedef struct QNV_Lobby_JoinLobbyOptions
{
	int32_t ApiVersion;
	QNV_HLobbyDetails LobbyDetailsHandle;
	QNV_ProductUserId LocalUserId;
	/* Counts only when exactly 1. */
	QNV_Bool bPresenceEnabled;
	const QNV_Lobby_LocalRTCOptions* LocalRTCOptions;
} QNV_Lobby_JoinLobbyOptions;

typedef struct QNV_Lobby_JoinLobbyCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_JoinLobbyCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnJoinLobbyCallback)(const QNV_Lobby_JoinLobbyCallbackInfo* Data);

#define QNV_LOBBY_JOINLOBBYBYID_API_LATEST 1
typedef struct QNV_Lobby_JoinLobbyByIdOptions
{
	int32_t ApiVersion;
	/* Null counts as empty: the service answers. */
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
	/* Counts only when exactly 1. */
	QNV_Bool bPresenceEnabled;
	const QNV_Lobby_LocalRTCOptions* LocalRTCOptions;
} QNV_Lobby_JoinLobbyByIdOptions;

typedef struct QNV_Lobby_JoinLobbyByIdCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_JoinLobbyByIdCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnJoinLobbyByIdCallback)(const QNV_Lobby_JoinLobbyByIdCallbackInfo* Data);

#define QNV_LOBBY_LEAVELOBBY_API_LATEST 1
typedef struct QNV_Lobby_LeaveLobbyOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* LobbyId;
} QNV_Lobby_LeaveLobbyOptions;

typedef struct QNV_Lobby_LeaveLobbyCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_LeaveLobbyCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLeaveLobbyCallback)(const QNV_Lobby_LeaveLobbyCallbackInfo* Data);

#define QNV_LOBBY_DESTROYLOBBY_API_LATEST 1
typedef struct QNV_Lobby_DestroyLobbyOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* LobbyId;
} QNV_Lobby_DestroyLobbyOptions;

typedef struct QNV_Lobby_DestroyLobbyCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_DestroyLobbyCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnDestroyLobbyCallback)(const QNV_Lobby_DestroyLobbyCallbackInfo* Data);

#define QNV_LOBBY_UPDATELOBBYMODIFICATION_API_LATEST 1
typedef struct QNV_Lobby_UpdateLobbyModificationOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* LobbyId;
} QNV_Lobby_UpdateLobbyModificationOptions;

#define QNV_LOBBY_UPDATELOBBY_API_LATEST 1
typedef struct QNV_Lobby_UpdateLobbyOptions
{
	int32_t ApiVersion;
	QNV_HLobbyModification LobbyModificationHandle;
} QNV_Lobby_UpdateLobbyOptions;

typedef struct QNV_Lobby_UpdateLobbyCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_UpdateLobbyCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnUpdateLobbyCallback)(const QNV_Lobby_UpdateLobbyCallbackInfo* Data);

#define QNV_LOBBY_PROMOTEMEMBER_API_LATEST 1
typedef struct QNV_Lobby_PromoteMemberOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
} QNV_Lobby_PromoteMemberOptions;

typedef struct QNV_Lobby_PromoteMemberCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_PromoteMemberCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnPromoteMemberCallback)(const QNV_Lobby_PromoteMemberCallbackInfo* Data);

#define QNV_LOBBY_KICKMEMBER_API_LATEST 1
typedef struct QNV_Lobby_KickMemberOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
} QNV_Lobby_KickMemberOptions;

typedef struct QNV_Lobby_KickMemberCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_KickMemberCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnKickMemberCallback)(const QNV_Lobby_KickMemberCallbackInfo* Data);

#define QNV_LOBBY_HARDMUTEMEMBER_API_LATEST 1
typedef struct QNV_Lobby_HardMuteMemberOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
	/* Only 1 mutes; every other value unmutes. */
	QNV_Bool bHardMute;
} QNV_Lobby_HardMuteMemberOptions;

typedef struct QNV_Lobby_HardMuteMemberCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
	/* Null when the call failed before the lobby client took it. */
	QNV_ProductUserId TargetUserId;
} QNV_Lobby_HardMuteMemberCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnHardMuteMemberCallback)(const QNV_Lobby_HardMuteMemberCallbackInfo* Data);

#define QNV_LOBBY_ADDNOTIFYLOBBYUPDATERECEIVED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions;

typedef struct QNV_Lobby_LobbyUpdateReceivedCallbackInfo
{
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_LobbyUpdateReceivedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLobbyUpdateReceivedCallback)(const QNV_Lobby_LobbyUpdateReceivedCallbackInfo* Data);

#define QNV_LOBBY_ADDNOTIFYLOBBYMEMBERUPDATERECEIVED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions;

typedef struct QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo
{
	void* ClientData;
	const char* LobbyId;
	QNV_ProductUserId TargetUserId;
} QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLobbyMemberUpdateReceivedCallback)(const QNV_Lobby_LobbyMemberUpdateReceivedCallbackInfo* Data);

#define QNV_LOBBY_ADDNOTIFYLOBBYMEMBERSTATUSRECEIVED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions;

typedef struct QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo
{
	void* ClientData;
	const char* LobbyId;
	QNV_ProductUserId TargetUserId;
	QNV_ELobbyMemberStatus MemberStatus;
} QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLobbyMemberStatusReceivedCallback)(const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Data);

#define QNV_LOBBY_COPYLOBBYDETAILSHANDLE_API_LATEST 1
typedef struct QNV_Lobby_CopyLobbyDetailsHandleOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* LobbyId;
} QNV_Lobby_CopyLobbyDetailsHandleOptions;

#define QNV_LOBBYDETAILS_INFO_API_LATEST 2
typedef struct QNV_LobbyDetails_Info
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId OwnerId;
	QNV_ELobbyPermissionLevel PermissionLevel;
	uint32_t AvailableSlots;
	uint32_t MaxMembers;
	QNV_Bool bAllowInvites;
	const char* BucketId;
	QNV_Bool bAllowMigration;
	QNV_Bool bAllowConferenceRoom;
	/* True for every level but invite-only; there, whether presence joins are still allowed. */
	QNV_Bool bAllowJoinViaPresence;
	QNV_Bool bRejoinAfterKickInviteOnly;
} QNV_LobbyDetails_Info;

#define QNV_LOBBYDETAILS_GETLOBBYOWNER_API_LATEST 1
typedef struct QNV_LobbyDetails_GetLobbyOwnerOptions
{
	int32_t ApiVersion;
} QNV_LobbyDetails_GetLobbyOwnerOptions;

#define QNV_LOBBYDETAILS_COPYINFO_API_LATEST 1
typedef struct QNV_LobbyDetails_CopyInfoOptions
{
	int32_t ApiVersion;
} QNV_LobbyDetails_CopyInfoOptions;

#define QNV_LOBBYDETAILS_GETATTRIBUTECOUNT_API_LATEST 1
typedef struct QNV_LobbyDetails_GetAttributeCountOptions
{
	int32_t ApiVersion;
} QNV_LobbyDetails_GetAttributeCountOptions;

#define QNV_LOBBYDETAILS_COPYATTRIBUTEBYINDEX_API_LATEST 1
typedef struct QNV_LobbyDetails_CopyAttributeByIndexOptions
{
	int32_t ApiVersion;
	uint32_t AttributeIndex;
} QNV_LobbyDetails_CopyAttributeByIndexOptions;

#define QNV_LOBBYDETAILS_COPYATTRIBUTEBYKEY_API_LATEST 1
typedef struct QNV_LobbyDetails_CopyAttributeByKeyOptions
{
	int32_t ApiVersion;
	const char* AttributeKey;
} QNV_LobbyDetails_CopyAttributeByKeyOptions;

#define QNV_LOBBYDETAILS_GETMEMBERCOUNT_API_LATEST 1
typedef struct QNV_LobbyDetails_GetMemberCountOptions
{
	int32_t ApiVersion;
} QNV_LobbyDetails_GetMemberCountOptions;

#define QNV_LOBBYDETAILS_GETMEMBERBYINDEX_API_LATEST 1
typedef struct QNV_LobbyDetails_GetMemberByIndexOptions
{
	int32_t ApiVersion;
	uint32_t MemberIndex;
} QNV_LobbyDetails_GetMemberByIndexOptions;

#define QNV_LOBBYDETAILS_GETMEMBERATTRIBUTECOUNT_API_LATEST 1
typedef struct QNV_LobbyDetails_GetMemberAttributeCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
} QNV_LobbyDetails_GetMemberAttributeCountOptions;

#define QNV_LOBBYDETAILS_COPYMEMBERATTRIBUTEBYINDEX_API_LATEST 1
typedef struct QNV_LobbyDetails_CopyMemberAttributeByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	uint32_t AttributeIndex;
} QNV_LobbyDetails_CopyMemberAttributeByIndexOptions;

#define QNV_LOBBYDETAILS_COPYMEMBERATTRIBUTEBYKEY_API_LATEST 1
typedef struct QNV_LobbyDetails_CopyMemberAttributeByKeyOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	const char* AttributeKey;
} QNV_LobbyDetails_CopyMemberAttributeByKeyOptions;

#define QNV_LOBBYMODIFICATION_SETBUCKETID_API_LATEST 1
typedef struct QNV_LobbyModification_SetBucketIdOptions
{
	int32_t ApiVersion;
	const char* BucketId;
} QNV_LobbyModification_SetBucketIdOptions;

#define QNV_LOBBYMODIFICATION_SETPERMISSIONLEVEL_API_LATEST 1
typedef struct QNV_LobbyModification_SetPermissionLevelOptions
{
	int32_t ApiVersion;
	QNV_ELobbyPermissionLevel PermissionLevel;
} QNV_LobbyModification_SetPermissionLevelOptions;

#define QNV_LOBBYMODIFICATION_SETMAXMEMBERS_API_LATEST 1
typedef struct QNV_LobbyModification_SetMaxMembersOptions
{
	int32_t ApiVersion;
	uint32_t MaxMembers;
} QNV_LobbyModification_SetMaxMembersOptions;

#define QNV_LOBBYMODIFICATION_SETINVITESALLOWED_API_LATEST 1
typedef struct QNV_LobbyModification_SetInvitesAllowedOptions
{
	int32_t ApiVersion;
	QNV_Bool bInvitesAllowed;
} QNV_LobbyModification_SetInvitesAllowedOptions;

#define QNV_LOBBYMODIFICATION_ADDATTRIBUTE_API_LATEST 1
typedef struct QNV_LobbyModification_AddAttributeOptions
{
	int32_t ApiVersion;
	const QNV_Lobby_AttributeData* Attribute;
	QNV_ELobbyAttributeVisibility Visibility;
} QNV_LobbyModification_AddAttributeOptions;

#define QNV_LOBBYMODIFICATION_REMOVEATTRIBUTE_API_LATEST 1
typedef struct QNV_LobbyModification_RemoveAttributeOptions
{
	int32_t ApiVersion;
	const char* Key;
} QNV_LobbyModification_RemoveAttributeOptions;

#define QNV_LOBBYMODIFICATION_ADDMEMBERATTRIBUTE_API_LATEST 1
typedef struct QNV_LobbyModification_AddMemberAttributeOptions
{
	int32_t ApiVersion;
	const QNV_Lobby_AttributeData* Attribute;
	QNV_ELobbyAttributeVisibility Visibility;
} QNV_LobbyModification_AddMemberAttributeOptions;

#define QNV_LOBBYMODIFICATION_REMOVEMEMBERATTRIBUTE_API_LATEST 1
typedef struct QNV_LobbyModification_RemoveMemberAttributeOptions
{
	int32_t ApiVersion;
	const char* Key;
} QNV_LobbyModification_RemoveMemberAttributeOptions;

/* 1 to 200 results. */
#define QNV_LOBBY_CREATELOBBYSEARCH_API_LATEST 1
typedef struct QNV_Lobby_CreateLobbySearchOptions
{
	int32_t ApiVersion;
	uint32_t MaxResults;
} QNV_Lobby_CreateLobbySearchOptions;

#define QNV_LOBBYSEARCH_SETLOBBYID_API_LATEST 1
typedef struct QNV_LobbySearch_SetLobbyIdOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
} QNV_LobbySearch_SetLobbyIdOptions;

#define QNV_LOBBYSEARCH_SETTARGETUSERID_API_LATEST 1
typedef struct QNV_LobbySearch_SetTargetUserIdOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
} QNV_LobbySearch_SetTargetUserIdOptions;

/* The keys "mincurrentmembers" and "minslotsavailable" (any letter case) take a 64-bit integer
   and set the least members and free slots of the lobbies found, whatever the operator. */
#define QNV_LOBBYSEARCH_SETPARAMETER_API_LATEST 1
typedef struct QNV_LobbySearch_SetParameterOptions
{
	int32_t ApiVersion;
	const QNV_Lobby_AttributeData* Parameter;
	QNV_EComparisonOp ComparisonOp;
} QNV_LobbySearch_SetParameterOptions;

#define QNV_LOBBYSEARCH_REMOVEPARAMETER_API_LATEST 1
typedef struct QNV_LobbySearch_RemoveParameterOptions
{
	int32_t ApiVersion;
	const char* Key;
	QNV_EComparisonOp ComparisonOp;
} QNV_LobbySearch_RemoveParameterOptions;

/* 0 to 200 results. */
#define QNV_LOBBYSEARCH_SETMAXRESULTS_API_LATEST 1
typedef struct QNV_LobbySearch_SetMaxResultsOptions
{
	int32_t ApiVersion;
	uint32_t MaxResults;
} QNV_LobbySearch_SetMaxResultsOptions;

#define QNV_LOBBYSEARCH_FIND_API_LATEST 1
typedef struct QNV_LobbySearch_FindOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_LobbySearch_FindOptions;

typedef struct QNV_LobbySearch_FindCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_LobbySearch_FindCallbackInfo;
typedef void(QNV_CALL* QNV_LobbySearch_OnFindCallback)(const QNV_LobbySearch_FindCallbackInfo* Data);

#define QNV_LOBBYSEARCH_GETSEARCHRESULTCOUNT_API_LATEST 1
typedef struct QNV_LobbySearch_GetSearchResultCountOptions
{
	int32_t ApiVersion;
} QNV_LobbySearch_GetSearchResultCountOptions;

#define QNV_LOBBYSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST 1
typedef struct QNV_LobbySearch_CopySearchResultByIndexOptions
{
	int32_t ApiVersion;
	uint32_t LobbyIndex;
} QNV_LobbySearch_CopySearchResultByIndexOptions;

/* Creates a lobby owned by LocalUserId; the completion brings its id. */
QNV_API void QNV_CALL QNV_Lobby_CreateLobby(QNV_HLobby Handle, const QNV_Lobby_CreateLobbyOptions* Options, void* ClientData,
	QNV_Lobby_OnCreateLobbyCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_JoinLobby(QNV_HLobby Handle, const QNV_Lobby_JoinLobbyOptions* Options, void* ClientData,
	QNV_Lobby_OnJoinLobbyCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_JoinLobbyById(QNV_HLobby Handle, const QNV_Lobby_JoinLobbyByIdOptions* Options, void* ClientData,
	QNV_Lobby_OnJoinLobbyByIdCallback CompletionDelegate);
/* The lobby goes from the client on the service's answer, whatever it says. */
QNV_API void QNV_CALL QNV_Lobby_LeaveLobby(QNV_HLobby Handle, const QNV_Lobby_LeaveLobbyOptions* Options, void* ClientData,
	QNV_Lobby_OnLeaveLobbyCallback CompletionDelegate);
/* Owner only: ends the lobby for everybody. */
QNV_API void QNV_CALL QNV_Lobby_DestroyLobby(QNV_HLobby Handle, const QNV_Lobby_DestroyLobbyOptions* Options, void* ClientData,
	QNV_Lobby_OnDestroyLobbyCallback CompletionDelegate);
QNV_API QNV_EResult QNV_CALL QNV_Lobby_UpdateLobbyModification(QNV_HLobby Handle, const QNV_Lobby_UpdateLobbyModificationOptions* Options,
	QNV_HLobbyModification* OutLobbyModificationHandle);
/* Applies the modification to the local lobby and sends it. The handle keeps its changes: a second
   update sends them again. */
QNV_API void QNV_CALL QNV_Lobby_UpdateLobby(QNV_HLobby Handle, const QNV_Lobby_UpdateLobbyOptions* Options, void* ClientData,
	QNV_Lobby_OnUpdateLobbyCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_PromoteMember(QNV_HLobby Handle, const QNV_Lobby_PromoteMemberOptions* Options, void* ClientData,
	QNV_Lobby_OnPromoteMemberCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_KickMember(QNV_HLobby Handle, const QNV_Lobby_KickMemberOptions* Options, void* ClientData,
	QNV_Lobby_OnKickMemberCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_HardMuteMember(QNV_HLobby Handle, const QNV_Lobby_HardMuteMemberOptions* Options, void* ClientData,
	QNV_Lobby_OnHardMuteMemberCallback CompletionDelegate);
/* 0 for a refused subscription; Remove with an unknown id does nothing. */
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyLobbyUpdateReceived(QNV_HLobby Handle,
	const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions* Options, void* ClientData, QNV_Lobby_OnLobbyUpdateReceivedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyLobbyUpdateReceived(QNV_HLobby Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyLobbyMemberUpdateReceived(QNV_HLobby Handle,
	const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions* Options, void* ClientData,
	QNV_Lobby_OnLobbyMemberUpdateReceivedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyLobbyMemberUpdateReceived(QNV_HLobby Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyLobbyMemberStatusReceived(QNV_HLobby Handle,
	const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions* Options, void* ClientData,
	QNV_Lobby_OnLobbyMemberStatusReceivedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyLobbyMemberStatusReceived(QNV_HLobby Handle, uint64_t InId);
/* A handle on the live record of a lobby the user is in. */
QNV_API QNV_EResult QNV_CALL QNV_Lobby_CopyLobbyDetailsHandle(QNV_HLobby Handle, const QNV_Lobby_CopyLobbyDetailsHandleOptions* Options,
	QNV_HLobbyDetails* OutLobbyDetailsHandle);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_Lobby_Attribute_Release(QNV_Lobby_Attribute* LobbyAttribute);

QNV_API QNV_ProductUserId QNV_CALL QNV_LobbyDetails_GetLobbyOwner(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_GetLobbyOwnerOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyDetails_CopyInfo(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_CopyInfoOptions* Options,
	QNV_LobbyDetails_Info** OutLobbyDetailsInfo);
/* Private attributes included. */
QNV_API uint32_t QNV_CALL QNV_LobbyDetails_GetAttributeCount(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetAttributeCountOptions* Options);
/* Indexes follow the order in which keys were first added. */
QNV_API QNV_EResult QNV_CALL QNV_LobbyDetails_CopyAttributeByIndex(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_CopyAttributeByIndexOptions* Options, QNV_Lobby_Attribute** OutAttribute);
/* Keys compare ignoring the case of ASCII letters; the copy has the stored spelling. */
QNV_API QNV_EResult QNV_CALL QNV_LobbyDetails_CopyAttributeByKey(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_CopyAttributeByKeyOptions* Options, QNV_Lobby_Attribute** OutAttribute);
QNV_API uint32_t QNV_CALL QNV_LobbyDetails_GetMemberCount(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetMemberCountOptions* Options);
/* Members in the order they joined; null past the end. */
QNV_API QNV_ProductUserId QNV_CALL QNV_LobbyDetails_GetMemberByIndex(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_GetMemberByIndexOptions* Options);
QNV_API uint32_t QNV_CALL QNV_LobbyDetails_GetMemberAttributeCount(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_GetMemberAttributeCountOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyDetails_CopyMemberAttributeByIndex(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_CopyMemberAttributeByIndexOptions* Options, QNV_Lobby_Attribute** OutAttribute);
QNV_API QNV_EResult QNV_CALL QNV_LobbyDetails_CopyMemberAttributeByKey(QNV_HLobbyDetails Handle,
	const QNV_LobbyDetails_CopyMemberAttributeByKeyOptions* Options, QNV_Lobby_Attribute** OutAttribute);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_LobbyDetails_Info_Release(QNV_LobbyDetails_Info* LobbyDetailsInfo);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_LobbyDetails_Release(QNV_HLobbyDetails LobbyHandle);

QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_SetBucketId(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_SetBucketIdOptions* Options);
/* Anyone may set it; QNV_Lobby_UpdateLobby refuses a member who is not the owner. */
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_SetPermissionLevel(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_SetPermissionLevelOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_SetMaxMembers(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_SetMaxMembersOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_SetInvitesAllowed(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_SetInvitesAllowedOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_AddAttribute(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_AddAttributeOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_RemoveAttribute(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_RemoveAttributeOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_AddMemberAttribute(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_AddMemberAttributeOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbyModification_RemoveMemberAttribute(QNV_HLobbyModification Handle,
	const QNV_LobbyModification_RemoveMemberAttributeOptions* Options);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_LobbyModification_Release(QNV_HLobbyModification LobbyModificationHandle);

/* A new search in *OutLobbySearchHandle, asking for MaxResults lobbies; QNV_InvalidParameters for
   MaxResults outside 1 to 200. */
QNV_API QNV_EResult QNV_CALL QNV_Lobby_CreateLobbySearch(QNV_HLobby Handle, const QNV_Lobby_CreateLobbySearchOptions* Options,
	QNV_HLobbySearch* OutLobbySearchHandle);
/* Searches for that one lobby; QNV_InvalidParameters for an empty id, QNV_AlreadyPending while a
   search runs. */
QNV_API QNV_EResult QNV_CALL QNV_LobbySearch_SetLobbyId(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetLobbyIdOptions* Options);
/* Searches for the lobbies that user is in; QNV_AlreadyPending while a search runs. */
QNV_API QNV_EResult QNV_CALL QNV_LobbySearch_SetTargetUserId(QNV_HLobbySearch Handle,
	const QNV_LobbySearch_SetTargetUserIdOptions* Options);
/* Adds the parameter, or replaces the value of the one with the same key (any letter case) and
   operator; a search keeps one Distance parameter, the last one set. QNV_NotImplemented for OneOf
   and NotOneOf, QNV_InvalidParameters for an operator the value's type does not take,
   QNV_AlreadyPending while a search runs. */
QNV_API QNV_EResult QNV_CALL QNV_LobbySearch_SetParameter(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetParameterOptions* Options);
/* QNV_NotFound when the search has no parameter of that key and operator. */
QNV_API QNV_EResult QNV_CALL QNV_LobbySearch_RemoveParameter(QNV_HLobbySearch Handle,
	const QNV_LobbySearch_RemoveParameterOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_LobbySearch_SetMaxResults(QNV_HLobbySearch Handle, const QNV_LobbySearch_SetMaxResultsOptions* Options);
/* Runs the search as LocalUserId: a lobby id, a target user, or parameters, exactly one of them.
   QNV_NotFound and lobbies of another deployment give no results. */
QNV_API void QNV_CALL QNV_LobbySearch_Find(QNV_HLobbySearch Handle, const QNV_LobbySearch_FindOptions* Options, void* ClientData,
	QNV_LobbySearch_OnFindCallback CompletionDelegate);
/* The results of the last search that completed; 0 before. */
QNV_API uint32_t QNV_CALL QNV_LobbySearch_GetSearchResultCount(QNV_HLobbySearch Handle,
	const QNV_LobbySearch_GetSearchResultCountOptions* Options);
/* A new details handle on a snapshot of the result (QNV_LobbyDetails_Release frees it);
   QNV_InvalidState before a search completed, QNV_NotFound past the last result. */
QNV_API QNV_EResult QNV_CALL QNV_LobbySearch_CopySearchResultByIndex(QNV_HLobbySearch Handle,
	const QNV_LobbySearch_CopySearchResultByIndexOptions* Options, QNV_HLobbyDetails* OutLobbyDetailsHandle);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_LobbySearch_Release(QNV_HLobbySearch LobbySearchHandle);

/* The lobby's voice room. */
#define QNV_LOBBY_GETRTCROOMNAME_API_LATEST 1
typedef struct QNV_Lobby_GetRTCRoomNameOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_GetRTCRoomNameOptions;

#define QNV_LOBBY_ISRTCROOMCONNECTED_API_LATEST 1
typedef struct QNV_Lobby_IsRTCRoomConnectedOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_IsRTCRoomConnectedOptions;

/* Version 1 subscribes to one lobby of one local user; version 2 reads no field and hears every
   lobby's room. */
#define QNV_LOBBY_ADDNOTIFYRTCROOMCONNECTIONCHANGED_API_LATEST 2
typedef struct QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions;

typedef struct QNV_Lobby_RTCRoomConnectionChangedCallbackInfo
{
	void* ClientData;
	/* Valid only during the call. */
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
	QNV_Bool bIsConnected;
	QNV_EResult DisconnectReason;
} QNV_Lobby_RTCRoomConnectionChangedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnRTCRoomConnectionChangedCallback)(const QNV_Lobby_RTCRoomConnectionChangedCallbackInfo* Data);

/* Copies the room name with its terminator; QNV_LimitExceeded with the length needed when the
   buffer is too short. */
QNV_API QNV_EResult QNV_CALL QNV_Lobby_GetRTCRoomName(QNV_HLobby Handle, const QNV_Lobby_GetRTCRoomNameOptions* Options, char* OutBuffer,
	int32_t* InOutBufferLength);
QNV_API QNV_EResult QNV_CALL QNV_Lobby_IsRTCRoomConnected(QNV_HLobby Handle, const QNV_Lobby_IsRTCRoomConnectedOptions* Options,
	QNV_Bool* bOutIsConnected);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyRTCRoomConnectionChanged(QNV_HLobby Handle,
	const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions* Options, void* ClientData, QNV_Lobby_OnRTCRoomConnectionChangedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyRTCRoomConnectionChanged(QNV_HLobby Handle, uint64_t InId);

/* Invites: sent through the lobby connection, received through messaging (or found at start-up),
   kept per local user with a snapshot of the lobby each names. */
#define QNV_LOBBY_SENDINVITE_API_LATEST 1
typedef struct QNV_Lobby_SendInviteOptions
{
	int32_t ApiVersion;
	const char* LobbyId;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
} QNV_Lobby_SendInviteOptions;

typedef struct QNV_Lobby_SendInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* LobbyId;
} QNV_Lobby_SendInviteCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnSendInviteCallback)(const QNV_Lobby_SendInviteCallbackInfo* Data);

#define QNV_LOBBY_REJECTINVITE_API_LATEST 1
typedef struct QNV_Lobby_RejectInviteOptions
{
	int32_t ApiVersion;
	const char* InviteId;
	/* Only invites this user holds are rejected. */
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_RejectInviteOptions;

typedef struct QNV_Lobby_RejectInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	const char* InviteId;
} QNV_Lobby_RejectInviteCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnRejectInviteCallback)(const QNV_Lobby_RejectInviteCallbackInfo* Data);

#define QNV_LOBBY_QUERYINVITES_API_LATEST 1
typedef struct QNV_Lobby_QueryInvitesOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_QueryInvitesOptions;

typedef struct QNV_Lobby_QueryInvitesCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_QueryInvitesCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnQueryInvitesCallback)(const QNV_Lobby_QueryInvitesCallbackInfo* Data);

#define QNV_LOBBY_GETINVITECOUNT_API_LATEST 1
typedef struct QNV_Lobby_GetInviteCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_Lobby_GetInviteCountOptions;

#define QNV_LOBBY_GETINVITEIDBYINDEX_API_LATEST 1
typedef struct QNV_Lobby_GetInviteIdByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	uint32_t Index;
} QNV_Lobby_GetInviteIdByIndexOptions;

#define QNV_LOBBY_COPYLOBBYDETAILSHANDLEBYINVITEID_API_LATEST 1
typedef struct QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions
{
	int32_t ApiVersion;
	const char* InviteId;
} QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions;

#define QNV_LOBBY_ADDNOTIFYLOBBYINVITERECEIVED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyLobbyInviteReceivedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyLobbyInviteReceivedOptions;

typedef struct QNV_Lobby_LobbyInviteReceivedCallbackInfo
{
	void* ClientData;
	const char* InviteId;
	QNV_ProductUserId LocalUserId;
	/* The inviter. */
	QNV_ProductUserId TargetUserId;
} QNV_Lobby_LobbyInviteReceivedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLobbyInviteReceivedCallback)(const QNV_Lobby_LobbyInviteReceivedCallbackInfo* Data);

/* UI events: invites accepted or rejected outside the game's own calls, join requests accepted and
   native invites asked for. An event nobody subscribed to is declined. */
#define QNV_LOBBY_ADDNOTIFYLOBBYINVITEACCEPTED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions;

typedef struct QNV_Lobby_LobbyInviteAcceptedCallbackInfo
{
	void* ClientData;
	const char* InviteId;
	/* The invitee. */
	QNV_ProductUserId LocalUserId;
	/* The inviter. */
	QNV_ProductUserId TargetUserId;
	const char* LobbyId;
} QNV_Lobby_LobbyInviteAcceptedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLobbyInviteAcceptedCallback)(const QNV_Lobby_LobbyInviteAcceptedCallbackInfo* Data);

#define QNV_LOBBY_ADDNOTIFYLOBBYINVITEREJECTED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyLobbyInviteRejectedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyLobbyInviteRejectedOptions;

typedef struct QNV_Lobby_LobbyInviteRejectedCallbackInfo
{
	void* ClientData;
	const char* InviteId;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
	const char* LobbyId;
} QNV_Lobby_LobbyInviteRejectedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnLobbyInviteRejectedCallback)(const QNV_Lobby_LobbyInviteRejectedCallbackInfo* Data);

#define QNV_LOBBY_ADDNOTIFYJOINLOBBYACCEPTED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions;

typedef struct QNV_Lobby_JoinLobbyAcceptedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Reads the lobby through QNV_Lobby_CopyLobbyDetailsHandleByUiEventId. */
	QNV_UI_EventId UiEventId;
} QNV_Lobby_JoinLobbyAcceptedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnJoinLobbyAcceptedCallback)(const QNV_Lobby_JoinLobbyAcceptedCallbackInfo* Data);

#define QNV_LOBBY_ADDNOTIFYSENDLOBBYNATIVEINVITEREQUESTED_API_LATEST 1
typedef struct QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions
{
	int32_t ApiVersion;
} QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions;

typedef struct QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo
{
	void* ClientData;
	QNV_UI_EventId UiEventId;
	QNV_ProductUserId LocalUserId;
	const char* NativeAccountType;
	/* Always "". */
	const char* NativeAccountId;
	const char* LobbyId;
} QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo;
typedef void(QNV_CALL* QNV_Lobby_OnSendLobbyNativeInviteRequestedCallback)(const QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo* Data);

#define QNV_LOBBY_COPYLOBBYDETAILSHANDLEBYUIEVENTID_API_LATEST 1
typedef struct QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions
{
	int32_t ApiVersion;
	QNV_UI_EventId UiEventId;
} QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions;

QNV_API void QNV_CALL QNV_Lobby_SendInvite(QNV_HLobby Handle, const QNV_Lobby_SendInviteOptions* Options, void* ClientData,
	QNV_Lobby_OnSendInviteCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_RejectInvite(QNV_HLobby Handle, const QNV_Lobby_RejectInviteOptions* Options, void* ClientData,
	QNV_Lobby_OnRejectInviteCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Lobby_QueryInvites(QNV_HLobby Handle, const QNV_Lobby_QueryInvitesOptions* Options, void* ClientData,
	QNV_Lobby_OnQueryInvitesCallback CompletionDelegate);
QNV_API uint32_t QNV_CALL QNV_Lobby_GetInviteCount(QNV_HLobby Handle, const QNV_Lobby_GetInviteCountOptions* Options);
/* A null buffer or length is QNV_InvalidParameters; a short buffer QNV_LimitExceeded with the length
   needed, terminator included. */
QNV_API QNV_EResult QNV_CALL QNV_Lobby_GetInviteIdByIndex(QNV_HLobby Handle, const QNV_Lobby_GetInviteIdByIndexOptions* Options,
	char* OutBuffer, int32_t* InOutBufferLength);
QNV_API QNV_EResult QNV_CALL QNV_Lobby_CopyLobbyDetailsHandleByInviteId(QNV_HLobby Handle,
	const QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions* Options, QNV_HLobbyDetails* OutLobbyDetailsHandle);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyLobbyInviteReceived(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyInviteReceivedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyInviteReceivedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyLobbyInviteReceived(QNV_HLobby Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyLobbyInviteAccepted(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyInviteAcceptedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyLobbyInviteAccepted(QNV_HLobby Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyLobbyInviteRejected(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyInviteRejectedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyInviteRejectedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyLobbyInviteRejected(QNV_HLobby Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifyJoinLobbyAccepted(QNV_HLobby Handle, const QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions* Options,
	void* ClientData, QNV_Lobby_OnJoinLobbyAcceptedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifyJoinLobbyAccepted(QNV_HLobby Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_Lobby_AddNotifySendLobbyNativeInviteRequested(QNV_HLobby Handle,
	const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions* Options, void* ClientData,
	QNV_Lobby_OnSendLobbyNativeInviteRequestedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Lobby_RemoveNotifySendLobbyNativeInviteRequested(QNV_HLobby Handle, uint64_t InId);
QNV_API QNV_EResult QNV_CALL QNV_Lobby_CopyLobbyDetailsHandleByUiEventId(QNV_HLobby Handle,
	const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions* Options, QNV_HLobbyDetails* OutLobbyDetailsHandle);

#ifdef __cplusplus
}
#endif

#endif /* QNV_LOBBY_H */
