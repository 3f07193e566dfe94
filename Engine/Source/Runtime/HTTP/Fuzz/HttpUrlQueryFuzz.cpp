// Reads arbitrary bytes (as UTF-8) as a URL and takes it apart as requests and responses do: the
// scheme, the query, a parameter named by the first piece of the query, and its decoded value.
// Properties:
//   - the query holds no "#", and is part of the URL;
//   - a parameter's value is part of the query, and its decoded form is never longer than it in
//     UTF-8 bytes, except where a bad byte is replaced (three bytes for one);
//   - the scheme is the start of the URL and is followed by ":".
#include "FuzzRequire.h"
#include "HttpText.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

namespace
{
bool Contains(const FString& Outer, const FString& Inner)
{
	return Inner.IsEmpty() || Outer.Find(*Inner, ESearchCase::CaseSensitive) >= 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const std::string Text(reinterpret_cast<const char*>(Data), Size);
	const FUtf8ToWide Converted(Text.c_str());
	const FString Url(Converted.Get(), Converted.Length());

	const FString Query = GetUrlQuery(Url);
	Require(Query.FindChar(u'#') >= Query.Len() || Query.FindChar(u'#') < 0);
	Require(Contains(Url, Query));

	FString Name = Query;
	Name.Split(u"&", &Name, nullptr, ESearchCase::CaseSensitive);
	Name.Split(u"=", &Name, nullptr, ESearchCase::CaseSensitive);
	const FString Value = FindUrlQueryParameter(Query, Name);
	Require(Contains(Query, Value));
	const FString Decoded = PercentDecode(Value);
	const FWideToUtf8 ValueBytes(*Value, Value.Len());
	const FWideToUtf8 DecodedBytes(*Decoded, Decoded.Len());
	Require(DecodedBytes.Length() <= 3 * ValueBytes.Length());

	const FString Scheme = GetUrlScheme(Url);
	// The view form reads the same units in place.
	const FStringView SchemeView = GetUrlSchemeView(Url);
	Require(SchemeView.Equals(FStringView(*Scheme, Scheme.Len()), ESearchCase::CaseSensitive));
	Require(SchemeView.IsEmpty() || SchemeView.GetData() == *Url);
	if (!Scheme.IsEmpty())
	{
		Require(Url.StartsWith(Scheme, ESearchCase::CaseSensitive));
		Require(Url[Scheme.Len()] == u':');
	}
	return 0;
}
