/*
 * Takes a media server URL apart and derives a region name from its host. ParseMediaServerUrl
 * finds the domain suffix, checks what stands on both sides of it, classifies the labels in front
 * and then splits the rest, giving up with an absent result at the first mismatch.
 * ExtractRegionName works on that result and relies on the checks already made. The parsing runs
 * on string views into the caller's strings, and strings are built only for the parts that are
 * kept.
 */
#include "Conferences/MediaServerUrl.h"

#include "Containers/ArrayView.h"
#include "String/StringFormatter.h"

#include <string_view>

namespace LibRtc
{
namespace
{
	using FView = std::u16string_view;
	constexpr FView::size_type None = FView::npos;
	constexpr FView::size_type InstanceIdLength = 36;

	// Folds A to Z only and leaves other characters alone, so the comparison doesn't depend on the
	// locale.
	char16_t LowerAscii(char16_t C)
	{
		return (C >= u'A' && C <= u'Z') ? static_cast<char16_t>(C - u'A' + u'a') : C;
	}

	// The first position of Needle in Text at or after From, letter case ignored.
	FView::size_type FindCaseless(FView Text, FView Needle, FView::size_type From = 0)
	{
		// An empty needle counts as not found, which is what makes an empty domain suffix match no
		// URL.
		if (Needle.empty() || Text.size() < Needle.size())
		{
			return None;
		}
		for (FView::size_type At = From; At + Needle.size() <= Text.size(); ++At)
		{
			FView::size_type Matched = 0;
			while (Matched < Needle.size() && LowerAscii(Text[At + Matched]) == LowerAscii(Needle[Matched]))
			{
				++Matched;
			}
			if (Matched == Needle.size())
			{
				return At;
			}
		}
		return None;
	}

	FString ToFString(FView Text)
	{
		return FString(Text.data(), static_cast<int32>(Text.size()));
	}

	// Needs two non-empty labels after the prefix: "signaling-service-a.b" and
	// "signaling-service-a.b.c" pass, while "signaling-service-a", "signaling-service-a..c" and
	// "signaling-service-a.b." fail.
	bool IsServiceForm(FView Labels)
	{
		constexpr FView Prefix = u"signaling-service-";
		if (Labels.size() < Prefix.size() || FindCaseless(Labels.substr(0, Prefix.size()), Prefix) != 0)
		{
			return false;
		}
		const FView Rest = Labels.substr(Prefix.size());
		const FView::size_type FirstEnd = Rest.find(u'.');
		if (FirstEnd == None || FirstEnd == 0)
		{
			return false;
		}
		const FView AfterFirst = Rest.substr(FirstEnd + 1);
		const FView::size_type SecondEnd = AfterFirst.find(u'.');
		const FView Second = AfterFirst.substr(0, SecondEnd);
		if (Second.empty())
		{
			return false;
		}
		// An optional "." must be followed by something.
		return SecondEnd == None || SecondEnd + 1 < AfterFirst.size();
	}

	// Looks for the hyphen at index 36 and at least one character behind it, so the shortest match
	// has 38 characters. ExtractRegionName depends on that length.
	bool IsInstanceForm(FView Labels)
	{
		return Labels.size() > InstanceIdLength + 1 && Labels[InstanceIdLength] == u'-';
	}
} // namespace

TMaybe<FMediaServerUrl> ParseMediaServerUrl(const FString& Url, const FString& DomainSuffix)
{
	const FView Text(*Url, static_cast<FView::size_type>(Url.Len()));
	const FView Suffix(*DomainSuffix, static_cast<FView::size_type>(DomainSuffix.Len()));
	const FView::size_type SchemeEnd = FindCaseless(Text, u"://");
	if (SchemeEnd == None || SchemeEnd < 1)
	{
		return {};
	}
	const FView Rest = Text.substr(SchemeEnd + 3);
	const FView::size_type SuffixAt = FindCaseless(Rest, Suffix);
	if (SuffixAt == None)
	{
		return {};
	}
	const FView::size_type QuestionAt = Rest.find(u'?');
	// A suffix that first appears behind the question mark belongs to the query, not to the host.
	if (QuestionAt != None && QuestionAt < SuffixAt)
	{
		return {};
	}
	const FView After = Rest.substr(SuffixAt + Suffix.size());
	// The host has to end with the suffix. Without this check a longer domain that merely begins
	// with the suffix would pass.
	if (!After.empty() && After[0] != u'/' && After[0] != u':' && After[0] != u'?')
	{
		return {};
	}
	// The suffix must start at a label boundary. Testing the position first also keeps the index
	// from going below zero.
	if (SuffixAt < 1 || Rest[SuffixAt - 1] != u'.')
	{
		return {};
	}
	const FView Labels = Rest.substr(0, SuffixAt - 1);
	FMediaServerUrl Parsed;
	if (IsInstanceForm(Labels))
	{
		Parsed.bInstanceForm = true;
	}
	else if (!IsServiceForm(Labels))
	{
		return {};
	}

	const FView::size_type TailAt = After.find_first_of(u":?");
	const FView Path = After.substr(0, TailAt);
	FView Tail = TailAt == None ? FView() : After.substr(TailAt);
	// A path is optional, but it may not end in a slash or contain an empty segment, so "/a/b"
	// passes while "/", "/a/" and "/a//b" fail.
	if (!Path.empty() && (Path.front() != u'/' || Path.back() == u'/' || Path.find(u"//") != None))
	{
		return {};
	}
	if (!Tail.empty() && Tail.front() == u':')
	{
		FView::size_type Digits = 1;
		int64 Port = 0;
		while (Digits < Tail.size() && Tail[Digits] >= u'0' && Tail[Digits] <= u'9')
		{
			// Stops growing once it reaches 100000, so a long run of digits can't overflow:
			// "1234567" stays at 123456 and is then rejected as above 65535. The digits are still
			// counted, so the whole run is consumed.
			Port = Port < 100000 ? Port * 10 + (Tail[Digits] - u'0') : Port;
			++Digits;
		}
		// A count of 1 covers only the colon, meaning no digit followed it.
		if (Digits == 1 || Port > 65535)
		{
			return {};
		}
		Parsed.Port = static_cast<int32>(Port);
		Tail = Tail.substr(Digits);
	}
	if (!Tail.empty())
	{
		const FView::size_type QueryAt = Tail.find(u'?');
		// A question mark with nothing behind it rejects the URL, so a parsed empty Query means
		// there was none.
		if (QueryAt == None || QueryAt + 1 >= Tail.size())
		{
			return {};
		}
		Parsed.Query = ToFString(Tail.substr(QueryAt + 1));
	}
	Parsed.Scheme = ToFString(Text.substr(0, SchemeEnd));
	Parsed.Labels = ToFString(Labels);
	Parsed.Path = ToFString(Path);
	return Parsed;
}

namespace
{
	// A short region label, "<two letters><direction><digit>": "use1" is us-east-1, "euc2"
	// eu-central-2. A middle that names no direction stays as written ("apse1" is ap-se-1); a
	// label too short to hold the three parts names no region.
	FString RegionOfLabel(FView Label)
	{
		// Two leading characters, one trailing and at least one between. The check also keeps the
		// unsigned size minus 3 below from wrapping.
		if (Label.size() < 4)
		{
			return FString();
		}
		struct FDirection
		{
			const char16_t* Short;
			const char16_t* Word;
		};
		static constexpr FDirection Directions[] = {
			{u"n", u"north"}, {u"s", u"south"}, {u"e", u"east"}, {u"w", u"west"}, {u"c", u"central"},
		};
		const FString First = ToFString(Label.substr(0, 2));
		const FString Last = ToFString(Label.substr(Label.size() - 1));
		FString Middle = ToFString(Label.substr(2, Label.size() - 3));
		// The middle is compared as a whole, so in "use1" the "e" becomes "east", while the "se"
		// of "apse1" matches no entry and is kept.
		for (const FDirection& Direction : Directions)
		{
			if (Middle == Direction.Short)
			{
				Middle = FString(Direction.Word);
				break;
			}
		}
		const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(First), FOrderedFormatArg(Middle), FOrderedFormatArg(Last)};
		return FStringFormatter::Format(u"{0}-{1}-{2}", TArrayView<const FOrderedFormatArg>(Arguments, 3));
	}
} // namespace

FString ExtractRegionName(const FMediaServerUrl& Parsed)
{
	if (!Parsed.bInstanceForm)
	{
		return Parsed.Labels;
	}
	const FView Labels(*Parsed.Labels, static_cast<FView::size_type>(Parsed.Labels.Len()));
	// Relies on the length check in IsInstanceForm: a hand-filled record with shorter labels would
	// make substr throw.
	const FView Rest = Labels.substr(InstanceIdLength + 1);
	const FView::size_type Dot = Rest.find(u'.');
	// The qualifier keeps its leading dot, so it can be appended as it is: "use1.blue" after the
	// id splits into "use1" and ".blue" and gives "us-east-1.blue".
	const FString Qualifier = Dot == None ? FString() : ToFString(Rest.substr(Dot));
	const FString Region = RegionOfLabel(Rest.substr(0, Dot));
	return Region.IsEmpty() ? Qualifier : Region + Qualifier;
}
} // namespace LibRtc
