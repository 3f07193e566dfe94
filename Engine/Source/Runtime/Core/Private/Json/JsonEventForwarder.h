// The handler of the reader's events that hands each one on to a caller's IJsonEvents and builds
// nothing (ParseJsonUtf8Events). One forwarder serves one parse on the parsing thread.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "Json/JsonEvents.h"
#include "Json/JsonParseWorkspace.h"
#include "Json/JsonStringConversion.h"
#include "Json/JsonTreeBuilder.h"

#include <memory>
#include <new>

namespace
{
	// Hands the reader's events to Events. Every text, name or string, is converted as the tree
	// builder converts it, on top of the workspace's name text stack, and handed on as a view of
	// those units, which leave the stack once the call returns: no text costs a block. Nesting counts
	// toward DepthLimit as the tree builder counts it, so the same texts are refused. While a
	// container Events asked for whole is read, the events go to a tree builder on the same
	// workspace instead, whose stacks are empty until then.
	class FJsonEventForwarder : public TScalarEvents<FJsonEventForwarder>
	{
		friend TScalarEvents<FJsonEventForwarder>;

	public:
		using Ch = char;
		using SizeType = rapidjson::SizeType;

		static constexpr bool SkipsMember = false;

		FJsonEventForwarder(FParseWorkspace& Workspace, int32 InDepthLimit, IJsonEvents& InEvents)
			: Texts(Workspace.NameTexts)
			, Values(Workspace.Values)
			, Builder(Workspace, MaxJsonNestingDepth)
			, Events(InEvents)
			, DepthLimit(InDepthLimit)
			, bStringsWhole(InEvents.TakesStringsWhole())
		{
		}

		bool String(const Ch* Text, SizeType Length, bool bCopy)
		{
			if (Building != 0)
			{
				return Builder.String(Text, Length, bCopy);
			}
			if (bStringsWhole)
			{
				return WholeString([&](FString& Target) { ConvertString(Target, Text, Length); });
			}
			FNameTarget Units{Texts};
			ConvertString(Units, Text, Length);
			return Events.String(View(Units));
		}
		bool Key(const Ch* Text, SizeType Length, bool bCopy)
		{
			if (Building != 0)
			{
				return Builder.Key(Text, Length, bCopy);
			}
			FNameTarget Units{Texts};
			ConvertString(Units, Text, Length);
			return Events.Key(View(Units));
		}
		// String and Key for a string of the scratch text without escapes (see TTreeBuilder). The
		// reader's step takes no answer from these: a refusal is kept and given at the next event.
		[[gnu::always_inline]] void PlainString(const char* Text, SizeType Length, bool bAscii)
		{
			if (Building != 0)
			{
				Builder.PlainString(Text, Length, bAscii);
				return;
			}
			if (bStringsWhole)
			{
				WholeString([&](FString& Target) { ConvertPlain(Target, Text, Length, bAscii); });
				return;
			}
			FNameTarget Units{Texts};
			ConvertPlain(Units, Text, Length, bAscii);
			bRefused = bRefused || !Events.String(View(Units));
		}
		[[gnu::always_inline]] void PlainKey(const char* Text, SizeType Length, bool bAscii)
		{
			if (Building != 0)
			{
				Builder.PlainKey(Text, Length, bAscii);
				return;
			}
			FNameTarget Units{Texts};
			ConvertPlain(Units, Text, Length, bAscii);
			bRefused = bRefused || !Events.Key(View(Units));
		}
		// String and Key for a string of the scratch text that holds an escape (see TTreeBuilder).
		[[gnu::noinline]] bool EscapedString(const char* Text, bool bKey, const char*& Close)
		{
			if (Building != 0)
			{
				return Builder.EscapedString(Text, bKey, Close);
			}
			TCHAR Units[EscapedStringUnits + 16];
			const int32 Count = DecodeEscapedString(Text, Units, Close);
			if (Count < 0)
			{
				return false;
			}
			if (bStringsWhole && !bKey)
			{
				WholeString([&](FString& Target) { CopyUnits(Target, Units, Count); });
				return true;
			}
			// A text that starts with a zero unit is the empty text (see CopyUnits).
			const FStringView Decoded(Units, Count != 0 && Units[0] != 0 ? Count : 0);
			bRefused = bRefused || !(bKey ? Events.Key(Decoded) : Events.String(Decoded));
			return true;
		}
		bool StartObject() { return Start(false); }
		bool EndObject(SizeType MemberCount) { return End(false, MemberCount); }
		bool StartArray() { return Start(true); }
		bool EndArray(SizeType ElementCount) { return End(true, ElementCount); }

		bool WentTooDeep() const { return Depth > DepthLimit; }
		// Whether Events stopped the reading (a refusal the reader may not have seen yet: one from
		// the last string of the text).
		bool Refused() const { return bRefused; }
		// The string step's hook for a builder that skips a member; never called here (SkipsMember).
		void NoteName(const char* /*Open*/, const char* /*End*/) {}

	private:
		// A container's start: to the builder while building, or when Events asks for it whole.
		bool Start(bool bArray)
		{
			if (++Depth > DepthLimit || bRefused)
			{
				return false;
			}
			if (Building == 0)
			{
				if (!(bArray ? Events.StartArray() : Events.StartObject()))
				{
					return false;
				}
				if (!Events.TakesWhole())
				{
					return true;
				}
			}
			++Building;
			return bArray ? Builder.StartArray() : Builder.StartObject();
		}
		// A container's end of Count members or elements. When it ends the one Events asked for
		// whole, its value, alone on the builder's stack, goes to Whole and is released.
		bool End(bool bArray, SizeType Count)
		{
			--Depth;
			if (bRefused)
			{
				return false;
			}
			if (Building == 0)
			{
				return bArray ? Events.EndArray() : Events.EndObject();
			}
			bArray ? Builder.EndArray(Count) : Builder.EndObject(Count);
			if (--Building != 0)
			{
				return true;
			}
			alignas(FJsonVariant) unsigned char Storage[sizeof(FJsonVariant)];
			Values.PopBytesTo(Storage, 1);
			FJsonVariant* const Value = std::launder(reinterpret_cast<FJsonVariant*>(Storage));
			const bool bGoesOn = Events.Whole(*Value);
			std::destroy_at(Value);
			return bGoesOn;
		}

		// The number step for the common numbers takes no answer either: a refusal is kept too.
		template <typename... ArgTypes>
		bool Scalar(ArgTypes&&... Args)
		{
			if (Building != 0)
			{
				return BuildScalar(Args...);
			}
			bRefused = bRefused || !Events.Scalar(FJsonVariant(std::forward<ArgTypes>(Args)...));
			return !bRefused;
		}

		// A string value as the tree holds it, filled by Convert, to Whole (a refusal is kept).
		template <typename TConvert>
		[[gnu::always_inline]] bool WholeString(TConvert&& Convert)
		{
			FJsonVariant Value(TOneOfIndex<3>{});
			Convert(*Value.template GetIf<3>());
			bRefused = bRefused || !Events.Whole(Value);
			return !bRefused;
		}

		bool BuildScalar() { return Builder.Null(); }
		bool BuildScalar(bool bValue) { return Builder.Bool(bValue); }
		bool BuildScalar(int64 Value) { return Builder.Int64(Value); }
		bool BuildScalar(uint64 Value) { return Builder.Uint64(Value); }
		bool BuildScalar(double Value) { return Builder.Double(Value); }

		// The units just converted on top of the stack, which stay there only for the event.
		FStringView View(const FNameTarget& Units) const { return FStringView(Texts.At(Texts.Num()), Units.Length); }

		FNameTextStack& Texts;
		TRelocationStack<FJsonVariant>& Values;
		TTreeBuilder<char> Builder;
		IJsonEvents& Events;
		const int32 DepthLimit;
		int32 Depth = 0;
		// The levels of the container being built for Events; 0 when none is.
		int32 Building = 0;
		// Events takes every string value whole (IJsonEvents::TakeStringsWhole).
		const bool bStringsWhole;
		bool bRefused = false;
	};
}
