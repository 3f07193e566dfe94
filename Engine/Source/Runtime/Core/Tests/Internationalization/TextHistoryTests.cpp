#include "Internationalization/DisplayText.h"
#include "Internationalization/TextHistory.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"

#include "Serialization/ArchiveTestBytes.h"
#include "ScopedAllocationCounter.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TArray<uint8> MakeBytes(const std::vector<int>& Values)
{
	TArray<uint8> Bytes;
	for (int Value : Values)
	{
		Bytes.Add(static_cast<uint8>(Value));
	}
	return Bytes;
}

// Flags 0, then history type 12 with an empty generator type name.
const std::vector<int> GeneratedTextBytes = {0, 0, 0, 0, 12, 0, 0, 0, 0};
// Flags 0, then history type 3: an empty pattern text and no arguments.
const std::vector<int> NamedFormatBytes = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};

FDisplayText LoadText(const std::vector<int>& Values, bool& bOutError)
{
	const TArray<uint8> Bytes = MakeBytes(Values);
	FMemoryReader Reader(Bytes);
	FDisplayText Text;
	Reader.SerializeText(Text);
	bOutError = Reader.IsError();
	return Text;
}

TEST(TextHistoryRecord, NewRecordHasNoDisplayStringYet)
{
	for (ETextHistoryType Type : {ETextHistoryType::NamedFormat, ETextHistoryType::Generated})
	{
		const TStrongPtr<IDisplayTextData> Data = MakeDisplayTextData(Type);
		ASSERT_TRUE(Data);
		EXPECT_TRUE(Data->HasOwnDisplayString());
		EXPECT_EQ(Data->DisplayString(), nullptr);
		EXPECT_FALSE(Data->DisplayStringRef());
		EXPECT_EQ(Data->LocalRevision(), 0);
		EXPECT_EQ(Data->GlobalRevision(), FTextLocalizationManager::Get().GetCurrentRevision());
		EXPECT_EQ(&Data->History(), &Data->MutableHistory());
		EXPECT_EQ(Data->History().GetHistoryType(), Type);
	}
	EXPECT_FALSE(MakeDisplayTextData(ETextHistoryType::None));
	EXPECT_FALSE(MakeDisplayTextData(static_cast<ETextHistoryType>(5)));
}

TEST(TextHistoryRecord, NamedFormatHistoryStartsWithAnEmptyPattern)
{
	FNamedArgumentsHistory History;
	ASSERT_TRUE(History.Pattern);
	EXPECT_TRUE(History.Pattern->SourceText.IsEmpty());
	EXPECT_TRUE(History.Arguments.IsEmpty());
}

TEST(TextHistoryRecord, LoadedTextKeepsTheEmptySharedDisplayString)
{
	for (const std::vector<int>* Bytes : {&GeneratedTextBytes, &NamedFormatBytes})
	{
		bool bError = true;
		const FDisplayText Text = LoadText(*Bytes, bError);
		EXPECT_FALSE(bError);
		const TStrongPtr<IDisplayTextData>& Data = Text.GetData();
		ASSERT_TRUE(Data);
		ASSERT_NE(Data->DisplayString(), nullptr);
		EXPECT_TRUE(Data->DisplayString()->IsEmpty());
		EXPECT_EQ(Data->GlobalRevision(), 0);
		EXPECT_EQ(Data->LocalRevision(), 0); // the manager never registered that string
		EXPECT_EQ(Text.ToString()[0], 0);
		EXPECT_EQ(Text.GetGlobalHistoryRevision(), 0);
		EXPECT_EQ(Text.GetFlags(), 0u);
	}
}

TEST(TextHistoryRecord, DisplayStringRefSharesTheString)
{
	bool bError = true;
	const FDisplayText Text = LoadText(GeneratedTextBytes, bError);
	ASSERT_TRUE(Text.GetData());
	const int32 Before = Text.GetData()->MutableDisplayStringRef().GetStrongRefCount();
	{
		const TStrongPtr<FString> Shared = Text.GetData()->DisplayStringRef();
		EXPECT_EQ(Shared.Get(), Text.GetData()->DisplayString());
		EXPECT_EQ(Shared.GetStrongRefCount(), Before + 1);
		*Shared = FString(QNV_TEXT("built"));
	}
	const FDisplayText Copy = Text; // copies share the record
	EXPECT_EQ(Copy.GetData().Get(), Text.GetData().Get());
	EXPECT_EQ(FString(Copy.ToString()), FString(QNV_TEXT("built")));
	EXPECT_EQ(Text.GetData()->MutableDisplayStringRef().GetStrongRefCount(), Before);
}

struct FRefusedCase
{
	const char* Name;
	std::vector<int> Bytes;
};

TEST(TextHistoryRecord, TextsTheCoreCannotHoldFailTheArchive)
{
	const FRefusedCase Cases[] = {
		{"named arguments with values", {0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0}},
		{"generator of a named type", {0, 0, 0, 0, 12, 2, 0, 0, 0, 'G', 0}},
		{"other history type", {0, 0, 0, 0, 5, 0, 0, 0, 0}},
		{"text made from a string", {2, 0, 0, 0, 0xFF, 1, 0, 0, 0, 3, 0, 0, 0, 'H', 'i', 0}},
		{"truncated", {0, 0, 0, 0, 12, 0}},
	};
	for (const FRefusedCase& Case : Cases)
	{
		bool bError = false;
		(void)LoadText(Case.Bytes, bError);
		EXPECT_TRUE(bError) << Case.Name;
	}
}

TEST(TextHistoryRecord, ReleasingTheLastTextFreesStringAndBlock)
{
	FTrackingAllocator::Install();
	const TArray<uint8> Bytes = MakeBytes(GeneratedTextBytes);
	FMemoryReader Reader(Bytes);
	(void)FTextLocalizationManager::Get();
	FScopedAllocationCounter Counter;
	{
		FDisplayText Text;
		Reader.SerializeText(Text);
		ASSERT_FALSE(Reader.IsError());
		EXPECT_EQ(Counter.NumAllocations(), 2u); // the record's block and the display string's
	}
	EXPECT_EQ(Counter.NumReleases(), Counter.NumAllocations());
}

TEST(TextHistoryRecord, SavingALoadedEmptyTextWritesNoHistory)
{
	bool bError = true;
	FDisplayText Text = LoadText(NamedFormatBytes, bError);
	TArray<uint8> Out;
	FMemoryWriter Writer(Out);
	Writer.SerializeText(Text);
	EXPECT_EQ(ToVector(Out), (std::vector<int>{0, 0, 0, 0, 0xFF, 0, 0, 0, 0}));
}

TEST(TextHistoryRecord, SavingATextWithAHistoryWritesItsData)
{
	bool bError = true;
	FDisplayText Text = LoadText(NamedFormatBytes, bError);
	*Text.GetData()->DisplayStringRef() = FString(QNV_TEXT("x"));
	TArray<uint8> Out;
	FMemoryWriter Writer(Out);
	Writer.SerializeText(Text);
	EXPECT_FALSE(Writer.IsError());
	EXPECT_EQ(ToVector(Out), NamedFormatBytes);
}
} // namespace
