/*
 * Fetches a room's received voice in 10 ms blocks, either to play it or only to show it to
 * subscribers. Both streams fetch through PopAndNotify, which records failures in the room's
 * PopFailures. FTolvaneOutputStream also counts its failures in a row; at the limit it disables
 * itself and posts a task through which the renderer clears the stream and reports failure. Its
 * device group comes from a registry guarded by a mutex, and the stream holds the group until its
 * own handle is released.
 */
#include "RTCAudioOutputStream.h"

#include "Containers/HashMap.h"
#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTime.h"
#include "HAL/RunnableThread.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "RTCAudioFrames.h"
#include "RTCAudioGain.h"
#include "RTCAudioInputStream.h"

#include <mutex>

namespace Zelk::Farlink
{
namespace TolvaneAudioRendererHelper
{
	namespace
	{
		// The groups by device id (folded to lower case, so that ids differing in letter case share
		// one) and the next group id. The entries are weak: a group lives with its streams. Never
		// destroyed with the statics: a stream released while the process exits still finds them.
		struct FRegistry
		{
			// Guards both the map and the next id; AcquireStreamGroup and the group destructor
			// hold it for their whole work on the registry.
			std::mutex Mutex;
			THashMap<FString, TWeakRef<FStreamGroup>> Groups;
			int32 NextGroupId = 1;
		};

		FRegistry& Registry()
		{
			// A function-local static is initialised once even if two threads arrive together, so
			// the first use needs no lock of its own.
			static FRegistry* Instance = new FRegistry();
			return *Instance;
		}

		FString KeyOf(const FString& DeviceId)
		{
			FString Key = DeviceId;
			for (TCHAR& Unit : Key.GetCharArray())
			{
				// Only ASCII capitals are moved, so "Ab1" becomes "ab1" and other characters stay
				// as they are.
				if (Unit >= u'A' && Unit <= u'Z')
				{
					Unit = static_cast<TCHAR>(Unit - u'A' + u'a');
				}
			}
			return Key;
		}
	} // namespace

	FStreamGroup::FStreamGroup(FString InDeviceId, int32 InStreamGroupId)
		: DeviceId(std::move(InDeviceId))
		, StreamGroupId(InStreamGroupId)
	{
	}

	FStreamGroup::~FStreamGroup()
	{
		FRegistry& Shared = Registry();
		std::lock_guard<std::mutex> Lock(Shared.Mutex);
		QNV_LOG(LogQNVRTC, Log, u"RTCAudio Delete stream group. StreamGroupId=[%d] DeviceId=[%s]", StreamGroupId, *DeviceId);
		const FString Key = KeyOf(DeviceId);
		const TWeakRef<FStreamGroup>* Entry = Shared.Groups.Find(Key);
		// The entry may already belong to a newer group: between the last release of this one and
		// the lock above, AcquireStreamGroup can have replaced it. Only an entry that no longer
		// leads to a live group is removed.
		if (Entry && !Entry->Acquire())
		{
			Shared.Groups.Remove(Key);
		}
		// The registry starts again with its first group when it empties.
		if (Shared.Groups.Num() == 0)
		{
			Shared.NextGroupId = 1;
		}
	}

	TStrongPtr<FStreamGroup> AcquireStreamGroup(const FString& DeviceId)
	{
		FRegistry& Shared = Registry();
		// Held across the lookup and the insertion, so two streams opening on one device cannot
		// each create a group.
		std::lock_guard<std::mutex> Lock(Shared.Mutex);
		const FString Key = KeyOf(DeviceId);
		if (const TWeakRef<FStreamGroup>* Entry = Shared.Groups.Find(Key))
		{
			// An entry can be found and still be dead, when its group is being destroyed and waits
			// for the lock. A new group with a new id then takes over the key.
			if (TStrongPtr<FStreamGroup> Live = Entry->Acquire())
			{
				return Live;
			}
		}
		const int32 Id = Shared.NextGroupId++;
		TStrongPtr<FStreamGroup> Group = MakeStrong<FStreamGroup>(DeviceId, Id);
		Shared.Groups.Put(Key, TWeakRef<FStreamGroup>(Group));
		QNV_LOG(LogQNVRTC, Log, u"RTCAudio Create stream group. StreamGroupId=[%d] DeviceId=[%s]", Id, *DeviceId);
		return Group;
	}
} // namespace TolvaneAudioRendererHelper

namespace
{
	// Pops 10 ms of the room's voice into Samples and shows it to the before-render subscribers;
	// false (counted for the tick to report) when the pop failed, Samples then untouched by the
	// library.
	bool PopAndNotify(FRTCAudio& Audio, uint64 SessionId, uint64 ConferenceId, int16* Samples, int32 Count, int32 Rate, int32 Channels,
		uint32& OutWritten, TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>>& Subscribers)
	{
		const int32 Result = RTCAudioFrames::PopFrame(
			SessionId, ConferenceId, Samples, Count, static_cast<uint32>(Rate), static_cast<uint32>(Channels), OutWritten);
		if (Result != 0)
		{
			// The result is stored before the count goes up, so a reader that sees a new failure
			// also finds a result for it.
			Audio.PopFailures.LastResult.store(Result);
			Audio.PopFailures.Count.fetch_add(1);
			return false;
		}
		// OutWritten counts samples over all channels. The cap keeps both the frame count below
		// and the caller's reads inside the block of Count samples.
		if (OutWritten > static_cast<uint32>(Count))
		{
			OutWritten = static_cast<uint32>(Count);
		}
		// The buffer points at Samples itself, so edits to the samples reach the caller, while
		// edits to the buffer's counts do not change OutWritten. With 960 samples and 2 channels
		// FrameCount is 480.
		QNV_RTCAudio_AudioBuffer Buffer{};
		Buffer.ApiVersion = 1;
		Buffer.Samples = Samples;
		Buffer.FrameCount = OutWritten / static_cast<uint32>(Channels);
		Buffer.SampleRate = static_cast<uint32>(Rate);
		Buffer.Channels = static_cast<uint32>(Channels);
		if (Audio.Context)
		{
			QNV_RTCAudio_AudioBeforeRenderCallbackInfo Info{};
			Info.Buffer = &Buffer;
			Audio.Context->AudioBeforeRenderSubscribers.Notify(Info, Subscribers);
		}
		return true;
	}
} // namespace

FTolvaneOutputStream::FTolvaneOutputStream(FRTCAudio& InAudio)
	: Audio(&InAudio)
	, AudioWeak(InAudio.Self)
{
	// The ids are copied now so that the render thread need not read them from the context.
	// Without a context they stay 0.
	if (InAudio.Context)
	{
		LogContext = InAudio.Context->LogContext;
		SessionId = InAudio.Context->SessionId;
		ConferenceId = InAudio.Context->ConferenceId;
	}
}

TStrongPtr<IOutputAudioStream> FTolvaneOutputStream::Create(FRTCAudio& Audio)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneOutputStream::FTolvaneOutputStream");
	const FActualAudioInfo Info = Audio.OutputSpec.Get();
	const FString LogContext = Audio.Context ? Audio.Context->LogContext : FString();
	if (Info.Channels == 0 || Info.SampleRate == 0)
	{
		QNV_LOG(LogQNVRTC, Error, u"RTCAudio TolvaneOutputStream_Create unable to start with those channels and sample rate. %s", *LogContext);
		return TStrongPtr<IOutputAudioStream>();
	}
	TStrongPtr<FTolvaneOutputStream> Stream = AdoptStrong(new FTolvaneOutputStream(Audio));
	// Must be set before the stream can start, because the interruption task finds the stream
	// through this weak reference.
	Stream->Self = Stream;
	Stream->Group = TolvaneAudioRendererHelper::AcquireStreamGroup(Info.DeviceId);
	Stream->SampleRate = Info.SampleRate;
	if (Stream->SampleRate > 48000)
	{
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio StartRendering too big sample rate '%d'. Will be restricted to '%d'. %s", Stream->SampleRate, 48000,
			*LogContext);
		Stream->SampleRate = 48000;
	}
	Stream->FailedPopCount.store(0);
	Stream->Enabled.store(1);
	// The callback captures nothing and gets the object back from ClientData as a raw pointer, so
	// the handle must be released before the object goes. A tenth of a tenth of a second of frames
	// is asked for: 480 at 48000, 441 at 44100.
	Stream->Stream = Audio_CreateOutputStream(
		[](const FTolvaneRenderChunk* Chunk) { static_cast<FTolvaneOutputStream*>(Chunk->ClientData)->AudioOutput(*Chunk); }, Stream.Get(),
		Info.Channels, Stream->SampleRate / 100, 1, Stream->Group->StreamGroupId, Info.DeviceIndex, static_cast<float>(Stream->SampleRate));
	return Stream;
}

FTolvaneOutputStream::~FTolvaneOutputStream()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneOutputStream::~FTolvaneOutputStream");
	// The order matters: playback stops, the handle is released, and the group goes last, since
	// dropping it can free its id for reuse while a stream opened with that id still exists.
	Stop();
	Audio_ReleaseOutputStream(Stream);
	Stream = nullptr;
	Group.Reset();
}

bool FTolvaneOutputStream::Start()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneOutputStream::Start");
	if (!Stream)
	{
		return false;
	}
	if (Audio_StartOutputStream(Stream))
	{
		return true;
	}
	QNV_LOG(LogQNVRTC, Error, u"RTCAudio Audio_StartOutputStream failed. ResultCode=[%s] %s", *ResultCodeToString(QNV_UnexpectedError),
		*LogContext);
	return false;
}

void FTolvaneOutputStream::Stop()
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneOutputStream::Stop");
	Audio_StopOutputStream(Stream);
}

void FTolvaneOutputStream::AudioOutput(const FTolvaneRenderChunk& Chunk)
{
	FTraceScope Scope("Zelk::Farlink::FTolvaneOutputStream::AudioOutput");
	if (Enabled.load() == 0)
	{
		return;
	}
	// The test comes before the pop, so failures 1 to 101 each play silence and the next callback
	// gives up. Clearing Enabled makes the callbacks after it return early, so the interruption is
	// posted once. A single good pop sets the count back to 0.
	if (FailedPopCount.load() >= MaxFailedPops)
	{
		PostInterruption();
		Enabled.store(0);
		return;
	}
	const int32 Count = Chunk.Frames * Chunk.Channels;
	Popped.SetNum(Count, false);
	uint32 Written = 0;
	if (!PopAndNotify(*Audio, SessionId, ConferenceId, Popped.GetData(), Count, SampleRate, Chunk.Channels, Written, Subscribers))
	{
		FailedPopCount.fetch_add(1);
		for (int32 At = 0; At < Count; ++At)
		{
			Chunk.Samples[At] = 0.f;
		}
		return;
	}
	FailedPopCount.store(0);
	// Rounds up to a multiple of four: 882 samples become 884, while 960 stay 960 because the
	// outer remainder turns 4 into 0.
	const int32 Padded = Count + (4 - Count % 4) % 4;
	Work.SetNum(Padded, false);
	for (int32 At = 0; At < Padded; ++At)
	{
		// Samples past Written, the padding included, become silence, which also keeps the read
		// inside Popped. 32767 maps to 1.0.
		Work[At] = At < static_cast<int32>(Written) ? static_cast<float>(Popped[At]) / 32767.0f : 0.f;
	}
	ApplyVolumeGain(Work.GetData(), Padded, Audio->OutputVolume.load(), Audio->OutputGainRamp);
	// Only Count samples go back; the padding has no room in the chunk.
	for (int32 At = 0; At < Count; ++At)
	{
		Chunk.Samples[At] = Work[At];
	}
}

void FTolvaneOutputStream::PostInterruption()
{
	// The task runs on a later tick, when the room or the stream may be gone, so it captures weak
	// references and a copy of the log text instead of this.
	PostToTickingThread(*Audio, TCallable<void()>([AudioWeak = AudioWeak, Self = Self, LogContext = LogContext] {
		const TStrongPtr<FRTCAudio> PinnedAudio = AudioWeak.Acquire();
		const TStrongPtr<FTolvaneOutputStream> PinnedSelf = Self.Acquire();
		if (!PinnedAudio || !PinnedSelf || !PinnedAudio->Renderer)
		{
			return;
		}
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio Too long failed output stream receiving frames has been detected. %s", *LogContext);
		QNV_LOG(LogQNVRTC, Warning, u"RTCAudio InterruptRendering. %s", *LogContext);
		// PinnedSelf keeps the stream alive until the task ends, even if the renderer lets go of
		// it here. The failed state is reported only when ClearStream returns true.
		if (PinnedAudio->Renderer->ClearStream())
		{
			PinnedAudio->Renderer->UpdateState(QNV_RTCAOS_Failed);
		}
	}));
}

FManualOutputStream::FManualOutputStream(FRTCAudio& InAudio)
	: Audio(&InAudio)
{
	FTraceScope Scope("Zelk::Farlink::FManualOutputStream::FManualOutputStream");
	if (InAudio.Context)
	{
		LogContext = InAudio.Context->LogContext;
		SessionId = InAudio.Context->SessionId;
		ConferenceId = InAudio.Context->ConferenceId;
	}
}

FManualOutputStream::~FManualOutputStream()
{
	FTraceScope Scope("Zelk::Farlink::FManualOutputStream::~FManualOutputStream");
	Stop();
	delete Thread;
	Thread = nullptr;
}

bool FManualOutputStream::Start()
{
	FTraceScope Scope("Zelk::Farlink::FManualOutputStream::Start");
	// An earlier loop must be joined before Running goes back to 1; otherwise it would carry on
	// beside the new one.
	Stop();
	Running.store(1);
	delete Thread;
	Thread = FRunnableThread::Create(&Runnable, u"ManualAudioReceiving Thread");
	return true;
}

void FManualOutputStream::Stop()
{
	FTraceScope Scope("Zelk::Farlink::FManualOutputStream::Stop");
	// The loop notices the flag after its current round, including a sleep of at most about 10 ms.
	// The wait is needed because the thread works on members of this object.
	Running.store(0);
	if (Thread)
	{
		Thread->WaitForCompletion();
		delete Thread;
		Thread = nullptr;
	}
}

uint32 FManualOutputStream::Receive()
{
	TArray<int16> Buffer;
	// 2 channels at 48000 give 960 samples for 10 ms.
	Buffer.SetNum(Channels * SampleRate / 100);
	TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>> Subscribers;
	// An absolute 10 ms schedule: a late round does not sleep, so the loop catches up.
	double Deadline = FPlatformClock::Seconds();
	while (Running.load() == 1)
	{
		uint32 Written = 0;
		PopAndNotify(*Audio, SessionId, ConferenceId, Buffer.GetData(), Buffer.Num(), SampleRate, Channels, Written, Subscribers);
		// After a round of 25 ms the deadline is 15 ms behind, so the next quick round does not
		// sleep and the one after it sleeps about 5 ms. A failed pop keeps the same pace.
		Deadline += 0.01;
		const double Now = FPlatformClock::Seconds();
		if (Deadline > Now)
		{
			FPlatformProcess::Sleep(static_cast<float>(Deadline - Now));
		}
	}
	return 0;
}
} // namespace Zelk::Farlink
