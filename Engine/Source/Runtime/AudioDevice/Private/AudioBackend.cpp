#include "AudioDevice/AudioBackend.h"

#include "Linux/PulseAudioBackend.h"
#include "Linux/VirtualAudioBackend.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"
#include "Misc/ConfigCache.h"

#include <cstdlib>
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

// A key of the settings section; Fallback when there is no configuration or no such key.
FString ReadSetting(const TCHAR* Key, const TCHAR* Fallback)
{
	FString Value(Fallback);
	if (GConfig != nullptr)
	{
		GConfig->GetString(AudioDeviceSettingsSection, Key, Value, GSdkIniName);
	}
	return Value;
}

// Each id of the comma-separated list gets a silent input and an output of its own, beside the
// defaults: local players on one machine (the demo's two) then each play on a device of their own,
// which is the only far end their echo canceller follows. The devices outlive the backend, so an
// id already present is left as it is.
void AddNamedVirtualDevices(IAudioBackend& Backend, const FString& List)
{
	const TArray<FAudioDeviceDesc> Outputs = Backend.GetOutputDevices();
	const TArray<FAudioDeviceDesc> Inputs = Backend.GetInputDevices();
	const auto Has = [](const TArray<FAudioDeviceDesc>& Devices, FStringView Id) {
		for (const FAudioDeviceDesc& Device : Devices)
		{
			if (FStringView(Device.Id).Equals(Id, ESearchCase::CaseSensitive))
			{
				return true;
			}
		}
		return false;
	};
	TArray<FString> Ids;
	List.SplitToArray(Ids, u",");
	for (FString& Listed : Ids)
	{
		const FString Id = std::move(Listed).TrimBothEnds();
		if (Id.IsEmpty())
		{
			continue;
		}
		if (!Has(Outputs, Id))
		{
			FVirtualAudioDevices::AddOutputDevice({Id, Id, 2, 16000, false});
		}
		if (!Has(Inputs, Id))
		{
			FVirtualAudioDevices::AddInputDevice({Id, Id, 1, 48000, false});
		}
	}
}

std::shared_ptr<IAudioBackend> ChooseBackend()
{
	// Without any configuration (the library's settings not loaded, as in the engine's own
	// tests) the devices are the virtual ones: nothing reaches a sound server the settings did
	// not name.
	if (GConfig == nullptr)
	{
		return CreateVirtualAudioBackend();
	}
	const FString Setting = ReadSetting(u"AudioDeviceBackend", u"Auto");
	if (Setting == u"Virtual")
	{
		// A machine without sound devices (the demo's) can still have a voice to send: the virtual
		// default input then plays a sine of that many Hz at half of full scale.
		const FString Tone = ReadSetting(u"AudioVirtualInputToneHz", u"");
		const float Hz = Tone.IsEmpty() ? 0.0f : static_cast<float>(std::atof(reinterpret_cast<const char*>(FWideToUtf8(*Tone).Get())));
		if (Hz > 0.0f && Hz < 20000.0f)
		{
			FVirtualAudioDevices::SetSineSource(FString(u"Default"), Hz, 0.5f);
		}
		std::shared_ptr<IAudioBackend> Backend = CreateVirtualAudioBackend();
		AddNamedVirtualDevices(*Backend, ReadSetting(u"AudioVirtualDevices", u""));
		return Backend;
	}
	const bool bPulse = Setting == u"Pulse";
	if (!bPulse && !(Setting == u"Auto"))
	{
		QNV_LOG(LogTemp, Warning, u"AudioDeviceBackend=%s is not one of Auto, Virtual, Pulse; using Auto", *Setting);
	}
	if (std::shared_ptr<IAudioBackend> Pulse = CreatePulseAudioBackend(ReadSetting(u"AudioPulseServer", u"")))
	{
		return Pulse;
	}
	if (bPulse)
	{
		QNV_LOG(LogTemp, Warning, u"AudioDeviceBackend=Pulse: no sound server answered; using the virtual devices");
	}
	return CreateVirtualAudioBackend();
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
	std::shared_ptr<IAudioBackend> Backend = ChooseBackend();
	State.Current = Backend;
	return Backend;
}
