/*
 * Splits a null-terminated address into unit offsets without copying it. Each search starts where
 * the last one stopped, and FindFirstOf returns the terminator's index when nothing matches, so
 * the next search stays in bounds.
 */
#include "Logging/UrlLayout.h"

namespace
{
bool IsAsciiLetter(TCHAR Unit)
{
	return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z');
}

bool IsSchemeUnit(TCHAR Unit)
{
	return IsAsciiLetter(Unit) || (Unit >= u'0' && Unit <= u'9') || Unit == u'+' || Unit == u'-' || Unit == u'.';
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

} // namespace

bool ReadUrlLayout(const TCHAR* Url, FUrlLayout& Out)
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

bool IsUrlControlUnit(TCHAR Unit)
{
	return Unit < 0x20 || Unit == 0x7F;
}
