// The voice layer's view of the audio devices: one process-wide capture object (whose capture
// stream lists and describes the inputs) and one mixer platform object (which lists and describes
// the outputs), each made on first need through its engine module and kept until ReleaseDevices.
// The describe functions fill FTolvaneDeviceInfo for the device cache and the device searches.
//
// Threads: the input functions serialise on the input list's recursive mutex and may be called
// from the ticking thread and from the voice tasks; the output functions and ReleaseDevices from
// the ticking thread.
#pragma once

#include "CoreTypes.h"
#include "qnv_result.h"

class FAudioCapture;
class IAudioMixerPlatformInterface;

namespace Tolvane
{
class AudioInputStream;
}

struct FTolvaneDeviceInfo
{
	int32 NumChannels = 0;
	float SampleRate = 0.f;
	int32 bIsDefault = 0;
	// UTF-8, zero-terminated; a longer text is cut before the character that would not fit.
	char DeviceName[256] = {};
	char DeviceId[256] = {};
};

namespace Tolvane
{
// Lists the inputs anew into the cached input list (replaced whole) and writes their number when
// OutCount is given. Always QNV_Success.
QNV_EResult QueryInputDevices(uint32* OutCount);
// Describes input Index of the last list, or the default input for -1 (all zeros when the capture
// stream cannot describe it). QNV_InvalidParameters for a null record or an index outside the
// list, the record then untouched.
QNV_EResult GetInputDeviceInfo(int32 Index, FTolvaneDeviceInfo* OutInfo);
// QNV_UnexpectedError when the mixer cannot count its outputs (or there is none).
QNV_EResult QueryOutputDevices(uint32* OutCount);
// The output index that names the default output.
inline constexpr uint32 DefaultOutputIndex = 0xFFFFFFFFu;
// Describes output Index (DefaultOutputIndex: the default); a null record is not written. QNV_InvalidParameters when the mixer
// refuses the index (or there is none), the record then untouched.
QNV_EResult GetOutputDeviceInfo(uint32 Index, FTolvaneDeviceInfo* OutInfo);

void EnsureCaptureObject();
void EnsureMixer();
// The process-wide objects, made on first need; null only when the mixer module did not load.
FAudioCapture* GetCaptureObject();
IAudioMixerPlatformInterface* GetMixer();
// A new, uninitialised mixer platform object owned by the caller; null without the mixer module.
IAudioMixerPlatformInterface* CreateMixerPlatform();
// The layer's tear-down: destroys the capture object and the mixer (a later use makes them again)
// and empties the cached input list.
void ReleaseDevices();

// Copies Text (UTF-16) as UTF-8 into a cleared field of FieldBytes bytes, cutting at a character
// boundary so that a terminating zero fits.
void CopyDeviceText(char* Field, int32 FieldBytes, const TCHAR* Text);
} // namespace Tolvane

// Starts capturing on the adapter's stream; false when it did not open or has no stream.
bool Audio_StartInputStream(Tolvane::AudioInputStream* Stream);
