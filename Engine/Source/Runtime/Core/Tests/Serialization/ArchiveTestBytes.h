// Helpers for archive tests: byte arrays written as lists of numbers, compared as std::vectors so a
// failure prints the bytes, and the log capture the archives' lines are read from.
#pragma once

#include "CapturedLogLines.h"
#include "Containers/Array.h"
#include "CoreTypes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline TArray<uint8> MakeBytes(std::initializer_list<int> Values)
{
	TArray<uint8> Bytes;
	for (int Value : Values)
	{
		Bytes.Add(static_cast<uint8>(Value));
	}
	return Bytes;
}

inline std::vector<int> ToVector(const TArray<uint8>& Bytes)
{
	return std::vector<int>(Bytes.begin(), Bytes.end());
}
