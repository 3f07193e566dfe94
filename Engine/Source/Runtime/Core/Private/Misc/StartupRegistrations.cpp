#include "Misc/StartupRegistrations.h"

#include "Logging/CoreLogChannels.h"
#include "Modules/ModuleManager.h"
#include "Serialization/CustomVersion.h"
#include "Serialization/MemoryImage.h"

#include <new>

namespace
{
// The start-up object of a module whose service needs no start-up work of its own: its
// initialiser creates a default module.
struct FDefaultModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FDefaultModule(); }
};

// Hands one module's initialiser to the manager when it is made.
class FModuleRegistration
{
public:
	explicit FModuleRegistration(const ANSICHAR* Name)
	{
		FModuleInitializer Initializer;
		Initializer.BindRaw(&Registrant, &FDefaultModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName(Name), Initializer);
	}

private:
	FDefaultModuleRegistrant Registrant;
};

struct FDevCustomVersion
{
	const TCHAR* Name;
	FGlobalId Key;
	int32 Version;
};

constexpr FDevCustomVersion DevCustomVersions[] = {
	{u"Dev-Blueprints", {0xB0D832E4u, 0x1F894F0Du, 0xACCF7EB7u, 0x36FD4AA2u}, 10},
	{u"Dev-Build", {0xE1C64328u, 0xA22C4D53u, 0xA36C8E86u, 0x6417BD8Cu}, 0},
	{u"Dev-Core", {0x375EC13Cu, 0x06E448FBu, 0xB50084F0u, 0x262A717Eu}, 4},
	{u"Dev-Editor", {0xE4B068EDu, 0xF49442E9u, 0xA231DA0Bu, 0x2E46BB41u}, 40},
	{u"Dev-Framework", {0xCFFC743Fu, 0x43B04480u, 0x939114DFu, 0x171D2073u}, 37},
	{u"Dev-Mobile", {0xB02B49B5u, 0xBB2044E9u, 0xA30432B7u, 0x52E40360u}, 3},
	{u"Dev-Networking", {0xA4E4105Cu, 0x59A149B5u, 0xA7C540C4u, 0x547EDFEEu}, 0},
	{u"Dev-Online", {0x39C831C9u, 0x5AE647DCu, 0x9A449C17u, 0x3E1C8E7Cu}, 0},
	{u"Dev-Physics", {0x78F01B33u, 0xEBEA4F98u, 0xB9B484EAu, 0xCCB95AA2u}, 20},
	{u"Dev-Platform", {0x6631380Fu, 0x2D4D43E0u, 0x8009CF27u, 0x6956A95Au}, 0},
	{u"Dev-Rendering", {0x12F88B9Fu, 0x88754AFCu, 0xA67CD90Cu, 0x383ABD29u}, 45},
	{u"Dev-Sequencer", {0x7B5AE74Cu, 0xD2704C10u, 0xA9585798u, 0x0B212A5Au}, 13},
	{u"Dev-VR", {0xD7296918u, 0x1DD64BDDu, 0x9DE264A8u, 0x3CC13884u}, 3},
	{u"Dev-LoadTimes", {0xC2A15278u, 0xBFE74AFEu, 0x6C1790FFu, 0x531DF755u}, 1},
	{u"Private-Geometry", {0x6EACA3D4u, 0x40EC4CC1u, 0xB7868BEDu, 0x09428FC5u}, 3},
	{u"Dev-AnimPhys", {0x29E575DDu, 0xE0A34627u, 0x9D10D276u, 0x232CDCEAu}, 17},
	{u"Dev-Anim", {0xAF43A65Du, 0x7FD34947u, 0x98733E8Eu, 0xD9C1BB05u}, 15},
	{u"Dev-ReflectionCapture", {0x6B266CECu, 0x1EC74B8Fu, 0xA30BE4D9u, 0x0942FC07u}, 1},
	{u"Dev-Automation", {0x0DF73D61u, 0xA23F47EAu, 0xB72789E9u, 0x0C41499Au}, 1},
	{u"Dev-Enterprise", {0x9DFFBCD6u, 0x494F0158u, 0xE2211282u, 0x3C92A888u}, 10},
	{u"Dev-Devazuv", {0xF2AED0ACu, 0x9AFE416Fu, 0x8664AA7Fu, 0xFA26D6FCu}, 1},
	{u"Dev-Destruction", {0x174F1F0Bu, 0xB4C645A5u, 0xB13F2EE8u, 0xD0FB917Du}, 10},
	{u"Dev-Physics-Ext", {0x35F94A83u, 0xE258406Cu, 0xA31809F5u, 0x9610247Cu}, 41},
	{u"Dev-PhysicsMaterial-Chaos", {0xB68FC16Eu, 0x8B1B42E2u, 0xB453215Cu, 0x058844FEu}, 1},
	{u"Dev-CineCamera", {0xB2E18506u, 0x4273CFC2u, 0xA54EF4BBu, 0x758BBA07u}, 1},
	{u"Dev-VirtualProduction", {0x64F58936u, 0xFD1B42BAu, 0xBA967289u, 0xD5D0FA4Eu}, 1},
	{u"Dev-MediaFramework", {0x6F0ED827u, 0xA6094895u, 0x9C91998Du, 0x90180EA4u}, 2},
};

// Registers the development custom versions for the life of the object.
class FDevCustomVersionRegistrations
{
public:
	FDevCustomVersionRegistrations()
	{
		for (const FDevCustomVersion& Entry : DevCustomVersions)
		{
			FCustomVersionRegistry::Register(Entry.Key, Entry.Version, Entry.Name, nullptr);
		}
	}
	~FDevCustomVersionRegistrations()
	{
		for (const FDevCustomVersion& Entry : DevCustomVersions)
		{
			FCustomVersionRegistry::Unregister(Entry.Key);
		}
	}
	FDevCustomVersionRegistrations(const FDevCustomVersionRegistrations&) = delete;
	FDevCustomVersionRegistrations& operator=(const FDevCustomVersionRegistrations&) = delete;
};

#define QNV_DEFINE_CHANNEL_MEMBER(Name, Level) FLogChannel Name{#Name, EVerbosity::Level};

// Every start-up object; members are made in declaration order and destroyed in reverse.
struct FStartupObjects
{
	QNV_SDK_LOG_CHANNELS(QNV_DEFINE_CHANNEL_MEMBER)
	QNV_ENGINE_LOG_CHANNELS(QNV_DEFINE_CHANNEL_MEMBER)

	FModuleRegistration CoreModule{"Core"};
	FCustomVersionRegistration ReleaseVersion{
		FGlobalId(0x9C54D522u, 0xA8264FBEu, 0x94210746u, 0x61B482D0u), 44, u"Release"};
	FDevCustomVersionRegistrations DevVersions;

	// The module units: each unit's category, then its registration.
	FLogChannel LogAnalytics{"LogAnalytics", EVerbosity::Display};
	FModuleRegistration AnalyticsModule{"Analytics"};
	FLogChannel LogSsl{"LogSsl", EVerbosity::Warning};
	FModuleRegistration SslModule{"SSL"};
	FLogChannel LogHttp{"LogHttp", EVerbosity::Display};
	FModuleRegistration HttpModule{"HTTP"};
	FModuleRegistration AnalyticsEtModule{"AnalyticsET"};
	FLogChannel LogWebSockets{"LogWebSockets", EVerbosity::Warning};
	FModuleRegistration WebSocketsModule{"WebSockets"};
	FModuleRegistration ThreadedTickWebSocketModule{"ThreadedTickWebSocket"};
	FLogChannel LogStomp{"LogStomp", EVerbosity::Warning};
	FModuleRegistration StompModule{"Stomp"};
	FModuleRegistration PlatformCryptoTypesModule{"PlatformCryptoTypes"};
	FLogChannel LogPlatformCryptoOpenSSL{"LogPlatformCryptoOpenSSL", EVerbosity::Warning};
	FModuleRegistration PlatformCryptoOpenSslModule{"PlatformCryptoOpenSSL"};
	FModuleRegistration PlatformCryptoModule{"PlatformCrypto"};
	FModuleRegistration PosixShimModule{"PosixShim"};
	FModuleRegistration SampleRateModule{"QDLibSampleRate"};
	FLogChannel LogSignalProcessing{"LogSignalProcessing", EVerbosity::Log};
	FModuleRegistration SignalProcessingModule{"SignalProcessing"};
	FModuleRegistration NetCommonModule{"NetCommon"};
	// The audio modules register their own initialisers when first asked for; their categories
	// are made here with the rest so that a level set at boot reaches them.
	FLogChannel LogAudioMixer{"LogAudioMixer", EVerbosity::Log};
	FLogChannel LogAudioMixerDebug{"LogAudioMixerDebug", EVerbosity::Warning};
	FLogChannel LogAudioMixerAudioUnit{"LogAudioMixerAudioUnit", EVerbosity::Log};
	FLogChannel LogAudioCaptureCore{"LogAudioCaptureCore", EVerbosity::Log};

	// The memory-image type layouts and the "stat"/"budget" command handler.
	FMemoryImageStartup MemoryImage;
};

#undef QNV_DEFINE_CHANNEL_MEMBER

// Zero-filled static storage, so that the category references below are constant and a category
// used before start-up reaches it reads level 0 (nothing written) instead of a null reference.
union FStartupStorage
{
	constexpr FStartupStorage()
		: Zero{}
	{
	}
	~FStartupStorage() {}

	unsigned char Zero[sizeof(FStartupObjects)];
	FStartupObjects Objects;
};

constinit FStartupStorage GStartupStorage;

// Makes the objects on construction and destroys them at process exit.
struct FStartupObjectsOwner
{
	FStartupObjectsOwner() { ::new (&GStartupStorage.Objects) FStartupObjects(); }
	~FStartupObjectsOwner() { GStartupStorage.Objects.~FStartupObjects(); }
};
} // namespace

void RegisterStartupObjects()
{
	static FStartupObjectsOwner Owner;
}

#define QNV_DEFINE_CHANNEL_REFERENCE(Name, Level) constinit FLogChannel& Name = GStartupStorage.Objects.Name;
QNV_SDK_LOG_CHANNELS(QNV_DEFINE_CHANNEL_REFERENCE)
QNV_ENGINE_LOG_CHANNELS(QNV_DEFINE_CHANNEL_REFERENCE)
QNV_MODULE_LOG_CHANNELS(QNV_DEFINE_CHANNEL_REFERENCE)
#undef QNV_DEFINE_CHANNEL_REFERENCE

namespace
{
// The one static initialiser of the start-up registrations; this file is always linked, since
// the core's code writes to the categories defined here.
const bool GStartupObjectsRegistered = (RegisterStartupObjects(), true);
} // namespace
