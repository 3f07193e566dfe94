#include "SdkLifecycle.h"

#include "CLibraries.h"
#include "HAL/HttpIoThreadAffinity.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"
#include "HAL/QNVAllocator.h"
#include "HAL/WebSocketThreadAffinity.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "Internationalization/CoreTextTable.h"
#include "Internationalization/Culture.h"
#include "Internationalization/TextKey.h"
#include "Internationalization/TextLocalizationManager.h"
#include "LogBridge.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannelRegistry.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreLifecycleDelegates.h"
#include "Misc/CoreTicker.h"
#include "Misc/GlobalId.h"
#include "Misc/TraceScope.h"
#include "Modules/ModuleManager.h"
#include "PlatformCryptoModules.h"
#include "RealTimeSeam.h"
#include "SdkDefaultConfig.h"
#include "SdkHooks.h"
#include "SettingsFile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 MaxProductTextBytes = 64;

// 1 to 64 bytes, each printable ASCII (32 to 127). Reads at most 65 bytes and takes no memory:
// the allocator is not installed yet when this runs.
bool IsValidProductText(const char* Text)
{
	if (!Text)
	{
		return false;
	}
	int32 Length = 0;
	for (; Text[Length] != '\0'; ++Length)
	{
		const unsigned char Byte = static_cast<unsigned char>(Text[Length]);
		if (Length == MaxProductTextBytes || Byte < 32 || Byte >= 128)
		{
			return false;
		}
	}
	return Length > 0;
}

// The texts passed the check above, so every byte is ASCII and stands for itself.
FString ProductTextToString(const char* Text)
{
	FString Result;
	Result.AppendAnsiChars(Text, static_cast<int32>(std::strlen(Text)));
	return Result;
}

uint64 MaskOrDefault(uint64 Mask, uint64 DefaultMask)
{
	return Mask != 0 ? Mask : DefaultMask;
}

// The default mask everywhere, then the application's masks. False for an affinity structure of
// an unknown version; the masks then keep the defaults.
bool ReadThreadAffinity(const QNV_InitOptions& Options, FSdkLifecycleState& State)
{
	const uint64 DefaultMask = GetDefaultThreadAffinityMask();
	State.NetworkThreads = DefaultMask;
	State.StorageThreads = DefaultMask;
	State.WebSocketIo = DefaultMask;
	State.PeerThreads = DefaultMask;
	State.HttpRequestIo = DefaultMask;
	State.VoiceThreads = DefaultMask;
	if (Options.ApiVersion < 4 || !Options.ThreadAffinity)
	{
		return true;
	}
	const QNV_InitThreadAffinity& Affinity = *Options.ThreadAffinity;
	if (Affinity.ApiVersion < 1 || Affinity.ApiVersion > 2)
	{
		return false;
	}
	State.NetworkThreads = MaskOrDefault(Affinity.NetworkThreads, DefaultMask);
	State.StorageThreads = MaskOrDefault(Affinity.StorageThreads, DefaultMask);
	State.WebSocketIo = MaskOrDefault(Affinity.WebSocketIo, DefaultMask);
	State.PeerThreads = MaskOrDefault(Affinity.PeerThreads, DefaultMask);
	State.HttpRequestIo = MaskOrDefault(Affinity.HttpRequestIo, DefaultMask);
	// A version-1 structure ends before VoiceThreads; the voice threads then share the peers' mask.
	State.VoiceThreads = Affinity.ApiVersion >= 2 ? MaskOrDefault(Affinity.VoiceThreads, DefaultMask) : State.PeerThreads;
	return true;
}

// Calling language and hooks. The allocator is installed by now, so a failure here ends the library.
QNV_EResult ReadReservedOptions(const QNV_InitReservedOptions& Reserved, FSdkLifecycleState& State)
{
	if (Reserved.ApiVersion < 1 || Reserved.ApiVersion > 2)
	{
		QNV_LOG(LogQNV, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_Initialize",
			Reserved.ApiVersion, 1, 2);
		return QNV_IncompatibleVersion;
	}
	if (static_cast<uint32>(Reserved.CallingLanguage) > 1)
	{
		return QNV_InvalidParameters;
	}
	State.CallingLanguage = Reserved.CallingLanguage;

	if (Reserved.ApiVersion < 2 || !Reserved.TraceHooks)
	{
		return QNV_Success;
	}
	const QNV_InitTraceHooks& Hooks = *Reserved.TraceHooks;
	if (Hooks.ApiVersion < 1 || Hooks.ApiVersion > 2)
	{
		return QNV_IncompatibleVersion;
	}
	if (!Hooks.BeginScopeFunction != !Hooks.EndScopeFunction)
	{
		return QNV_InvalidParameters;
	}
	if (Hooks.BeginScopeFunction)
	{
		InstallScopeHooks(Hooks.BeginScopeFunction, Hooks.EndScopeFunction);
	}
	if (Hooks.ApiVersion < 2)
	{
		return QNV_Success;
	}
	if (!Hooks.ThreadStartedFunction != !Hooks.ThreadEndedFunction)
	{
		RemoveScopeHooks();
		return QNV_InvalidParameters;
	}
	if (Hooks.ThreadStartedFunction)
	{
		InstallThreadHooks(Hooks.ThreadStartedFunction, Hooks.ThreadEndedFunction);
	}
	return QNV_Success;
}

// The configuration cache over the embedded defaults, then the deployment's settings file; false
// when the defaults lack "SDKConfig".
bool BuildConfiguration(FSettingsFileOutcome& OutSettingsFile)
{
	FString DefaultIni;
	DefaultIni.AppendAnsiChars(GEmbeddedDefaultIni, static_cast<int32>(std::strlen(GEmbeddedDefaultIni)));
	if (!InitializeConfigCache(DefaultIni))
	{
		return false;
	}
	OutSettingsFile = CombineSettingsFile();
	return true;
}

// The crypto modules register here, not in static initialisers: the linker would drop those from
// the static archive.
bool LoadPlatformCrypto()
{
	RegisterPlatformCryptoModules();
	EModuleLoadResult Reason = EModuleLoadResult::Loaded;
	if (FModuleManager::Get().LoadModuleWithReason(FInternedName::FromAnsi("PlatformCrypto"), Reason))
	{
		return true;
	}
	QNV_LOG(LogQNV, Error, u"InitCrypto failed to load module with %d", static_cast<int32>(Reason));
	return false;
}

// The WebSocket module applies the mask as it starts its service thread; once that thread runs,
// the mask comes too late.
void HandOverWebSocketAffinity(uint64 WebSocketIo)
{
	if (FModuleManager::Get().HasLoadedModule(FInternedName::FromAnsi("WebSockets")))
	{
		QNV_LOG(LogQNV, Error, u"Setting the WebSocketIo thread affinity failed.");
		return;
	}
	SetWebSocketThreadAffinity(WebSocketIo);
}

// Undoes everything from the allocator's installation on, whether QNV_Shutdown or a failed
// QNV_Initialize runs it. Each step copes with the part of initialisation that never happened.
// The allocator itself stays: blocks are released through it until the process ends.
void TearDown(FSdkLifecycleState& State)
{
	FModuleManager& Modules = FModuleManager::Get();
	Modules.ShutdownAllModules();

	FCoreLifecycleDelegates::OnPreShutdown().Broadcast();
	FCoreLifecycleDelegates::OnShutdown().Broadcast();
	Modules.ForgetModules();

	if (GConfig)
	{
		ShutdownConfigCache();
	}
	GSdkIniName = FString();

	if (GetLogBridgeState() == ELogBridgeState::Ready)
	{
		// The categories keep their levels; they stop reading the configuration that is gone.
		FLogChannelRegistry::Get().SetSectionReader(nullptr);
	}
	DestroyLogBridge();

	FAccountIdRegistry::TearDown();

	// The core's process-wide services, each only when it was made: a table never built by now is
	// never built afterwards.
	FCoreTicker::CloseProcessTickers();
	// The text tables go last-made-first: core texts hold cached texts, the cache holds display
	// strings of the manager, and every table holds interned keys. A caller after this point gets
	// unregistered texts of their source, never a destroyed table.
	FCoreTextTable::TearDown();
	FCultureRegistry::TearDown();
	FLocalizedTextCache::TearDown();
	FTextLocalizationManager::TearDown();
	FTextKeyState::TearDown();

	RemoveThreadHooks();
	RemoveScopeHooks();

	{
		FTraceScope Scope("Zelk::Farlink::FRTCClient::TearDown");
		RealTime::RunTeardownHooks();
	}
	RealTime::CleanupSsl();
	EndCLibraries();

	State.ProductName = FString();
	State.ProductVersion = FString();
	State.State.store(ESdkLifecycle::ShutDown, std::memory_order_release);
}

// The checks of the options that leave the library uninitialised when they refuse, then the
// allocator's installation.
QNV_EResult CheckOptionsAndInstall(const QNV_InitOptions* Options, FSdkLifecycleState& State)
{
	if (!Options)
	{
		return QNV_InvalidParameters;
	}
	if (Options->ApiVersion < 1 || Options->ApiVersion > 4)
	{
		return QNV_IncompatibleVersion;
	}
	if (!IsValidProductText(Options->ProductName) || !IsValidProductText(Options->ProductVersion))
	{
		return QNV_InvalidParameters;
	}
	if (!ReadThreadAffinity(*Options, State))
	{
		return QNV_IncompatibleVersion;
	}
	if (!FQNVAllocator::Install(Options->AllocateFunction, Options->ReallocateFunction, Options->ReleaseFunction))
	{
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

// Everything after the allocator's installation. Any result but success makes the caller tear down.
QNV_EResult StartLibrary(const QNV_InitOptions& Options, FSdkLifecycleState& State)
{
	State.ProductName = ProductTextToString(Options.ProductName);
	State.ProductVersion = ProductTextToString(Options.ProductVersion);
	State.CallingLanguage = 0;

	if (Options.ApiVersion >= 2 && Options.ReservedOptions)
	{
		const QNV_EResult Result = ReadReservedOptions(*Options.ReservedOptions, State);
		if (Result != QNV_Success)
		{
			return Result;
		}
	}

	void* const SystemOptions = Options.ApiVersion >= 3 ? Options.SystemOptions : nullptr;
	// A line the host set before the library started stays: its switches are the host's to give.
	if (!FProcessCommandLine::IsInitialized())
	{
		FProcessCommandLine::Set(u"");
	}
	if (SystemOptions)
	{
		return QNV_InvalidParameters;
	}

	CreateLogBridge();
	FSettingsFileOutcome SettingsFile;
	if (!BuildConfiguration(SettingsFile))
	{
		return QNV_NotConfigured;
	}

	// Seeded from the monotonic clock's raw count, which differs on every start.
	std::srand(static_cast<unsigned>(static_cast<uint64>(FPlatformClock::Seconds() / FPlatformClock::SecondsPerCycle)));

	FLogChannelRegistry::Get().ApplyBootSettings();
	MakeLogBridgeReady();
	LogSettingsFileOutcome(SettingsFile);

	FCoreLifecycleDelegates::OnStartup().Broadcast();

	if (!FAccountIdRegistry::Create())
	{
		return QNV_AlreadyConfigured;
	}

	FHttpModule* const HttpModule = LoadHttpModule();
	if (FHttpManager* HttpManager = HttpModule != nullptr ? HttpModule->GetHttpManager() : nullptr)
	{
		HttpManager->SetCorrelationIdGenerator(TCallable<FString()>(&GenerateCorrelationId));
	}

	// The HTTP module applies the mask as it starts its I/O thread, with the first request.
	SetHttpIoThreadAffinity(State.HttpRequestIo);

	if (!LoadPlatformCrypto())
	{
		return QNV_UnexpectedError;
	}

	HandOverWebSocketAffinity(State.WebSocketIo);

	if (!RealTime::InitializeSsl())
	{
		QNV_LOG(LogQNV, Error, u"rtc::InitializeSSL() failed");
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}
} // namespace

FSdkLifecycleState& GetSdkLifecycleState()
{
	static FSdkLifecycleState State;
	return State;
}

FString GenerateCorrelationId()
{
	// "QNV-<machine>-<process>-" is the same for every id of the process once the machine id could
	// be had, so it is made once and then only read: every backend request asks for an id.
	static std::mutex PrefixMutex;
	static FString CachedPrefix;
	static std::atomic<bool> bPrefixCached{false};
	FString Unsaved;
	const FString* Prefix = &CachedPrefix;
	if (!bPrefixCached.load(std::memory_order_acquire))
	{
		std::lock_guard<std::mutex> Lock(PrefixMutex);
		if (!bPrefixCached.load(std::memory_order_relaxed))
		{
			// The machine id is kept as 32 hex digits; an id that cannot be had prints as all
			// zeros (and is asked for again with the next id).
			FGlobalId MachineId;
			const bool bHasMachineId =
				FGlobalId::ParseExact(GetMachineId(), EGlobalIdFormat::Hex32, MachineId) && MachineId.IsValid();
			static const FGlobalId ProcessId = FGlobalId::NewGuid();
			Unsaved = FString::Printf(u"QNV-%s-%s-", *MachineId.ToString(EGlobalIdFormat::Base64Url22),
				*ProcessId.ToString(EGlobalIdFormat::Base64Url22));
			if (bHasMachineId)
			{
				CachedPrefix = Unsaved;
				bPrefixCached.store(true, std::memory_order_release);
			}
			else
			{
				Prefix = &Unsaved;
			}
		}
	}
	// The request part needs no system call: ids only have to differ and not be guessed by chance.
	constexpr int32 RequestPartLength = 22;
	FString Id;
	TArray<TCHAR>& Units = Id.GetCharArray();
	Units.AddUninitialized(Prefix->Len() + RequestPartLength + 1);
	std::memcpy(Units.GetData(), **Prefix, sizeof(TCHAR) * static_cast<SIZE_T>(Prefix->Len()));
	FGlobalId::NewFastGuid().WriteBase64Url(Units.GetData() + Prefix->Len());
	Units[Prefix->Len() + RequestPartLength] = 0;
	return Id;
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

QNV_EResult QNV_Initialize(const QNV_InitOptions* Options)
{
	FSdkLifecycleState& State = GetSdkLifecycleState();
	// Of two threads initialising at once, one claims the library here and the other is refused.
	ESdkLifecycle Expected = ESdkLifecycle::NeverInitialized;
	if (!State.State.compare_exchange_strong(Expected, ESdkLifecycle::Initializing, std::memory_order_acq_rel))
	{
		return QNV_AlreadyConfigured;
	}
	const QNV_EResult Refusal = CheckOptionsAndInstall(Options, State);
	if (Refusal != QNV_Success)
	{
		State.State.store(ESdkLifecycle::NeverInitialized, std::memory_order_release);
		return Refusal;
	}
	StartCLibraries();
	State.State.store(ESdkLifecycle::Initialized, std::memory_order_release);

	const QNV_EResult Result = StartLibrary(*Options, State);
	if (Result != QNV_Success)
	{
		TearDown(State);
	}
	return Result;
}

QNV_EResult QNV_Shutdown(void)
{
	FSdkLifecycleState& State = GetSdkLifecycleState();
	switch (State.State.load(std::memory_order_acquire))
	{
	case ESdkLifecycle::NeverInitialized:
	case ESdkLifecycle::Initializing:
		return QNV_NotConfigured;
	case ESdkLifecycle::ShutDown:
		return QNV_UnexpectedError;
	case ESdkLifecycle::Initialized:
		break;
	}
	// Tearing down the modules, the configuration and the account ids under a platform that still
	// ticks would leave it on freed state; the application can release it and call again.
	if (const int32 Live = State.LivePlatforms.load(std::memory_order_relaxed); Live > 0)
	{
		QNV_LOG(LogQNV, Error, u"QNV_Shutdown refused: %d platform(s) not released. Release every platform first.", Live);
		return QNV_InvalidState;
	}
	TearDown(State);
	return QNV_Success;
}
