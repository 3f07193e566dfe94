// Text as the bytes a body or a frame carries, for tests and benchmarks that build their inputs
// from string literals. Header-only and needing nothing but Core: the benchmark programs, which are
// built without the test-support library, include it too.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"

#include <string>

// Every byte of Text in order, zero bytes included.
inline TArray<uint8> BytesOf(const std::string& Text)
{
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
	return Bytes;
}
