// Reads arbitrary bytes, as UTF-8 text, with the P2P client's readers of SDK-configuration text: the
// whole text as a packet-queue limit, and its lines as ICE server entries. A limit is read exactly
// when the text is base-10 digits whose value fits 64 bits, and prints back as the text less its
// leading zeros; the sorted servers keep the entries' order, and an ASCII entry lands in the list
// its scheme names, or in none.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "P2P/P2PConfigReads.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

using namespace Zelk::Farlink;

namespace
{
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Char = (*Text)[Index];
		Out.push_back(Char < 0x80 ? static_cast<char>(Char) : '\x01');
	}
	return Out;
}

bool IsAscii(const std::string& Text)
{
	for (const char Char : Text)
	{
		if (Char == '\x01')
		{
			return false;
		}
	}
	return true;
}

std::string Lowered(std::string Text)
{
	for (char& Char : Text)
	{
		if (Char >= 'A' && Char <= 'Z')
		{
			Char = static_cast<char>(Char - 'A' + 'a');
		}
	}
	return Text;
}

bool SameText(const FString& Lhs, const FString& Rhs)
{
	return Lhs.Len() == Rhs.Len() && (Lhs.IsEmpty() || Lhs.Find(*Rhs, ESearchCase::CaseSensitive) == 0);
}

void CheckLimit(const FString& Text)
{
	const TMaybe<uint64> Value = ParseUnsignedDecimal(Text);
	const std::string Narrowed = Narrow(Text);
	bool bDigits = !Narrowed.empty();
	for (const char Char : Narrowed)
	{
		bDigits = bDigits && Char >= '0' && Char <= '9';
	}
	if (!bDigits)
	{
		Require(!Value.HasValue());
		return;
	}
	const size_t First = Narrowed.find_first_not_of('0');
	const std::string Significant = First == std::string::npos ? std::string("0") : Narrowed.substr(First);
	const bool bFits = Significant.size() < 20 || (Significant.size() == 20 && Significant <= "18446744073709551615");
	Require(Value.HasValue() == bFits);
	if (bFits)
	{
		Require(std::to_string(Value.Get()) == Significant);
	}
}

void CheckIceServers(const std::string& Bytes)
{
	TArray<FString> Entries;
	size_t Start = 0;
	while (Start <= Bytes.size() && Entries.Num() < 64)
	{
		const size_t End = std::min(Bytes.find('\n', Start), Bytes.size());
		const std::string Line = Bytes.substr(Start, End - Start);
		const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Line.c_str()));
		Entries.Add(FString(Wide.Get() ? Wide.Get() : u""));
		Start = End + 1;
	}
	TArray<FString> Stun;
	TArray<FString> Turn;
	SortIceServerEntries(Entries, Stun, Turn);
	Require(Stun.Num() + Turn.Num() <= Entries.Num());
	int32 NextStun = 0;
	int32 NextTurn = 0;
	for (const FString& Entry : Entries)
	{
		const bool bTakenStun = NextStun < Stun.Num() && SameText(Stun[NextStun], Entry);
		const bool bTakenTurn = !bTakenStun && NextTurn < Turn.Num() && SameText(Turn[NextTurn], Entry);
		const std::string Narrowed = Narrow(Entry);
		if (IsAscii(Narrowed))
		{
			const std::string Lower = Lowered(Narrowed);
			const bool bStun = Lower.rfind("stun:", 0) == 0 || Lower.rfind("stuns:", 0) == 0;
			const bool bTurn = Lower.rfind("turn:", 0) == 0 || Lower.rfind("turns:", 0) == 0;
			Require(bTakenStun == bStun);
			Require(bTakenTurn == bTurn);
		}
		NextStun += bTakenStun ? 1 : 0;
		NextTurn += bTakenTurn ? 1 : 0;
	}
	// Every sorted entry was one of the entries, in their order.
	Require(NextStun == Stun.Num());
	Require(NextTurn == Turn.Num());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
	CheckLimit(FuzzInputText(Data, Size));
	CheckIceServers(Bytes);
	return 0;
}
