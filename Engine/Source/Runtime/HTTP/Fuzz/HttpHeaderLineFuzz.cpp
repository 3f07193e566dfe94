// Reads arbitrary bytes as response header lines, as the transport hands them over, and folds them
// into a header list the way the exchange does. Properties:
//   - a status line has a code of 100 to 999 and no name or value;
//   - a field has a non-empty name free of spaces, tabs, control bytes and ":", and a value without
//     leading or trailing spaces or tabs;
//   - End comes only for an empty line (an optional "\r" before the final "\n").
// The input is cut into lines at each "\n" (kept with its line, as the transport gives it).
#include "FuzzRequire.h"
#include "HttpText.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
bool IsSpaceOrTab(TCHAR Unit)
{
	return Unit == u' ' || Unit == u'\t';
}

// Every value read as an announced body length agrees with the C library's number reader on the
// same text (ASCII, not starting with white space, which that reader would skip): -1 where it
// stops early, finds no digit or reads a negative number.
void CheckContentLength(const FString& Value)
{
	const int64 Length = ParseHttpContentLength(Value);
	Require(Length >= -1);
	std::string Ascii;
	for (int32 Index = 0; Index < Value.Len(); ++Index)
	{
		if (Value[Index] == 0 || Value[Index] >= 0x80)
		{
			return;
		}
		Ascii.push_back(static_cast<char>(Value[Index]));
	}
	if (!Ascii.empty() && std::isspace(static_cast<unsigned char>(Ascii[0])))
	{
		return;
	}
	char* End = nullptr;
	const long long Expected = std::strtoll(Ascii.c_str(), &End, 10);
	Require(Length == ((End != Ascii.c_str() && *End == 0 && Expected >= 0) ? Expected : -1));
}

void CheckLine(const char* Data, int32 Count)
{
	const FHttpHeaderLine Line = ParseHttpHeaderLine(Data, Count);
	switch (Line.Kind)
	{
	case EHttpHeaderLineKind::StatusLine:
		Require(Line.StatusCode >= 100 && Line.StatusCode <= 999);
		Require(Line.Name.IsEmpty() && Line.Value.IsEmpty());
		break;
	case EHttpHeaderLineKind::Field:
		Require(!Line.Name.IsEmpty());
		for (int32 Index = 0; Index < Line.Name.Len(); ++Index)
		{
			const TCHAR Unit = Line.Name[Index];
			Require(Unit > 0x20 && Unit != 0x7F && Unit != u':');
		}
		if (!Line.Value.IsEmpty())
		{
			Require(!IsSpaceOrTab(Line.Value[0]) && !IsSpaceOrTab(Line.Value[Line.Value.Len() - 1]));
		}
		CheckContentLength(Line.Value);
		break;
	case EHttpHeaderLineKind::End:
		Require(Count == 0 || (Count == 1 && Data[0] == '\n') || (Count == 2 && Data[0] == '\r' && Data[1] == '\n'));
		break;
	case EHttpHeaderLineKind::Continuation:
		Require(Count > 0 && (Data[0] == ' ' || Data[0] == '\t'));
		break;
	case EHttpHeaderLineKind::Malformed:
		break;
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const char* Text = reinterpret_cast<const char*>(Data);
	size_t Start = 0;
	for (size_t Index = 0; Index < Size; ++Index)
	{
		if (Text[Index] == '\n')
		{
			CheckLine(Text + Start, static_cast<int32>(Index + 1 - Start));
			Start = Index + 1;
		}
	}
	CheckLine(Text + Start, static_cast<int32>(Size - Start));
	// The whole input as one line, too.
	CheckLine(Text, static_cast<int32>(Size));
	return 0;
}
