// Text is read by the parser library's reader, whose events build the FJsonVariant tree in one
// pass: no document of the library is built in between. The reader runs iteratively (no recursion
// per nesting level), and the builder refuses nesting deeper than MaxJsonNestingDepth, which fails
// the parse; the tree's own destruction recurses once per level and so stays within that depth.
#include "Json/JsonVariant.h"

#include "HAL/Heap.h"
#include "Json/RapidJsonInclude.h"

#include <cstdint>
#include <utility>

namespace
{
	using FUtf16 = rapidjson::UTF16<char16_t>;

	// Every block of the reader's scratch stack comes from the installed allocator.
	class FJsonHeapAllocator
	{
	public:
		[[maybe_unused]] static constexpr bool kNeedFree = true;

		void* Malloc(size_t Size) { return Size != 0 ? FHeap::Malloc(Size) : nullptr; }
		void* Realloc(void* Block, size_t /*OldSize*/, size_t NewSize)
		{
			if (NewSize == 0)
			{
				FHeap::Free(Block);
				return nullptr;
			}
			return FHeap::Realloc(Block, NewSize);
		}
		static void Free(void* Block) { FHeap::Free(Block); }
	};

	// Strict JSON: no comments, trailing commas, NaN or Infinity; parsed without recursion.
	constexpr unsigned ParseFlags = rapidjson::kParseIterativeFlag;

	// An empty string, or one whose first unit is U+0000, is the empty FString; zero units after the
	// first stay in the text.
	FString ConvertString(const char16_t* Text, rapidjson::SizeType Length)
	{
		if (Length == 0 || Text[0] == 0)
		{
			return FString();
		}
		return FString(Text, static_cast<int32>(Length));
	}

	// Builds the tree from the reader's events. Finished values wait on a stack, member names on a
	// second one, until their container ends; the container is then made with room for exactly its
	// count and filled in document order, so a name equal to an earlier one ignoring case replaces
	// that member, name and value, in the earlier member's slot. Numbers keep the kind the reader
	// found: an integer that fits in int64 is Int64, a larger one UInt64, the rest Double.
	class FTreeBuilder
	{
	public:
		using Ch = char16_t;
		using SizeType = rapidjson::SizeType;

		bool Null() { return Push(FJsonVariant()); }
		bool Bool(bool bValue) { return Push(FJsonVariant(bValue)); }
		bool Int(int Value) { return Push(FJsonVariant(static_cast<int64>(Value))); }
		bool Uint(unsigned Value) { return Push(FJsonVariant(static_cast<int64>(Value))); }
		bool Int64(int64_t Value) { return Push(FJsonVariant(static_cast<int64>(Value))); }
		bool Uint64(uint64_t Value)
		{
			if (Value <= static_cast<uint64_t>(INT64_MAX))
			{
				return Push(FJsonVariant(static_cast<int64>(Value)));
			}
			return Push(FJsonVariant(static_cast<uint64>(Value)));
		}
		bool Double(double Value) { return Push(FJsonVariant(Value)); }
		// Only reached with the numbers-as-text flag, which the parse does not set.
		bool RawNumber(const Ch* /*Text*/, SizeType /*Length*/, bool /*bCopy*/) { return false; }
		bool String(const Ch* Text, SizeType Length, bool /*bCopy*/) { return Push(FJsonVariant(ConvertString(Text, Length))); }
		bool Key(const Ch* Text, SizeType Length, bool /*bCopy*/)
		{
			Names.Add(ConvertString(Text, Length));
			return true;
		}
		bool StartObject() { return Enter(); }
		bool EndObject(SizeType MemberCount)
		{
			--Depth;
			const int32 Count = static_cast<int32>(MemberCount);
			TStrongPtr<FJsonObject> Object = MakeJsonObject();
			Object->Reserve(Count);
			const int32 FirstValue = Values.Num() - Count;
			const int32 FirstName = Names.Num() - Count;
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Object->Put(std::move(Names[FirstName + Index]), std::move(Values[FirstValue + Index]));
			}
			Names.RemoveAt(FirstName, Count, false);
			Values.RemoveAt(FirstValue, Count, false);
			return Push(FJsonVariant(std::move(Object)));
		}
		bool StartArray() { return Enter(); }
		bool EndArray(SizeType ElementCount)
		{
			--Depth;
			const int32 Count = static_cast<int32>(ElementCount);
			TStrongPtr<FJsonArray> Array = MakeJsonArray();
			Array->Reserve(Count);
			const int32 FirstValue = Values.Num() - Count;
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Array->Add(std::move(Values[FirstValue + Index]));
			}
			Values.RemoveAt(FirstValue, Count, false);
			return Push(FJsonVariant(std::move(Array)));
		}

		// The root value, once the reader has accepted the whole text.
		FJsonVariant TakeRoot() { return std::move(Values[0]); }

	private:
		bool Enter() { return ++Depth <= MaxJsonNestingDepth; }
		bool Push(FJsonVariant&& Value)
		{
			Values.Add(std::move(Value));
			return true;
		}

		TArray<FJsonVariant> Values;
		TArray<FString> Names;
		int32 Depth = 0;
	};

	template <typename SourceEncoding, typename StreamType>
	bool ParseStream(StreamType& Stream, FJsonVariant& Out)
	{
		FJsonHeapAllocator Heap;
		rapidjson::GenericReader<SourceEncoding, FUtf16, FJsonHeapAllocator> Reader(&Heap);
		FTreeBuilder Builder;
		if (Reader.template Parse<ParseFlags>(Stream, Builder).IsError())
		{
			return false;
		}
		Out = Builder.TakeRoot();
		return true;
	}
}

bool ParseJsonText(const FString& Text, FJsonVariant& Out)
{
	rapidjson::GenericStringStream<FUtf16> Stream(*Text);
	return ParseStream<FUtf16>(Stream, Out);
}

bool ParseJsonUtf8(const char* Bytes, int32 Length, FJsonVariant& Out)
{
	rapidjson::MemoryStream Bytestream(Bytes, Length > 0 ? static_cast<size_t>(Length) : 0);
	// Skips a leading EF, BB and BF, each only when present.
	rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> Stream(Bytestream);
	return ParseStream<rapidjson::UTF8<>>(Stream, Out);
}
