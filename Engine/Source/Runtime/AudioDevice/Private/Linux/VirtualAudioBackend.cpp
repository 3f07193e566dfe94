/*
 * Simulates audio devices in memory: one process-wide world holds the output and input lists, and
 * each started stream runs a thread that handles one period per deadline. An output period calls
 * the render function, appends the result to its device's tap ring and publishes it as far-end
 * audio. An input period fills a block from its device's source (silence, a sine, injected samples
 * or a delayed read of an output's tap) and hands it to the capture function. The
 * FVirtualAudioDevices functions edit that world from outside and can replace real time by a
 * manual clock, whose AdvanceClock returns once the running streams have handled every period that
 * became due.
 */
#include "Linux/VirtualAudioBackend.h"

#include "AudioDevice/AudioFarEnd.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "Linux/MonotonicClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Hand-over between the control thread and the clock threads: the world's mutex guards the device
// lists, the sources, the taps and the manual clock. A clock thread takes it only between periods
// and to read its source or write its tap, never while it calls a render, capture or error
// function, so those may call back into the layer. The devices-changed callbacks run under
// CallbackMutex (recursive, so a callback may add or remove callbacks): once
// RemoveDevicesChangedCallback has returned, that callback runs no more.
namespace
{
constexpr int64 NanosPerMs = 1'000'000;

// What an input device delivers; Kind decides which of the other fields are read. It belongs to
// the device and not to a stream, so two streams on one input advance the same phase and share one
// queue of injected samples.
struct FVirtualSource
{
	enum class EKind
	{
		Silence,
		Sine,
		Injected,
		OutputTap,
	};
	EKind Kind = EKind::Silence;
	float Hz = 0.f;
	float Amplitude = 0.f;
	// Radians, carried from block to block so that the sine has no jump where blocks meet.
	double Phase = 0.0;
	// Interleaved samples still to be captured, oldest at the front.
	std::deque<float> Injected;
	FString TapOutputId;
	int32 DelayMs = 0;
	float Gain = 1.f;
};

// The last TapSeconds of one output, and the count of frames it ever played (which places a
// delayed read).
struct FVirtualTap
{
	std::vector<float> Samples; // ring of Frames × Channels
	// Counts on without wrapping; the slot in the ring is this count modulo Frames. In a ring of
	// 48000 frames, frame 50000 lies in slot 2000.
	int64 FramesWritten = 0;
	// The rate of the stream that wrote last: a delayed read counts its delay in these frames.
	int32 Rate = 0;
	int32 Channels = 2;
	int32 Frames = 0;
};

struct FVirtualDevice
{
	FAudioDeviceDesc Desc;
	FVirtualSource Source;
	FVirtualTap Tap;
	// Where each input reading a tap is in the output's frames, by input id.
	std::map<int64, int64> TapCursors;
};

class FVirtualStream;

struct FVirtualWorld
{
	std::mutex Mutex;
	// Signals both ways: stream threads wait on it for manual time to move or for a stop, and
	// AdvanceClock waits on it for the streams to finish. Waiters with different conditions share
	// it, hence notify_all everywhere.
	std::condition_variable ClockMoved;
	std::vector<FVirtualDevice> Outputs;
	std::vector<FVirtualDevice> Inputs;
	// Not owned. A stream enters in StartThread and leaves in StopThread after its thread has been
	// joined, before the object goes, so a listed pointer stays valid while Mutex is held.
	std::vector<FVirtualStream*> Streams;
	bool bManualClock = false;
	int64 ManualNowNs = 0;
	// Not reset with the devices: the ids key TapCursors, and a reused id would let a new stream
	// continue at an old stream's position.
	int64 NextStreamId = 1;

	std::recursive_mutex CallbackMutex;
	std::map<uint64, FAudioDevicesChanged> Callbacks;
	uint64 NextCallbackId = 1;

	FVirtualWorld() { ResetDevices(); }

	// Needs Mutex held, except from the constructor, when no other thread can reach the object
	// yet. Running streams, callbacks and ManualNowNs stay as they are; a stream looks its device
	// up by id in each period, so one opened on "Default" goes on with the new device of that id.
	void ResetDevices()
	{
		Outputs.clear();
		Inputs.clear();
		FVirtualDevice Output;
		Output.Desc = {FString(u"Default"), FString(u"Unknown"), 2, 16000, true};
		AddOutputLocked(Output);
		FVirtualDevice Input;
		Input.Desc = {FString(u"Default"), FString(u"Remote IO Audio Component"), 1, 48000, true};
		Inputs.push_back(std::move(Input));
		bManualClock = false;
	}

	void AddOutputLocked(FVirtualDevice& Device)
	{
		// The lower bound of 1 keeps a zero or negative channel count or rate out of the ring
		// size, by which the writer and the readers take a modulo. The device is moved into the
		// list at the end, so the caller's object is spent afterwards.
		Device.Tap.Channels = std::max(Device.Desc.Channels, 1);
		Device.Tap.Frames = std::max(Device.Desc.Rate, 1) * FVirtualAudioDevices::TapSeconds;
		Device.Tap.Samples.assign(static_cast<size_t>(Device.Tap.Frames) * Device.Tap.Channels, 0.f);
		Outputs.push_back(std::move(Device));
	}

	// Returns the first match or null. The pointer goes into the vector, so it holds only until
	// the mutex is released: adding or removing a device may move the elements.
	static FVirtualDevice* Find(std::vector<FVirtualDevice>& List, const FString& Id)
	{
		for (FVirtualDevice& Device : List)
		{
			if (Device.Desc.Id == Id)
			{
				return &Device;
			}
		}
		return nullptr;
	}

	// Call without Mutex: a callback will often ask for the device lists, which lock it, and it is
	// not recursive.
	void BroadcastDevicesChanged()
	{
		std::lock_guard<std::recursive_mutex> Lock(CallbackMutex);
		// The ids are copied first because a callback may change the map during the loop. Each id
		// is then looked up again, so a callback removed by an earlier one is skipped, and one
		// added meanwhile waits for the next broadcast.
		std::vector<uint64> Ids;
		for (const auto& [Id, Callback] : Callbacks)
		{
			Ids.push_back(Id);
		}
		for (uint64 Id : Ids)
		{
			auto Found = Callbacks.find(Id);
			if (Found != Callbacks.end() && Found->second.IsSet())
			{
				Found->second.Invoke();
			}
		}
	}
};

// Never destroyed: clock threads and backends may still reach it while the process exits.
FVirtualWorld& World()
{
	static FVirtualWorld* Instance = new FVirtualWorld();
	return *Instance;
}

// One stream's clock thread. Real clock: sleeps to each absolute deadline. Manual clock: waits
// until the test's clock reaches the deadline, and tells AdvanceClock when it has caught up.
class FVirtualStream
{
public:
	FVirtualStream(const FAudioDeviceDesc& InDevice, bool bInOutput)
		: Device(InDevice)
		, bOutput(bInOutput)
		, PeriodMs(bInOutput ? FVirtualAudioDevices::OutputPeriodMs : FVirtualAudioDevices::InputPeriodMs)
	{
		FVirtualWorld& W = World();
		std::lock_guard<std::mutex> Lock(W.Mutex);
		StreamId = W.NextStreamId++;
	}

	virtual ~FVirtualStream() { StopThread(); }

	const FAudioDeviceDesc& GetDeviceDesc() const { return Device; }
	bool IsDeviceGone() const { return bDisconnected.load(); }

	// Under the world's mutex: the device went.
	void MarkDisconnectedLocked()
	{
		// The first flag is what IsDisconnected reports and also cuts an output off from its tap;
		// the second makes an input call its error function in its next period.
		bDisconnected.store(true);
		bErrorPending.store(true);
	}
	void MarkErrorLocked() { bErrorPending.store(true); }
	bool IsOutput() const { return bOutput; }
	const FString& DeviceId() const { return Device.Id; }
	int64 GetStreamId() const { return StreamId; }

	// Under the world's mutex: whether this stream has run every period due on the manual clock.
	bool HasCaughtUpLocked(int64 Now) const { return !bManual || bStopping || bThreadDone || NextDeadlineNs > Now; }

protected:
	bool StartThread()
	{
		// A thread that has not been joined yet still counts as running, so a second start is
		// refused.
		if (Thread.joinable())
		{
			return false;
		}
		FVirtualWorld& W = World();
		{
			std::lock_guard<std::mutex> Lock(W.Mutex);
			// The clock mode is fixed here for the whole run; a later UseManualClock affects
			// streams started after it.
			bManual = W.bManualClock;
			bStopping = false;
			bThreadDone = false;
			// The first period is due one full period after the start. With a 10 ms period and the
			// manual clock at 0, that is 10,000,000 ns.
			NextDeadlineNs = (bManual ? W.ManualNowNs : MonotonicNowNs()) + PeriodMs * NanosPerMs;
			// Listed before the thread exists, so an AdvanceClock right after the start already
			// waits for this stream.
			W.Streams.push_back(this);
		}
		Thread = std::thread([this] { Run(); });
		return true;
	}

	// Must come from a thread other than the stream's own, which cannot join itself, and without
	// the world's mutex, which the ending thread needs. On the real clock it may wait for the
	// current sleep to run out.
	void StopThread()
	{
		if (!Thread.joinable())
		{
			return;
		}
		FVirtualWorld& W = World();
		{
			std::lock_guard<std::mutex> Lock(W.Mutex);
			// Set under the mutex, so a thread between testing its wait condition and going to
			// sleep cannot miss it.
			bStopping = true;
		}
		W.ClockMoved.notify_all();
		Thread.join();
		std::lock_guard<std::mutex> Lock(W.Mutex);
		W.Streams.erase(std::remove(W.Streams.begin(), W.Streams.end(), this), W.Streams.end());
		W.ClockMoved.notify_all();
		// Runs with the world's mutex held, so an override must not lock it again.
		OnStopped();
	}

	// One period on the device thread.
	virtual void RunPeriod() = 0;
	// After the thread has ended, on the stopping thread.
	virtual void OnStopped() {}

	FAudioDeviceDesc Device;
	bool bOutput;
	int32 PeriodMs;
	// Atomic because IsDisconnected reads it without the world's mutex.
	std::atomic<bool> bDisconnected{false};
	std::atomic<bool> bErrorPending{false};

private:
	void Run()
	{
		FVirtualWorld& W = World();
		for (;;)
		{
			int64 Deadline = 0;
			{
				std::unique_lock<std::mutex> Lock(W.Mutex);
				if (bManual)
				{
					// Time may already be past the deadline after a large advance; then this
					// returns at once and the missed periods run one after another.
					W.ClockMoved.wait(Lock, [this, &W] { return bStopping || W.ManualNowNs >= NextDeadlineNs; });
				}
				if (bStopping)
				{
					break;
				}
				// Copied out so that the sleep below runs without the mutex; otherwise one
				// sleeping stream would block the whole world.
				Deadline = NextDeadlineNs;
			}
			if (!bManual)
			{
				SleepUntilMonotonicNs(Deadline);
				std::lock_guard<std::mutex> Lock(W.Mutex);
				// A stop may have come during the sleep; without this second look one more period
				// would run after it.
				if (bStopping)
				{
					break;
				}
			}
			RunPeriod();
			{
				std::lock_guard<std::mutex> Lock(W.Mutex);
				// Moved on only after RunPeriod has returned, because HasCaughtUpLocked takes a
				// later deadline as proof that the period is complete. The step is added to the
				// old deadline and not to the current time, so delays do not add up.
				NextDeadlineNs += PeriodMs * NanosPerMs;
			}
			W.ClockMoved.notify_all();
		}
		// Both breaks leave the scope of their own lock first, so locking again here does not
		// block on itself.
		std::lock_guard<std::mutex> Lock(W.Mutex);
		bThreadDone = true;
		W.ClockMoved.notify_all();
	}

	std::thread Thread;
	int64 StreamId = 0;
	// Guarded by the world's mutex.
	bool bManual = false;
	bool bStopping = false;
	bool bThreadDone = false;
	// In the time of the clock chosen at the start: ManualNowNs or CLOCK_MONOTONIC.
	int64 NextDeadlineNs = 0;
};

class FVirtualPcmOut final : public IPcmOut, public FVirtualStream
{
public:
	// Period holds interleaved samples for one period, rounded down to whole frames. With a 20 ms
	// period, 48000 Hz stereo gives 48000 / 50 * 2 = 1920 samples.
	FVirtualPcmOut(const FAudioDeviceDesc& InDevice, int32 InRate, int32 InChannels)
		: FVirtualStream(InDevice, true)
		, Rate(InRate)
		, Channels(InChannels)
		, Period(static_cast<size_t>(InRate / (1000 / FVirtualAudioDevices::OutputPeriodMs)) * InChannels)
	{
	}
	// The thread has to end here, while this class is still whole: in the base destructor
	// RunPeriod and OnStopped would no longer reach these overrides. The base's own StopThread
	// call then finds no thread and returns.
	~FVirtualPcmOut() override { StopThread(); }

	const FAudioDeviceDesc& GetDevice() const override { return Device; }
	bool Start(FPcmRenderFunction InRender) override
	{
		if (IsRunning() || !InRender.IsSet())
		{
			return false;
		}
		// In place before the thread starts, since the first period calls it without a check. It
		// also serves as the running flag until OnStopped clears it.
		Render = std::move(InRender);
		{
			// A delayed read placed before this stream's first period counts its delay in this
			// stream's frames already, not in the device's nominal rate.
			FVirtualWorld& W = World();
			std::lock_guard<std::mutex> Lock(W.Mutex);
			FVirtualDevice* Target = FVirtualWorld::Find(W.Outputs, Device.Id);
			if (Target != nullptr && Target->Tap.Channels == Channels)
			{
				Target->Tap.Rate = Rate;
			}
		}
		return StartThread();
	}
	void Stop() override { StopThread(); }
	bool IsDisconnected() const override { return IsDeviceGone(); }

private:
	bool IsRunning() const { return Render.IsSet(); }

	void RunPeriod() override
	{
		// Zeroed each time, so whatever the render function leaves untouched is silence and not
		// the previous period.
		std::fill(Period.begin(), Period.end(), 0.f);
		Render.Invoke(Period.data(), static_cast<int32>(Period.size() * sizeof(float)));
		const int32 Frames = static_cast<int32>(Period.size()) / Channels;
		bool bPresent = false;
		bool bOnDefault = false;
		{
			FVirtualWorld& W = World();
			std::lock_guard<std::mutex> Lock(W.Mutex);
			// A stream whose device went keeps rendering on its clock, but its sound goes nowhere.
			// The flag is tested before the lookup, so adding a device with the same id again does
			// not reattach it.
			FVirtualDevice* Target = bDisconnected.load() ? nullptr : FVirtualWorld::Find(W.Outputs, Device.Id);
			if (Target != nullptr)
			{
				bPresent = true;
				// Read anew each period because the default can move while the stream runs; Device
				// holds the state from when it was opened.
				bOnDefault = Target->Desc.bDefault;
				WriteTap(Target->Tap, Frames);
			}
		}
		if (bPresent)
		{
			// Called after the mutex is released, from values copied while it was held.
			PublishAudioFarEnd(Device.Id, bOnDefault, Period.data(), Frames, Channels, Rate);
		}
	}

	// Under the world's mutex.
	void WriteTap(FVirtualTap& Tap, int32 Frames)
	{
		// The ring's layout is fixed by the device's channel count, so a stream with another count
		// is left out of the tap, though it is still published.
		if (Tap.Channels != Channels)
		{
			return;
		}
		Tap.Rate = Rate;
		for (int32 Frame = 0; Frame < Frames; ++Frame)
		{
			const int64 At = (Tap.FramesWritten % Tap.Frames) * Tap.Channels;
			std::copy_n(Period.data() + static_cast<size_t>(Frame) * Tap.Channels, Tap.Channels, Tap.Samples.begin() + At);
			++Tap.FramesWritten;
		}
	}

	void OnStopped() override { Render = FPcmRenderFunction(); }

	FPcmRenderFunction Render;
	int32 Rate;
	int32 Channels;
	std::vector<float> Period;
};

class FVirtualPcmIn final : public IPcmIn, public FVirtualStream
{
public:
	// The block follows the device's own rate and channel count: 48000 Hz mono with a 10 ms period
	// gives 480 samples.
	explicit FVirtualPcmIn(const FAudioDeviceDesc& InDevice)
		: FVirtualStream(InDevice, false)
		, Block(static_cast<size_t>(InDevice.Rate / (1000 / FVirtualAudioDevices::InputPeriodMs)) * InDevice.Channels)
	{
	}
	~FVirtualPcmIn() override { StopThread(); }

	const FAudioDeviceDesc& GetDevice() const override { return Device; }
	bool Start(FPcmCaptureFunction InCapture, FPcmErrorFunction InOnError) override
	{
		if (Capture.IsSet() || !InCapture.IsSet())
		{
			return false;
		}
		Capture = std::move(InCapture);
		OnError = std::move(InOnError);
		return StartThread();
	}
	void Stop() override { StopThread(); }
	bool IsDisconnected() const override { return IsDeviceGone(); }

private:
	void RunPeriod() override
	{
		// After its error the stream captures nothing more, but the thread stays on its clock
		// until Stop, so its deadlines move on and AdvanceClock does not hang on it.
		if (bErrorReported)
		{
			return;
		}
		if (bErrorPending.load())
		{
			bErrorReported = true;
			if (OnError.IsSet())
			{
				OnError.Invoke();
			}
			return;
		}
		const int32 Channels = std::max(Device.Channels, 1);
		const int32 Frames = static_cast<int32>(Block.size()) / Channels;
		// The sources below write only what they have; everything else in the block stays silence,
		// also when the device is no longer listed.
		std::fill(Block.begin(), Block.end(), 0.f);
		{
			FVirtualWorld& W = World();
			std::lock_guard<std::mutex> Lock(W.Mutex);
			FVirtualDevice* Input = FVirtualWorld::Find(W.Inputs, Device.Id);
			if (Input != nullptr)
			{
				FillFromSource(W, *Input, Frames, Channels);
			}
		}
		Capture.Invoke(Block.data(), Frames, Channels, Device.Rate);
	}

	// Under the world's mutex.
	void FillFromSource(FVirtualWorld& W, FVirtualDevice& Input, int32 Frames, int32 Channels)
	{
		FVirtualSource& Source = Input.Source;
		switch (Source.Kind)
		{
		case FVirtualSource::EKind::Silence:
			break;
		case FVirtualSource::EKind::Sine:
			for (int32 Frame = 0; Frame < Frames; ++Frame)
			{
				const float Sample = Source.Amplitude * static_cast<float>(std::sin(Source.Phase));
				// The phase step of one frame: 1000 Hz at 48000 Hz is a 48th of a turn, about
				// 0.131 radians. A single subtraction keeps the phase within one turn as long as
				// Hz does not exceed the rate.
				Source.Phase += 2.0 * 3.14159265358979323846 * Source.Hz / Device.Rate;
				if (Source.Phase > 2.0 * 3.14159265358979323846)
				{
					Source.Phase -= 2.0 * 3.14159265358979323846;
				}
				std::fill_n(Block.begin() + static_cast<size_t>(Frame) * Channels, Channels, Sample);
			}
			break;
		case FVirtualSource::EKind::Injected:
		{
			// A short queue ends in silence: with 600 samples queued and blocks of 480, the first
			// block is full and the second gets 120 samples and 360 zeros.
			const size_t Count = std::min(Block.size(), Source.Injected.size());
			std::copy_n(Source.Injected.begin(), Count, Block.begin());
			Source.Injected.erase(Source.Injected.begin(), Source.Injected.begin() + static_cast<std::ptrdiff_t>(Count));
			break;
		}
		case FVirtualSource::EKind::OutputTap:
		{
			FVirtualDevice* Output = FVirtualWorld::Find(W.Outputs, Source.TapOutputId);
			if (Output == nullptr)
			{
				break;
			}
			FVirtualTap& Tap = Output->Tap;
			// Milliseconds to frames: 100 ms at 16000 Hz is 1600 frames. Tap.Rate is 0 until a
			// stream has set it, and the device's nominal rate stands in.
			const int64 Delay = static_cast<int64>(Source.DelayMs) * (Tap.Rate != 0 ? Tap.Rate : Output->Desc.Rate) / 1000;
			// Places the cursor on this stream's first block only; later, emplace finds the entry
			// and returns it unchanged, so reading goes on where the last block ended. With 8000
			// frames written and a delay of 1600, it starts at frame 6400.
			auto [Cursor, bAdded] = Input.TapCursors.emplace(GetStreamId(), Tap.FramesWritten - Delay);
			for (int32 Frame = 0; Frame < Frames; ++Frame, ++Cursor->second)
			{
				const int64 At = Cursor->second;
				// Frames from before the output's start, not yet written or already overwritten
				// read as silence. The cursor still advances past them, so a gap takes up its own
				// length of time.
				if (At < 0 || At >= Tap.FramesWritten || At < Tap.FramesWritten - Tap.Frames)
				{
					continue;
				}
				float Sum = 0.f;
				for (int32 Channel = 0; Channel < Tap.Channels; ++Channel)
				{
					Sum += Tap.Samples[static_cast<size_t>((At % Tap.Frames) * Tap.Channels + Channel)];
				}
				// Mixes the output down to the mean of its channels and puts that, scaled by Gain,
				// on every input channel. Stereo 0.5 and 0.1 at gain 1 gives 0.3.
				std::fill_n(Block.begin() + static_cast<size_t>(Frame) * Channels, Channels, Source.Gain * Sum / Tap.Channels);
			}
			break;
		}
		}
	}

	void OnStopped() override
	{
		Capture = FPcmCaptureFunction();
		OnError = FPcmErrorFunction();
	}

	FPcmCaptureFunction Capture;
	FPcmErrorFunction OnError;
	std::vector<float> Block;
	bool bErrorReported = false;
};

// Holds no state of its own: all instances show the same world and share its callbacks. The
// streams it opens do not refer back to it and may outlive it.
class FVirtualAudioBackend final : public IAudioBackend
{
public:
	const TCHAR* GetName() const override { return u"Virtual"; }

	TArray<FAudioDeviceDesc> GetOutputDevices() override { return List(true); }
	TArray<FAudioDeviceDesc> GetInputDevices() override { return List(false); }

	std::unique_ptr<IPcmOut> OpenOutput(int32 Index, int32 Rate, int32 Channels) override
	{
		FAudioDeviceDesc Desc;
		// A very low rate would round the period down to no frames at all: with 10 ms periods, 99
		// / 100 is 0.
		if (Rate < 100 || Channels < 1 || !Pick(true, Index, Desc))
		{
			return nullptr;
		}
		return std::make_unique<FVirtualPcmOut>(Desc, Rate, Channels);
	}

	std::unique_ptr<IPcmIn> OpenInput(int32 Index) override
	{
		FAudioDeviceDesc Desc;
		if (!Pick(false, Index, Desc))
		{
			return nullptr;
		}
		return std::make_unique<FVirtualPcmIn>(Desc);
	}

	uint64 AddDevicesChangedCallback(FAudioDevicesChanged Callback) override
	{
		FVirtualWorld& W = World();
		std::lock_guard<std::recursive_mutex> Lock(W.CallbackMutex);
		const uint64 Id = W.NextCallbackId++;
		W.Callbacks.emplace(Id, std::move(Callback));
		return Id;
	}

	void RemoveDevicesChangedCallback(uint64 Id) override
	{
		FVirtualWorld& W = World();
		std::lock_guard<std::recursive_mutex> Lock(W.CallbackMutex);
		W.Callbacks.erase(Id);
	}

private:
	static TArray<FAudioDeviceDesc> List(bool bOutputs)
	{
		FVirtualWorld& W = World();
		std::lock_guard<std::mutex> Lock(W.Mutex);
		TArray<FAudioDeviceDesc> Result;
		for (const FVirtualDevice& Device : bOutputs ? W.Outputs : W.Inputs)
		{
			Result.Add(Device.Desc);
		}
		return Result;
	}

	// A negative index means the default device, and fails if none is marked. The description is
	// copied out under the mutex, so the device may go before the stream starts.
	static bool Pick(bool bOutputs, int32 Index, FAudioDeviceDesc& OutDesc)
	{
		FVirtualWorld& W = World();
		std::lock_guard<std::mutex> Lock(W.Mutex);
		const std::vector<FVirtualDevice>& Devices = bOutputs ? W.Outputs : W.Inputs;
		if (Index < 0)
		{
			for (const FVirtualDevice& Device : Devices)
			{
				if (Device.Desc.bDefault)
				{
					OutDesc = Device.Desc;
					return true;
				}
			}
			return false;
		}
		if (static_cast<size_t>(Index) >= Devices.size())
		{
			return false;
		}
		OutDesc = Devices[static_cast<size_t>(Index)].Desc;
		return true;
	}
};

// Needs the world's mutex. It sets flags and calls nothing; each stream reacts on its own thread
// in its next period.
void MarkStreamsOf(FVirtualWorld& W, bool bOutput, const FString& Id, bool bGone)
{
	for (FVirtualStream* Stream : W.Streams)
	{
		if (Stream->IsOutput() == bOutput && Stream->DeviceId() == Id)
		{
			if (bGone)
			{
				Stream->MarkDisconnectedLocked();
			}
			else
			{
				Stream->MarkErrorLocked();
			}
		}
	}
}

bool RemoveDevice(bool bOutput, const FString& Id)
{
	FVirtualWorld& W = World();
	{
		std::lock_guard<std::mutex> Lock(W.Mutex);
		std::vector<FVirtualDevice>& Devices = bOutput ? W.Outputs : W.Inputs;
		auto Found = std::find_if(Devices.begin(), Devices.end(), [&Id](const FVirtualDevice& Device) { return Device.Desc.Id == Id; });
		if (Found == Devices.end())
		{
			return false;
		}
		// Read before the erase, which invalidates Found.
		const bool bWasDefault = Found->Desc.bDefault;
		Devices.erase(Found);
		// The system moves the default to another device when the default one goes.
		if (bWasDefault && !Devices.empty())
		{
			Devices.front().Desc.bDefault = true;
		}
		MarkStreamsOf(W, bOutput, Id, true);
	}
	// After the mutex is released, so callbacks already see the shortened list and can lock it
	// themselves.
	W.BroadcastDevicesChanged();
	return true;
}

void AddDevice(bool bOutput, const FAudioDeviceDesc& Desc)
{
	FVirtualWorld& W = World();
	{
		std::lock_guard<std::mutex> Lock(W.Mutex);
		std::vector<FVirtualDevice>& Devices = bOutput ? W.Outputs : W.Inputs;
		// A new default takes the mark from the others, so that a list has at most one.
		if (Desc.bDefault)
		{
			for (FVirtualDevice& Device : Devices)
			{
				Device.Desc.bDefault = false;
			}
		}
		FVirtualDevice Device;
		Device.Desc = Desc;
		if (bOutput)
		{
			// Outputs go through here because they need a tap ring of matching size.
			W.AddOutputLocked(Device);
		}
		else
		{
			Devices.push_back(std::move(Device));
		}
	}
	W.BroadcastDevicesChanged();
}

bool SetDefault(bool bOutput, const FString& Id)
{
	FVirtualWorld& W = World();
	{
		std::lock_guard<std::mutex> Lock(W.Mutex);
		std::vector<FVirtualDevice>& Devices = bOutput ? W.Outputs : W.Inputs;
		// Checked before the loop, which for an unknown id would clear every mark and leave no
		// default.
		if (FVirtualWorld::Find(Devices, Id) == nullptr)
		{
			return false;
		}
		for (FVirtualDevice& Device : Devices)
		{
			Device.Desc.bDefault = Device.Desc.Id == Id;
		}
	}
	W.BroadcastDevicesChanged();
	return true;
}

// Change runs under the world's mutex and must not lock it. An unknown input id is ignored without
// notice.
template <typename FChange>
void ChangeSource(const FString& InputId, FChange&& Change)
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	if (FVirtualDevice* Input = FVirtualWorld::Find(W.Inputs, InputId))
	{
		Change(Input->Source);
		// Dropping the cursors makes each running stream place a new one on its next block, with
		// the new source's delay.
		Input->TapCursors.clear();
	}
}
} // namespace

std::shared_ptr<IAudioBackend> CreateVirtualAudioBackend()
{
	return std::make_shared<FVirtualAudioBackend>();
}

void FVirtualAudioDevices::Reset()
{
	FVirtualWorld& W = World();
	{
		std::lock_guard<std::mutex> Lock(W.Mutex);
		W.ResetDevices();
	}
	W.ClockMoved.notify_all();
}

void FVirtualAudioDevices::AddOutputDevice(const FAudioDeviceDesc& Device) { AddDevice(true, Device); }
void FVirtualAudioDevices::AddInputDevice(const FAudioDeviceDesc& Device) { AddDevice(false, Device); }
bool FVirtualAudioDevices::RemoveOutputDevice(const FString& Id) { return RemoveDevice(true, Id); }
bool FVirtualAudioDevices::RemoveInputDevice(const FString& Id) { return RemoveDevice(false, Id); }
bool FVirtualAudioDevices::SetDefaultOutput(const FString& Id) { return SetDefault(true, Id); }
bool FVirtualAudioDevices::SetDefaultInput(const FString& Id) { return SetDefault(false, Id); }

// The device stays listed and the streams are not marked disconnected; they call their error
// function once. As the lists do not change, nothing is broadcast.
void FVirtualAudioDevices::RaiseInputError(const FString& Id)
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	MarkStreamsOf(W, false, Id, false);
}

void FVirtualAudioDevices::SetSilenceSource(const FString& InputId)
{
	ChangeSource(InputId, [](FVirtualSource& Source) { Source = FVirtualSource(); });
}

void FVirtualAudioDevices::SetSineSource(const FString& InputId, float Hz, float Amplitude)
{
	ChangeSource(InputId, [Hz, Amplitude](FVirtualSource& Source) {
		Source = FVirtualSource();
		Source.Kind = FVirtualSource::EKind::Sine;
		Source.Hz = Hz;
		Source.Amplitude = Amplitude;
	});
}

void FVirtualAudioDevices::InjectSamples(const FString& InputId, const float* Samples, int32 Count)
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	if (FVirtualDevice* Input = FVirtualWorld::Find(W.Inputs, InputId))
	{
		// The first injection replaces another kind of source; further ones append, so two calls
		// with 480 samples each are captured as 960 in order.
		if (Input->Source.Kind != FVirtualSource::EKind::Injected)
		{
			Input->Source = FVirtualSource();
			Input->Source.Kind = FVirtualSource::EKind::Injected;
		}
		Input->Source.Injected.insert(Input->Source.Injected.end(), Samples, Samples + Count);
	}
}

void FVirtualAudioDevices::SetOutputTapSource(const FString& InputId, const FString& OutputId, int32 DelayMs, float Gain)
{
	// Capturing OutputId by reference is enough, as ChangeSource runs the lambda before it
	// returns. The output need not exist yet: it is looked up for each block, and until found the
	// input is silent.
	ChangeSource(InputId, [&OutputId, DelayMs, Gain](FVirtualSource& Source) {
		Source = FVirtualSource();
		Source.Kind = FVirtualSource::EKind::OutputTap;
		Source.TapOutputId = OutputId;
		Source.DelayMs = DelayMs;
		Source.Gain = Gain;
	});
}

TArray<float> FVirtualAudioDevices::ReadTap(const FString& OutputId)
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	TArray<float> Result;
	FVirtualDevice* Output = FVirtualWorld::Find(W.Outputs, OutputId);
	if (Output == nullptr)
	{
		return Result;
	}
	const FVirtualTap& Tap = Output->Tap;
	// Returns the kept frames oldest first. With a ring of 48000 and 50000 frames written, these
	// are frames 2000 to 49999, starting in slot 2000; before the ring has filled, just what was
	// written.
	const int64 Kept = std::min<int64>(Tap.FramesWritten, Tap.Frames);
	for (int64 Frame = Tap.FramesWritten - Kept; Frame < Tap.FramesWritten; ++Frame)
	{
		Result.Append(Tap.Samples.data() + (Frame % Tap.Frames) * Tap.Channels, Tap.Channels);
	}
	return Result;
}

void FVirtualAudioDevices::ClearTap(const FString& OutputId)
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	if (FVirtualDevice* Output = FVirtualWorld::Find(W.Outputs, OutputId))
	{
		std::fill(Output->Tap.Samples.begin(), Output->Tap.Samples.end(), 0.f);
		Output->Tap.FramesWritten = 0;
	}
}

void FVirtualAudioDevices::UseManualClock(bool bManual)
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	W.bManualClock = bManual;
}

// Must not be called from a render, capture or error function of a manual-clock stream: that
// stream cannot finish its period while its function waits here.
void FVirtualAudioDevices::AdvanceClock(int32 Milliseconds)
{
	FVirtualWorld& W = World();
	std::unique_lock<std::mutex> Lock(W.Mutex);
	W.ManualNowNs += Milliseconds * NanosPerMs;
	W.ClockMoved.notify_all();
	// The wait releases the mutex, which the streams need to run. With 10 ms periods started at 0,
	// advancing by 35 ms returns after the periods due at 10, 20 and 30, when the next deadline is
	// 40. Real-clock and stopping streams count as caught up.
	W.ClockMoved.wait(Lock, [&W] {
		return std::all_of(W.Streams.begin(), W.Streams.end(), [&W](const FVirtualStream* Stream) { return Stream->HasCaughtUpLocked(W.ManualNowNs); });
	});
}

int32 FVirtualAudioDevices::GetRunningStreamCount()
{
	FVirtualWorld& W = World();
	std::lock_guard<std::mutex> Lock(W.Mutex);
	// Includes streams whose device has gone, until they are stopped.
	return static_cast<int32>(W.Streams.size());
}
