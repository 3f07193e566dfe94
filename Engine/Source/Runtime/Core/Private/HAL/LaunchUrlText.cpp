#include "HAL/LaunchUrlText.h"

namespace
{
constexpr TCHAR Redacted[] = u"<Redacted>";

bool IsAsciiLetter(TCHAR Unit)
{
	return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z');
}

bool IsSchemeUnit(TCHAR Unit)
{
	return IsAsciiLetter(Unit) || (Unit >= u'0' && Unit <= u'9') || Unit == u'+' || Unit == u'-' || Unit == u'.';
}

bool IsControlUnit(TCHAR Unit)
{
	return Unit < 0x20 || Unit == 0x7F;
}

int32 FindFirstOf(const TCHAR* Text, int32 From, const TCHAR* Stops)
{
	int32 Index = From;
	for (; Text[Index]; ++Index)
	{
		for (const TCHAR* Stop = Stops; *Stop; ++Stop)
		{
			if (Text[Index] == *Stop)
			{
				return Index;
			}
		}
	}
	return Index;
}

// The pieces of "scheme://authority/path?query#fragment" as unit offsets into the address.
struct FUrlLayout
{
	int32 SchemeLength = 0;
	bool bHierarchical = false;
	// Where the host begins (after any user information) and where the authority ends.
	int32 HostStart = 0;
	int32 AuthorityEnd = 0;
	int32 PathEnd = 0;
	bool bHasQuery = false;
	bool bHasFragment = false;
};

// False when the text does not start with a scheme and ":".
bool ReadLayout(const TCHAR* Url, FUrlLayout& Out)
{
	if (!IsAsciiLetter(Url[0]))
	{
		return false;
	}
	int32 Index = 1;
	while (IsSchemeUnit(Url[Index]))
	{
		++Index;
	}
	if (Url[Index] != u':')
	{
		return false;
	}
	Out.SchemeLength = Index;
	Index += 1;
	Out.bHierarchical = Url[Index] == u'/' && Url[Index + 1] == u'/';
	if (!Out.bHierarchical)
	{
		return true;
	}
	const int32 AuthorityStart = Index + 2;
	Out.AuthorityEnd = FindFirstOf(Url, AuthorityStart, u"/?#");
	Out.HostStart = AuthorityStart;
	for (int32 At = AuthorityStart; At < Out.AuthorityEnd; ++At)
	{
		if (Url[At] == u'@')
		{
			Out.HostStart = At + 1;
		}
	}
	Out.PathEnd = FindFirstOf(Url, Out.AuthorityEnd, u"?#");
	const int32 FragmentAt = FindFirstOf(Url, Out.PathEnd, u"#");
	Out.bHasQuery = Url[Out.PathEnd] == u'?';
	Out.bHasFragment = Url[FragmentAt] == u'#';
	return true;
}

void AppendForLog(FString& Out, const TCHAR* Source, int32 Count)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Out += IsControlUnit(Source[Index]) ? u'?' : Source[Index];
	}
}

bool EqualsIgnoringAsciiCase(const TCHAR* Text, int32 Count, const ANSICHAR* Lower)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		TCHAR Unit = Text[Index];
		if (Unit >= u'A' && Unit <= u'Z')
		{
			Unit = static_cast<TCHAR>(Unit - u'A' + u'a');
		}
		if (Lower[Index] == '\0' || Unit != static_cast<TCHAR>(Lower[Index]))
		{
			return false;
		}
	}
	return Lower[Count] == '\0';
}
} // namespace

bool IsLaunchableWebUrl(const TCHAR* Url)
{
	if (!Url)
	{
		return false;
	}
	for (const TCHAR* Unit = Url; *Unit; ++Unit)
	{
		if (IsControlUnit(*Unit) || *Unit == u' ')
		{
			return false;
		}
	}
	FUrlLayout Layout;
	if (!ReadLayout(Url, Layout) || !Layout.bHierarchical)
	{
		return false;
	}
	if (!EqualsIgnoringAsciiCase(Url, Layout.SchemeLength, "http") && !EqualsIgnoringAsciiCase(Url, Layout.SchemeLength, "https"))
	{
		return false;
	}
	// A host, not just a port.
	return Layout.HostStart < Layout.AuthorityEnd && Url[Layout.HostStart] != u':';
}

FString RedactUrlForLog(const TCHAR* Url)
{
	FUrlLayout Layout;
	if (!Url || !ReadLayout(Url, Layout))
	{
		return FString(Redacted);
	}
	FString Out;
	AppendForLog(Out, Url, Layout.SchemeLength + 1);
	if (!Layout.bHierarchical)
	{
		if (Url[Layout.SchemeLength + 1])
		{
			Out += Redacted;
		}
		return Out;
	}
	Out += u"//";
	AppendForLog(Out, Url + Layout.HostStart, Layout.PathEnd - Layout.HostStart);
	if (Layout.bHasQuery)
	{
		Out += u"?";
		Out += Redacted;
	}
	if (Layout.bHasFragment)
	{
		Out += u"#";
		Out += Redacted;
	}
	return Out;
}
