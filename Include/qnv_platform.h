/* The platform: the object a game creates after QNV_Initialize to reach the online services, the
 * options it is created with, the application and network status the game reports to it, and the
 * handles of its interfaces.
 *
 * A platform handle comes from QNV_Platform_Create and goes back with QNV_Platform_Release; every
 * interface handle the platform gives out lives as long as the platform and is null when the
 * platform has no such interface. All platforms must be released before QNV_Shutdown, which
 * answers QNV_InvalidState and changes nothing while one is not. A platform
 * is used from one thread at a time: the thread that will tick it. */
#ifndef QNV_PLATFORM_H
#define QNV_PLATFORM_H

#include "qnv_common.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. The platform handle is owned by the application until released; the interface handles
   belong to their platform. */
typedef struct QNV_PlatformHandle* QNV_HPlatform;
typedef struct QNV_MetricsHandle* QNV_HMetrics;
typedef struct QNV_AuthHandle* QNV_HAuth;
typedef struct QNV_ConnectHandle* QNV_HConnect;
typedef struct QNV_EcomHandle* QNV_HEcom;
typedef struct QNV_UIHandle* QNV_HUI;
typedef struct QNV_FriendsHandle* QNV_HFriends;
typedef struct QNV_PresenceHandle* QNV_HPresence;
typedef struct QNV_SessionsHandle* QNV_HSessions;
typedef struct QNV_LobbyHandle* QNV_HLobby;
typedef struct QNV_UserInfoHandle* QNV_HUserInfo;
typedef struct QNV_P2PHandle* QNV_HP2P;
typedef struct QNV_RTCHandle* QNV_HRTC;
typedef struct QNV_RTCAdminHandle* QNV_HRTCAdmin;
typedef struct QNV_PlayerDataStorageHandle* QNV_HPlayerDataStorage;
typedef struct QNV_TitleStorageHandle* QNV_HTitleStorage;
typedef struct QNV_AchievementsHandle* QNV_HAchievements;
typedef struct QNV_StatsHandle* QNV_HStats;
typedef struct QNV_LeaderboardsHandle* QNV_HLeaderboards;
typedef struct QNV_ModsHandle* QNV_HMods;
typedef struct QNV_ProgressionSnapshotHandle* QNV_HProgressionSnapshot;
typedef struct QNV_ReportsHandle* QNV_HReports;
typedef struct QNV_SanctionsHandle* QNV_HSanctions;
typedef struct QNV_PVQHandle* QNV_HPVQ;
typedef struct QNV_CustomInvitesHandle* QNV_HCustomInvites;
/* A container of integrated-platform options; no integrated platform is supported on this
   operating system, so a container the library makes is always empty. */
typedef struct QNV_IntegratedPlatformOptionsContainerHandle* QNV_HIntegratedPlatformOptionsContainer;

/* Bits of QNV_Platform_Options.Flags. */
#define QNV_PF_LOADING_IN_EDITOR 0x00001
#define QNV_PF_DISABLE_OVERLAY 0x00002
#define QNV_PF_DISABLE_SOCIAL_OVERLAY 0x00004
#define QNV_PF_RESERVED1 0x00008
#define QNV_PF_WINDOWS_ENABLE_OVERLAY_D3D9 0x00010
#define QNV_PF_WINDOWS_ENABLE_OVERLAY_D3D10 0x00020
#define QNV_PF_WINDOWS_ENABLE_OVERLAY_OPENGL 0x00040

/* The backend environment a platform talks to; "Prod" when not given. Read only when ApiVersion
   is exactly QNV_PLATFORM_RESERVEDOPTIONS_API_LATEST. */
#define QNV_PLATFORM_RESERVEDOPTIONS_API_LATEST 1
typedef struct QNV_PlatformReservedOptions
{
	int32_t ApiVersion;
	const char* BackendEnvironment;
} QNV_PlatformReservedOptions;

/* Enables voice rooms: the RTC interfaces exist only when these options are given. */
#define QNV_PLATFORM_RTCOPTIONS_API_LATEST 1
typedef struct QNV_Platform_RTCOptions
{
	int32_t ApiVersion;
} QNV_Platform_RTCOptions;

/* The options of QNV_Platform_Create. Fields after those of the caller's ApiVersion are not read:
   version 2 adds EncryptionKey, 3 the override codes, 4 DeploymentId, 5 Flags, 6 CacheDirectory,
   7 TickBudgetMs, 11 RTCOptions and 12 IntegratedPlatforms. From version 10 the player data
   storage and title storage interfaces exist only with an EncryptionKey. */
#define QNV_PLATFORM_OPTIONS_API_LATEST 12
typedef struct QNV_Platform_Options
{
	int32_t ApiVersion;
	/* May be null. */
	const QNV_PlatformReservedOptions* ReservedOptions;
	/* Required: 2 to 64 ASCII letters, digits or hyphens. */
	const char* ProductId;
	/* Required: 2 to 64 ASCII letters, digits or hyphens. */
	const char* SandboxId;
	/* Required: 1 to 16384 printable ASCII bytes each. */
	const char* ClientId;
	const char* ClientSecret;
	QNV_Bool IsServer;
	/* Hexadecimal digits of the key of the local caches (64 digits for the 32-byte key); may be null. */
	const char* EncryptionKey;
	/* May be null: 1 to 4 and 1 to 9 characters. */
	const char* OverrideCountryCode;
	const char* OverrideLocaleCode;
	/* Required from version 4: 2 to 64 ASCII letters, digits or hyphens. */
	const char* DeploymentId;
	/* QNV_PF_ bits. */
	uint64_t Flags;
	/* UTF-8 absolute path of the local caches; may be null. */
	const char* CacheDirectory;
	/* Milliseconds of backend work per tick; 0 is unlimited. */
	uint32_t TickBudgetMs;
	/* May be null. */
	const QNV_Platform_RTCOptions* RTCOptions;
	/* May be null; must hold no entry on this operating system. */
	QNV_HIntegratedPlatformOptionsContainer IntegratedPlatforms;
} QNV_Platform_Options;

/* Whether the application runs in the foreground (QNV_AS_Foreground, the status at creation) or
   in one of the background states. While QNV_AS_BackgroundSuspended no request is retried. */
typedef enum QNV_EApplicationStatus QNV_INT32_ENUM
{
	QNV_AS_BackgroundConstrained = 0,
	QNV_AS_BackgroundUnconstrained = 1,
	QNV_AS_BackgroundSuspended = 2,
	QNV_AS_Foreground = 3
} QNV_EApplicationStatus;

/* Whether the network may be used; QNV_NS_Online at creation. */
typedef enum QNV_ENetworkStatus QNV_INT32_ENUM
{
	QNV_NS_Disabled = 0,
	QNV_NS_Offline = 1,
	QNV_NS_Online = 2
} QNV_ENetworkStatus;

/* Cross-play between desktop stores; not available on this operating system. */
typedef enum QNV_EDesktopCrossplayStatus QNV_INT32_ENUM
{
	QNV_DCS_OK = 0,
	QNV_DCS_ApplicationNotBootstrapped = 1,
	QNV_DCS_ServiceNotInstalled = 2,
	QNV_DCS_ServiceStartFailed = 3,
	QNV_DCS_ServiceNotRunning = 4,
	QNV_DCS_OverlayDisabled = 5,
	QNV_DCS_OverlayNotInstalled = 6,
	QNV_DCS_OverlayTrustCheckFailed = 7,
	QNV_DCS_OverlayLoadFailed = 8
} QNV_EDesktopCrossplayStatus;

#define QNV_PLATFORM_GETDESKTOPCROSSPLAYSTATUS_API_LATEST 1
typedef struct QNV_Platform_GetDesktopCrossplayStatusOptions
{
	int32_t ApiVersion;
} QNV_Platform_GetDesktopCrossplayStatusOptions;

typedef struct QNV_Platform_GetDesktopCrossplayStatusInfo
{
	QNV_EDesktopCrossplayStatus Status;
	/* The result of the cross-play service's start, when Status says it failed to start. */
	int32_t ServiceInitResult;
} QNV_Platform_GetDesktopCrossplayStatusInfo;

/* A new platform, or null: null options, a library not initialised (or shut down), or options that
   fail their checks (the reason is in the log). */
QNV_API QNV_HPlatform QNV_CALL QNV_Platform_Create(const QNV_Platform_Options* Options);
/* Shuts the platform down and frees the handle; its interface handles must not be used afterwards.
   A null handle is ignored. */
QNV_API void QNV_CALL QNV_Platform_Release(QNV_HPlatform Handle);

/* QNV_InvalidParameters for a status out of range (nothing changes); subscribers are told even
   when the status did not change. */
QNV_API QNV_EResult QNV_CALL QNV_Platform_SetApplicationStatus(QNV_HPlatform Handle, QNV_EApplicationStatus NewStatus);
QNV_API QNV_EApplicationStatus QNV_CALL QNV_Platform_GetApplicationStatus(QNV_HPlatform Handle);
QNV_API QNV_EResult QNV_CALL QNV_Platform_SetNetworkStatus(QNV_HPlatform Handle, QNV_ENetworkStatus NewStatus);
QNV_API QNV_ENetworkStatus QNV_CALL QNV_Platform_GetNetworkStatus(QNV_HPlatform Handle);
/* QNV_NotImplemented with a zeroed OutInfo on this operating system. */
QNV_API QNV_EResult QNV_CALL QNV_Platform_GetDesktopCrossplayStatus(QNV_HPlatform Handle,
	const QNV_Platform_GetDesktopCrossplayStatusOptions* Options, QNV_Platform_GetDesktopCrossplayStatusInfo* OutInfo);

/* The interfaces of a platform; null for a null handle or an interface the platform does not have. */
/* Runs the library's work for the platform: starts and completes its requests and calls the
 * game's completion callbacks, on the calling thread. Call it often (every frame). */
QNV_API void QNV_CALL QNV_Platform_Tick(QNV_HPlatform Handle);

QNV_API QNV_HMetrics QNV_CALL QNV_Platform_GetMetricsInterface(QNV_HPlatform Handle);
QNV_API QNV_HAuth QNV_CALL QNV_Platform_GetAuthInterface(QNV_HPlatform Handle);
QNV_API QNV_HConnect QNV_CALL QNV_Platform_GetConnectInterface(QNV_HPlatform Handle);
QNV_API QNV_HEcom QNV_CALL QNV_Platform_GetEcomInterface(QNV_HPlatform Handle);
QNV_API QNV_HUI QNV_CALL QNV_Platform_GetUIInterface(QNV_HPlatform Handle);
QNV_API QNV_HFriends QNV_CALL QNV_Platform_GetFriendsInterface(QNV_HPlatform Handle);
QNV_API QNV_HPresence QNV_CALL QNV_Platform_GetPresenceInterface(QNV_HPlatform Handle);
QNV_API QNV_HSessions QNV_CALL QNV_Platform_GetSessionsInterface(QNV_HPlatform Handle);
QNV_API QNV_HLobby QNV_CALL QNV_Platform_GetLobbyInterface(QNV_HPlatform Handle);
QNV_API QNV_HUserInfo QNV_CALL QNV_Platform_GetUserInfoInterface(QNV_HPlatform Handle);
QNV_API QNV_HRTC QNV_CALL QNV_Platform_GetRTCInterface(QNV_HPlatform Handle);
QNV_API QNV_HRTCAdmin QNV_CALL QNV_Platform_GetRTCAdminInterface(QNV_HPlatform Handle);
QNV_API QNV_HPlayerDataStorage QNV_CALL QNV_Platform_GetPlayerDataStorageInterface(QNV_HPlatform Handle);
QNV_API QNV_HTitleStorage QNV_CALL QNV_Platform_GetTitleStorageInterface(QNV_HPlatform Handle);
QNV_API QNV_HAchievements QNV_CALL QNV_Platform_GetAchievementsInterface(QNV_HPlatform Handle);
QNV_API QNV_HStats QNV_CALL QNV_Platform_GetStatsInterface(QNV_HPlatform Handle);
QNV_API QNV_HLeaderboards QNV_CALL QNV_Platform_GetLeaderboardsInterface(QNV_HPlatform Handle);
QNV_API QNV_HMods QNV_CALL QNV_Platform_GetModsInterface(QNV_HPlatform Handle);
QNV_API QNV_HProgressionSnapshot QNV_CALL QNV_Platform_GetProgressionSnapshotInterface(QNV_HPlatform Handle);
QNV_API QNV_HReports QNV_CALL QNV_Platform_GetReportsInterface(QNV_HPlatform Handle);
QNV_API QNV_HSanctions QNV_CALL QNV_Platform_GetSanctionsInterface(QNV_HPlatform Handle);
QNV_API QNV_HPVQ QNV_CALL QNV_Platform_GetPVQInterface(QNV_HPlatform Handle);
QNV_API QNV_HCustomInvites QNV_CALL QNV_Platform_GetCustomInvitesInterface(QNV_HPlatform Handle);
/* The peer-to-peer interface is made on first request; null when the platform has none. */
QNV_API QNV_HP2P QNV_CALL QNV_Platform_GetP2PInterface(QNV_HPlatform Handle);

/* Country (at most 4 characters) and locale (at most 9) codes, copied out as UTF-8 with a
 * terminator. *InOutBufferLength gives the buffer's size and comes back as the size needed;
 * QNV_LimitExceeded when the buffer is null or short, QNV_NotFound when no code is known. */
QNV_API QNV_EResult QNV_CALL QNV_Platform_GetActiveCountryCode(QNV_HPlatform Handle, QNV_ZelkAccountId LocalUserId,
	char* OutBuffer, int32_t* InOutBufferLength);
QNV_API QNV_EResult QNV_CALL QNV_Platform_GetActiveLocaleCode(QNV_HPlatform Handle, QNV_ZelkAccountId LocalUserId,
	char* OutBuffer, int32_t* InOutBufferLength);
QNV_API QNV_EResult QNV_CALL QNV_Platform_GetOverrideCountryCode(QNV_HPlatform Handle, char* OutBuffer, int32_t* InOutBufferLength);
QNV_API QNV_EResult QNV_CALL QNV_Platform_GetOverrideLocaleCode(QNV_HPlatform Handle, char* OutBuffer, int32_t* InOutBufferLength);
/* 1 to 4 characters. */
QNV_API QNV_EResult QNV_CALL QNV_Platform_SetOverrideCountryCode(QNV_HPlatform Handle, const char* NewCountryCode);
/* 1 to 9 characters; null clears the override. */
QNV_API QNV_EResult QNV_CALL QNV_Platform_SetOverrideLocaleCode(QNV_HPlatform Handle, const char* NewLocaleCode);

#ifdef __cplusplus
}
#endif

#endif /* QNV_PLATFORM_H */
