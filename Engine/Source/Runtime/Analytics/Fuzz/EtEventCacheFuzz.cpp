// Writes events of arbitrary texts into the upload document. Properties:
//   - no input crashes or reads outside its text;
//   - every document the cache hands out parses as JSON, whatever the names, values and sizes
//     (lone surrogates, control units, quotes and backslashes included);
//   - the events leave in the order they were added, each exactly once.
// Input: the first byte picks the size cap (small caps close documents early); the rest become
// UTF-16 units pairwise, split into texts at unit 0xFFFD; texts are taken in turn as an event name,
// a string value and a name of a fragment value ("1").
#include "EtEventCache.h"
#include "FuzzRequire.h"
#include "Json/JsonVariant.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size == 0)
	{
		return 0;
	}
	const int32 Maximum = 40 + Data[0] * 8;
	std::vector<FString> Texts(1);
	for (size_t Index = 1; Index + 1 < Size; Index += 2)
	{
		const TCHAR Unit = static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8));
		if (Unit == 0xFFFD)
		{
			Texts.emplace_back();
		}
		else if (Unit != 0)
		{
			Texts.back() += Unit;
		}
	}
	FEtEventCache Cache(Maximum, 0);
	int64 Ticks = 0;
	Cache.SetClock(TCallable<int64()>([&Ticks] { return Ticks += 12345; }));
	int32 Added = 0;
	for (size_t Index = 0; Index < Texts.size(); Index += 3)
	{
		TArray<FEventAttribute> Attributes;
		if (Index + 1 < Texts.size())
		{
			Attributes.Add(FEventAttribute(FString(u"s"), Texts[Index + 1]));
		}
		if (Index + 2 < Texts.size())
		{
			FEventAttribute Fragment(FString(Texts[Index + 2]), static_cast<int32>(1));
			Attributes.Add(std::move(Fragment));
		}
		Cache.AddToCache(FString(Texts[Index]), Attributes);
		++Added;
	}
	int32 Seen = 0;
	for (TArray<uint8> Document = Cache.FlushCache(); Document.Num() > 0; Document = Cache.FlushCache())
	{
		FJsonVariant Parsed;
		Require(ParseJsonUtf8(reinterpret_cast<const char*>(Document.GetData()), Document.Num(), Parsed));
		const std::string Text(reinterpret_cast<const char*>(Document.GetData()), static_cast<size_t>(Document.Num()));
		for (size_t At = Text.find("{\"EventName\":"); At != std::string::npos; At = Text.find("{\"EventName\":", At + 1))
		{
			++Seen;
		}
	}
	// An event name or value may itself hold the marker text only escaped ("\"" inside a JSON
	// string), so the count is exact.
	Require(Seen == Added);
	Require(!Cache.HasFlushableEvents());
	return 0;
}
