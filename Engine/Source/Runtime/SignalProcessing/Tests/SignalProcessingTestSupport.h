// Shared pieces of the signal-processing tests: the module started for a test, seeded random
// signals, 16-byte-aligned arrays and double-precision reference transforms.
#pragma once

#include "DSP/AlignedFloatBuffer.h"
#include "Modules/ModuleManager.h"
#include "SignalProcessingModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

// Starts the module afresh for each test and shuts it down after, so that a test sees exactly the
// factories the module registers.
class WithSignalProcessingModule : public testing::Test
{
protected:
	void SetUp() override
	{
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("SignalProcessing"));
		ASSERT_NE(LoadSignalProcessingModule(), nullptr);
	}
	void TearDown() override { FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("SignalProcessing")); }
};

inline std::vector<float> RandomSignal(int32 Count, uint32 Seed)
{
	std::mt19937 Engine(Seed);
	std::uniform_real_distribution<float> Sample(-1.0f, 1.0f);
	std::vector<float> Signal(static_cast<size_t>(Count));
	for (float& Value : Signal)
	{
		Value = Sample(Engine);
	}
	return Signal;
}

inline FAlignedFloatBuffer AlignedCopy(const std::vector<float>& Values)
{
	FAlignedFloatBuffer Buffer(static_cast<int32>(Values.size()));
	for (size_t Index = 0; Index < Values.size(); ++Index)
	{
		Buffer[static_cast<int32>(Index)] = Values[Index];
	}
	return Buffer;
}

// sqrt(sum |a - b|^2 / sum |b|^2) over Count floats.
inline double RelativeRmsError(const float* Actual, const double* Expected, int32 Count)
{
	double ErrorSum = 0.0;
	double Norm = 0.0;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		const double Difference = Actual[Index] - Expected[Index];
		ErrorSum += Difference * Difference;
		Norm += Expected[Index] * Expected[Index];
	}
	return Norm == 0.0 ? std::sqrt(ErrorSum) : std::sqrt(ErrorSum / Norm);
}
