// Text is parsed into a document of the parser library and then converted into FJsonVariant; the
// document never leaves this file. The parser runs iteratively (no recursion per nesting level), and
// the handler between parser and document refuses nesting deeper than MaxJsonNestingDepth, which
// fails the parse. The conversion below recurses once per level and so stays within that depth.
#include "Json/JsonVariant.h"

#include "HAL/Heap.h"
#include "Json/RapidJsonInclude.h"

#include <utility>

namespace
{
	using FUtf16 = rapidjson::UTF16<char16_t>;

	// Every block of the parse comes from the installed allocator.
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

	constexpr size_t PoolChunkBytes = 64 * 1024;
	constexpr size_t StackInitialBytes = 1024;

	using FJsonPool = rapidjson::MemoryPoolAllocator<FJsonHeapAllocator>;
	using FJsonDocument = rapidjson::GenericDocument<FUtf16, FJsonPool, FJsonHeapAllocator>;
	using FJsonValue = rapidjson::GenericValue<FUtf16, FJsonPool>;
	// Strict JSON: no comments, trailing commas, NaN or Infinity; parsed without recursion.
	constexpr unsigned ParseFlags = rapidjson::kParseIterativeFlag;

	// Passes the parser's events to the document, refusing a container that would nest deeper than
	// the limit (a refusal ends the parse as an error).
	class FDepthLimitedHandler
	{
	public:
		using Ch = char16_t;
		using SizeType = rapidjson::SizeType;

		explicit FDepthLimitedHandler(FJsonDocument& InDocument)
			: Document(InDocument)
		{
		}

		bool Null() { return Document.Null(); }
		bool Bool(bool bValue) { return Document.Bool(bValue); }
		bool Int(int Value) { return Document.Int(Value); }
		bool Uint(unsigned Value) { return Document.Uint(Value); }
		bool Int64(int64_t Value) { return Document.Int64(Value); }
		bool Uint64(uint64_t Value) { return Document.Uint64(Value); }
		bool Double(double Value) { return Document.Double(Value); }
		bool RawNumber(const Ch* Text, SizeType Length, bool bCopy) { return Document.RawNumber(Text, Length, bCopy); }
		bool String(const Ch* Text, SizeType Length, bool bCopy) { return Document.String(Text, Length, bCopy); }
		bool Key(const Ch* Text, SizeType Length, bool bCopy) { return Document.Key(Text, Length, bCopy); }
		bool StartObject() { return Enter() && Document.StartObject(); }
		bool EndObject(SizeType MemberCount)
		{
			--Depth;
			return Document.EndObject(MemberCount);
		}
		bool StartArray() { return Enter() && Document.StartArray(); }
		bool EndArray(SizeType ElementCount)
		{
			--Depth;
			return Document.EndArray(ElementCount);
		}

	private:
		bool Enter() { return ++Depth <= MaxJsonNestingDepth; }

		FJsonDocument& Document;
		int32 Depth = 0;
	};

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

	FJsonVariant ConvertValue(const FJsonValue& Value);

	FJsonVariant ConvertObject(const FJsonValue& Value)
	{
		TStrongPtr<FJsonObject> Object = MakeJsonObject();
		Object->Reserve(static_cast<int32>(Value.MemberCount()));
		for (auto Member = Value.MemberBegin(); Member != Value.MemberEnd(); ++Member)
		{
			// A name equal to an earlier one ignoring case replaces that member, name and value, in
			// the earlier member's slot.
			Object->Put(ConvertString(Member->name.GetString(), Member->name.GetStringLength()), ConvertValue(Member->value));
		}
		return FJsonVariant(std::move(Object));
	}

	FJsonVariant ConvertArray(const FJsonValue& Value)
	{
		TStrongPtr<FJsonArray> Array = MakeJsonArray();
		Array->Reserve(static_cast<int32>(Value.Size()));
		for (auto Element = Value.Begin(); Element != Value.End(); ++Element)
		{
			Array->Add(ConvertValue(*Element));
		}
		return FJsonVariant(std::move(Array));
	}

	FJsonVariant ConvertValue(const FJsonValue& Value)
	{
		switch (Value.GetType())
		{
		case rapidjson::kNullType:
			return FJsonVariant();
		case rapidjson::kFalseType:
			return FJsonVariant(false);
		case rapidjson::kTrueType:
			return FJsonVariant(true);
		case rapidjson::kNumberType:
			if (Value.IsInt64())
			{
				return FJsonVariant(static_cast<int64>(Value.GetInt64()));
			}
			if (Value.IsUint64())
			{
				return FJsonVariant(static_cast<uint64>(Value.GetUint64()));
			}
			return FJsonVariant(Value.GetDouble());
		case rapidjson::kStringType:
			return FJsonVariant(ConvertString(Value.GetString(), Value.GetStringLength()));
		case rapidjson::kObjectType:
			return ConvertObject(Value);
		case rapidjson::kArrayType:
			return ConvertArray(Value);
		}
		return FJsonVariant();
	}

	template <typename SourceEncoding, typename StreamType>
	bool ParseStream(StreamType& Stream, FJsonVariant& Out)
	{
		FJsonHeapAllocator Heap;
		FJsonPool Pool(PoolChunkBytes, &Heap);
		FJsonDocument Document(&Pool, StackInitialBytes, &Heap);
		rapidjson::GenericReader<SourceEncoding, FUtf16, FJsonHeapAllocator> Reader(&Heap);

		bool bParsed = false;
		auto Generator = [&](FJsonDocument& Target)
		{
			FDepthLimitedHandler Handler(Target);
			bParsed = !Reader.template Parse<ParseFlags>(Stream, Handler).IsError();
			return bParsed;
		};
		Document.Populate(Generator);
		if (!bParsed)
		{
			return false;
		}
		FJsonVariant Converted = ConvertValue(Document);
		Out = std::move(Converted);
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
