// The value types of lobby and session attributes and the comparisons a search may make on them,
// numbered as the C interface numbers them, and which comparison suits which type.
#pragma once

#include "CoreTypes.h"

enum class EAttributeValueType : int32
{
	Boolean = 0,
	Int64 = 1,
	Double = 2,
	String = 3,
};

enum class ESearchComparison : int32
{
	Equal = 0,
	NotEqual = 1,
	GreaterThan = 2,
	GreaterThanOrEqual = 3,
	LessThan = 4,
	LessThanOrEqual = 5,
	// Orders the results by closeness to the value.
	Distance = 6,
	AnyOf = 7,
	NotAnyOf = 8,
	OneOf = 9,
	NotOneOf = 10,
	Contains = 11,
};

// Booleans allow Equal and NotEqual; numbers Equal to Distance; strings Equal, NotEqual, AnyOf,
// NotAnyOf and Contains. Values outside the enumerations allow nothing. Any thread.
bool IsSearchComparisonValid(EAttributeValueType AttributeType, ESearchComparison Comparison);
