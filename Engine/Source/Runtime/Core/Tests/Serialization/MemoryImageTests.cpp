/*
 * Checks three things: the registry of type layouts, the string that can live inside a memory
 * image, and the handler of the stat command. The layout tests compare registered descriptions
 * with a table and run the offset computation on a hand-built type. The string test moves from
 * heap text to frozen text and back to text of its own. The command test binds two delegates,
 * feeds command lines to the handler and compares what the delegates recorded.
 */
#include "Serialization/MemoryImage.h"

#include "Misc/StartupRegistrations.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Expected layout of one registered type. Fields and Offsets run in parallel, so both need the
// same number of entries.
struct FLayoutCase
{
	const TCHAR* Name;
	uint32 Size;
	uint32 Alignment;
	std::vector<std::pair<const TCHAR*, const TCHAR*>> Fields; // name, type name
	std::vector<uint32> Offsets;
};

TEST(MemoryImage, StartUpRegistersTheFourLayoutsAndTheTypesTheyUse)
{
	// Has to come before the lookups, which find only types that are already registered.
	RegisterStartupObjects();
	const FLayoutCase Cases[] = {
		{u"FMemoryImageString", 16, 8, {{u"Data", u"(TArray<T, AllocatorType>)"}}, {0}},
		{u"FPlatformTypeLayoutParameters", 8, 4, {{u"Flags", u"unsigned int"}, {u"MaxFieldAlignment", u"unsigned int"}}, {0, 4}},
		{u"FHashedName", 8, 8, {{u"Hash", u"unsigned long long"}}, {0}},
		{u"FResourceArrayInterface", 8, 8, {}, {}},
	};
	for (const FLayoutCase& Case : Cases)
	{
		const FTypeLayoutDesc* Type = FTypeLayoutRegistry::Find(Case.Name);
		ASSERT_NE(Type, nullptr);
		EXPECT_EQ(Type->Size, Case.Size);
		EXPECT_EQ(Type->Alignment, Case.Alignment);
		EXPECT_NE(Type->Flags & FTypeLayoutDesc::Initialized, 0);
		// Stops the test on a mismatch, because the loop below indexes the expected fields by the
		// registered count.
		ASSERT_EQ(Type->NumFields(), static_cast<int32>(Case.Fields.size()));
		for (int32 Index = 0; Index < Type->NumFields(); ++Index)
		{
			const FFieldLayoutDesc& Field = Type->Fields[Index];
			EXPECT_EQ(std::u16string(Field.Name), Case.Fields[Index].first);
			EXPECT_EQ(std::u16string(Field.Type->Name), Case.Fields[Index].second);
			EXPECT_EQ(Field.Offset, Case.Offsets[Index]);
			EXPECT_EQ(FTypeLayoutRegistry::Find(Field.Type->Name), Field.Type) << "the field types are registered too";
		}
	}
	// Lookup by name ignores case.
	EXPECT_EQ(FTypeLayoutRegistry::Find(u"fhashedname"), FTypeLayoutRegistry::Find(u"FHashedName"));
	EXPECT_EQ(FTypeLayoutRegistry::Find(u"FUnknown"), nullptr);
	// Seven is the four layouts plus the three distinct field types in the table; a lower bound
	// leaves room for types registered elsewhere.
	EXPECT_GE(FTypeLayoutRegistry::Num(), 7);
	const int32 Count = FTypeLayoutRegistry::Num();
	GetHashedNameLayout(); // registered once
	EXPECT_EQ(FTypeLayoutRegistry::Num(), Count);
}

TEST(MemoryImage, LayoutSkipsFieldsAndAlignsOffsets)
{
	FTypeLayoutDesc Byte;
	Byte.Name = u"unsigned char";
	Byte.Size = 1;
	Byte.Alignment = 1;
	// Relies on this type being registered already, since Find returns null for an unknown name.
	const FTypeLayoutDesc& Word = *FTypeLayoutRegistry::Find(u"unsigned long long");
	FTypeLayoutDesc Type;
	Type.Name = u"FMixed";
	// The field keeps a pointer to FieldType, so Byte has to live as long as Type is used.
	const auto AddField = [&Type](const TCHAR* Name, const FTypeLayoutDesc& FieldType, uint8 Flags)
	{
		FFieldLayoutDesc Field;
		Field.Name = Name;
		Field.Type = &FieldType;
		Field.Flags = Flags;
		Type.Fields.Add(Field);
	};
	AddField(u"A", Byte, 0);
	AddField(u"Skipped", Word, FFieldLayoutDesc::SkippedForSomeTargets);
	AddField(u"B_DEPRECATED", Word, 0);
	// A takes offset 0, Skipped takes no room, and the 8-byte field is aligned from 1 up to 8,
	// giving size 16. Had Skipped counted, the last field would start at 16. A name ending in
	// _DEPRECATED does not cause skipping; the flag does.
	ComputeTypeLayout(Type);
	EXPECT_EQ(Type.Fields[0].Offset, 0u);
	EXPECT_EQ(Type.Fields[2].Offset, 8u);
	EXPECT_EQ(Type.Size, 16u);
	EXPECT_EQ(Type.Alignment, 8u);
}

TEST(MemoryImage, StringPrintsAndFreesOnlyItsHeapBlock)
{
	const FTypeLayoutDesc& Layout = GetMemoryImageStringLayout();
	FString Printed;
	{
		FMemoryImageString Empty;
		Layout.ToString(&Empty, Layout, Printed, 0);
	}
	FMemoryImageString Heap(FString(u"abc"));
	EXPECT_FALSE(Heap.IsFrozen());
	Layout.ToString(&Heap, Layout, Printed, 0);
	// ToString appends, so Printed holds both results: an empty string prints as a bare pair of
	// quotes, and each value ends its line.
	EXPECT_EQ(std::u16string(*Printed), u"\"\"\n\"abc\"\n");

	// A frozen string in an image: the characters follow the string object.
	struct FImage
	{
		FMemoryImageString String;
		TCHAR Chars[3] = {u'h', u'i', 0};
	};
	FImage Image;
	// A frozen string finds its characters by their distance in bytes from the string object
	// itself, so the two must stay together in one block.
	const UPTRINT Offset = static_cast<UPTRINT>(reinterpret_cast<unsigned char*>(Image.Chars) - reinterpret_cast<unsigned char*>(&Image.String));
	// The count of 3 includes the terminator.
	Image.String.SetFrozen(Offset, 3);
	EXPECT_TRUE(Image.String.IsFrozen());
	EXPECT_EQ(std::u16string(Image.String.GetChars()), u"hi");
	Image.String.Assign(FString(u"moved")); // the frozen characters stay where they are
	EXPECT_EQ(std::u16string(Image.Chars), u"hi");
	EXPECT_EQ(std::u16string(Image.String.GetChars()), u"moved");
}

// One command line with the groups it should toggle and the number of disable-all notifications it
// should cause.
struct FCommandCase
{
	const TCHAR* Command;
	std::vector<std::string> Toggled;
	int DisableAll;
};

TEST(MemoryImage, StatCommandNotifiesItsGroupAndIsNeverHandled)
{
	std::vector<std::string> Toggled;
	int DisableAll = 0;
	TMultiDelegate<void(FInternedName)>::FDelegate OnToggle;
	OnToggle.BindLambda([&Toggled](FInternedName Group)
	{
		Toggled.push_back(Utf8Of(Group.ToString()));
	});
	const FDelegateId ToggleId = FStatCommandDelegates::OnToggleGroup().Add(OnToggle);
	TMultiDelegate<void()>::FDelegate OnNone;
	OnNone.BindLambda([&DisableAll] { ++DisableAll; });
	const FDelegateId NoneId = FStatCommandDelegates::OnDisableAllGroups().Add(OnNone);

	// The group gets the STATGROUP_ prefix and loses a trailing plus, so "  STAT unit+" toggles
	// STATGROUP_unit. The group STATGROUP_None, in either case, disables all groups instead. A
	// missing group or another command word notifies nobody.
	const FCommandCase Cases[] = {
		{u"stat Net", {"STATGROUP_Net"}, 0},
		{u"  STAT unit+", {"STATGROUP_unit"}, 0},
		{u"stat STATGROUP_None", {}, 1},
		{u"stat statgroup_none+", {}, 1},
		{u"stat", {}, 0},
		{u"stat   ", {}, 0},
		{u"stats Net", {}, 0},
		{u"budget Net", {}, 0},
		{u"other", {}, 0},
	};
	FStatCommandHandler Handler;
	alignas(16) static unsigned char DeviceStorage[64];
	// No device is constructed here, only zeroed storage, so the test depends on Exec not using
	// the device for these commands.
	FOutputDevice& Unused = *reinterpret_cast<FOutputDevice*>(DeviceStorage);
	for (const FCommandCase& Case : Cases)
	{
		Toggled.clear();
		DisableAll = 0;
		EXPECT_FALSE(Handler.Exec(Case.Command, Unused));
		std::vector<std::string> Expected;
		for (const std::string& Group : Case.Toggled)
		{
			Expected.push_back(Group);
		}
		EXPECT_EQ(Toggled.size(), Expected.size()) << Utf8Of(FString(Case.Command));
		// Bounded by both sizes because the size check above does not stop the test when it fails.
		for (SIZE_T Index = 0; Index < Toggled.size() && Index < Expected.size(); ++Index)
		{
			EXPECT_TRUE(FInternedName::FromAnsi(Expected[Index].c_str()) == FInternedName::FromAnsi(Toggled[Index].c_str()));
		}
		EXPECT_EQ(DisableAll, Case.DisableAll);
	}
	// The lambdas refer to locals of this test while the delegates outlive it, so both bindings
	// must be removed before returning.
	FStatCommandDelegates::OnToggleGroup().Remove(ToggleId);
	FStatCommandDelegates::OnDisableAllGroups().Remove(NoneId);
}
} // namespace
