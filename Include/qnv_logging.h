/* The library's log lines, handed to the application. Every line carries a category and a level;
 * the application registers one callback and sets, per category, the most verbose level it wants.
 * Both functions answer QNV_NotConfigured until QNV_Initialize has succeeded and again after
 * QNV_Shutdown, and are called on the thread that drives the library (the one that calls
 * QNV_Initialize and QNV_Platform_Tick).
 *
 * The callback runs on that thread: a line logged there is delivered at once; a line logged on any
 * other thread of the library waits and is delivered by the next QNV_Platform_Tick (or the next line
 * logged on the initialising thread), on the thread that runs it. At most 65536 such lines wait;
 * past that they are dropped, and the delivery that follows ends with one Warning line of category
 * "LogOutputDevice" saying how many. Lines of more than 4094 UTF-8 bytes are not delivered. */
#ifndef QNV_LOGGING_H
#define QNV_LOGGING_H

#include "qnv_common.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A line's level, and the most verbose level a category lets through. A category the application
   never set lets Fatal, Error and Warning lines through. */
typedef enum QNV_ELogLevel QNV_INT32_ENUM
{
	QNV_LOG_Off = 0,
	QNV_LOG_Fatal = 100,
	QNV_LOG_Error = 200,
	QNV_LOG_Warning = 300,
	QNV_LOG_Info = 400,
	QNV_LOG_Verbose = 500,
	QNV_LOG_VeryVerbose = 600
} QNV_ELogLevel;

/* The categories whose level the application sets. The comment names the category that lines of
   that value carry in QNV_LoggingMessage.Category. */
typedef enum QNV_ELogCategory QNV_INT32_ENUM
{
	QNV_LC_Core = 0,                  /* "LogQNV" */
	QNV_LC_Auth = 1,                  /* "LogQNVAuth" */
	QNV_LC_Friends = 2,               /* "LogQNVFriends" */
	QNV_LC_Presence = 3,              /* "LogQNVPresence" */
	QNV_LC_UserInfo = 4,              /* "LogQNVUserInfo" */
	QNV_LC_HttpSerialization = 5,     /* "LogHttpSerialization" */
	QNV_LC_Ecom = 6,                  /* "LogQNVEcom" */
	QNV_LC_P2P = 7,                   /* "LogQNVP2P" */
	QNV_LC_Sessions = 8,              /* "LogQNVSessions" */
	QNV_LC_RateLimiter = 9,           /* "LogQNVRateLimiter" */
	QNV_LC_PlayerDataStorage = 10,    /* "LogQNVPlayerDataStorage" */
	QNV_LC_Analytics = 11,            /* "LogQNVAnalytics" */
	QNV_LC_Messaging = 12,            /* "LogQNVMessaging" */
	QNV_LC_Connect = 13,              /* "LogQNVConnect" */
	QNV_LC_Overlay = 14,              /* "LogQNVOverlay" */
	QNV_LC_Achievements = 15,         /* "LogQNVAchievements" */
	QNV_LC_Stats = 16,                /* "LogQNVStats" */
	QNV_LC_UI = 17,                   /* "LogQNVUI" */
	QNV_LC_Lobby = 18,                /* "LogQNVLobby" */
	QNV_LC_Leaderboards = 19,         /* "LogQNVLeaderboards" */
	QNV_LC_Keychain = 20,             /* "LogQNVKeychain" */
	QNV_LC_IntegratedPlatform = 21,   /* "LogQNVIntegratedPlatform" */
	QNV_LC_TitleStorage = 22,         /* "LogQNVTitleStorage" */
	QNV_LC_Mods = 23,                 /* "LogQNVMods" */
	QNV_LC_Reports = 25,              /* "LogQNVReports" */
	QNV_LC_Sanctions = 26,            /* "LogQNVSanctions" */
	QNV_LC_ProgressionSnapshots = 27, /* "LogQNVProgressionSnapshots" */
	QNV_LC_PVQ = 28,                  /* "LogQNVPVQ" */
	QNV_LC_RTC = 29,                  /* "LogQNVRTC" */
	QNV_LC_RTCAdmin = 30,             /* "LogQNVRTCAdmin" */
	QNV_LC_CustomInvites = 31,        /* "LogQNVCustomInvites" */
	/* Every category at once, for QNV_Logging_SetLogLevel. */
	QNV_LC_ALL_CATEGORIES = 0x7FFFFFFF
} QNV_ELogCategory;

/* One line, as the callback receives it. Both texts are zero-terminated and live only until the
   callback returns: copy what must be kept. */
typedef struct QNV_LoggingMessage
{
	/* The name of the line's category ("LogQNVLobby"); lines of the library's other categories
	   carry their own name. */
	const char* Category;
	/* The line's text, UTF-8. */
	const char* Message;
	/* The line's level. */
	QNV_ELogLevel Level;
} QNV_LoggingMessage;

typedef void(QNV_CALL* QNV_LoggingCallback)(const QNV_LoggingMessage* Message);

/* Registers the function that receives log lines, replacing any earlier one; null stops the
   delivery. QNV_Success, or QNV_NotConfigured outside QNV_Initialize ... QNV_Shutdown. */
QNV_API QNV_EResult QNV_CALL QNV_Logging_SetCallback(QNV_LoggingCallback Callback);

/* Sets the most verbose level delivered for one category, or for every category with
   QNV_LC_ALL_CATEGORIES; QNV_LOG_Off delivers none. The level also bounds what the category
   produces at all. Values outside the lists are accepted. QNV_Success, or QNV_NotConfigured outside
   QNV_Initialize ... QNV_Shutdown. */
QNV_API QNV_EResult QNV_CALL QNV_Logging_SetLogLevel(QNV_ELogCategory LogCategory, QNV_ELogLevel LogLevel);

#ifdef __cplusplus
}
#endif

#endif /* QNV_LOGGING_H */
