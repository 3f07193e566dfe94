#include "Linux/PulseAudioBackend.h"

#include "AudioDevice/AudioFarEnd.h"

#include "Linux/MonotonicClock.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Threads: libpulse's main-loop thread runs every callback of the context and the streams (the
// device threads of this backend) and holds the main-loop lock while it does; the other threads
// take that lock around every call into libpulse. No callback here waits: list refreshes are
// chained requests whose results are swapped in under Mutex when the last one ends, and the
// devices-changed callbacks then run on the main-loop thread. A playback stream whose sink goes
// keeps its render function on a clock thread of its own, so the mixer's render thread never
// starves; Stop ends whichever of the two is running and returns after its last call.
namespace
{
constexpr int32 OutputPeriodMs = 20;
constexpr int32 InputRate = 48000;
constexpr int32 InputBlockFrames = InputRate / 100;

FString FromUtf8(const char* Text)
{
	return Text != nullptr ? FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Text)).Get()) : FString();
}

std::string ToUtf8(const FString& Text)
{
	FWideToUtf8 Converted(*Text);
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// Shared by the backend and its streams; lives until the last of them has gone.
struct FPulseConnection
{
	pa_threaded_mainloop* Loop = nullptr;
	pa_context* Context = nullptr;
	bool bLoopStopped = false;

	// Ends the main-loop thread: no callback runs afterwards. Called without the lock.
	void StopLoop()
	{
		if (Loop != nullptr && !bLoopStopped)
		{
			pa_threaded_mainloop_stop(Loop);
			bLoopStopped = true;
		}
	}

	~FPulseConnection()
	{
		StopLoop();
		if (Context != nullptr)
		{
			pa_context_disconnect(Context);
			pa_context_unref(Context);
		}
		if (Loop != nullptr)
		{
			pa_threaded_mainloop_free(Loop);
		}
	}
};

struct FLoopLock
{
	explicit FLoopLock(pa_threaded_mainloop* InLoop)
		: Loop(InLoop)
	{
		pa_threaded_mainloop_lock(Loop);
	}
	~FLoopLock() { pa_threaded_mainloop_unlock(Loop); }
	FLoopLock(const FLoopLock&) = delete;
	FLoopLock& operator=(const FLoopLock&) = delete;
	pa_threaded_mainloop* Loop;
};

bool SameDevices(const TArray<FAudioDeviceDesc>& A, const TArray<FAudioDeviceDesc>& B)
{
	if (A.Num() != B.Num())
	{
		return false;
	}
	for (int32 Index = 0; Index < A.Num(); ++Index)
	{
		if (!(A[Index].Id == B[Index].Id) || !(A[Index].Name == B[Index].Name) || A[Index].bDefault != B[Index].bDefault)
		{
			return false;
		}
	}
	return true;
}

class FPulsePcmOut final : public IPcmOut
{
public:
	FPulsePcmOut(std::shared_ptr<IAudioBackend> InOwner, std::shared_ptr<FPulseConnection> InConnection, const FAudioDeviceDesc& InDevice,
		int32 InRate, int32 InChannels)
		: Owner(std::move(InOwner))
		, Connection(std::move(InConnection))
		, Device(InDevice)
		, Rate(InRate)
		, Channels(InChannels)
		, PeriodBytes(static_cast<size_t>(InRate / (1000 / OutputPeriodMs)) * InChannels * sizeof(float))
		, Period(PeriodBytes / sizeof(float))
	{
	}
	~FPulsePcmOut() override { Stop(); }

	const FAudioDeviceDesc& GetDevice() const override { return Device; }
	bool IsDisconnected() const override { return bDisconnected.load(); }

	bool Start(FPcmRenderFunction InRender) override
	{
		if (Render.IsSet() || !InRender.IsSet())
		{
			return false;
		}
		Render = std::move(InRender);
		FLoopLock Lock(Connection->Loop);
		pa_sample_spec Format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(Rate), static_cast<uint8_t>(Channels)};
		Stream = pa_stream_new(Connection->Context, "QNV output", &Format, nullptr);
		if (Stream == nullptr)
		{
			Render = FPcmRenderFunction();
			return false;
		}
		pa_stream_set_write_callback(Stream, &FPulsePcmOut::OnWritable, this);
		pa_stream_set_state_callback(Stream, &FPulsePcmOut::OnState, this);
		pa_buffer_attr Attributes{};
		Attributes.maxlength = static_cast<uint32_t>(-1);
		Attributes.tlength = static_cast<uint32_t>(PeriodBytes * 4);
		Attributes.prebuf = static_cast<uint32_t>(-1);
		Attributes.minreq = static_cast<uint32_t>(PeriodBytes);
		Attributes.fragsize = static_cast<uint32_t>(-1);
		const std::string Sink = ToUtf8(Device.Id);
		// A stream stays on the device asked for: when it goes, the stream fails and the clock
		// thread takes over, rather than the server moving the voice to another device.
		const pa_stream_flags_t Flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
		if (pa_stream_connect_playback(Stream, Sink.c_str(), &Attributes, Flags, nullptr, nullptr) != 0)
		{
			pa_stream_unref(Stream);
			Stream = nullptr;
			Render = FPcmRenderFunction();
			return false;
		}
		return true;
	}

	void Stop() override
	{
		{
			FLoopLock Lock(Connection->Loop);
			bStopping = true;
			CloseStreamLocked();
		}
		if (ClockThread.joinable())
		{
			ClockThread.join();
		}
		Render = FPcmRenderFunction();
		bStopping = false;
	}

private:
	void CloseStreamLocked()
	{
		if (Stream != nullptr)
		{
			pa_stream_set_write_callback(Stream, nullptr, nullptr);
			pa_stream_set_state_callback(Stream, nullptr, nullptr);
			pa_stream_disconnect(Stream);
			pa_stream_unref(Stream);
			Stream = nullptr;
		}
	}

	// Main-loop thread.
	static void OnWritable(pa_stream* InStream, size_t NumBytes, void* UserData)
	{
		FPulsePcmOut& Self = *static_cast<FPulsePcmOut*>(UserData);
		const size_t FrameBytes = static_cast<size_t>(Self.Channels) * sizeof(float);
		while (NumBytes >= FrameBytes)
		{
			const size_t Chunk = std::min(NumBytes, Self.PeriodBytes) / FrameBytes * FrameBytes;
			std::fill(Self.Period.begin(), Self.Period.begin() + static_cast<std::ptrdiff_t>(Chunk / sizeof(float)), 0.f);
			Self.Render.Invoke(Self.Period.data(), static_cast<int32>(Chunk));
			PublishAudioFarEnd(Self.Device.Id, Self.Device.bDefault, Self.Period.data(), static_cast<int32>(Chunk / FrameBytes), Self.Channels, Self.Rate);
			pa_stream_write(InStream, Self.Period.data(), Chunk, nullptr, 0, PA_SEEK_RELATIVE);
			NumBytes -= Chunk;
		}
	}

	// Main-loop thread.
	static void OnState(pa_stream* InStream, void* UserData)
	{
		FPulsePcmOut& Self = *static_cast<FPulsePcmOut*>(UserData);
		const pa_stream_state_t State = pa_stream_get_state(InStream);
		if ((State == PA_STREAM_FAILED || State == PA_STREAM_TERMINATED) && !Self.bStopping && !Self.ClockThread.joinable())
		{
			Self.bDisconnected = true;
			Self.ClockThread = std::thread([&Self] { Self.RunClock(); });
		}
	}

	// The layer's own clock for a stream whose device went.
	void RunClock()
	{
		int64 Deadline = MonotonicNowNs();
		for (;;)
		{
			Deadline += static_cast<int64>(OutputPeriodMs) * 1'000'000;
			SleepUntilMonotonicNs(Deadline);
			{
				FLoopLock Lock(Connection->Loop);
				if (bStopping)
				{
					return;
				}
			}
			std::fill(Period.begin(), Period.end(), 0.f);
			Render.Invoke(Period.data(), static_cast<int32>(PeriodBytes));
		}
	}

	// Keeps the backend, and so its main loop, alive while the stream lives.
	std::shared_ptr<IAudioBackend> Owner;
	std::shared_ptr<FPulseConnection> Connection;
	FAudioDeviceDesc Device;
	int32 Rate;
	int32 Channels;
	size_t PeriodBytes;
	std::vector<float> Period;
	FPcmRenderFunction Render;
	pa_stream* Stream = nullptr;
	std::thread ClockThread;
	// Written under the main-loop lock.
	bool bStopping = false;
	std::atomic<bool> bDisconnected{false};
};

class FPulsePcmIn final : public IPcmIn
{
public:
	FPulsePcmIn(std::shared_ptr<IAudioBackend> InOwner, std::shared_ptr<FPulseConnection> InConnection, const FAudioDeviceDesc& InDevice)
		: Owner(std::move(InOwner))
		, Connection(std::move(InConnection))
		, Device(InDevice)
		, Block(InputBlockFrames)
	{
	}
	~FPulsePcmIn() override { Stop(); }

	const FAudioDeviceDesc& GetDevice() const override { return Device; }
	bool IsDisconnected() const override { return bDisconnected.load(); }

	bool Start(FPcmCaptureFunction InCapture, FPcmErrorFunction InOnError) override
	{
		if (Capture.IsSet() || !InCapture.IsSet())
		{
			return false;
		}
		Capture = std::move(InCapture);
		OnError = std::move(InOnError);
		BlockFill = 0;
		bErrorReported = false;
		FLoopLock Lock(Connection->Loop);
		pa_sample_spec Format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(InputRate), 1};
		Stream = pa_stream_new(Connection->Context, "QNV input", &Format, nullptr);
		if (Stream == nullptr)
		{
			Capture = FPcmCaptureFunction();
			OnError = FPcmErrorFunction();
			return false;
		}
		pa_stream_set_read_callback(Stream, &FPulsePcmIn::OnReadable, this);
		pa_stream_set_state_callback(Stream, &FPulsePcmIn::OnState, this);
		pa_buffer_attr Attributes{};
		Attributes.maxlength = static_cast<uint32_t>(-1);
		Attributes.fragsize = static_cast<uint32_t>(InputBlockFrames * sizeof(float));
		const std::string Source = ToUtf8(Device.Id);
		const pa_stream_flags_t Flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
		if (pa_stream_connect_record(Stream, Source.c_str(), &Attributes, Flags) != 0)
		{
			pa_stream_unref(Stream);
			Stream = nullptr;
			Capture = FPcmCaptureFunction();
			OnError = FPcmErrorFunction();
			return false;
		}
		return true;
	}

	void Stop() override
	{
		{
			FLoopLock Lock(Connection->Loop);
			if (Stream != nullptr)
			{
				pa_stream_set_read_callback(Stream, nullptr, nullptr);
				pa_stream_set_state_callback(Stream, nullptr, nullptr);
				pa_stream_disconnect(Stream);
				pa_stream_unref(Stream);
				Stream = nullptr;
			}
		}
		Capture = FPcmCaptureFunction();
		OnError = FPcmErrorFunction();
	}

private:
	// Main-loop thread: the server's fragments, cut into 10 ms blocks.
	static void OnReadable(pa_stream* InStream, size_t, void* UserData)
	{
		FPulsePcmIn& Self = *static_cast<FPulsePcmIn*>(UserData);
		const void* Data = nullptr;
		size_t NumBytes = 0;
		while (pa_stream_readable_size(InStream) > 0 && pa_stream_peek(InStream, &Data, &NumBytes) == 0 && NumBytes > 0)
		{
			const float* Samples = static_cast<const float*>(Data);
			size_t Count = NumBytes / sizeof(float);
			while (Count > 0)
			{
				const size_t Take = std::min(Count, Self.Block.size() - Self.BlockFill);
				if (Samples != nullptr)
				{
					std::memcpy(Self.Block.data() + Self.BlockFill, Samples, Take * sizeof(float));
					Samples += Take;
				}
				else
				{
					// A hole in the stream: silence.
					std::fill_n(Self.Block.data() + Self.BlockFill, Take, 0.f);
				}
				Self.BlockFill += Take;
				Count -= Take;
				if (Self.BlockFill == Self.Block.size())
				{
					Self.Capture.Invoke(Self.Block.data(), InputBlockFrames, 1, InputRate);
					Self.BlockFill = 0;
				}
			}
			pa_stream_drop(InStream);
		}
	}

	// Main-loop thread.
	static void OnState(pa_stream* InStream, void* UserData)
	{
		FPulsePcmIn& Self = *static_cast<FPulsePcmIn*>(UserData);
		const pa_stream_state_t State = pa_stream_get_state(InStream);
		if ((State == PA_STREAM_FAILED || State == PA_STREAM_TERMINATED) && !Self.bErrorReported)
		{
			Self.bErrorReported = true;
			Self.bDisconnected = true;
			if (Self.OnError.IsSet())
			{
				Self.OnError.Invoke();
			}
		}
	}

	std::shared_ptr<IAudioBackend> Owner;
	std::shared_ptr<FPulseConnection> Connection;
	FAudioDeviceDesc Device;
	std::vector<float> Block;
	size_t BlockFill = 0;
	FPcmCaptureFunction Capture;
	FPcmErrorFunction OnError;
	pa_stream* Stream = nullptr;
	bool bErrorReported = false;
	std::atomic<bool> bDisconnected{false};
};

class FPulseAudioBackend final : public IAudioBackend, public std::enable_shared_from_this<FPulseAudioBackend>
{
public:
	explicit FPulseAudioBackend(std::shared_ptr<FPulseConnection> InConnection)
		: Connection(std::move(InConnection))
	{
	}

	// The streams hold the backend, so none is left; pending list requests die with the loop.
	~FPulseAudioBackend() override { Connection->StopLoop(); }

	const TCHAR* GetName() const override { return u"Pulse"; }

	// Under the main-loop lock: subscribes to device changes and fetches the first lists; the
	// caller waits (outside any callback) until they are in.
	void StartWatchLocked()
	{
		pa_context_set_subscribe_callback(Connection->Context, &FPulseAudioBackend::OnEvent, this);
		const pa_subscription_mask_t Mask =
			static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
		pa_operation_unref(pa_context_subscribe(Connection->Context, Mask, nullptr, nullptr));
		RefreshLocked();
	}

	bool HasLists()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return bListed;
	}

	TArray<FAudioDeviceDesc> GetOutputDevices() override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Outputs;
	}
	TArray<FAudioDeviceDesc> GetInputDevices() override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Inputs;
	}

	std::unique_ptr<IPcmOut> OpenOutput(int32 Index, int32 Rate, int32 Channels) override
	{
		FAudioDeviceDesc Device;
		if (Rate < 100 || Channels < 1 || !Pick(Outputs, Index, Device))
		{
			return nullptr;
		}
		Device.Rate = Rate;
		Device.Channels = Channels;
		return std::make_unique<FPulsePcmOut>(shared_from_this(), Connection, Device, Rate, Channels);
	}

	std::unique_ptr<IPcmIn> OpenInput(int32 Index) override
	{
		FAudioDeviceDesc Device;
		if (!Pick(Inputs, Index, Device))
		{
			return nullptr;
		}
		return std::make_unique<FPulsePcmIn>(shared_from_this(), Connection, Device);
	}

	uint64 AddDevicesChangedCallback(FAudioDevicesChanged Callback) override
	{
		std::lock_guard<std::recursive_mutex> Lock(CallbackMutex);
		const uint64 Id = NextCallbackId++;
		Callbacks.emplace(Id, std::move(Callback));
		return Id;
	}

	void RemoveDevicesChangedCallback(uint64 Id) override
	{
		std::lock_guard<std::recursive_mutex> Lock(CallbackMutex);
		Callbacks.erase(Id);
	}

private:
	bool Pick(const TArray<FAudioDeviceDesc>& List, int32 Index, FAudioDeviceDesc& OutDevice)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		if (Index < 0)
		{
			for (const FAudioDeviceDesc& Device : List)
			{
				if (Device.bDefault)
				{
					OutDevice = Device;
					return true;
				}
			}
			return false;
		}
		if (Index >= List.Num())
		{
			return false;
		}
		OutDevice = List[Index];
		return true;
	}

	static void OnEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* UserData)
	{
		static_cast<FPulseAudioBackend*>(UserData)->RefreshLocked();
	}

	// Main-loop lock held: asks for the server's defaults, then the sinks, then the sources; the
	// last answer publishes them. One change brings several events at once (a module, its sink, the
	// sink's monitor): their requests would be answered interleaved, each defaults answer emptying
	// the working lists before every sink answer appends again, so a refresh waits for the one
	// running and one more then covers every event that came meanwhile.
	void RefreshLocked()
	{
		if (bRefreshing)
		{
			bRefreshAgain = true;
			return;
		}
		bRefreshing = true;
		pa_operation_unref(pa_context_get_server_info(Connection->Context, &FPulseAudioBackend::OnServerInfo, this));
	}

	static void OnServerInfo(pa_context* Context, const pa_server_info* Info, void* UserData)
	{
		FPulseAudioBackend& Self = *static_cast<FPulseAudioBackend*>(UserData);
		Self.DefaultSink = Info != nullptr && Info->default_sink_name != nullptr ? Info->default_sink_name : "";
		Self.DefaultSource = Info != nullptr && Info->default_source_name != nullptr ? Info->default_source_name : "";
		Self.NewOutputs.Reset();
		Self.NewInputs.Reset();
		pa_operation_unref(pa_context_get_sink_info_list(Context, &FPulseAudioBackend::OnSink, UserData));
	}

	static void OnSink(pa_context* Context, const pa_sink_info* Info, int End, void* UserData)
	{
		FPulseAudioBackend& Self = *static_cast<FPulseAudioBackend*>(UserData);
		if (End != 0 || Info == nullptr)
		{
			if (End != 0)
			{
				pa_operation_unref(pa_context_get_source_info_list(Context, &FPulseAudioBackend::OnSource, UserData));
			}
			return;
		}
		Self.NewOutputs.Add({FromUtf8(Info->name), FromUtf8(Info->description), static_cast<int32>(Info->sample_spec.channels),
			static_cast<int32>(Info->sample_spec.rate), Self.DefaultSink == Info->name});
	}

	static void OnSource(pa_context*, const pa_source_info* Info, int End, void* UserData)
	{
		FPulseAudioBackend& Self = *static_cast<FPulseAudioBackend*>(UserData);
		if (End == 0 && Info != nullptr)
		{
			// Inputs open at 48000 Hz mono whatever the source's own format: the server converts.
			Self.NewInputs.Add({FromUtf8(Info->name), FromUtf8(Info->description), 1, InputRate, Self.DefaultSource == Info->name});
			return;
		}
		if (End == 0)
		{
			return;
		}
		bool bChanged = false;
		{
			std::lock_guard<std::mutex> Lock(Self.Mutex);
			bChanged = Self.bListed && (!SameDevices(Self.Outputs, Self.NewOutputs) || !SameDevices(Self.Inputs, Self.NewInputs));
			Self.Outputs = Self.NewOutputs;
			Self.Inputs = Self.NewInputs;
			Self.bListed = true;
		}
		pa_threaded_mainloop_signal(Self.Connection->Loop, 0);
		Self.bRefreshing = false;
		if (Self.bRefreshAgain)
		{
			Self.bRefreshAgain = false;
			Self.RefreshLocked();
		}
		if (bChanged)
		{
			std::lock_guard<std::recursive_mutex> Lock(Self.CallbackMutex);
			for (auto& [Id, Callback] : Self.Callbacks)
			{
				if (Callback.IsSet())
				{
					Callback.Invoke();
				}
			}
		}
	}

	std::shared_ptr<FPulseConnection> Connection;
	// Main-loop thread's working copies.
	std::string DefaultSink;
	std::string DefaultSource;
	TArray<FAudioDeviceDesc> NewOutputs;
	TArray<FAudioDeviceDesc> NewInputs;
	bool bRefreshing = false;
	bool bRefreshAgain = false;

	std::mutex Mutex;
	TArray<FAudioDeviceDesc> Outputs;
	TArray<FAudioDeviceDesc> Inputs;
	bool bListed = false;

	std::recursive_mutex CallbackMutex;
	std::map<uint64, FAudioDevicesChanged> Callbacks;
	uint64 NextCallbackId = 1;
};

void OnContextState(pa_context*, void* UserData)
{
	pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(UserData), 0);
}
} // namespace

std::shared_ptr<IAudioBackend> CreatePulseAudioBackend(const FString& Server)
{
	auto Connection = std::make_shared<FPulseConnection>();
	Connection->Loop = pa_threaded_mainloop_new();
	if (Connection->Loop == nullptr)
	{
		return nullptr;
	}
	Connection->Context = pa_context_new(pa_threaded_mainloop_get_api(Connection->Loop), "QNV SDK");
	if (Connection->Context == nullptr)
	{
		return nullptr;
	}
	pa_context_set_state_callback(Connection->Context, &OnContextState, Connection->Loop);
	const std::string ServerText = ToUtf8(Server);
	if (pa_context_connect(Connection->Context, ServerText.empty() ? nullptr : ServerText.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
	{
		return nullptr;
	}
	if (pa_threaded_mainloop_start(Connection->Loop) < 0)
	{
		return nullptr;
	}
	std::shared_ptr<FPulseAudioBackend> Backend;
	{
		FLoopLock Lock(Connection->Loop);
		// A server that is there answers at once; a missing one fails the connection at once.
		for (;;)
		{
			const pa_context_state_t State = pa_context_get_state(Connection->Context);
			if (State == PA_CONTEXT_READY)
			{
				break;
			}
			if (!PA_CONTEXT_IS_GOOD(State))
			{
				return nullptr;
			}
			pa_threaded_mainloop_wait(Connection->Loop);
		}
		pa_context_set_state_callback(Connection->Context, nullptr, nullptr);
		Backend = std::make_shared<FPulseAudioBackend>(Connection);
		Backend->StartWatchLocked();
		while (!Backend->HasLists())
		{
			pa_threaded_mainloop_wait(Connection->Loop);
		}
	}
	QNV_LOG(LogTemp, Log, u"Audio devices: the sound server at \"%s\"", *Server);
	return Backend;
}
