// The handler of the reader's events that takes a few named members of the root object and builds
// nothing else (ParseJsonTextMembers). One reader serves one parse on the parsing thread.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "Containers/ArrayView.h"
#include "Json/JsonStringConversion.h"
#include "Json/JsonTreeBuilder.h"
#include "Json/JsonVariant.h"

#include <new>
#include <utility>

namespace
{
	// Takes the values of a few named members of the root object from the reader's events, and
	// builds nothing else (see ParseJsonTextMembers). The reader checks every value as it checks
	// it for a tree, and nesting counts toward DepthLimit as the tree builder counts it, so the
	// same texts are refused. A root member's name is matched as it is read, ignoring ASCII case;
	// a later member of a wanted name overwrites the earlier one's value, as the tree's member
	// replaces the earlier one. Strings of members nobody wants are never converted.
	template <typename CharType>
	class TRootMemberReader : public TScalarEvents<TRootMemberReader<CharType>>
	{
		friend TScalarEvents<TRootMemberReader>;

	public:
		using Ch = CharType;
		using SizeType = rapidjson::SizeType;

		static constexpr bool SkipsMember = false;

		TRootMemberReader(int32 InDepthLimit, TArrayView<const FJsonMemberKey> InNames, TArrayView<FJsonVariant> InValues)
			: Names(InNames)
			, Values(InValues)
			, DepthLimit(InDepthLimit)
		{
		}

		bool String(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (FString* Target = StringTarget())
			{
				ConvertString(*Target, Text, Length);
			}
			return true;
		}
		bool Key(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (Depth == 1)
			{
				FString Name;
				ConvertString(Name, Text, Length);
				Wanted = Find(FStringView(Name));
			}
			return true;
		}
		// String and Key for a string of the scratch text without escapes (see TTreeBuilder).
		[[gnu::always_inline]] void PlainString(const char* Text, SizeType Length, bool bAscii)
		{
			if (FString* Target = StringTarget())
			{
				ConvertPlain(*Target, Text, Length, bAscii);
			}
		}
		[[gnu::always_inline]] void PlainKey(const char* Text, SizeType Length, bool bAscii)
		{
			if (Depth != 1)
			{
				return;
			}
			if (bAscii)
			{
				Wanted = FindAscii(Text, static_cast<int32>(Length));
				return;
			}
			FString Name;
			ConvertPlain(Name, Text, Length, false);
			Wanted = Find(FStringView(Name));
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
			if (bKey)
			{
				if (Depth == 1)
				{
					// A name that starts with a zero unit is the empty name.
					Wanted = Find(FStringView(Units, Count != 0 && Units[0] != 0 ? Count : 0));
				}
			}
			else if (FString* Target = StringTarget())
			{
				CopyUnits(*Target, Units, Count);
			}
			return true;
		}
		bool StartObject()
		{
			bRootIsObject = bRootIsObject || Depth == 0;
			return ++Depth <= DepthLimit;
		}
		bool EndObject(SizeType /*MemberCount*/)
		{
			--Depth;
			if (FJsonVariant* Target = ValueTarget())
			{
				Fill(*Target, MakeJsonObject());
			}
			return true;
		}
		bool StartArray() { return ++Depth <= DepthLimit; }
		bool EndArray(SizeType /*ElementCount*/)
		{
			--Depth;
			if (FJsonVariant* Target = ValueTarget())
			{
				Fill(*Target, MakeJsonArray());
			}
			return true;
		}

		bool WentTooDeep() const { return Depth > DepthLimit; }
		bool RootIsObject() const { return bRootIsObject; }
		// The string step's hook for a builder that skips a member; never called here (SkipsMember).
		void NoteName(const char* /*Open*/, const char* /*End*/) {}

	private:
		// The value slot of the root member whose value has just been read, when it is wanted.
		FJsonVariant* ValueTarget() { return Depth == 1 && Wanted >= 0 ? &Values[Wanted] : nullptr; }
		// The slot given a new value made of Args. A slot is mostly still Null, which holds nothing to
		// release: the value is then made in its place, without the assignment's call through the
		// per-kind tables (a repeated member's slot is assigned).
		template <typename... ArgTypes>
		static void Fill(FJsonVariant& Target, ArgTypes&&... Args)
		{
			if (Target.GetKind() == EJsonVariantKind::Null)
			{
				new (&Target) FJsonVariant(std::forward<ArgTypes>(Args)...);
			}
			else
			{
				Target = FJsonVariant(std::forward<ArgTypes>(Args)...);
			}
		}
		// The same slot made an empty String for the caller to fill.
		FString* StringTarget()
		{
			FJsonVariant* Target = ValueTarget();
			if (!Target)
			{
				return nullptr;
			}
			Fill(*Target, TOneOfIndex<3>{});
			return Target->template GetIf<3>();
		}
		template <typename... ArgTypes>
		bool Scalar(ArgTypes&&... Args)
		{
			if (FJsonVariant* Target = ValueTarget())
			{
				Fill(*Target, std::forward<ArgTypes>(Args)...);
			}
			return true;
		}

		// The index of the wanted name equal to Name ignoring ASCII case, or -1.
		int32 Find(FStringView Name) const
		{
			for (int32 Index = 0; Index < Names.Num(); ++Index)
			{
				if (Names[Index].GetView().Equals(Name))
				{
					return Index;
				}
			}
			return -1;
		}
		// The same for a name of Count ASCII bytes, compared with the wanted names' units without
		// converting it.
		int32 FindAscii(const char* Text, int32 Count) const
		{
			const auto Fold = [](uint32_t Unit) { return Unit - 'a' < 26u ? Unit - ('a' - 'A') : Unit; };
			for (int32 Index = 0; Index < Names.Num(); ++Index)
			{
				const FStringView Name = Names[Index].GetView();
				if (Name.Len() != Count)
				{
					continue;
				}
				int32 Unit = 0;
				while (Unit < Count && Fold(static_cast<unsigned char>(Text[Unit])) == Fold(Name.GetData()[Unit]))
				{
					++Unit;
				}
				if (Unit == Count)
				{
					return Index;
				}
			}
			return -1;
		}

		const TArrayView<const FJsonMemberKey> Names;
		const TArrayView<FJsonVariant> Values;
		const int32 DepthLimit;
		int32 Depth = 0;
		// The index of the name of the root member being read, -1 when it is not wanted.
		int32 Wanted = -1;
		bool bRootIsObject = false;
	};
}
