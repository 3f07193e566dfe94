/* RTC administration: the tokens with which users join a voice room and, on a server, removing a
 * participant from a room or changing its hard mute.
 *
 * Every function takes the interface handle of QNV_Platform_GetRTCAdminInterface and runs on the
 * thread that ticks the platform. An operation completes inside the call only for a null handle or
 * options (a null callback: nothing happens); every other outcome, refusals included, arrives
 * during a later QNV_Platform_Tick on that thread. A request that will be retried completes first
 * with QNV_OperationWillRetry and later again with its final result. A callback-info record and its
 * texts live only while the callback runs; a query's tokens can be copied only from inside its
 * callback. Texts are zero-terminated UTF-8. Copies belong to the caller until passed to
 * QNV_RTCAdmin_UserToken_Release. */
#ifndef QNV_RTC_ADMIN_H
#define QNV_RTC_ADMIN_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNV_RTCADMIN_USERTOKEN_API_LATEST 1
/* One user's token for the room of a query. */
typedef struct QNV_RTCAdmin_UserToken
{
	/* Always QNV_RTCADMIN_USERTOKEN_API_LATEST. */
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	/* The token the user joins the room with. */
	const char* Token;
} QNV_RTCAdmin_UserToken;

#define QNV_RTCADMIN_QUERYJOINROOMTOKEN_API_LATEST 2
typedef struct QNV_RTCAdmin_QueryJoinRoomTokenOptions
{
	/* Exactly 2. */
	int32_t ApiVersion;
	/* The logged-in user asking; not examined on a server. */
	QNV_ProductUserId LocalUserId;
	/* The room; not null or empty. */
	const char* RoomName;
	/* TargetUserIdCount users to ask tokens for; off a server exactly the local user. A user given
	   twice is asked for once, with the address of its last entry. */
	const QNV_ProductUserId* TargetUserIds;
	uint32_t TargetUserIdCount;
	/* Null, or one IP address text per target (null or empty: none). A text that is no IPv4 or IPv6
	   address is left out; its user is still asked for. */
	const char* const* TargetUserAddresses;
} QNV_RTCAdmin_QueryJoinRoomTokenOptions;

typedef struct QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The room the backend answered for; null on failure. */
	const char* RoomName;
	/* The media service address for the room; null on failure. */
	const char* ClientBaseUrl;
	/* The id to copy this answer's tokens with; 0 on failure. */
	uint32_t TokenQueryId;
	/* How many users received a token. */
	uint32_t UserTokenCount;
} QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo;

typedef void (QNV_CALL *QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback)(const QNV_RTCAdmin_QueryJoinRoomTokenCompleteCallbackInfo* Data);

/* Asks the backend for the targets' tokens to join RoomName. Results: QNV_IncompatibleVersion,
   QNV_InvalidParameters (no room, no targets, a null target array, off a server a target other
   than the local user), QNV_InvalidUser or QNV_InvalidAuth (off a server, a local user not logged
   in), QNV_Invalid_ProductUserID (a target that is no product user id), QNV_TooManyRequests,
   QNV_UnexpectedError (an answer for another room), or the backend's outcome. */
QNV_API void QNV_CALL QNV_RTCAdmin_QueryJoinRoomToken(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_QueryJoinRoomTokenOptions* Options,
	void* ClientData, const QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback CompletionDelegate);

#define QNV_RTCADMIN_COPYUSERTOKENBYINDEX_API_LATEST 2
typedef struct QNV_RTCAdmin_CopyUserTokenByIndexOptions
{
	/* Exactly 2. */
	int32_t ApiVersion;
	/* Below the callback's UserTokenCount; users count in the order the backend listed them. */
	uint32_t TokenIndex;
	/* The TokenQueryId of the running callback. */
	uint32_t TokenQueryId;
} QNV_RTCAdmin_CopyUserTokenByIndexOptions;

/* Copies one token of the query whose callback is running into *OutUserToken (set to null first).
   Results: QNV_InvalidParameters (null handle, options or out pointer), QNV_IncompatibleVersion,
   QNV_NotFound (another query, an index past the end, or outside the callback). */
QNV_API QNV_EResult QNV_CALL QNV_RTCAdmin_CopyUserTokenByIndex(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_CopyUserTokenByIndexOptions* Options,
	QNV_RTCAdmin_UserToken** OutUserToken);

#define QNV_RTCADMIN_COPYUSERTOKENBYUSERID_API_LATEST 2
typedef struct QNV_RTCAdmin_CopyUserTokenByUserIdOptions
{
	/* Exactly 2. */
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	/* The TokenQueryId of the running callback. */
	uint32_t TokenQueryId;
} QNV_RTCAdmin_CopyUserTokenByUserIdOptions;

/* As QNV_RTCAdmin_CopyUserTokenByIndex, selecting the token by its user. */
QNV_API QNV_EResult QNV_CALL QNV_RTCAdmin_CopyUserTokenByUserId(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_CopyUserTokenByUserIdOptions* Options,
	QNV_RTCAdmin_UserToken** OutUserToken);

/* Frees a copy and its token text; null does nothing. */
QNV_API void QNV_CALL QNV_RTCAdmin_UserToken_Release(QNV_RTCAdmin_UserToken* UserToken);

#define QNV_RTCADMIN_KICK_API_LATEST 1
typedef struct QNV_RTCAdmin_KickOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	/* Not null or empty. */
	const char* RoomName;
	QNV_ProductUserId TargetUserId;
} QNV_RTCAdmin_KickOptions;

typedef struct QNV_RTCAdmin_KickCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_RTCAdmin_KickCompleteCallbackInfo;

typedef void (QNV_CALL *QNV_RTCAdmin_OnKickCompleteCallback)(const QNV_RTCAdmin_KickCompleteCallbackInfo* Data);

/* Removes TargetUserId from RoomName; its token no longer admits it. Server only. Results:
   QNV_MissingPermissions (not a server, checked first), QNV_IncompatibleVersion,
   QNV_InvalidParameters, QNV_TooManyRequests, QNV_Invalid_ProductUserID, or the backend's outcome. */
QNV_API void QNV_CALL QNV_RTCAdmin_Kick(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_KickOptions* Options, void* ClientData,
	const QNV_RTCAdmin_OnKickCompleteCallback CompletionDelegate);

#define QNV_RTCADMIN_SETPARTICIPANTHARDMUTE_API_LATEST 1
typedef struct QNV_RTCAdmin_SetParticipantHardMuteOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	/* Not null or empty. */
	const char* RoomName;
	QNV_ProductUserId TargetUserId;
	/* Any non-zero value mutes. */
	QNV_Bool bHardMuted;
} QNV_RTCAdmin_SetParticipantHardMuteOptions;

typedef struct QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo;

typedef void (QNV_CALL *QNV_RTCAdmin_OnSetParticipantHardMuteCompleteCallback)(const QNV_RTCAdmin_SetParticipantHardMuteCompleteCallbackInfo* Data);

/* Mutes or unmutes TargetUserId's audio in RoomName for everyone. Server only. Results as
   QNV_RTCAdmin_Kick, except that the rate limit is checked before the options' texts and users. */
QNV_API void QNV_CALL QNV_RTCAdmin_SetParticipantHardMute(QNV_HRTCAdmin Handle, const QNV_RTCAdmin_SetParticipantHardMuteOptions* Options,
	void* ClientData, const QNV_RTCAdmin_OnSetParticipantHardMuteCompleteCallback CompletionDelegate);

#ifdef __cplusplus
}
#endif

#endif /* QNV_RTC_ADMIN_H */
