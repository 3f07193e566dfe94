/*
 * Passes an address through three gates in turn: a scan of its characters, a parse into offsets,
 * then checks on the scheme and host those offsets mark.
 */
#include "HAL/LaunchUrlText.h"

#include "Logging/UrlLayout.h"

namespace
{
bool EqualsIgnoringAsciiCase(const TCHAR* Text, int32 Count, const ANSICHAR* Lower)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		TCHAR Unit = Text[Index];
		if (Unit >= u'A' && Unit <= u'Z')
		{
			Unit = static_cast<TCHAR>(Unit - u'A' + u'a');
		}
		// Testing for the terminator first keeps a longer Text from reading past Lower: "https"
		// against "http" stops at index 4.
		if (Lower[Index] == '\0' || Unit != static_cast<TCHAR>(Lower[Index]))
		{
			return false;
		}
	}
	// Rejects a mere prefix: "http" against "https" leaves 's' here.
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
		if (IsUrlControlUnit(*Unit) || *Unit == u' ')
		{
			return false;
		}
	}
	FUrlLayout Layout;
	if (!ReadUrlLayout(Url, Layout) || !Layout.bHierarchical)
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
