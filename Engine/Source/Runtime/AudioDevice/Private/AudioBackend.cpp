#include "AudioDevice/AudioBackend.h"

#include "Linux/VirtualAudioBackend.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"

#include <mutex>

namespace
{
// The backend the live audio objects share; once the last holder has gone the next acquire
// chooses again, so a changed setting or a server that came up later takes effect then.
struct FSharedBackend
{
	std::mutex Mutex;
	std::weak_ptr<IAudioBackend> Current;
};

// Never destroyed: audio objects may let go of the backend while the process exits.
FSharedBackend& Shared()
{
	static FSharedBackend* Instance = new FSharedBackend();
	return *Instance;
}

FString ReadBackendSetting()
{
	FString Value(u"Auto");
	if (GConfig != nullptr)
	{
		GConfig->GetString(AudioDeviceSettingsSection, u"AudioDeviceBackend", Value, GSdkIniName);
	}
	return Value;
}
} // namespace

std::shared_ptr<IAudioBackend> AcquireAudioBackend()
{
	FSharedBackend& State = Shared();
	std::lock_guard<std::mutex> Lock(State.Mutex);
	if (std::shared_ptr<IAudioBackend> Live = State.Current.lock())
	{
		return Live;
	}
	const FString Setting = ReadBackendSetting();
	// This build has no sound-server backend: "Pulse" falls back to the virtual devices with a
	// warning, and "Auto" finds no server to answer.
	if (Setting == u"Pulse")
	{
		QNV_LOG(LogTemp, Warning, u"AudioDeviceBackend=Pulse is not available in this build; using the virtual devices");
	}
	else if (!(Setting == u"Auto") && !(Setting == u"Virtual"))
	{
		QNV_LOG(LogTemp, Warning, u"AudioDeviceBackend=%s is not one of Auto, Virtual, Pulse; using Auto", *Setting);
	}
	std::shared_ptr<IAudioBackend> Backend = CreateVirtualAudioBackend();
	State.Current = Backend;
	return Backend;
}
