// The handler of the reader's events that hands each one on to a caller's IJsonEvents and builds
// nothing (ParseJsonUtf8Events). One forwarder serves one parse on the parsing thread.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "Json/JsonEvents.h"
#include "Json/JsonParseWorkspace.h"
#include "Json/JsonStringConversion.h"
#include "Json/JsonTreeBuilder.h"

namespace
{
	// Hands the reader's events to Events. Every text, name or string, is converted as the tree
	// builder converts it, on top of the workspace's name text stack, and handed on as a view of
	// those units, which leave the stack once the call returns: no text costs a block. Nesting counts
	// toward DepthLimit as the tree builder counts it, so the same texts are refused.
	class FJsonEventForwarder : public TScalarEvents<FJsonEventForwarder>
	{
		friend TScalarEvents<FJsonEventForwarder>;

	public:
		using Ch = char;
		using SizeType = rapidjson::SizeType;

		static constexpr bool SkipsMember = false;

		FJsonEventForwarder(FParseWorkspace& Workspace, int32 InDepthLimit, IJsonEvents& InEvents)
			: Texts(Workspace.NameTexts)
			, Events(InEvents)
			, DepthLimit(InDepthLimit)
		{
		}

		bool String(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			FNameTarget Units{Texts};
			ConvertString(Units, Text, Length);
			return Events.String(View(Units));
		}
		bool Key(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			FNameTarget Units{Texts};
			ConvertString(Units, Text, Length);
			return Events.Key(View(Units));
		}
		// String and Key for a string of the scratch text without escapes (see TTreeBuilder). The
		// reader's step takes no answer from these: a refusal is kept and given at the next event.
		[[gnu::always_inline]] void PlainString(const char* Text, SizeType Length, bool bAscii)
		{
			FNameTarget Units{Texts};
			ConvertPlain(Units, Text, Length, bAscii);
			bRefused = bRefused || !Events.String(View(Units));
		}
		[[gnu::always_inline]] void PlainKey(const char* Text, SizeType Length, bool bAscii)
		{
			FNameTarget Units{Texts};
			ConvertPlain(Units, Text, Length, bAscii);
			bRefused = bRefused || !Events.Key(View(Units));
		}
		// String and Key for a string of the scratch text that holds an escape (see TTreeBuilder).
		[[gnu::noinline]] bool EscapedString(const char* Text, bool bKey, const char*& Close)
		{
			TCHAR Units[EscapedStringUnits + 16];
			const int32 Count = DecodeEscapedString(Text, Units, Close);
			if (Count < 0)
			{
				return false;
			}
			// A text that starts with a zero unit is the empty text (see CopyUnits).
			const FStringView Decoded(Units, Count != 0 && Units[0] != 0 ? Count : 0);
			bRefused = bRefused || !(bKey ? Events.Key(Decoded) : Events.String(Decoded));
			return true;
		}
		bool StartObject() { return ++Depth <= DepthLimit && !bRefused && Events.StartObject(); }
		bool EndObject(SizeType /*MemberCount*/)
		{
			--Depth;
			return !bRefused && Events.EndObject();
		}
		bool StartArray() { return ++Depth <= DepthLimit && !bRefused && Events.StartArray(); }
		bool EndArray(SizeType /*ElementCount*/)
		{
			--Depth;
			return !bRefused && Events.EndArray();
		}

		bool WentTooDeep() const { return Depth > DepthLimit; }
		// Whether Events stopped the reading (a refusal the reader may not have seen yet: one from
		// the last string of the text).
		bool Refused() const { return bRefused; }
		// The string step's hook for a builder that skips a member; never called here (SkipsMember).
		void NoteName(const char* /*Open*/, const char* /*End*/) {}

	private:
		// The number step for the common numbers takes no answer either: a refusal is kept too.
		template <typename... ArgTypes>
		bool Scalar(ArgTypes&&... Args)
		{
			bRefused = bRefused || !Events.Scalar(FJsonVariant(std::forward<ArgTypes>(Args)...));
			return !bRefused;
		}

		// The units just converted on top of the stack, which stay there only for the event.
		FStringView View(const FNameTarget& Units) const { return FStringView(Texts.At(Texts.Num()), Units.Length); }

		FNameTextStack& Texts;
		IJsonEvents& Events;
		const int32 DepthLimit;
		int32 Depth = 0;
		bool bRefused = false;
	};
}
