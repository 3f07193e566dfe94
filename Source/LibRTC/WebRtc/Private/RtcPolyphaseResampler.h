// A band-limited rate change by a fixed rational ratio, for the voice engine's streams: every rate
// the layer carries is a multiple of 100 Hz, so From -> To is To/g output samples for every From/g
// input samples (g their greatest common divisor; 44.1 kHz -> 48 kHz is 160/147). One windowed-sinc
// low-pass, designed once per rate pair, is split into its To/g phases; each output sample is one
// dot product of a phase's taps with the newest input samples, with no interpolation between taps.
#pragma once

#include "CoreTypes.h"

#include <cstddef>
#include <vector>

namespace LibRtc
{
// One mono stream of float samples. The filter's history carries from call to call, so a stream cut
// into blocks of any sizes gives the same samples as one large block; the stream starts from
// silence. Tables and buffers are made by Prepare and when a block is larger than any before, so a
// steady stream converts without allocating. One thread at a time.
class FPolyphaseResampler
{
public:
	// What the low-pass keeps and removes, relative to the lower rate's Nyquist frequency: flat (to
	// within the stop band's ripple) up to kPassBand of it, and at least kStopBandDecibels down from
	// the Nyquist frequency on, so that nothing the lower rate cannot carry is folded into the band.
	static constexpr double kPassBand = 0.8;
	static constexpr double kStopBandDecibels = 100.0;

	// Made ready for a new stream from From Hz to To Hz (the tables rebuilt when the pair changes).
	// False, and nothing converted, for a pair that is not a ratio of small whole numbers (more than
	// kMaxPhases output samples before the pattern repeats) or a rate not above 0.
	bool Prepare(int From, int To);

	// Converts Frames input samples and writes the output samples they complete (at most Room;
	// what does not fit waits for the next call) and returns how many. Over a stream the count is
	// the input's length x To / From rounded up: exact per block where the ratio divides the block.
	size_t Process(const float* In, size_t Frames, float* Out, size_t Room);

	// The most samples one Process call of Frames input samples can write.
	size_t MaxOutput(size_t Frames) const;

	// How far the output lags the input, in seconds: output sample n is the input signal at
	// n / To - DelaySeconds().
	double DelaySeconds() const;

	static constexpr size_t kMaxPhases = 1000;

private:
	void Reset();

	int From = 0;
	int To = 0;
	// Output samples per cycle (phases), input samples per cycle.
	size_t Up = 0;
	size_t Down = 0;
	// Taps per phase: a multiple of the dot product's lanes.
	size_t Taps = 0;
	// Phase after phase, each Taps taps in the order of the input samples they weigh (oldest first).
	std::vector<float> Table;
	// The input the next output samples need: Taps - 1 samples of history, then what is not used yet.
	std::vector<float> Window;
	size_t Filled = 0;
	// Where the next output sample's taps start in Window, and its phase.
	size_t Start = 0;
	size_t Phase = 0;
};
} // namespace LibRtc
