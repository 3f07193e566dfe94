/*
 * Keeps one capture object and one mixer for the whole process, made on first use, and answers
 * device queries from them. Output queries ask the mixer each time; input queries read a list that
 * QueryInputDevices refills, so an input index is a position in the latest list, except for -1,
 * which asks the capture stream directly. One mutex guards the two objects and another the list;
 * where both are held, the list's is taken first. ReleaseDevices ends the objects, and a later
 * query makes them again.
 */
#include "TolvaneDevices.h"

#include "AudioCaptureAudioUnit.h"
#include "AudioCaptureCore.h"
#include "AudioMixerModuleAudioUnit.h"
#include "AudioMixerPlatformInterface.h"
#include "Hash/Crc32.h"
#include "String/CharConversion.h"
#include "TolvaneAudioInputStream.h"
#include "TolvaneInputDevices.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace Tolvane
{
namespace
{
	// The process-wide objects. Never destroyed with the statics: a voice task or the layer's
	// tear-down may still reach them while the process exits; ReleaseDevices ends them.
	struct FDeviceObjects
	{
		std::mutex Mutex;
		std::unique_ptr<FAudioCapture> Capture;
		std::unique_ptr<IAudioMixerPlatformInterface> Mixer;
	};

	FDeviceObjects& Objects()
	{
		static FDeviceObjects* Instance = new FDeviceObjects();
		return *Instance;
	}

	FInputDeviceInfo MakeEntry(const FCaptureDeviceInfo& Device)
	{
		FInputDeviceInfo Entry;
		// Hashes the full name, before CopyDeviceText may shorten it to the field.
		Entry.NameHash = HashWideStringCrc32(*Device.DeviceName, 0);
		Entry.NumChannels = Device.InputChannels;
		Entry.SampleRate = static_cast<float>(Device.PreferredSampleRate);
		Entry.bIsDefault = Device.bDeviceFlag ? 1 : 0;
		CopyDeviceText(Entry.DeviceName, sizeof(Entry.DeviceName), *Device.DeviceName);
		CopyDeviceText(Entry.DeviceId, sizeof(Entry.DeviceId), *Device.DeviceId);
		return Entry;
	}

	// Copies as many bytes as Out's text fields hold, so Entry's must be at least as long.
	void CopyEntry(const FInputDeviceInfo& Entry, FTolvaneDeviceInfo& Out)
	{
		Out.NumChannels = Entry.NumChannels;
		Out.SampleRate = Entry.SampleRate;
		Out.bIsDefault = Entry.bIsDefault;
		std::memcpy(Out.DeviceName, Entry.DeviceName, sizeof(Out.DeviceName));
		std::memcpy(Out.DeviceId, Entry.DeviceId, sizeof(Out.DeviceId));
	}

	IAudioCaptureStream* CaptureStream()
	{
		FAudioCapture* Capture = GetCaptureObject();
		return Capture ? Capture->GetStream() : nullptr;
	}
} // namespace

void CopyDeviceText(char* Field, int32 FieldBytes, const TCHAR* Text)
{
	// Zeroing the whole field supplies the terminator and leaves no bytes of an earlier text
	// behind.
	std::memset(Field, 0, static_cast<size_t>(FieldBytes));
	if (!Text || FieldBytes <= 1)
	{
		return;
	}
	const FWideToUtf8 Utf8(Text);
	int32 Length = Utf8.Length();
	if (Length > FieldBytes - 1)
	{
		// A cut inside a multi-byte sequence would hand the application invalid UTF-8: back up to
		// the lead byte of the character that does not fit.
		Length = FieldBytes - 1;
		// With an 8-byte field and the text abcdefé, UTF-8 needs 8 bytes and 7 are free: byte 7 is
		// the second half of é, so Length drops to 6, where the lead byte stops it, and abcdef is
		// copied.
		while (Length > 0 && (static_cast<uint8>(Utf8.Get()[Length]) & 0xC0) == 0x80)
		{
			--Length;
		}
	}
	std::memcpy(Field, Utf8.Get(), static_cast<size_t>(Length));
}

void EnsureCaptureObject()
{
	LoadAudioCaptureAudioUnitModule();
	FDeviceObjects& Shared = Objects();
	std::lock_guard<std::mutex> Lock(Shared.Mutex);
	if (!Shared.Capture)
	{
		Shared.Capture = std::make_unique<FAudioCapture>();
	}
}

// Ensuring comes before the lock because EnsureCaptureObject locks the same non-recursive mutex.
// The caller does not own the pointer, which is valid only until ReleaseDevices.
FAudioCapture* GetCaptureObject()
{
	EnsureCaptureObject();
	FDeviceObjects& Shared = Objects();
	std::lock_guard<std::mutex> Lock(Shared.Mutex);
	return Shared.Capture.get();
}

IAudioMixerPlatformInterface* CreateMixerPlatform()
{
	FAudioMixerModuleAudioUnit* Module = LoadAudioMixerAudioUnitModule();
	return Module ? Module->CreateAudioMixerPlatformInterface() : nullptr;
}

// If no mixer can be made, the pointer stays null and the next call tries again.
void EnsureMixer()
{
	FDeviceObjects& Shared = Objects();
	std::lock_guard<std::mutex> Lock(Shared.Mutex);
	if (Shared.Mixer)
	{
		return;
	}
	Shared.Mixer.reset(CreateMixerPlatform());
	if (Shared.Mixer)
	{
		Shared.Mixer->InitializeOutput();
		Shared.Mixer->ReservedInitializeHook(false);
		Shared.Mixer->SetRenderEnabled(true);
	}
}

IAudioMixerPlatformInterface* GetMixer()
{
	EnsureMixer();
	FDeviceObjects& Shared = Objects();
	std::lock_guard<std::mutex> Lock(Shared.Mutex);
	return Shared.Mixer.get();
}

void ReleaseDevices()
{
	// The objects are moved out under their mutex and ended after it is free. QueryInputDevices
	// takes the list's mutex first and the objects' second, so holding them here in the opposite
	// order could deadlock.
	std::unique_ptr<FAudioCapture> Capture;
	std::unique_ptr<IAudioMixerPlatformInterface> Mixer;
	{
		FDeviceObjects& Shared = Objects();
		std::lock_guard<std::mutex> Lock(Shared.Mutex);
		Capture = std::move(Shared.Capture);
		Mixer = std::move(Shared.Mixer);
	}
	if (Mixer && Mixer->IsOutputInitialized())
	{
		Mixer->ShutdownOutput();
	}
	FScopedMutexLock Lock(GetInputDeviceListMutex());
	GetInputDeviceList().Reset();
}

QNV_EResult QueryInputDevices(uint32* OutCount)
{
	// Held through the whole refill, so no reader sees a half-built list. Without a capture stream
	// the list ends up empty and the result is still success.
	FScopedMutexLock Lock(GetInputDeviceListMutex());
	TArray<FInputDeviceInfo>& List = GetInputDeviceList();
	List.Reset();
	TArray<FCaptureDeviceInfo> Devices;
	if (IAudioCaptureStream* Stream = CaptureStream())
	{
		Stream->GetInputDevices(Devices);
	}
	for (const FCaptureDeviceInfo& Device : Devices)
	{
		List.Add(MakeEntry(Device));
	}
	if (OutCount)
	{
		*OutCount = static_cast<uint32>(List.Num());
	}
	return QNV_Success;
}

QNV_EResult GetInputDeviceInfo(int32 Index, FTolvaneDeviceInfo* OutInfo)
{
	FScopedMutexLock Lock(GetInputDeviceListMutex());
	if (!OutInfo)
	{
		return QNV_InvalidParameters;
	}
	if (Index == -1)
	{
		FCaptureDeviceInfo Default;
		if (IAudioCaptureStream* Stream = CaptureStream())
		{
			Stream->GetCaptureDeviceDescription(Default, -1);
		}
		CopyEntry(MakeEntry(Default), *OutInfo);
		return QNV_Success;
	}
	const TArray<FInputDeviceInfo>& List = GetInputDeviceList();
	// Before the first QueryInputDevices the list is empty, so each index but -1 is refused.
	if (Index < 0 || Index >= List.Num())
	{
		return QNV_InvalidParameters;
	}
	CopyEntry(List[Index], *OutInfo);
	return QNV_Success;
}

QNV_EResult QueryOutputDevices(uint32* OutCount)
{
	IAudioMixerPlatformInterface* Mixer = GetMixer();
	uint32 Count = 0;
	const bool bAnswered = Mixer && Mixer->GetOutputDeviceCount(Count);
	// On failure OutCount keeps the caller's value.
	if (bAnswered && OutCount)
	{
		*OutCount = Count;
	}
	return bAnswered ? QNV_Success : QNV_UnexpectedError;
}

QNV_EResult GetOutputDeviceInfo(uint32 Index, FTolvaneDeviceInfo* OutInfo)
{
	IAudioMixerPlatformInterface* Mixer = GetMixer();
	FAudioPlatformDeviceInfo Device;
	// The device searches ask for the default as -1, as the inputs do: with more than one device
	// the list's index of the default answers.
	if (Mixer && Index == DefaultOutputIndex)
	{
		Mixer->GetDefaultOutputDeviceIndex(Index);
	}
	if (!Mixer || !Mixer->GetOutputDeviceDescription(Index, Device))
	{
		return QNV_InvalidParameters;
	}
	// A null OutInfo is accepted and just tests whether the index can be described, whereas
	// GetInputDeviceInfo refuses it.
	if (OutInfo)
	{
		OutInfo->NumChannels = Device.NumChannels;
		OutInfo->SampleRate = static_cast<float>(Device.SampleRate);
		OutInfo->bIsDefault = Device.IsSystemDefault() ? 1 : 0;
		CopyDeviceText(OutInfo->DeviceName, sizeof(OutInfo->DeviceName), *Device.Name);
		CopyDeviceText(OutInfo->DeviceId, sizeof(OutInfo->DeviceId), *Device.DeviceId);
	}
	return QNV_Success;
}
} // namespace Tolvane

bool Audio_StartInputStream(Tolvane::AudioInputStream* Stream)
{
	if (!Stream || !Stream->IsOpened() || !Stream->GetStream())
	{
		return false;
	}
	return Stream->GetStream()->StartCapture();
}
