// The conference audio frames of the fake real-time library: PushFrame applies the library's frame
// rule (4 for a frame that is not exactly 10 ms of a valid format) and records every accepted frame
// with its samples, or answers the next scripted result; PopFrame serves the scripted samples
// (repeated), a tone, or silence, or answers the next scripted result. Pushes come from the capture
// thread and pops from render threads: everything is under one mutex.
#pragma once

#include "RTCAudioFrames.h"

#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

namespace RTCTest
{
class FFakeFrameChannel final : public Zelk::Farlink::RTCAudioFrames::IFrameChannel
{
public:
	struct FPushed
	{
		std::vector<int16> Samples;
		uint32 SampleRate = 0;
		uint32 Channels = 0;
	};

	int32 PushFrame(uint64, uint64, const LibRtc::FAudioFrame& Frame) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		++PushCalls;
		if (!PushResults.empty())
		{
			const int32 Scripted = PushResults.front();
			PushResults.pop_front();
			return Scripted;
		}
		if (!IsTenMilliseconds(Frame))
		{
			return 4;
		}
		Pushed.push_back(FPushed{std::vector<int16>(Frame.Data, Frame.Data + Frame.SampleCount), Frame.SampleRate, Frame.Channels});
		return 0;
	}

	int32 PopFrame(uint64, uint64, int16* Samples, int32 SampleCount, uint32 Rate, uint32 Channels, uint32& OutWritten) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		++PopCalls;
		if (!PopResults.empty())
		{
			const int32 Scripted = PopResults.front();
			PopResults.pop_front();
			return Scripted;
		}
		if (PopAnswer != 0)
		{
			return PopAnswer;
		}
		for (int32 At = 0; At < SampleCount; ++At)
		{
			int16 Value = 0;
			if (!PopSamples.empty())
			{
				Value = PopSamples[static_cast<size_t>(At) % PopSamples.size()];
			}
			else if (ToneHz > 0.f && Channels > 0)
			{
				if (At % static_cast<int32>(Channels) == 0)
				{
					ToneFrame += 1;
				}
				Value = static_cast<int16>(ToneAmplitude * 32767.f * std::sin(6.283185307f * ToneHz * static_cast<float>(ToneFrame) / static_cast<float>(Rate)));
			}
			Samples[At] = Value;
		}
		OutWritten = static_cast<uint32>(SampleCount);
		return 0;
	}

	// The library's frame rule, kept here rather than called: the library's checks write their
	// refusals to its own log, which the RTC client routes back into the log it listens to.
	static bool IsTenMilliseconds(const LibRtc::FAudioFrame& Frame)
	{
		const uint32 Channels = Frame.Channels;
		return Frame.SampleRate % 100 == 0 && Frame.SampleRate >= 8000 && (Channels == 1 || Channels == 2) && Frame.SampleCount >= 0 &&
			static_cast<uint32>(Frame.SampleCount) * Channels <= 7680 && static_cast<uint32>(Frame.SampleCount) / Channels * 100 == Frame.SampleRate;
	}

	std::vector<FPushed> TakePushed()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		std::vector<FPushed> Taken;
		Taken.swap(Pushed);
		return Taken;
	}
	void ScriptPushResults(std::initializer_list<int32> Results)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		PushResults.insert(PushResults.end(), Results.begin(), Results.end());
	}
	void ScriptPushResult(int32 Result, int32 Times)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		PushResults.insert(PushResults.end(), static_cast<size_t>(Times), Result);
	}
	void ScriptPopResult(int32 Result, int32 Times)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		PopResults.insert(PopResults.end(), static_cast<size_t>(Times), Result);
	}
	void ServeSamples(std::vector<int16> Samples)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		PopSamples = std::move(Samples);
	}
	void ServeTone(float Hz, float Amplitude)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		PopSamples.clear();
		ToneHz = Hz;
		ToneAmplitude = Amplitude;
	}
	void ServeSilence() { ServeTone(0.f, 0.f); }
	// Every later pop answers Result (0: serve again).
	void AnswerPops(int32 Result)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		PopAnswer = Result;
	}
	int32 GetPushCalls()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return PushCalls;
	}
	int32 GetPopCalls()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return PopCalls;
	}

private:
	std::mutex Mutex;
	std::vector<FPushed> Pushed;
	std::deque<int32> PushResults;
	std::deque<int32> PopResults;
	std::vector<int16> PopSamples;
	float ToneHz = 1000.f;
	float ToneAmplitude = 0.5f;
	int64 ToneFrame = 0;
	int32 PopAnswer = 0;
	int32 PushCalls = 0;
	int32 PopCalls = 0;
};
} // namespace RTCTest
