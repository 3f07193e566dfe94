// Drives the command-line readers with arbitrary lines (quotes, separators, lone surrogates,
// overlong text) and checks what callers rely on: values lie inside the line, the fixed-buffer
// reader never writes past its buffer and agrees with the string reader, and a switch that is found
// really stands after "-" or "/".
#include "FuzzRequire.h"
#include "Misc/CommandLine.h"
#include "String/FString.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size < 2)
	{
		return 0;
	}
	// The first byte picks the length of the word (switch name or key) taken from the input's
	// start and the reader's flags; the rest is the line.
	const size_t WordUnits = 1 + Data[0] % 8;
	const bool bStopAtSeparator = (Data[0] & 0x80) != 0;
	const size_t TotalUnits = (Size - 1) / 2;
	if (WordUnits > TotalUnits)
	{
		return 0;
	}
	TCHAR* Units = new TCHAR[TotalUnits + 1];
	std::memcpy(Units, Data + 1, TotalUnits * 2);
	Units[TotalUnits] = 0;

	TCHAR Word[9] = {};
	for (size_t Index = 0; Index < WordUnits && Units[Index] != 0; ++Index)
	{
		Word[Index] = Units[Index];
	}
	FProcessCommandLine::Set(Units + WordUnits);
	const TCHAR* Line = FProcessCommandLine::Get();
	int32 LineLength = 0;
	while (Line[LineLength] != 0)
	{
		++LineLength;
	}
	Require(LineLength < FProcessCommandLine::MaxUnits);

	if (FProcessCommandLineArgs::HasSwitch(Word))
	{
		const TCHAR* Found = FindWordIgnoreCase(Line, Word, true);
		Require(Found != nullptr && Found >= Line && Found < Line + LineLength);
	}

	FString Value;
	const bool bFound = FProcessCommandLineArgs::GetValue(Word, Value, bStopAtSeparator);
	Require(bFound || Value.IsEmpty());
	Require(Value.Len() <= LineLength);

	constexpr int32 BufferCount = 16;
	TCHAR Buffer[BufferCount + 1];
	Buffer[BufferCount] = 0x5A5A;
	const bool bCopied = FProcessCommandLineArgs::GetValue(Word, Buffer, BufferCount, bStopAtSeparator);
	Require(Buffer[BufferCount] == 0x5A5A);
	Require(bCopied == (bFound && Value.Len() < BufferCount));
	if (bCopied)
	{
		Require(std::memcmp(Buffer, *Value, (Value.Len() + 1) * sizeof(TCHAR)) == 0);
	}
	else
	{
		Require(Buffer[0] == 0);
	}

	delete[] Units;
	return 0;
}
