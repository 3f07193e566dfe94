// The room audio's side of the application's own voice.
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "RTCAudioRecorder.h"
#include "RTCRoom.h"

namespace Zelk::Farlink
{
namespace
{
	// The proxy may hold another kind of recorder (or none): only the base kinds take the
	// application's audio.
	FBaseAudioRecorder* BaseRecorderOf(const FRTCAudio& Audio)
	{
		return Audio.Recorder ? dynamic_cast<FBaseAudioRecorder*>(Audio.Recorder->Recorder.Get()) : nullptr;
	}
} // namespace

QNV_EResult FRTCAudio::SendAudio(const QNV_RTCAudio_SendAudioOptions& Options)
{
	FTraceScope Scope("Zelk::Farlink::FRTCAudio::SendAudio");
	FBaseAudioRecorder* Base = BaseRecorderOf(*this);
	return Base ? Base->SendAudio(*Options.Buffer) : QNV_InvalidState;
}

} // namespace Zelk::Farlink
