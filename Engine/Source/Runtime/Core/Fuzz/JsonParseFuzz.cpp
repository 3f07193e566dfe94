// Parses arbitrary bytes as UTF-8 and, paired into units, as UTF-16. A refused text must leave the
// output untouched; an accepted one is written back, and the written text must parse to an equal
// tree (numbers compared by value, since doubles are written with at most 9 fraction digits or 17
// significant digits and an integral double comes back as an integer; an infinite double, which
// the parser makes of a number too large, is written as null).
// The UTF-8 parse reads a checked copy of the text in place; the parser library's own UTF-16
// document, read through its transcoding UTF-8 stream with the same flags, is the reference: the
// text must be accepted exactly when that document is and nests no deeper than the limit, and
// give the same tree (the same strings, number kinds and values, and members merged by the
// caseless last-one-wins rule). The units are held to the same document read from them directly.
// The parse that leaves one root member unbuilt accepts exactly what the UTF-8 parse accepts and
// builds the same tree, except that each member of that name holds a stand-in of its value's kind.
// The reading of a few root members from UTF-16 text accepts exactly the texts whose parse accepts
// with an object root, and gives each name what a lookup on that tree gives (a container as an
// empty one of its kind).
// The reading of a UTF-8 text's events accepts exactly what the UTF-8 parse accepts, and a tree built
// from its events (containers from a depth the input picks on taken whole, strings taken whole or
// not) equals the parsed one.
#include "FuzzRequire.h"
#include "Json/JsonEvents.h"
#include "Json/JsonParseMembers.h"
#include "Json/JsonParseWithoutMember.h"
#include "Json/JsonVariant.h"
#include "Json/RapidJsonInclude.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
	bool IsNumber(const FJsonVariant& Value, double& Out, bool& bExactInteger, int64& Signed, uint64& Unsigned, bool& bSigned)
	{
		const FJsonNumber* Number = Value.GetIf<1>();
		if (!Number)
		{
			return false;
		}
		bExactInteger = true;
		if (const int64* Int = Number->GetIf<0>())
		{
			Signed = *Int;
			bSigned = true;
			Out = static_cast<double>(*Int);
		}
		else if (const uint64* UInt = Number->GetIf<1>())
		{
			Unsigned = *UInt;
			bSigned = false;
			Out = static_cast<double>(*UInt);
		}
		else
		{
			bExactInteger = false;
			Out = *Number->GetIf<2>();
		}
		return true;
	}

	bool SameNumber(const FJsonVariant& A, const FJsonVariant& B)
	{
		double DA = 0, DB = 0;
		bool bExactA = false, bExactB = false, bSignedA = false, bSignedB = false;
		int64 SA = 0, SB = 0;
		uint64 UA = 0, UB = 0;
		if (!IsNumber(A, DA, bExactA, SA, UA, bSignedA) || !IsNumber(B, DB, bExactB, SB, UB, bSignedB))
		{
			return false;
		}
		if (bExactA && bExactB)
		{
			// Integers are written exactly and keep their kind.
			return bSignedA == bSignedB && (bSignedA ? SA == SB : UA == UB);
		}
		// Doubles within about 2e-13 of the largest double are written with a mantissa that reads
		// back as infinity.
		if (std::isinf(DB) && std::fabs(DA) > 1.7976931348e308)
		{
			return std::signbit(DA) == std::signbit(DB);
		}
		return std::fabs(DA - DB) <= 1e-9 + 1e-9 * std::fmax(std::fabs(DA), std::fabs(DB));
	}

	bool IsNonFiniteDouble(const FJsonVariant& Value)
	{
		const FJsonNumber* Number = Value.GetIf<1>();
		const double* Double = Number ? Number->GetIf<2>() : nullptr;
		return Double && !std::isfinite(*Double);
	}

	bool SameTree(const FJsonVariant& A, const FJsonVariant& B)
	{
		// A number too large for a double parses as an infinity, which is written as null.
		if (IsNonFiniteDouble(A))
		{
			return B.GetKind() == EJsonVariantKind::Null;
		}
		if (A.GetKind() == EJsonVariantKind::Number || B.GetKind() == EJsonVariantKind::Number)
		{
			return SameNumber(A, B);
		}
		if (A.GetKind() != B.GetKind())
		{
			return false;
		}
		switch (A.GetKind())
		{
		case EJsonVariantKind::Null:
			return true;
		case EJsonVariantKind::Bool:
			return *A.GetIf<2>() == *B.GetIf<2>();
		case EJsonVariantKind::String:
		{
			const FString& SA = *A.GetIf<3>();
			const FString& SB = *B.GetIf<3>();
			return SA.Len() == SB.Len() && std::memcmp(*SA, *SB, sizeof(TCHAR) * static_cast<size_t>(SA.Len())) == 0;
		}
		case EJsonVariantKind::Object:
		{
			const FJsonObject& OA = **A.GetIf<4>();
			const FJsonObject& OB = **B.GetIf<4>();
			if (OA.Num() != OB.Num())
			{
				return false;
			}
			for (const FJsonObject::FPair& Member : OA)
			{
				const FJsonVariant* Other = OB.Find(Member.Key);
				if (!Other || !SameTree(Member.Value, *Other))
				{
					return false;
				}
			}
			return true;
		}
		case EJsonVariantKind::Array:
		{
			const FJsonArray& AA = **A.GetIf<5>();
			const FJsonArray& AB = **B.GetIf<5>();
			if (AA.Num() != AB.Num())
			{
				return false;
			}
			for (int32 Index = 0; Index < AA.Num(); ++Index)
			{
				if (!SameTree(AA[Index], AB[Index]))
				{
					return false;
				}
			}
			return true;
		}
		default:
			return false;
		}
	}

	using FReferenceDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
	using FReferenceValue = FReferenceDocument::ValueType;

	int32 ReferenceDepth(const FReferenceValue& Value)
	{
		int32 Deepest = 0;
		if (Value.IsObject())
		{
			for (const auto& Member : Value.GetObject())
			{
				Deepest = std::max(Deepest, ReferenceDepth(Member.value));
			}
			return Deepest + 1;
		}
		if (Value.IsArray())
		{
			for (const FReferenceValue& Element : Value.GetArray())
			{
				Deepest = std::max(Deepest, ReferenceDepth(Element));
			}
			return Deepest + 1;
		}
		return 0;
	}

	bool SameUnits(FStringView String, const FReferenceValue& Value)
	{
		// A string whose first unit is U+0000 is the empty string.
		const rapidjson::SizeType Length = Value.GetStringLength() != 0 && Value.GetString()[0] == 0 ? 0 : Value.GetStringLength();
		return static_cast<rapidjson::SizeType>(String.Len()) == Length
			&& std::memcmp(String.GetData(), Value.GetString(), sizeof(TCHAR) * Length) == 0;
	}

	bool SameNameIgnoringCase(const FReferenceValue& A, const FReferenceValue& B)
	{
		if (A.GetStringLength() != B.GetStringLength())
		{
			return false;
		}
		const auto Fold = [](char16_t Unit) { return Unit >= u'a' && Unit <= u'z' ? static_cast<char16_t>(Unit - 32) : Unit; };
		for (rapidjson::SizeType Index = 0; Index < A.GetStringLength(); ++Index)
		{
			if (Fold(A.GetString()[Index]) != Fold(B.GetString()[Index]))
			{
				return false;
			}
		}
		return true;
	}

	bool SameAsReference(const FJsonVariant& Ours, const FReferenceValue& Reference)
	{
		if (Reference.IsNull())
		{
			return Ours.GetKind() == EJsonVariantKind::Null;
		}
		if (Reference.IsBool())
		{
			return Ours.GetKind() == EJsonVariantKind::Bool && *Ours.GetIf<2>() == Reference.GetBool();
		}
		if (Reference.IsNumber())
		{
			const FJsonNumber* Number = Ours.GetIf<1>();
			if (!Number)
			{
				return false;
			}
			if (Reference.IsInt64())
			{
				return Number->GetIf<0>() && *Number->GetIf<0>() == Reference.GetInt64();
			}
			if (Reference.IsUint64())
			{
				return Number->GetIf<1>() && *Number->GetIf<1>() == Reference.GetUint64();
			}
			const double* Double = Number->GetIf<2>();
			const double Expected = Reference.GetDouble();
			return Double && std::memcmp(Double, &Expected, sizeof(double)) == 0;
		}
		if (Reference.IsString())
		{
			return Ours.GetKind() == EJsonVariantKind::String && SameUnits(*Ours.GetIf<3>(), Reference);
		}
		if (Reference.IsArray())
		{
			if (Ours.GetKind() != EJsonVariantKind::Array)
			{
				return false;
			}
			const FJsonArray& Array = **Ours.GetIf<5>();
			if (Array.Num() != static_cast<int32>(Reference.Size()))
			{
				return false;
			}
			for (int32 Index = 0; Index < Array.Num(); ++Index)
			{
				if (!SameAsReference(Array[Index], Reference[static_cast<rapidjson::SizeType>(Index)]))
				{
					return false;
				}
			}
			return true;
		}
		if (Ours.GetKind() != EJsonVariantKind::Object)
		{
			return false;
		}
		// The members as the tree must hold them: a name equal to an earlier one ignoring case
		// replaces that member, name and value, in its place.
		std::vector<const FReferenceDocument::Member*> Members;
		for (const auto& Member : Reference.GetObject())
		{
			bool bReplaced = false;
			for (const FReferenceDocument::Member*& Earlier : Members)
			{
				if (SameNameIgnoringCase(Earlier->name, Member.name))
				{
					Earlier = &Member;
					bReplaced = true;
					break;
				}
			}
			if (!bReplaced)
			{
				Members.push_back(&Member);
			}
		}
		const FJsonObject& Object = **Ours.GetIf<4>();
		if (Object.Num() != static_cast<int32>(Members.size()))
		{
			return false;
		}
		size_t Index = 0;
		for (const FJsonObject::FPair& Pair : Object)
		{
			if (!SameUnits(Pair.Key, Members[Index]->name) || !SameAsReference(Pair.Value, Members[Index]->value))
			{
				return false;
			}
			++Index;
		}
		return true;
	}

	void RequireSameAsReference(const FReferenceDocument& Document, bool bParsed, const FJsonVariant& Parsed)
	{
		const bool bReferenceParsed = !Document.HasParseError() && ReferenceDepth(Document) <= MaxJsonNestingDepth;
		Require(bParsed == bReferenceParsed);
		if (bParsed)
		{
			Require(SameAsReference(Parsed, Document));
		}
	}

	void CheckAgainstReference(const uint8_t* Data, size_t Size, bool bParsed, const FJsonVariant& Parsed)
	{
		FReferenceDocument Document;
		rapidjson::MemoryStream Bytes(reinterpret_cast<const char*>(Data), Size);
		rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> Stream(Bytes);
		Document.ParseStream<rapidjson::kParseIterativeFlag, rapidjson::UTF8<>>(Stream);
		RequireSameAsReference(Document, bParsed, Parsed);
	}

	// UTF-16 text is read as UTF-8 unless it holds a lone surrogate: either way the library's own
	// document of the units, read up to the first zero unit, is the reference.
	void CheckUnitsAgainstReference(const FString& Wide, bool bParsed, const FJsonVariant& Parsed)
	{
		FReferenceDocument Document;
		Document.Parse<rapidjson::kParseIterativeFlag>(*Wide);
		RequireSameAsReference(Document, bParsed, Parsed);
	}

	// Both written out to the same units.
	bool SameWritten(const FJsonVariant& A, const FJsonVariant& B)
	{
		return FStringView(FJsonVariant::ToJsonString(A)).Equals(FStringView(FJsonVariant::ToJsonString(B)), ESearchCase::CaseSensitive);
	}

	// The unbuilt member's stand-in: a scalar as it is, anything else empty and of the same kind.
	bool IsStandIn(const FJsonVariant& Whole, const FJsonVariant& StandIn)
	{
		if (Whole.GetKind() != StandIn.GetKind())
		{
			return false;
		}
		switch (StandIn.GetKind())
		{
		case EJsonVariantKind::String:
			return StandIn.GetIf<3>()->IsEmpty();
		case EJsonVariantKind::Object:
			return (*StandIn.GetIf<4>())->Num() == 0;
		case EJsonVariantKind::Array:
			return (*StandIn.GetIf<5>())->Num() == 0;
		default:
			return SameWritten(Whole, StandIn);
		}
	}

	void CheckWithoutMember(const uint8_t* Data, size_t Size, bool bParsed, const FJsonVariant& Whole)
	{
		static constexpr TCHAR Name[] = u"a";
		FJsonVariant Parsed(true);
		TArrayView<const char> MemberText;
		const bool bParsedWithout =
			ParseJsonUtf8WithoutMember(reinterpret_cast<const char*>(Data), static_cast<int32>(Size), Name, Parsed, MemberText);
		Require(bParsedWithout == bParsed);
		if (!bParsed)
		{
			Require(Parsed.GetKind() == EJsonVariantKind::Bool && *Parsed.GetIf<2>());
			return;
		}
		if (Whole.GetKind() != EJsonVariantKind::Object)
		{
			Require(SameWritten(Whole, Parsed));
			Require(MemberText.IsEmpty());
			return;
		}
		// The member's text is the value the whole tree keeps for the name, and lies in the input.
		const FJsonObject& WholeRoot = **Whole.GetIf<4>();
		const FJsonVariant* Kept = nullptr;
		for (const FJsonObject::FPair& Member : WholeRoot)
		{
			if (FStringView(Member.Key).Equals(FStringView(Name)))
			{
				Kept = &Member.Value;
			}
		}
		Require(MemberText.IsEmpty() == !Kept);
		if (Kept)
		{
			Require(reinterpret_cast<const uint8_t*>(MemberText.GetData()) >= Data
				&& reinterpret_cast<const uint8_t*>(MemberText.GetData() + MemberText.Num()) <= Data + Size);
			FJsonVariant Alone;
			Require(ParseJsonUtf8(MemberText.GetData(), MemberText.Num(), Alone) && SameWritten(*Kept, Alone));
			// From its first byte to its last: no whitespace around it.
			const auto IsSpace = [](char Byte) { return Byte == ' ' || Byte == '\n' || Byte == '\r' || Byte == '\t'; };
			Require(!IsSpace(MemberText[0]) && !IsSpace(MemberText[MemberText.Num() - 1]));
		}
		Require(Parsed.GetKind() == EJsonVariantKind::Object);
		const FJsonObject& WholeObject = **Whole.GetIf<4>();
		const FJsonObject& Object = **Parsed.GetIf<4>();
		Require(WholeObject.Num() == Object.Num());
		auto Member = Object.begin();
		for (const FJsonObject::FPair& WholeMember : WholeObject)
		{
			const FStringView WholeName(WholeMember.Key);
			const FStringView MemberName((*Member).Key);
			Require(WholeName.Len() == MemberName.Len()
				&& std::memcmp(WholeName.GetData(), MemberName.GetData(), sizeof(TCHAR) * static_cast<size_t>(WholeName.Len())) == 0);
			if (WholeName.Equals(FStringView(Name)))
			{
				Require(IsStandIn(WholeMember.Value, (*Member).Value));
			}
			else
			{
				Require(SameWritten(WholeMember.Value, (*Member).Value));
			}
			++Member;
		}
	}

	// A scalar or string exactly as the tree holds it: the same number kind and bits, the same units.
	bool SameAsTreeValue(const FJsonVariant& Tree, const FJsonVariant& Value)
	{
		if (const FJsonNumber* Number = Tree.GetIf<1>())
		{
			const FJsonNumber* Other = Value.GetIf<1>();
			if (!Other || Other->ActiveIndex() != Number->ActiveIndex())
			{
				return false;
			}
			if (const double* Double = Number->GetIf<2>())
			{
				return std::memcmp(Double, Other->GetIf<2>(), sizeof(double)) == 0;
			}
			return Number->GetIf<0>() ? *Number->GetIf<0>() == *Other->GetIf<0>() : *Number->GetIf<1>() == *Other->GetIf<1>();
		}
		if (const FString* Text = Tree.GetIf<3>())
		{
			const FString* Other = Value.GetIf<3>();
			return Other && Other->Len() == Text->Len() && std::memcmp(**Other, **Text, sizeof(TCHAR) * static_cast<size_t>(Text->Len())) == 0;
		}
		return Tree.GetKind() == Value.GetKind() && SameWritten(Tree, Value);
	}

	void CheckMembers(const FString& Wide, bool bParsed, const FJsonVariant& Parsed)
	{
		static constexpr FJsonMemberKey Names[] = {FJsonMemberKey(u"a"), FJsonMemberKey(u"B"), FJsonMemberKey(u"")};
		FJsonVariant Values[3];
		const bool bRead = ParseJsonTextMembers(Wide, Names, Values);
		Require(bRead == (bParsed && Parsed.GetKind() == EJsonVariantKind::Object));
		if (!bRead)
		{
			return;
		}
		for (int32 Index = 0; Index < 3; ++Index)
		{
			const FJsonVariant& Tree = JsonObjectGetField(**Parsed.GetIf<4>(), Names[Index]);
			Require(Tree.GetKind() == Values[Index].GetKind());
			if (Tree.GetKind() == EJsonVariantKind::Object || Tree.GetKind() == EJsonVariantKind::Array)
			{
				Require(IsStandIn(Tree, Values[Index]));
			}
			else
			{
				Require(SameAsTreeValue(Tree, Values[Index]));
			}
		}
	}

	// Builds a tree from the events as the parse builds it (a repeated name replaces the member),
	// asking for each container from WholeDepth (the root's is 1; 0 for none) on whole.
	class FTreeOfEvents final : public IJsonEvents
	{
	public:
		FTreeOfEvents(int32 InWholeDepth, bool bStringsWhole)
			: WholeDepth(InWholeDepth)
		{
			if (bStringsWhole)
			{
				TakeStringsWhole();
			}
		}

		FJsonVariant Root;

		void Begin() override
		{
			Root = FJsonVariant();
			Open.clear();
			Names.clear();
		}
		bool StartObject() override { return Enter(FJsonVariant(MakeJsonObject())); }
		bool EndObject() override { return Leave(); }
		bool StartArray() override { return Enter(FJsonVariant(MakeJsonArray())); }
		bool EndArray() override { return Leave(); }
		bool Whole(FJsonVariant& Value) override { return Add(std::move(Value)); }
		bool Key(FStringView Name) override
		{
			Names.back() = FString(Name.GetData(), Name.Len());
			return true;
		}
		bool String(FStringView Text) override { return Add(FJsonVariant(FString(Text.GetData(), Text.Len()))); }
		bool Scalar(const FJsonVariant& Value) override { return Add(FJsonVariant(Value)); }

	private:
		bool Add(FJsonVariant&& Value)
		{
			if (Open.empty())
			{
				Root = std::move(Value);
			}
			else if (TStrongPtr<FJsonObject>* Object = Open.back().GetIf<4>())
			{
				(*Object)->Put(FJsonName(FStringView(Names.back())), std::move(Value));
			}
			else
			{
				(*Open.back().GetIf<5>())->Add(std::move(Value));
			}
			return true;
		}
		bool Enter(FJsonVariant&& Container)
		{
			if (WholeDepth != 0 && static_cast<int32>(Open.size()) + 1 >= WholeDepth)
			{
				TakeWhole();
				return true;
			}
			Open.push_back(std::move(Container));
			Names.emplace_back();
			return true;
		}
		bool Leave()
		{
			FJsonVariant Done = std::move(Open.back());
			Open.pop_back();
			Names.pop_back();
			return Add(std::move(Done));
		}

		const int32 WholeDepth;
		std::vector<FJsonVariant> Open;
		std::vector<FString> Names;
	};

	// The same tree: members found by name, scalars of the same kind and bits, strings unit for unit.
	bool SameBuilt(const FJsonVariant& Tree, const FJsonVariant& Built)
	{
		if (const TStrongPtr<FJsonObject>* Object = Tree.GetIf<4>())
		{
			const TStrongPtr<FJsonObject>* Other = Built.GetIf<4>();
			if (!Other || (*Other)->Num() != (*Object)->Num())
			{
				return false;
			}
			for (const FJsonObject::FPair& Member : **Object)
			{
				const FJsonVariant* Found = (*Other)->Find(Member.Key);
				if (!Found || !SameBuilt(Member.Value, *Found))
				{
					return false;
				}
			}
			return true;
		}
		if (const TStrongPtr<FJsonArray>* Array = Tree.GetIf<5>())
		{
			const TStrongPtr<FJsonArray>* Other = Built.GetIf<5>();
			if (!Other || (*Other)->Num() != (*Array)->Num())
			{
				return false;
			}
			for (int32 Index = 0; Index < (*Array)->Num(); ++Index)
			{
				if (!SameBuilt((**Array)[Index], (**Other)[Index]))
				{
					return false;
				}
			}
			return true;
		}
		return SameAsTreeValue(Tree, Built);
	}

	void CheckEvents(const uint8_t* Data, size_t Size, bool bParsed, const FJsonVariant& Parsed)
	{
		FTreeOfEvents Events(Size != 0 ? Data[Size - 1] % 4 : 0, Size != 0 && (Data[Size - 1] & 4) != 0);
		Require(ParseJsonUtf8Events(reinterpret_cast<const char*>(Data), static_cast<int32>(Size), Events) == bParsed);
		if (bParsed)
		{
			Require(SameBuilt(Parsed, Events.Root));
		}
	}

	void CheckRoundTrip(bool bParsed, const FJsonVariant& Parsed)
	{
		if (!bParsed)
		{
			// The output was a Bool true before the attempt.
			Require(Parsed.GetKind() == EJsonVariantKind::Bool && *Parsed.GetIf<2>());
			return;
		}
		const FString Text = FJsonVariant::ToJsonString(Parsed);
		Require(!Text.IsEmpty());
		FJsonVariant Reparsed;
		Require(ParseJsonText(Text, Reparsed));
		Require(SameTree(Parsed, Reparsed));
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	if (Size > 1 << 20)
	{
		return 0;
	}
	{
		FJsonVariant Parsed(true);
		const bool bParsed = ParseJsonUtf8(reinterpret_cast<const char*>(Data), static_cast<int32>(Size), Parsed);
		CheckAgainstReference(Data, Size, bParsed, Parsed);
		CheckRoundTrip(bParsed, Parsed);
		CheckWithoutMember(Data, Size, bParsed, Parsed);
		CheckEvents(Data, Size, bParsed, Parsed);
	}
	{
		FString Wide;
		for (size_t Index = 0; Index + 1 < Size; Index += 2)
		{
			Wide.AppendChar(static_cast<TCHAR>(Data[Index] | (Data[Index + 1] << 8)));
		}
		FJsonVariant Parsed(true);
		const bool bParsed = ParseJsonText(Wide, Parsed);
		CheckUnitsAgainstReference(Wide, bParsed, Parsed);
		CheckMembers(Wide, bParsed, Parsed);
		CheckRoundTrip(bParsed, Parsed);
	}
	return 0;
}
