// The audio side of the RTCP interop tests: a thread that plays the application's capture and
// render threads, and what an incoming channel gave, kept for the tone measure.
#pragma once

#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "RtcRawAudioPeer.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace LibRtcTest
{
// Keeps the last second of the first channel of what it is given, and whether every frame was
// 10 ms.
struct FKeptAudio
{
	std::mutex Mutex;
	std::vector<int16> Kept;
	uint64 Frames = 0;
	bool bAllTenMs = true;

	void Add(const int16* Samples, size_t Count, uint32 Channels)
	{
		std::lock_guard Lock(Mutex);
		for (size_t Index = 0; Index < Count; Index += Channels)
		{
			Kept.push_back(Samples[Index]);
		}
		if (Kept.size() > KeptSamples)
		{
			Kept.erase(Kept.begin(), Kept.end() - KeptSamples);
		}
		++Frames;
	}
	void Clear()
	{
		std::lock_guard Lock(Mutex);
		Kept.clear();
		Frames = 0;
	}
	FToneMeasure Measure()
	{
		std::lock_guard Lock(Mutex);
		return MeasureTone(Kept);
	}
	// The power at Hz (Goertzel, 48 kHz): gaps in a stream leave a tone's own frequency standing,
	// unlike a pitch read from its zero crossings.
	double PowerAt(double Hz)
	{
		std::lock_guard Lock(Mutex);
		const double Coefficient = 2 * std::cos(2 * M_PI * Hz / 48000);
		double Previous = 0;
		double Before = 0;
		for (const int16 Sample : Kept)
		{
			const double Current = Sample + Coefficient * Previous - Before;
			Before = Previous;
			Previous = Current;
		}
		return Previous * Previous + Before * Before - Coefficient * Previous * Before;
	}
	uint64 FrameCount()
	{
		std::lock_guard Lock(Mutex);
		return Frames;
	}
};

// Every 10 ms pushes a frame of a Hz tone (48 kHz stereo) into Outgoing and, once an incoming
// channel is set, pops one frame of it into Popped, as the application's audio threads would.
class FToneLoop
{
public:
	FToneLoop(TStrongPtr<LibRtc::FRtcpOutgoingAudioChannel> InOutgoing, double InHz, FKeptAudio& InPopped)
		: Outgoing(std::move(InOutgoing))
		, Hz(InHz)
		, Popped(InPopped)
		, Audio([this] { Run(); })
	{
	}
	~FToneLoop() { Stop(); }
	FToneLoop(const FToneLoop&) = delete;
	FToneLoop& operator=(const FToneLoop&) = delete;

	void SetIncoming(TStrongPtr<LibRtc::FRtcpIncomingAudioChannel> Channel)
	{
		std::lock_guard Lock(IncomingMutex);
		Incoming = std::move(Channel);
	}
	// Ends the thread and lets the incoming channel go.
	void Stop()
	{
		bStop.store(true);
		if (Audio.joinable())
		{
			Audio.join();
		}
		SetIncoming(nullptr);
	}

private:
	void Run()
	{
		int16 Tone[960];
		int16 Heard[960];
		uint64 Frame = 0;
		auto Next = std::chrono::steady_clock::now();
		while (!bStop.load())
		{
			for (size_t Index = 0; Index < 480; ++Index, ++Frame)
			{
				Tone[2 * Index] = Tone[2 * Index + 1] = static_cast<int16>(8000 * std::sin(2 * M_PI * Hz * double(Frame) / 48000));
			}
			Outgoing->PushFrame({Tone, 960, 48000, 2});
			TStrongPtr<LibRtc::FRtcpIncomingAudioChannel> Channel;
			{
				std::lock_guard Lock(IncomingMutex);
				Channel = Incoming;
			}
			if (Channel)
			{
				const LibRtc::FRtcpPopResult Result = Channel->PopFrame(Heard, 960, {48000, 2});
				if (Result.Ok && Result.Samples == 960)
				{
					Popped.Add(Heard, 960, 2);
				}
			}
			Next += std::chrono::milliseconds(10);
			std::this_thread::sleep_until(Next);
		}
	}

	TStrongPtr<LibRtc::FRtcpOutgoingAudioChannel> Outgoing;
	const double Hz;
	FKeptAudio& Popped;
	std::atomic<bool> bStop{false};
	std::mutex IncomingMutex;
	TStrongPtr<LibRtc::FRtcpIncomingAudioChannel> Incoming;
	std::thread Audio;
};
} // namespace LibRtcTest
