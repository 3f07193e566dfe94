#include "Serialization/JsonNumberText.h"

#include "String/FString.h"

#include <cmath>

FString FloatToJsonText(float Value)
{
	if (!std::isfinite(Value))
	{
		return FString(u"null");
	}
	// 1e15 as a float; beyond it the fixed-point text would run to sixteen digits and more.
	constexpr float FixedLimit = 999999986991104.0f;
	if (Value > FixedLimit || Value < -FixedLimit)
	{
		return FString::Printf(u"%.9e", static_cast<double>(Value));
	}
	return FString::FloatToText(static_cast<double>(Value));
}
