// The handler of the reader's events that builds the FJsonVariant tree (optionally leaving one root
// member's value unbuilt), and the scalar events it shares with the root member reader. One builder
// serves one parse on the parsing thread, on that thread's workspace.
// Private to the parse: only JsonParse.cpp includes it, so that the reader's steps and the helpers
// they call stay in one unit and inline into one another (hence the anonymous namespace).
#pragma once

#include "Json/JsonParseWorkspace.h"
#include "Json/JsonStringConversion.h"
#include "Json/JsonVariant.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

// The parser's access to what a tree keeps private: the names of a parsed object point into the
// texts stored after the object in its allocation.
struct FJsonTreeBuilding
{
	static FJsonName BorrowName(const TCHAR* Units, int32 Count) { return FJsonName::Borrow(Units, Count); }
};

namespace
{
	// The reader's events of scalar values, each one call of the handler's Scalar (Args) with the
	// value as the tree holds it: Null without arguments, a bool, a signed 64-bit integer (an
	// unsigned one only above its range) or a double.
	template <typename HandlerType>
	class TScalarEvents
	{
	public:
		bool Null() { return Self().Scalar(); }
		bool Bool(bool bValue) { return Self().Scalar(bValue); }
		bool Int(int Value) { return Self().Scalar(static_cast<int64>(Value)); }
		bool Uint(unsigned Value) { return Self().Scalar(static_cast<int64>(Value)); }
		bool Int64(int64_t Value) { return Self().Scalar(static_cast<int64>(Value)); }
		bool Uint64(uint64_t Value)
		{
			if (Value <= static_cast<uint64_t>(INT64_MAX))
			{
				return Self().Scalar(static_cast<int64>(Value));
			}
			return Self().Scalar(static_cast<uint64>(Value));
		}
		bool Double(double Value) { return Self().Scalar(Value); }
		// Only reached with the numbers-as-text flag, which the parse does not set.
		template <typename ChType>
		bool RawNumber(const ChType* /*Text*/, rapidjson::SizeType /*Length*/, bool /*bCopy*/)
		{
			return false;
		}

	private:
		HandlerType& Self() { return static_cast<HandlerType&>(*this); }
	};

	// Builds the tree from the reader's events. Finished values wait on a stack, member names (with
	// their hashes) on a second one, until their container ends; the container is then made with
	// room for exactly its count and filled in document order, so a name equal to an earlier one
	// ignoring case replaces that member, name and value, in the earlier member's slot. Numbers keep
	// the kind the reader found: an integer that fits in int64 is Int64, a larger one UInt64, the
	// rest Double. The stacks are the workspace's, which empties them when the parse ends.
	//
	// A builder made to skip (bSkipsMember), given the name of a root member to leave unbuilt, lets
	// the reader check that member's value as it checks any other (the events still come, nesting
	// still counts toward the limit) but keeps nothing of it: its strings are not converted, its
	// inner members never reach the stacks, and the member holds a stand-in of the value's kind (see
	// ParseJsonUtf8WithoutMember). Only such a builder pays for the checks, which every event makes.
	template <typename CharType, bool bSkipsMember = false>
	class TTreeBuilder : public TScalarEvents<TTreeBuilder<CharType, bSkipsMember>>
	{
		friend TScalarEvents<TTreeBuilder>;

	public:
		using Ch = CharType;
		using SizeType = rapidjson::SizeType;

		static constexpr bool SkipsMember = bSkipsMember;

		// Nesting deeper than DepthLimit levels is refused. UnbuiltName, when not null, names the
		// root members whose values are checked but not built.
		TTreeBuilder(FParseWorkspace& Workspace, int32 InDepthLimit, const TCHAR* InUnbuiltName = nullptr)
			: Values(Workspace.Values)
			, Names(Workspace.Names)
			, NameTexts(Workspace.NameTexts)
			, NameHashes(Workspace.NameHashes)
			, DepthLimit(InDepthLimit)
			, UnbuiltName(InUnbuiltName)
		{
		}

		bool String(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				return SkipString();
			}
			FJsonVariant* Value = new (Values.Push()) FJsonVariant(TOneOfIndex<3>{});
			ConvertString(*Value->template GetIf<3>(), Text, Length);
			return true;
		}
		bool Key(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				return true;
			}
			FNameTarget Name{NameTexts};
			ConvertString(Name, Text, Length);
			PushName(Name.Length, HashName(Text, Length, Name.Length));
			return true;
		}
		// String and Key for a string of the scratch text without escapes (so not starting with a
		// zero unit), whose bytes the caller has found to be ASCII or not.
		[[gnu::always_inline]] void PlainString(const char* Text, SizeType Length, bool bAscii)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				SkipString();
				return;
			}
			FJsonVariant* Value = new (Values.Push()) FJsonVariant(TOneOfIndex<3>{});
			ConvertPlain(*Value->template GetIf<3>(), Text, Length, bAscii);
		}
		[[gnu::always_inline]] void PlainKey(const char* Text, SizeType Length, bool bAscii)
		{
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				return;
			}
			FNameTarget Name{NameTexts};
			ConvertPlain(Name, Text, Length, bAscii);
			PushName(Name.Length, HashName(Text, Length, Name.Length));
		}
		// String and Key for a string of the scratch text from its first byte Text that holds an
		// escape, decoded straight into UTF-16 (see DecodeEscapedString). Sets Close to its closing
		// quote; false, with nothing built, when the caller is to read it the library's way. Out of
		// line, so that its buffer is not part of every level of the reader's recursion.
		[[gnu::noinline]] bool EscapedString(const char* Text, bool bKey, const char*& Close)
		{
			TCHAR Units[EscapedStringUnits + 16];
			const int32 Count = DecodeEscapedString(Text, Units, Close);
			if (Count < 0)
			{
				return false;
			}
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				// Decoded only to check it, as the reader would.
				return bKey || SkipString();
			}
			if (bKey)
			{
				FNameTarget Name{NameTexts};
				CopyUnits(Name, Units, Count);
				PushName(Name.Length, HashJsonName(NameTexts.At(NameTexts.Num()), Name.Length));
			}
			else
			{
				CopyUnits(*(new (Values.Push()) FJsonVariant(TOneOfIndex<3>{}))->template GetIf<3>(), Units, Count);
			}
			return true;
		}
		bool StartObject() { return Enter(); }
		bool EndObject(SizeType MemberCount)
		{
			--Depth;
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				if (EndsSkip())
				{
					new (Values.Push()) FJsonVariant(MakeJsonObject());
				}
				return true;
			}
			const int32 Count = static_cast<int32>(MemberCount);
			FPendingName* const FirstName = Names.At(Names.Num() - Count);
			FJsonVariant* const FirstValue = Values.At(Values.Num() - Count);
			// The names' texts, the last ones on their stack, are copied in one piece after the
			// object, in its allocation.
			const int32 FirstText = Count != 0 ? FirstName->Offset : NameTexts.Num();
			const SIZE_T TextBytes = sizeof(TCHAR) * static_cast<SIZE_T>(NameTexts.Num() - FirstText);
			void* Tail = nullptr;
			TStrongPtr<FJsonObject> Object = Count != 0 ? MakeStrongWithTail<FJsonObject>(TextBytes, Tail) : MakeJsonObject();
			TCHAR* const NameBlock = static_cast<TCHAR*>(Tail);
			if (Count != 0)
			{
				std::memcpy(NameBlock, NameTexts.At(FirstText), TextBytes);
			}
			// Each member is a name in that block and the value's bytes, relocated from the stack as
			// a container relocates its elements: nothing is moved. A duplicate name replaces the
			// earlier member in its slot.
			static_assert(sizeof(FJsonObject::FPair) == sizeof(FJsonName) + sizeof(FJsonVariant));
			Object->InsertAllNew(
				Count, [FirstName](int32 Index) { return FirstName[Index].Hash; },
				[FirstName, FirstValue, NameBlock, FirstText](int32 Index, void* Address)
				{
					auto* Member = static_cast<unsigned char*>(Address);
					new (Member) FJsonName(FJsonTreeBuilding::BorrowName(NameBlock + (FirstName[Index].Offset - FirstText), FirstName[Index].Length));
					std::memcpy(Member + sizeof(FJsonName), static_cast<const void*>(FirstValue + Index), sizeof(FJsonVariant));
				});
			NameTexts.PopTo(FirstText);
			// The names' and values' bytes live in the object now.
			Names.Drop(Count);
			Values.Drop(Count);
			new (Values.Push()) FJsonVariant(std::move(Object));
			return true;
		}
		bool StartArray() { return Enter(); }
		bool EndArray(SizeType ElementCount)
		{
			--Depth;
			if (bSkipsMember && SkipDepth != 0) [[unlikely]]
			{
				if (EndsSkip())
				{
					new (Values.Push()) FJsonVariant(MakeJsonArray());
				}
				return true;
			}
			const int32 Count = static_cast<int32>(ElementCount);
			TStrongPtr<FJsonArray> Array = MakeJsonArray();
			if (Count != 0)
			{
				Array->Reserve(Count);
				Array->AddUninitialized(Count);
				Values.PopBytesTo(Array->GetData(), Count);
			}
			new (Values.Push()) FJsonVariant(std::move(Array));
			return true;
		}

		// The root value, once the reader has accepted the whole text.
		FJsonVariant& Root() { return *Values.At(0); }

		// Whether the builder stopped the reader at the depth limit.
		bool WentTooDeep() const { return Depth > DepthLimit; }

		// For a builder that skips: the reader has read a member name from its opening quote Open to
		// past its closing quote End. The reader gives no position with a value's events, so the
		// text of the last unbuilt value is found from the names around it: it starts after its
		// own name's colon and ends before the comma ahead of the next root name, or before the
		// root's closing brace (see SkippedValue).
		void NoteName(const char* Open, const char* End)
		{
			if (Depth != 1)
			{
				return;
			}
			if (bSkippedEndPending)
			{
				SkippedEnd = BackOverWhitespace(BackOverWhitespace(Open) - 1);
				bSkippedEndPending = false;
			}
			if (SkipDepth == 2)
			{
				SkippedAfterName = End;
				bSkippedEndPending = true;
			}
		}

		// Once the reader has accepted the whole text, which lies from Text to its terminator at
		// TextEnd: the offset and length of the last unbuilt value's text; false when the root
		// held no member of that name. Only whitespace and separators are looked at, outside
		// every string (in-place reading rewrote only strings).
		bool SkippedValue(const char* Text, const char* TextEnd, int64& OutOffset, int64& OutLength) const
		{
			if (!SkippedAfterName)
			{
				return false;
			}
			const char* Start = SkippedAfterName;
			while (IsJsonWhitespace(*Start))
			{
				++Start;
			}
			++Start; // The colon.
			while (IsJsonWhitespace(*Start))
			{
				++Start;
			}
			// Before the comma ahead of the next name, or before the root's closing brace.
			const char* const End = bSkippedEndPending ? BackOverWhitespace(BackOverWhitespace(TextEnd) - 1) : SkippedEnd;
			OutOffset = Start - Text;
			OutLength = End - Start;
			return true;
		}

	private:
		bool Enter() { return ++Depth <= DepthLimit; }

		// A scalar value built in its place on the stack from Args.
		template <typename... ArgTypes>
		bool Scalar(ArgTypes&&... Args)
		{
			if (bSkipsMember && SkipDepth != 0 && !EndsSkip()) [[unlikely]]
			{
				return true;
			}
			new (Values.Push()) FJsonVariant(std::forward<ArgTypes>(Args)...);
			return true;
		}

		// The hash of the name of Count units just written on top of the name text stack. A name
		// read in place is hashed through the memo; a UTF-16 one directly.
		uint32 HashName(const char* Text, SizeType Length, int32 Count)
		{
			return NameHashes.Hash(Text, Length, NameTexts.At(NameTexts.Num()), Count);
		}
		uint32 HashName(const char16_t* /*Text*/, SizeType /*Length*/, int32 Count)
		{
			return HashJsonName(NameTexts.At(NameTexts.Num()), Count);
		}

		// The name of Length units just written on top of the name text stack (none written for an
		// empty one) joins the names waiting for their object.
		void PushName(int32 Length, uint32 Hash)
		{
			if (Length == 0)
			{
				*NameRoom(NameTexts, 0) = 0;
			}
			if (bSkipsMember && UnbuiltName && Depth == 1 && FStringView(NameTexts.At(NameTexts.Num()), Length).Equals(FStringView(UnbuiltName))) [[unlikely]]
			{
				// The member's value, one level below the root's members, is the one to skip.
				SkipDepth = 2;
			}
			new (Names.Push()) FPendingName{NameTexts.Num(), Length, Hash};
			NameTexts.Commit(Length + 1);
		}

		// While a member's value is skipped: whether the event at hand ends that value (a scalar
		// at the member's own level, or the close of the container that is its value), which ends
		// the skip; the caller then pushes the member's stand-in. Events inside the value answer false.
		bool EndsSkip()
		{
			if (Depth + 1 != SkipDepth)
			{
				return false;
			}
			SkipDepth = 0;
			return true;
		}
		// A string event while skipping: the member's own string value stands as an empty string.
		bool SkipString()
		{
			if (EndsSkip())
			{
				new (Values.Push()) FJsonVariant(TOneOfIndex<3>{});
			}
			return true;
		}

		static bool IsJsonWhitespace(char Byte) { return Byte == ' ' || Byte == '\n' || Byte == '\r' || Byte == '\t'; }
		// Where the whitespace that ends just before At starts.
		static const char* BackOverWhitespace(const char* At)
		{
			while (IsJsonWhitespace(At[-1]))
			{
				--At;
			}
			return At;
		}

		TRelocationStack<FJsonVariant>& Values;
		TRelocationStack<FPendingName>& Names;
		FNameTextStack& NameTexts;
		FNameHashMemo& NameHashes;
		int32 Depth = 0;
		const int32 DepthLimit;
		const TCHAR* const UnbuiltName;
		// The last unbuilt value: past its name's closing quote, and past its own last byte once
		// the next root name has been read (until then the end is pending).
		const char* SkippedAfterName = nullptr;
		const char* SkippedEnd = nullptr;
		bool bSkippedEndPending = false;
		// The depth of the value being skipped (one more than the depth of the object holding
		// its member), 0 when nothing is.
		int32 SkipDepth = 0;
	};
}
