// The log categories made at start-up, each with its default level (EVerbosity names). They are
// made in this order by RegisterStartupObjects (Misc/StartupRegistrations.h) and live until
// process exit. Each list entry is X(Name, DefaultLevel); the lists drive the declarations below,
// the definitions, and the start-up tests, so a category is named in one place only.
#pragma once

#include "Logging/LogChannel.h"

// The SDK's own categories.
#define QNV_SDK_LOG_CHANNELS(X)                                                                                       \
	X(LogQNV, Log)                                                                                                    \
	X(LogQNVAuth, Log)                                                                                                \
	X(LogQNVEcom, Log)                                                                                                \
	X(LogQNVFriends, Log)                                                                                             \
	X(LogQNVPresence, Log)                                                                                            \
	X(LogQNVSessions, Log)                                                                                            \
	X(LogQNVUserInfo, Log)                                                                                            \
	X(LogQNVMessaging, Log)                                                                                           \
	X(LogHttpSerialization, Log)                                                                                      \
	X(LogQNVP2P, Log)                                                                                                 \
	X(LogQNVRateLimiter, Log)                                                                                         \
	X(LogQNVPlayerDataStorage, Log)                                                                                   \
	X(LogQNVTitleStorage, Log)                                                                                        \
	X(LogQNVAnalytics, Log)                                                                                           \
	X(LogQNVConnect, Log)                                                                                             \
	X(LogQNVOverlay, Log)                                                                                             \
	X(LogQNVAchievements, Log)                                                                                        \
	X(LogQNVStats, Log)                                                                                               \
	X(LogQNVUI, Log)                                                                                                  \
	X(LogQNVLobby, Log)                                                                                               \
	X(LogQNVLeaderboards, Log)                                                                                        \
	X(LogQNVKeychain, Log)                                                                                            \
	X(LogQNVIntegratedPlatform, Log)                                                                                  \
	X(LogQNVMods, Log)                                                                                                \
	X(LogQNVAntiCheat, Log)                                                                                           \
	X(LogQNVReports, Log)                                                                                             \
	X(LogQNVSanctions, Log)                                                                                           \
	X(LogQNVProgressionSnapshots, Log)                                                                                \
	X(LogQNVPVQ, Log)                                                                                                 \
	X(LogQNVRTC, Log)                                                                                                 \
	X(LogQNVRTCAdmin, Log)                                                                                            \
	X(LogQNVCustomInvites, Log)

// The engine's categories, in start-up order, up to the module units.
#define QNV_ENGINE_LOG_CHANNELS(X)                                                                                    \
	X(LogWebRTC, Fatal)                                                                                               \
	X(LogTaskGraph, Log)                                                                                              \
	X(LogLockFreeList, Log)                                                                                           \
	X(LogStackTracker, Log)                                                                                           \
	X(LogUnion, Log)                                                                                                  \
	X(LogStreamingFileCache, Log)                                                                                     \
	X(LogChunkInstaller, Log)                                                                                         \
	X(LogCrashContext, Display)                                                                                       \
	X(LogGenericPlatformMisc, Log)                                                                                    \
	X(LogGenericPlatformString, Log)                                                                                  \
	X(LogGenericPlatformSymbolication, Log)                                                                           \
	X(LogGenericPlatformTime, Log)                                                                                    \
	X(LogStandardPlatformString, Log)                                                                                 \
	X(LogConsoleResponse, Log)                                                                                        \
	X(LogConsoleManager, Log)                                                                                         \
	X(LogFileManager, Log)                                                                                            \
	X(LogPlatformFile, Log)                                                                                           \
	X(LogPlatformFileManagedStorage, Display)                                                                         \
	X(LogMallocFrameProfiler, Log)                                                                                    \
	X(LogGatherArchiveObject, Log)                                                                                    \
	X(LogInternationalizationManifestObject, Log)                                                                     \
	X(LogInternationalizationMetadata, Log)                                                                           \
	X(LogLocalization, Error)                                                                                         \
	X(LogStringTable, Log)                                                                                            \
	X(LogText, Log)                                                                                                   \
	X(LogTextFormatter, Log)                                                                                          \
	X(LogTextHistory, Log)                                                                                            \
	X(LogTextKey, Log)                                                                                                \
	X(LogTextLocalizationManager, Log)                                                                                \
	X(LogTextLocalizationResource, Log)                                                                               \
	X(LogIoDispatcher, Log)                                                                                           \
	X(LogColorList, Log)                                                                                              \
	X(LogFloatPacker, Log)                                                                                            \
	X(LogGenericOctree, Log)                                                                                          \
	X(LogTransform, Log)                                                                                              \
	X(LogNorvexMath, Log)                                                                                             \
	X(LogApp, Log)                                                                                                    \
	X(LogAutomationTest, Warning)                                                                                     \
	X(LogCompression, Log)                                                                                            \
	X(LogConfig, Log)                                                                                                 \
	X(LogHAL, Log)                                                                                                    \
	X(LogSerialization, Log)                                                                                          \
	X(LogContentComparisonCommandlet, Log)                                                                            \
	X(LogMemory, Log)                                                                                                 \
	X(LogProfilingDebugging, Log)                                                                                     \
	X(LogTemp, Log)                                                                                                   \
	X(LogLinux, Log)                                                                                                    \
	X(LogStats, Log)                                                                                                  \
	X(LogStreaming, Display)                                                                                          \
	X(LogInit, Log)                                                                                                   \
	X(LogExit, Log)                                                                                                   \
	X(LogExec, Warning)                                                                                               \
	X(LogScript, Warning)                                                                                             \
	X(LogLongPackageNames, Log)                                                                                       \
	X(LogProcess, Log)                                                                                                \
	X(LogLoad, Log)                                                                                                   \
	X(LogNetPackageMap, Warning)                                                                                      \
	X(LogNetSerialization, Warning)                                                                                   \
	X(LogCore, Log)                                                                                                   \
	X(LogInteractiveProcess, Log)                                                                                     \
	X(LogNetVersion, Log)                                                                                             \
	X(LogOutputDevice, Log)                                                                                           \
	X(LogPaths, Log)                                                                                                  \
	X(LogSecureHash, Log)                                                                                             \
	X(LogSHA, Warning)                                                                                                \
	X(LogStringUtility, Log)                                                                                          \
	X(LogTimeGuard, Log)                                                                                              \
	X(LogModuleManager, Log)                                                                                          \
	X(LogHistograms, Log)                                                                                             \
	X(LogInstanceCount, Log)                                                                                          \
	X(LogMemoryImage, Log)                                                                                            \
	X(LogDevObjectVersion, Log)                                                                                       \
	X(LogNorvexNames, Log)

// The categories of the module units, each made just before its module's registration.
#define QNV_MODULE_LOG_CHANNELS(X)                                                                                    \
	X(LogAnalytics, Display)                                                                                          \
	X(LogSsl, Warning)                                                                                                \
	X(LogHttp, Display)                                                                                               \
	X(LogWebSockets, Warning)                                                                                         \
	X(LogStomp, Warning)                                                                                              \
	X(LogPlatformCryptoOpenSSL, Warning)                                                                              \
	X(LogSignalProcessing, Log)                                                                                       \
	X(LogAudioMixer, Log)                                                                                             \
	X(LogAudioMixerDebug, Warning)                                                                                    \
	X(LogAudioMixerAudioUnit, Log)                                                                                    \
	X(LogAudioCaptureCore, Log)

// Turns one list entry into a declaration: X(LogSsl, Warning) becomes "extern FLogChannel&
// LogSsl;". Level is accepted because each entry passes two arguments, but it is dropped here, so
// a changed default level leaves the declarations as they are. The semicolon belongs to the macro
// because list entries follow one another with no separator. The name is declared as a reference,
// not an object, so its definition must have the type FLogChannel& too, and code must not use it
// before that reference has been bound to a category.
#define QNV_DECLARE_LOG_CHANNEL(Name, Level) extern FLogChannel& Name;
// Each list calls the macro it is given as X once per entry, so the helper must stay defined until
// the third list has expanded; the #undef then keeps it out of including files, while the lists
// remain available to them for other expansions. These lines only declare names, so their order
// does not decide when a category is made. A name entered in two lists would still compile here,
// since C++ permits repeating an identical extern declaration; the clash would show only where the
// lists produce definitions. The names land at global scope, where QNV_LOG(LogTemp, ...) finds
// them.
QNV_SDK_LOG_CHANNELS(QNV_DECLARE_LOG_CHANNEL)
QNV_ENGINE_LOG_CHANNELS(QNV_DECLARE_LOG_CHANNEL)
QNV_MODULE_LOG_CHANNELS(QNV_DECLARE_LOG_CHANNEL)
#undef QNV_DECLARE_LOG_CHANNEL
