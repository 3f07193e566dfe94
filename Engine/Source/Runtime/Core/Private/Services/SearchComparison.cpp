/*
 * Tells which search comparisons make sense for each attribute value type.
 */
#include "Services/SearchComparison.h"

bool IsSearchComparisonValid(EAttributeValueType AttributeType, ESearchComparison Comparison)
{
	switch (AttributeType)
	{
	case EAttributeValueType::Boolean:
		return Comparison == ESearchComparison::Equal || Comparison == ESearchComparison::NotEqual;
	case EAttributeValueType::Int64:
	case EAttributeValueType::Double:
		// The range test depends on the enumerators' order: a comparison declared between Equal
		// and Distance is accepted for numbers automatically.
		return Comparison >= ESearchComparison::Equal && Comparison <= ESearchComparison::Distance;
	case EAttributeValueType::String:
		return Comparison == ESearchComparison::Equal || Comparison == ESearchComparison::NotEqual
			|| Comparison == ESearchComparison::AnyOf || Comparison == ESearchComparison::NotAnyOf
			|| Comparison == ESearchComparison::Contains;
	}
	// Reached only for a type value with no case above.
	return false;
}
