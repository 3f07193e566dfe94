// Audio tracks of the real-time layer: a local track made from an audio source sends what its
// connection's device module captures (silence while disabled); a remote track hands each decoded
// 10 ms block of its own stream to its sinks.
//
// Threads: a track's methods may be called on any thread. A remote track calls its sinks on the
// thread that decoded its stream; a sink is quick, never blocks, and its data are valid only during
// the call. Ownership: tracks and sources are held by TStrongPtr; a sink is the caller's and is
// removed before it goes.
#pragma once

#include "CoreTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Templates/StrongPtr.h"

namespace LibRtc
{
struct AudioOptions
{
	std::optional<bool> echo_cancellation;
	std::optional<bool> auto_gain_control;
	std::optional<bool> noise_suppression;
	std::optional<bool> highpass_filter;
};

class AudioTrackSinkInterface
{
public:
	virtual ~AudioTrackSinkInterface() = default;
	// Each decoded block: NumberOfFrames frames of NumberOfChannels interleaved samples of
	// BitsPerSample (16) at SampleRate.
	virtual void OnData(const void* AudioData, int BitsPerSample, int SampleRate, size_t NumberOfChannels,
		size_t NumberOfFrames) = 0;
	// The form the layer calls, with the capture time when the stream carries one.
	virtual void OnData(const void* AudioData, int BitsPerSample, int SampleRate, size_t NumberOfChannels,
		size_t NumberOfFrames, std::optional<int64> AbsoluteCaptureTimestampMs)
	{
		(void)AbsoluteCaptureTimestampMs;
		OnData(AudioData, BitsPerSample, SampleRate, NumberOfChannels, NumberOfFrames);
	}
};

class AudioSourceInterface
{
public:
	virtual ~AudioSourceInterface() = default;
	virtual AudioOptions options() const = 0;
};

class MediaStreamTrackInterface
{
public:
	static constexpr const char* kAudioKind = "audio";
	static constexpr const char* kVideoKind = "video";
	virtual ~MediaStreamTrackInterface() = default;
	virtual std::string kind() const = 0;
	// A local track's id is its creator's; a remote track's is the stream id its SSRC's msid names.
	virtual std::string id() const = 0;
	virtual bool enabled() const = 0;
	// A disabled local track sends silence. Returns the new state.
	virtual bool set_enabled(bool bEnable) = 0;
};

class AudioTrackInterface : public MediaStreamTrackInterface
{
public:
	virtual void AddSink(AudioTrackSinkInterface* Sink) = 0;
	// Once it returns, the sink is neither being called nor called again.
	virtual void RemoveSink(AudioTrackSinkInterface* Sink) = 0;
};
// A remote stream: the tracks its msid stream id names. The media server names one audio track per
// stream, so a remote stream holds exactly its SSRC's track.
class MediaStreamInterface
{
public:
	virtual ~MediaStreamInterface() = default;
	virtual std::string id() const = 0;
	virtual std::vector<TStrongPtr<AudioTrackInterface>> GetAudioTracks() = 0;
};
} // namespace LibRtc
