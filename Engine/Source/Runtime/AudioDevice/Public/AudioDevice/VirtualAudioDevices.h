// The controls of the virtual audio backend, for tests: its devices, what its inputs hear, what
// its outputs played, and its clock. The devices are process-wide and outlive any backend object;
// Reset gives the two defaults back (the output "Unknown", id "Default", 2 channels at 16000 Hz;
// the input "Remote IO Audio Component", id "Default", 1 channel at 48000 Hz), silent sources and
// the real clock.
// Every stream of the virtual backend runs a clock thread of its own: an output calls its render
// function every 20 ms, an input delivers a block every 10 ms, on absolute CLOCK_MONOTONIC
// deadlines. Under the manual clock the deadlines are on the clock the test advances instead, and
// AdvanceClock returns once every period that came due has run.
// Any thread; the devices-changed callbacks run on the thread that made the change.
#pragma once

#include "AudioDevice/AudioBackend.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

class FVirtualAudioDevices
{
public:
	// Periods of the virtual streams.
	static constexpr int32 OutputPeriodMs = 20;
	static constexpr int32 InputPeriodMs = 10;
	// Seconds of output each tap keeps.
	static constexpr int32 TapSeconds = 2;

	// Back to the defaults. Streams still open keep running on the devices they had.
	static void Reset();

	// Add a device (its Id must be new among the outputs or inputs); bDefault makes it the default.
	static void AddOutputDevice(const FAudioDeviceDesc& Device);
	static void AddInputDevice(const FAudioDeviceDesc& Device);
	// Removes the output or input of that id; its open streams report disconnection (an input's
	// error function runs once on its device thread). False when there is no such device.
	static bool RemoveOutputDevice(const FString& Id);
	static bool RemoveInputDevice(const FString& Id);
	static bool SetDefaultOutput(const FString& Id);
	static bool SetDefaultInput(const FString& Id);
	// The open streams of that input call their error function once, on their next period.
	static void RaiseInputError(const FString& Id);

	// What an input hears: nothing, a sine, the samples given (then silence), or what an output
	// played, DelayMs later and scaled by Gain (the output's channels averaged; same rate).
	static void SetSilenceSource(const FString& InputId);
	static void SetSineSource(const FString& InputId, float Hz, float Amplitude);
	static void InjectSamples(const FString& InputId, const float* Samples, int32 Count);
	static void SetOutputTapSource(const FString& InputId, const FString& OutputId, int32 DelayMs, float Gain);

	// Everything the output played within the last TapSeconds, oldest first, interleaved.
	static TArray<float> ReadTap(const FString& OutputId);
	// Empties the output's tap.
	static void ClearTap(const FString& OutputId);

	// Streams started while the manual clock is on wait for AdvanceClock.
	static void UseManualClock(bool bManual);
	static void AdvanceClock(int32 Milliseconds);

	// Streams started and not yet stopped.
	static int32 GetRunningStreamCount();
};
