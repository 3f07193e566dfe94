#include "Http/HeaderValidation.h"

namespace
{
bool IsLineBreakOrZero(TCHAR Unit)
{
	return Unit == u'\r' || Unit == u'\n' || Unit == 0;
}
} // namespace

bool IsValidHttpHeaderName(FStringView Name)
{
	if (Name.Len() <= 0)
	{
		return false;
	}
	for (int32 Index = 0; Index < Name.Len(); ++Index)
	{
		const TCHAR Unit = Name[Index];
		if (IsLineBreakOrZero(Unit) || Unit == u':' || Unit == u' ' || Unit == u'\t')
		{
			return false;
		}
	}
	return true;
}

bool IsValidHttpHeaderValue(FStringView Value)
{
	for (int32 Index = 0; Index < Value.Len(); ++Index)
	{
		if (IsLineBreakOrZero(Value[Index]))
		{
			return false;
		}
	}
	return true;
}
