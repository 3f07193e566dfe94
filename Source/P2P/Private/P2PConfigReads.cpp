/*
 * Reads configuration text: strict unsigned decimals, and ICE server entries sorted by scheme.
 */
#include "P2P/P2PConfigReads.h"

#include <limits>

namespace Zelk::Farlink
{
namespace
{
bool StartsWithCaseless(const FString& Text, const TCHAR* Prefix)
{
	return Text.Find(Prefix, ESearchCase::IgnoreCase) == 0;
}
} // namespace

TMaybe<uint64> ParseUnsignedDecimal(const FString& Text)
{
	if (Text.IsEmpty())
	{
		return TMaybe<uint64>();
	}
	uint64 Value = 0;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Char = (*Text)[Index];
		if (Char < u'0' || Char > u'9')
		{
			return TMaybe<uint64>();
		}
		const uint64 Digit = static_cast<uint64>(Char - u'0');
		// Tested before multiplying, which would wrap: after 1844674407370955161 a 5 still fits
		// uint64, a 6 gives no value.
		if (Value > (std::numeric_limits<uint64>::max() - Digit) / 10)
		{
			return TMaybe<uint64>();
		}
		Value = Value * 10 + Digit;
	}
	return Value;
}

void SortIceServerEntries(const TArray<FString>& Entries, TArray<FString>& OutStun, TArray<FString>& OutTurn)
{
	for (const FString& Entry : Entries)
	{
		// The colon is part of the prefix, so both spellings are tested. Entries of other schemes
		// go to neither list.
		if (StartsWithCaseless(Entry, u"stun:") || StartsWithCaseless(Entry, u"stuns:"))
		{
			OutStun.Add(Entry);
		}
		else if (StartsWithCaseless(Entry, u"turn:") || StartsWithCaseless(Entry, u"turns:"))
		{
			OutTurn.Add(Entry);
		}
	}
}
} // namespace Zelk::Farlink
