/*
 * Shortens or masks texts bound for log lines. Identities keep only their ends, long texts are cut
 * at a limit, and addresses lose user information, query and fragment contents. Capped texts and
 * addresses also get '?' for control units.
 */
#include "Logging/LogRedaction.h"

#include "Logging/UrlLayout.h"

namespace
{
void AppendForLog(FString& Out, const TCHAR* Source, int32 Count)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Out += IsUrlControlUnit(Source[Index]) ? u'?' : Source[Index];
	}
}
} // namespace

FString AbbreviateIdentity(FStringView Text)
{
	const int32 Length = Text.Len();
	// "abcdefghi" (9 units) gives "abc...ghi", "abcd" gives "a...d", and an empty text gives
	// "...".
	const int32 Shown = Length >= 9 ? 3 : (Length > 0 ? 1 : 0);
	FString Result;
	Result.AppendChars(Text.GetData(), Shown);
	Result += u"...";
	Result.AppendChars(Text.GetData() + Length - Shown, Shown);
	return Result;
}

FString CapTextForLog(FStringView Text, int32 MaxUnits)
{
	// A negative limit counts as 0; the "..." comes on top of the limit.
	const int32 Shown = Text.Len() > MaxUnits ? (MaxUnits > 0 ? MaxUnits : 0) : Text.Len();
	FString Out;
	AppendForLog(Out, Text.GetData(), Shown);
	if (Shown < Text.Len())
	{
		Out += u"...";
	}
	return Out;
}

FString RedactUrlForLog(const TCHAR* Url)
{
	FUrlLayout Layout;
	if (!Url || !ReadUrlLayout(Url, Layout))
	{
		return FString(RedactedText);
	}
	FString Out;
	AppendForLog(Out, Url, Layout.SchemeLength + 1);
	if (!Layout.bHierarchical)
	{
		if (Url[Layout.SchemeLength + 1])
		{
			Out += RedactedText;
		}
		return Out;
	}
	Out += u"//";
	AppendForLog(Out, Url + Layout.HostStart, Layout.PathEnd - Layout.HostStart);
	if (Layout.bHasQuery)
	{
		Out += u"?";
		Out += RedactedText;
	}
	if (Layout.bHasFragment)
	{
		Out += u"#";
		Out += RedactedText;
	}
	return Out;
}
