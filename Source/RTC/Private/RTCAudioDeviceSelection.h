// The device search of a device-driven recorder or renderer: resolves the device id the
// application chose for the room (empty: the default device) into an index, a channel count and a
// rate from the voice layer's lists, and stores the answer in the room's FRTCAudio, where the
// streams read it. One object per search; run on the game thread (as a task body, or directly
// when the device list changes). A cancelled search stores nothing and answers code 0.
#pragma once

#include "RTCAsync.h"
#include "RTCRoom.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FTolvaneAudioRecorderPopulateDeviceInfoProcess
{
public:
	// DevicesCounted receives the number of inputs when a specific id is searched; DefaultReport
	// whether a device could be described.
	FTolvaneAudioRecorderPopulateDeviceInfoProcess(TWeakRef<FRTCAudio> InAudio, TCallable<void(uint32)> InDevicesCounted,
		TCallable<void(bool)> InDefaultReport, FString InRequestedId, TStrongPtr<RTCAsync::ICancellationToken> InToken);
	FRTCAsyncResult DoActualProcess();
	void HandleProcessResult(const FActualAudioInfo& ActualInfo);

private:
	TWeakRef<FRTCAudio> Audio;
	TCallable<void(uint32)> DevicesCounted;
	TCallable<void(bool)> DefaultReport;
	FString RequestedId;
	TStrongPtr<RTCAsync::ICancellationToken> Token;
	FString LogContext;
};

class FTolvaneAudioRendererPopulateDeviceInfoProcess
{
public:
	FTolvaneAudioRendererPopulateDeviceInfoProcess(TWeakRef<FRTCAudio> InAudio, FString InRequestedId, TStrongPtr<RTCAsync::ICancellationToken> InToken);
	FRTCAsyncResult DoActualProcess();
	void HandleProcessResult(const FActualAudioInfo& ActualInfo);

private:
	TWeakRef<FRTCAudio> Audio;
	FString RequestedId;
	TStrongPtr<RTCAsync::ICancellationToken> Token;
	FString LogContext;
};
} // namespace Zelk::Farlink
