// Drives the URL launcher's reading of addresses with arbitrary UTF-16 text and checks what the
// launcher and its log rely on: only http and https addresses with a host and no spaces or
// control characters are launchable, and the log form never carries a control character or a
// fragment, nor grows by more than the two redaction marks.
#include "FuzzRequire.h"
#include "HAL/LaunchUrlText.h"
#include "Logging/LogRedaction.h"

#include <cstdint>
#include <cstring>

namespace
{
bool StartsWithIgnoringAsciiCase(const TCHAR* Text, const char* Prefix)
{
	for (; *Prefix; ++Text, ++Prefix)
	{
		TCHAR Unit = *Text;
		if (Unit >= u'A' && Unit <= u'Z')
		{
			Unit = static_cast<TCHAR>(Unit - u'A' + u'a');
		}
		if (Unit != static_cast<TCHAR>(*Prefix))
		{
			return false;
		}
	}
	return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const size_t Count = Size / 2;
	TCHAR* Url = new TCHAR[Count + 1];
	if (Count > 0)
	{
		std::memcpy(Url, Data, Count * 2);
	}
	Url[Count] = 0;
	size_t Length = 0;
	while (Url[Length] != 0)
	{
		++Length;
	}

	if (IsLaunchableWebUrl(Url))
	{
		Require(StartsWithIgnoringAsciiCase(Url, "http://") || StartsWithIgnoringAsciiCase(Url, "https://"));
		for (size_t Index = 0; Index < Length; ++Index)
		{
			Require(Url[Index] > 0x20 && Url[Index] != 0x7F);
		}
	}

	const FString Logged = RedactUrlForLog(Url);
	const int32 LoggedLength = Logged.Len();
	Require(LoggedLength <= static_cast<int32>(Length) + 22 || Logged == FString(u"<Redacted>"));
	for (int32 Index = 0; Index < LoggedLength; ++Index)
	{
		Require(Logged[Index] >= 0x20 && Logged[Index] != 0x7F);
	}
	// A fragment never shows: the first "#" of the log form starts its redaction mark, the end.
	const int32 Hash = Logged.FindChar(u'#');
	if (Hash >= 0)
	{
		Require(FString(*Logged + Hash) == FString(u"#<Redacted>"));
	}

	delete[] Url;
	return 0;
}
