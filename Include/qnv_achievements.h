/* Achievements: the deployment's achievement definitions, each player's progress towards them, the
 * unlocking of achievements for a local product user, and notifications of unlocks the service
 * pushes to a logged-in product user.
 *
 * Every function takes the interface handle of QNV_Platform_GetAchievementsInterface and runs on
 * the thread that ticks the platform. Queries and unlocks complete inside the call when they are
 * refused at once (null handle or options, bad version, user or target, throttling), else during a
 * later QNV_Platform_Tick on that thread; a query whose request will be retried completes first with
 * QNV_OperationWillRetry and later again with its final result. Notifications run during
 * QNV_Platform_Tick. A callback-info record and everything it points to live only while the callback
 * runs. Texts are zero-terminated UTF-8; times are Unix seconds, -1 meaning none. Copies belong to
 * the caller until passed to their release function. */
#ifndef QNV_ACHIEVEMENTS_H
#define QNV_ACHIEVEMENTS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The time of an achievement that is not unlocked. */
#define QNV_ACHIEVEMENTS_ACHIEVEMENT_UNLOCKTIME_UNDEFINED -1

/* ---- Definitions ---- */

#define QNV_ACHIEVEMENTS_QUERYDEFINITIONS_API_LATEST 3
typedef struct QNV_Achievements_QueryDefinitionsOptions
{
	/* 1 to 3. */
	int32_t ApiVersion;
	/* The local user on whose behalf the query runs; checked from version 2 on (not on a server). */
	QNV_ProductUserId LocalUserId;
} QNV_Achievements_QueryDefinitionsOptions;

typedef struct QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Achievements_OnQueryDefinitionsCompleteCallback)(
	const QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo* Data);

/* Fetches the definitions, with texts in the user's (or the override) locale, and replaces the
   cached ones on success. Nothing happens for a null completion. */
QNV_API void QNV_CALL QNV_Achievements_QueryDefinitions(QNV_HAchievements Handle,
	const QNV_Achievements_QueryDefinitionsOptions* Options, void* ClientData,
	const QNV_Achievements_OnQueryDefinitionsCompleteCallback CompletionDelegate);

#define QNV_ACHIEVEMENTS_GETACHIEVEMENTDEFINITIONCOUNT_API_LATEST 1
typedef struct QNV_Achievements_GetAchievementDefinitionCountOptions
{
	int32_t ApiVersion;
} QNV_Achievements_GetAchievementDefinitionCountOptions;

/* The number of cached definitions; 0 for a null handle or options or another ApiVersion. */
QNV_API uint32_t QNV_CALL QNV_Achievements_GetAchievementDefinitionCount(QNV_HAchievements Handle,
	const QNV_Achievements_GetAchievementDefinitionCountOptions* Options);

#define QNV_ACHIEVEMENTS_STATTHRESHOLDS_API_LATEST 1
typedef struct QNV_Achievements_StatThresholds
{
	int32_t ApiVersion;
	const char* Name;
	/* The stat's value at which the achievement unlocks. */
	int32_t Threshold;
} QNV_Achievements_StatThresholds;

#define QNV_ACHIEVEMENTS_DEFINITIONV2_API_LATEST 2
typedef struct QNV_Achievements_DefinitionV2
{
	int32_t ApiVersion;
	const char* AchievementId;
	const char* UnlockedDisplayName;
	const char* UnlockedDescription;
	const char* LockedDisplayName;
	const char* LockedDescription;
	const char* FlavorText;
	/* Empty when the definition has no such icon. */
	const char* UnlockedIconURL;
	const char* LockedIconURL;
	QNV_Bool bIsHidden;
	uint32_t StatThresholdsCount;
	/* Null when StatThresholdsCount is 0. */
	const QNV_Achievements_StatThresholds* StatThresholds;
} QNV_Achievements_DefinitionV2;

#define QNV_ACHIEVEMENTS_COPYDEFINITIONV2BYINDEX_API_LATEST 2
typedef struct QNV_Achievements_CopyAchievementDefinitionV2ByIndexOptions
{
	int32_t ApiVersion;
	uint32_t AchievementIndex;
} QNV_Achievements_CopyAchievementDefinitionV2ByIndexOptions;

#define QNV_ACHIEVEMENTS_COPYDEFINITIONV2BYACHIEVEMENTID_API_LATEST 2
typedef struct QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions
{
	int32_t ApiVersion;
	/* Compared ignoring ASCII letter case. */
	const char* AchievementId;
} QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions;

/* A copy of a cached definition in *OutDefinition: QNV_Success, QNV_NotFound (and a null
   *OutDefinition) when there is none, QNV_InvalidParameters for a null argument,
   QNV_IncompatibleVersion for another ApiVersion. */
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyAchievementDefinitionV2ByIndex(QNV_HAchievements Handle,
	const QNV_Achievements_CopyAchievementDefinitionV2ByIndexOptions* Options, QNV_Achievements_DefinitionV2** OutDefinition);
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyAchievementDefinitionV2ByAchievementId(QNV_HAchievements Handle,
	const QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions* Options, QNV_Achievements_DefinitionV2** OutDefinition);
/* Frees a copy; null does nothing. */
QNV_API void QNV_CALL QNV_Achievements_DefinitionV2_Release(QNV_Achievements_DefinitionV2* AchievementDefinition);

/* The older definition copy, filled from the same cached definition. */
#define QNV_ACHIEVEMENTS_DEFINITION_API_LATEST 1
typedef struct QNV_Achievements_Definition
{
	int32_t ApiVersion;
	const char* AchievementId;
	const char* DisplayName;
	const char* Description;
	const char* LockedDisplayName;
	const char* LockedDescription;
	const char* PreUnlockDescription;
	const char* CompletionDescription;
	const char* UnlockedIconId;
	const char* LockedIconId;
	QNV_Bool bIsHidden;
	int32_t StatThresholdsCount;
	const QNV_Achievements_StatThresholds* StatThresholds;
} QNV_Achievements_Definition;

#define QNV_ACHIEVEMENTS_COPYDEFINITIONBYINDEX_API_LATEST 1
typedef struct QNV_Achievements_CopyAchievementDefinitionByIndexOptions
{
	int32_t ApiVersion;
	uint32_t AchievementIndex;
} QNV_Achievements_CopyAchievementDefinitionByIndexOptions;

#define QNV_ACHIEVEMENTS_COPYDEFINITIONBYACHIEVEMENTID_API_LATEST 1
typedef struct QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions
{
	int32_t ApiVersion;
	const char* AchievementId;
} QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions;

/* Deprecated: use the V2 copies. */
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyAchievementDefinitionByIndex(QNV_HAchievements Handle,
	const QNV_Achievements_CopyAchievementDefinitionByIndexOptions* Options, QNV_Achievements_Definition** OutDefinition);
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyAchievementDefinitionByAchievementId(QNV_HAchievements Handle,
	const QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions* Options, QNV_Achievements_Definition** OutDefinition);
QNV_API void QNV_CALL QNV_Achievements_Definition_Release(QNV_Achievements_Definition* AchievementDefinition);

/* ---- Player achievements ---- */

#define QNV_ACHIEVEMENTS_QUERYPLAYERACHIEVEMENTS_API_LATEST 2
typedef struct QNV_Achievements_QueryPlayerAchievementsOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* The player whose achievements are fetched; with version 1 also the local user. */
	QNV_ProductUserId TargetUserId;
	/* Version 2: the local user on whose behalf the query runs. */
	QNV_ProductUserId LocalUserId;
} QNV_Achievements_QueryPlayerAchievementsOptions;

typedef struct QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The target; null when the call was refused before its request was queued. */
	QNV_ProductUserId UserId;
} QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Achievements_OnQueryPlayerAchievementsCompleteCallback)(
	const QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo* Data);

/* Fetches the target's progress on every achievement and replaces its cached record on success.
   Nothing happens for a null completion. */
QNV_API void QNV_CALL QNV_Achievements_QueryPlayerAchievements(QNV_HAchievements Handle,
	const QNV_Achievements_QueryPlayerAchievementsOptions* Options, void* ClientData,
	const QNV_Achievements_OnQueryPlayerAchievementsCompleteCallback CompletionDelegate);

#define QNV_ACHIEVEMENTS_GETPLAYERACHIEVEMENTCOUNT_API_LATEST 1
typedef struct QNV_Achievements_GetPlayerAchievementCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
} QNV_Achievements_GetPlayerAchievementCountOptions;

/* The number of the user's cached achievements; 0 when none or on a bad argument. */
QNV_API uint32_t QNV_CALL QNV_Achievements_GetPlayerAchievementCount(QNV_HAchievements Handle,
	const QNV_Achievements_GetPlayerAchievementCountOptions* Options);

#define QNV_ACHIEVEMENTS_PLAYERSTATINFO_API_LATEST 1
typedef struct QNV_Achievements_PlayerStatInfo
{
	int32_t ApiVersion;
	const char* Name;
	int32_t CurrentValue;
	int32_t ThresholdValue;
} QNV_Achievements_PlayerStatInfo;

#define QNV_ACHIEVEMENTS_PLAYERACHIEVEMENT_API_LATEST 2
typedef struct QNV_Achievements_PlayerAchievement
{
	int32_t ApiVersion;
	const char* AchievementId;
	/* 0.0 to 1.0. */
	double Progress;
	/* QNV_ACHIEVEMENTS_ACHIEVEMENT_UNLOCKTIME_UNDEFINED while locked. */
	int64_t UnlockTime;
	int32_t StatInfoCount;
	/* Null when StatInfoCount is 0. */
	const QNV_Achievements_PlayerStatInfo* StatInfo;
	/* From the cached definition (the unlocked or the locked texts), null without one. */
	const char* DisplayName;
	const char* Description;
	const char* IconURL;
	const char* FlavorText;
} QNV_Achievements_PlayerAchievement;

#define QNV_ACHIEVEMENTS_COPYPLAYERACHIEVEMENTBYINDEX_API_LATEST 2
typedef struct QNV_Achievements_CopyPlayerAchievementByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	uint32_t AchievementIndex;
	/* Version 2: the local user, whose own unlocks reveal hidden achievements' texts. */
	QNV_ProductUserId LocalUserId;
} QNV_Achievements_CopyPlayerAchievementByIndexOptions;

#define QNV_ACHIEVEMENTS_COPYPLAYERACHIEVEMENTBYACHIEVEMENTID_API_LATEST 2
typedef struct QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	const char* AchievementId;
	QNV_ProductUserId LocalUserId;
} QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions;

/* A copy of one of the target's cached achievements: QNV_Success, QNV_NotFound (and a null
   *OutAchievement) when there is none, QNV_InvalidParameters for a null argument,
   QNV_IncompatibleVersion, QNV_Invalid_ProductUserID for a bad target, or the local user's check. */
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyPlayerAchievementByIndex(QNV_HAchievements Handle,
	const QNV_Achievements_CopyPlayerAchievementByIndexOptions* Options, QNV_Achievements_PlayerAchievement** OutAchievement);
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyPlayerAchievementByAchievementId(QNV_HAchievements Handle,
	const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions* Options, QNV_Achievements_PlayerAchievement** OutAchievement);
QNV_API void QNV_CALL QNV_Achievements_PlayerAchievement_Release(QNV_Achievements_PlayerAchievement* Achievement);

/* ---- Unlocking ---- */

#define QNV_ACHIEVEMENTS_UNLOCKACHIEVEMENTS_API_LATEST 1
typedef struct QNV_Achievements_UnlockAchievementsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	/* AchievementsCount ids, sent in this order (repeats included). */
	const char** AchievementIds;
	uint32_t AchievementsCount;
} QNV_Achievements_UnlockAchievementsOptions;

typedef struct QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* Null when the call was refused. */
	QNV_ProductUserId UserId;
	/* How many achievements the service answered with. */
	uint32_t AchievementsCount;
} QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Achievements_OnUnlockAchievementsCompleteCallback)(
	const QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo* Data);

/* Unlocks the achievements for the user; the user's cached entries that the answer unlocks are
   marked unlocked. Nothing happens for a null completion. */
QNV_API void QNV_CALL QNV_Achievements_UnlockAchievements(QNV_HAchievements Handle,
	const QNV_Achievements_UnlockAchievementsOptions* Options, void* ClientData,
	const QNV_Achievements_OnUnlockAchievementsCompleteCallback CompletionDelegate);

/* ---- Unlock notifications ---- */

#define QNV_ACHIEVEMENTS_ADDNOTIFYACHIEVEMENTSUNLOCKEDV2_API_LATEST 2
typedef struct QNV_Achievements_AddNotifyAchievementsUnlockedV2Options
{
	int32_t ApiVersion;
} QNV_Achievements_AddNotifyAchievementsUnlockedV2Options;

typedef struct QNV_Achievements_OnAchievementsUnlockedCallbackV2Info
{
	void* ClientData;
	/* The local user the unlock was pushed to. */
	QNV_ProductUserId UserId;
	const char* AchievementId;
	int64_t UnlockTime;
} QNV_Achievements_OnAchievementsUnlockedCallbackV2Info;

typedef void(QNV_CALL* QNV_Achievements_OnAchievementsUnlockedCallbackV2)(const QNV_Achievements_OnAchievementsUnlockedCallbackV2Info* Data);

/* Called once per unlocked achievement of every pushed unlock, for every local user. Returns the
   notification's id, or 0 on a bad argument. */
QNV_API uint64_t QNV_CALL QNV_Achievements_AddNotifyAchievementsUnlockedV2(QNV_HAchievements Handle,
	const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options* Options, void* ClientData,
	const QNV_Achievements_OnAchievementsUnlockedCallbackV2 NotificationFn);

/* Removes a notification of either kind; an unknown id does nothing. */
QNV_API void QNV_CALL QNV_Achievements_RemoveNotifyAchievementsUnlocked(QNV_HAchievements Handle, uint64_t InId);

/* ---- Older unlocked-achievement calls (deprecated) ---- */

#define QNV_ACHIEVEMENTS_ADDNOTIFYACHIEVEMENTSUNLOCKED_API_LATEST 1
typedef struct QNV_Achievements_AddNotifyAchievementsUnlockedOptions
{
	int32_t ApiVersion;
} QNV_Achievements_AddNotifyAchievementsUnlockedOptions;

typedef struct QNV_Achievements_OnAchievementsUnlockedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId UserId;
	uint32_t AchievementsCount;
	/* Always null: this notification carries the count alone. */
	const char** AchievementIds;
} QNV_Achievements_OnAchievementsUnlockedCallbackInfo;

typedef void(QNV_CALL* QNV_Achievements_OnAchievementsUnlockedCallback)(const QNV_Achievements_OnAchievementsUnlockedCallbackInfo* Data);

/* Deprecated: called once per pushed unlock that carries at least one achievement. */
QNV_API uint64_t QNV_CALL QNV_Achievements_AddNotifyAchievementsUnlocked(QNV_HAchievements Handle,
	const QNV_Achievements_AddNotifyAchievementsUnlockedOptions* Options, void* ClientData,
	const QNV_Achievements_OnAchievementsUnlockedCallback NotificationFn);

#define QNV_ACHIEVEMENTS_UNLOCKEDACHIEVEMENT_API_LATEST 1
typedef struct QNV_Achievements_UnlockedAchievement
{
	int32_t ApiVersion;
	const char* AchievementId;
	int64_t UnlockTime;
} QNV_Achievements_UnlockedAchievement;

#define QNV_ACHIEVEMENTS_GETUNLOCKEDACHIEVEMENTCOUNT_API_LATEST 1
typedef struct QNV_Achievements_GetUnlockedAchievementCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
} QNV_Achievements_GetUnlockedAchievementCountOptions;

#define QNV_ACHIEVEMENTS_COPYUNLOCKEDACHIEVEMENTBYINDEX_API_LATEST 1
typedef struct QNV_Achievements_CopyUnlockedAchievementByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	uint32_t AchievementIndex;
} QNV_Achievements_CopyUnlockedAchievementByIndexOptions;

#define QNV_ACHIEVEMENTS_COPYUNLOCKEDACHIEVEMENTBYACHIEVEMENTID_API_LATEST 1
typedef struct QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	/* Null gives QNV_InvalidParameters. */
	const char* AchievementId;
} QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions;

/* Deprecated: the achievements of the user's latest pushed unlock. */
QNV_API uint32_t QNV_CALL QNV_Achievements_GetUnlockedAchievementCount(QNV_HAchievements Handle,
	const QNV_Achievements_GetUnlockedAchievementCountOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyUnlockedAchievementByIndex(QNV_HAchievements Handle,
	const QNV_Achievements_CopyUnlockedAchievementByIndexOptions* Options, QNV_Achievements_UnlockedAchievement** OutAchievement);
QNV_API QNV_EResult QNV_CALL QNV_Achievements_CopyUnlockedAchievementByAchievementId(QNV_HAchievements Handle,
	const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions* Options, QNV_Achievements_UnlockedAchievement** OutAchievement);
QNV_API void QNV_CALL QNV_Achievements_UnlockedAchievement_Release(QNV_Achievements_UnlockedAchievement* Achievement);

#ifdef __cplusplus
}
#endif

#endif /* QNV_ACHIEVEMENTS_H */
