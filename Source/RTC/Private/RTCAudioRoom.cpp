// The room audio's side of the conference's audio events and of the room's end.
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCAudioRecorder.h"
#include "RTCAudioRenderer.h"
#include "RTCRoom.h"

namespace Zelk::Farlink
{
namespace
{
	const FString& LogContextOf(const FRTCAudio& Audio)
	{
		static const FString* None = new FString();
		return Audio.Context ? Audio.Context->LogContext : *None;
	}
} // namespace

void FRTCAudio::PushAudioStarted()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Pushing audio has started. %s", *LogContextOf(*this));
	Recorder->StartTransferring();
}

void FRTCAudio::PushAudioStopped()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Pushing audio has stopped. %s", *LogContextOf(*this));
	Recorder->StopTransferring();
}

void FRTCAudio::PopAudioStarted()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Popping audio has started. %s", *LogContextOf(*this));
	Renderer->StartTransferring();
}

void FRTCAudio::PopAudioStopped()
{
	QNV_LOG(LogQNVRTC, Verbose, u"RTCAudio Popping audio has stopped. %s", *LogContextOf(*this));
	Renderer->StopTransferring();
}

void FRTCAudio::Close()
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::Close");
	QNV_LOG(LogQNVRTC, Log, u"RTCAudio Close. %s", *LogContextOf(*this));
	Renderer->StopTransferring();
	Recorder->StopTransferring();
	Renderer->Renderer.Reset();
	Recorder->Recorder.Reset();
}

void FRTCAudio::UseTransferKinds(bool bManualInput, bool bManualOutput, const TWeakRef<IRTCPlatform>& Platform)
{
	Recorder->StopTransferring();
	Renderer->StopTransferring();
	if (bManualInput)
	{
		Recorder->Recorder = MakeStrong<FManualAudioRecorder>(*this, Platform);
	}
	else
	{
		Recorder->Recorder = MakeStrong<FTolvaneAudioRecorder>(*this, Platform);
	}
	if (bManualOutput)
	{
		Renderer->Renderer = MakeStrong<FManualAudioRenderer>(*this, Platform);
	}
	else
	{
		Renderer->Renderer = MakeStrong<FTolvaneAudioRenderer>(*this, Platform);
	}
}

void FRTCAudio::PopulateDeviceInfo()
{
	Recorder->PopulateDeviceInfo();
	Renderer->PopulateDeviceInfo();
}
} // namespace Zelk::Farlink
