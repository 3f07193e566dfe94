// A test element that owns a heap block, so that the sanitizers catch the container faults that
// matter: an element never destroyed leaks, one destroyed twice frees twice, and an element read
// after it was freed or moved away is a use after free.
#pragma once

#include "Containers/KeyTraits.h"
#include "CoreTypes.h"

#include <utility>

struct FOwnedInt
{
	FOwnedInt()
		: Value(new int32(0))
	{
	}
	explicit FOwnedInt(int32 InValue)
		: Value(new int32(InValue))
	{
	}
	FOwnedInt(const FOwnedInt& Other)
		: Value(new int32(*Other.Value))
	{
	}
	FOwnedInt(FOwnedInt&& Other) noexcept
		: Value(std::exchange(Other.Value, nullptr))
	{
	}
	FOwnedInt& operator=(const FOwnedInt& Other)
	{
		*Value = *Other.Value;
		return *this;
	}
	FOwnedInt& operator=(FOwnedInt&& Other) noexcept
	{
		std::swap(Value, Other.Value);
		return *this;
	}
	~FOwnedInt() { delete Value; }

	// -1 for a moved-from value.
	int32 Get() const { return Value ? *Value : -1; }

	int32* Value;
};

template <>
struct TKeyTraits<FOwnedInt>
{
	static uint32 Hash(const FOwnedInt& Key) { return static_cast<uint32>(Key.Get()); }
	static bool Equals(const FOwnedInt& A, const FOwnedInt& B) { return A.Get() == B.Get(); }
};
