/*
 * Tests the libsamplerate wrapper and the registration of its module. Converters go through
 * Prepare and then Process, and the tests check the return values, the frame counts and the
 * captured log lines. Several cases rely on Prepare creating the state before it sets the ratio,
 * so a refused ratio still leaves a converter with state.
 */
#include "CapturedLogLines.h"
#include "Modules/ModuleManager.h"
#include "SampleRateConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(SampleRateConverter, TheModuleReplacesTheCorePlaceholder)
{
	IEngineModule* Module = LoadLibSampleRateModule();
	ASSERT_NE(Module, nullptr);
	EXPECT_NE(dynamic_cast<FLibSampleRateModule*>(Module), nullptr);
	EXPECT_EQ(LoadLibSampleRateModule(), Module);
}

TEST(SampleRateConverter, FailuresAreLoggedWithTheLibrarysText)
{
	struct FCase
	{
		const char* Name;
		int32 Channels;
		float Ratio;
		bool bPrepared;
		bool bHasState;
		const char* Line;
	};
	// Ratios must lie within 1/256 to 256, so 1/512 and 300 fall outside on either side. A null
	// Line means that nothing may be logged.
	const FCase Cases[] = {
		{"NoChannels", 0, 0.5f, false, false, "LogTemp: Error: AudioResampler. Failed to create a sample rate convertor state object: "},
		{"RatioBelowTheRange", 1, 1.f / 512.f, false, true, "LogTemp: Error: AudioResampler. Failed to set sample rate ratio: "},
		{"RatioAboveTheRange", 2, 300.f, false, true, "LogTemp: Error: AudioResampler. Failed to set sample rate ratio: "},
		{"ValidRatio", 2, 0.5f, true, true, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		FSampleRateConverter Converter;
		EXPECT_EQ(Converter.GetRatio(), -1.f);
		EXPECT_EQ(Converter.Prepare(Case.Channels, Case.Ratio), Case.bPrepared);
		EXPECT_EQ(Converter.HasState(), Case.bHasState);
		if (Case.Line != nullptr)
		{
			EXPECT_TRUE(Log.HasLineStartingWith(Case.Line)) << Log.Text();
			// The library's own text follows, never an empty one for its own codes.
			EXPECT_FALSE(Log.Contains(std::string(Case.Line) + ".")) << Log.Text();
		}
		else
		{
			EXPECT_EQ(Log.Text(), "");
		}
	}
}

TEST(SampleRateConverter, ProcessingWithABadRatioFailsAndLogs)
{
	FSampleRateConverter Converter;
	// Prepare stores the ratio before the library refuses it, so the state exists with ratio 1000
	// and the Process call below gets as far as the library's own check.
	ASSERT_FALSE(Converter.Prepare(1, 1000.f));
	std::vector<float> In(100, 0.1f);
	std::vector<float> Out(100);
	// Starting at -1 shows that Process itself writes the zeros on failure.
	int32 Used = -1;
	int32 Generated = -1;
	FCapturedLogLines Log;
	EXPECT_FALSE(Converter.Process(In.data(), 100, Out.data(), 100, Used, Generated));
	EXPECT_TRUE(Log.HasLineStartingWith("LogTemp: Error: AudioResampler. Failed to process audio: ")) << Log.Text();
	EXPECT_EQ(Used, 0);
	EXPECT_EQ(Generated, 0);
}

TEST(SampleRateConverter, HalvingTheRateHalvesTheFrames)
{
	FSampleRateConverter Converter;
	ASSERT_TRUE(Converter.Prepare(2, 0.5f));
	std::vector<float> In(2 * 960, 0.25f);
	std::vector<float> Out(2 * 481);
	int32 Used = 0;
	int32 Generated = 0;
	ASSERT_TRUE(Converter.Process(In.data(), 960, Out.data(), 481, Used, Generated));
	EXPECT_EQ(Used, 960);
	// 960 frames at ratio 0.5 make 480 in theory; the range leaves room for frames the converter
	// holds back or adds at the edge of a block.
	EXPECT_GE(Generated, 478);
	EXPECT_LE(Generated, 481);
	// A second prepare for the same channels resets the state and keeps it.
	EXPECT_TRUE(Converter.Prepare(2, 0.25f));
	// 0.25 is exact in both float and double, so the comparison needs no tolerance.
	EXPECT_EQ(Converter.GetRatio(), 0.25f);
}
} // namespace
