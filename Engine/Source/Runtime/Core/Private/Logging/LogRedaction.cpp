#include "Logging/LogRedaction.h"

FString AbbreviateIdentity(FStringView Text)
{
	const int32 Length = Text.Len();
	const int32 Shown = Length >= 9 ? 3 : (Length > 0 ? 1 : 0);
	FString Result;
	Result.AppendChars(Text.GetData(), Shown);
	Result += u"...";
	Result.AppendChars(Text.GetData() + Length - Shown, Shown);
	return Result;
}
