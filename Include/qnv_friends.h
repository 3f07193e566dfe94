/* Friends: the friendship status of other accounts as a logged-in account sees them (friends,
 * invites sent, invites received), the query that fills that cache, the notification of every
 * change, and sending, accepting and rejecting invites through the social overlay.
 *
 * Every function takes the interface handle of QNV_Platform_GetFriendsInterface and runs on the
 * thread that ticks the platform. Completions and notifications run during QNV_Platform_Tick on that
 * thread, except the failures a function finds at once, which complete inside the call. A
 * callback-info record and everything it points to live only while the callback runs. Every options
 * structure accepts ApiVersion 1 only; another version is logged at Error naming the function. */
#ifndef QNV_FRIENDS_H
#define QNV_FRIENDS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The status of a target account as seen by a local account. */
typedef enum QNV_EFriendshipStatus QNV_INT32_ENUM
{
	/* No entry for the target. */
	QNV_FS_NotFriends = 0,
	/* The local user has invited the target; pending. */
	QNV_FS_OutgoingInvite = 1,
	/* The target has invited the local user; pending. */
	QNV_FS_IncomingInvite = 2,
	QNV_FS_Friends = 3
} QNV_EFriendshipStatus;

#define QNV_FRIENDS_QUERYFRIENDS_API_LATEST 1
typedef struct QNV_Friends_QueryFriendsOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Friends_QueryFriendsOptions;

typedef struct QNV_Friends_QueryFriendsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The options' LocalUserId; null when the options were null. */
	QNV_ZelkAccountId LocalUserId;
} QNV_Friends_QueryFriendsCallbackInfo;
typedef void(QNV_CALL* QNV_Friends_OnQueryFriendsCallback)(const QNV_Friends_QueryFriendsCallbackInfo* Data);

#define QNV_FRIENDS_SENDINVITE_API_LATEST 1
typedef struct QNV_Friends_SendInviteOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_SendInviteOptions;

typedef struct QNV_Friends_SendInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* Both from the options; null when the options were null. */
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_SendInviteCallbackInfo;
typedef void(QNV_CALL* QNV_Friends_OnSendInviteCallback)(const QNV_Friends_SendInviteCallbackInfo* Data);

#define QNV_FRIENDS_ACCEPTINVITE_API_LATEST 1
typedef struct QNV_Friends_AcceptInviteOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_AcceptInviteOptions;

typedef struct QNV_Friends_AcceptInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_AcceptInviteCallbackInfo;
typedef void(QNV_CALL* QNV_Friends_OnAcceptInviteCallback)(const QNV_Friends_AcceptInviteCallbackInfo* Data);

#define QNV_FRIENDS_REJECTINVITE_API_LATEST 1
typedef struct QNV_Friends_RejectInviteOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_RejectInviteOptions;

typedef struct QNV_Friends_RejectInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_RejectInviteCallbackInfo;
typedef void(QNV_CALL* QNV_Friends_OnRejectInviteCallback)(const QNV_Friends_RejectInviteCallbackInfo* Data);

#define QNV_FRIENDS_GETFRIENDSCOUNT_API_LATEST 1
typedef struct QNV_Friends_GetFriendsCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Friends_GetFriendsCountOptions;

#define QNV_FRIENDS_GETFRIENDATINDEX_API_LATEST 1
typedef struct QNV_Friends_GetFriendAtIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	int32_t Index;
} QNV_Friends_GetFriendAtIndexOptions;

#define QNV_FRIENDS_GETSTATUS_API_LATEST 1
typedef struct QNV_Friends_GetStatusOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Friends_GetStatusOptions;

#define QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST 1
typedef struct QNV_Friends_AddNotifyFriendsUpdateOptions
{
	int32_t ApiVersion;
} QNV_Friends_AddNotifyFriendsUpdateOptions;

typedef struct QNV_Friends_FriendsUpdateCallbackInfo
{
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
	QNV_EFriendshipStatus PreviousStatus;
	QNV_EFriendshipStatus CurrentStatus;
} QNV_Friends_FriendsUpdateCallbackInfo;
typedef void(QNV_CALL* QNV_Friends_OnFriendsUpdateCallback)(const QNV_Friends_FriendsUpdateCallbackInfo* Data);

/* Fetches the local account's friends and invites into the cache. Nothing happens when
   CompletionDelegate is null; a null handle or options complete inside the call with
   QNV_InvalidParameters. A wrong version, an account that is not logged in (QNV_InvalidUser,
   QNV_InvalidAuth) and QNV_TooManyRequests complete inside the call too; everything else on a later
   tick, QNV_OperationWillRetry before each retry. The first successful query of a login fills the
   cache without notifying; later ones notify every change. */
QNV_API void QNV_CALL QNV_Friends_QueryFriends(QNV_HFriends Handle, const QNV_Friends_QueryFriendsOptions* Options,
	void* ClientData, QNV_Friends_OnQueryFriendsCallback CompletionDelegate);

/* The invite actions go to the social overlay, which asks the user; the cache changes (and the
   subscribers hear of it) only when the overlay reports QNV_Success, before the callback. Nothing
   happens when CompletionDelegate is null; a null handle or options complete inside the call with
   QNV_InvalidParameters, and so does every refusal (a wrong version, an account not logged in, a
   target not known, a target whose status does not allow the action, QNV_TooManyRequests).
   Without an overlay that takes platform requests the call completes with QNV_NotConfigured. */
QNV_API void QNV_CALL QNV_Friends_SendInvite(QNV_HFriends Handle, const QNV_Friends_SendInviteOptions* Options,
	void* ClientData, QNV_Friends_OnSendInviteCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Friends_AcceptInvite(QNV_HFriends Handle, const QNV_Friends_AcceptInviteOptions* Options,
	void* ClientData, QNV_Friends_OnAcceptInviteCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_Friends_RejectInvite(QNV_HFriends Handle, const QNV_Friends_RejectInviteOptions* Options,
	void* ClientData, QNV_Friends_OnRejectInviteCallback CompletionDelegate);

/* The number of cached entries of the local account, pending invites in both directions counted;
   0 for a null handle or options, a wrong version or an account without a cache. */
QNV_API int32_t QNV_CALL QNV_Friends_GetFriendsCount(QNV_HFriends Handle, const QNV_Friends_GetFriendsCountOptions* Options);
/* The entry at Index in the order the entries were first added; null outside 0 .. count - 1 and
   for null or wrong input. */
QNV_API QNV_ZelkAccountId QNV_CALL QNV_Friends_GetFriendAtIndex(QNV_HFriends Handle,
	const QNV_Friends_GetFriendAtIndexOptions* Options);
/* The target's status; QNV_FS_NotFriends when nothing is cached and for null or wrong input. */
QNV_API QNV_EFriendshipStatus QNV_CALL QNV_Friends_GetStatus(QNV_HFriends Handle, const QNV_Friends_GetStatusOptions* Options);

/* Called at every change of a cached status, with the previous and the current one. Returns the
   subscription's id, never 0; 0 for a null handle, options or notification function, or a wrong
   version. */
QNV_API uint64_t QNV_CALL QNV_Friends_AddNotifyFriendsUpdate(QNV_HFriends Handle,
	const QNV_Friends_AddNotifyFriendsUpdateOptions* Options, void* ClientData, QNV_Friends_OnFriendsUpdateCallback FriendsUpdateHandler);
/* Id 0 and an id that names no subscription are logged at Warning and change nothing. */
QNV_API void QNV_CALL QNV_Friends_RemoveNotifyFriendsUpdate(QNV_HFriends Handle, uint64_t NotificationId);

#ifdef __cplusplus
}
#endif

#endif /* QNV_FRIENDS_H */
