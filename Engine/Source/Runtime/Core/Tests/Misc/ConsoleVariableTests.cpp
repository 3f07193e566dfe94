/*
 * Checks typed console variables for int32, float, bool and FString: how Set parses text, what the
 * getters and value pointers give for a variable of another type, and what happens to flags, help
 * and defaults. Parsing is tested with tables of text and result, each row on a new variable. The
 * change delegate is shared by the variables of a type, so a listener added in one test has to be
 * removed there. The variables at namespace scope also outlive each test and must be set back
 * after a change.
 */
#include "Misc/ConsoleVariable.h"
#include "String/StringTestText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
	// Modules define their variables like this, at namespace scope during static initialisation:
	// constinit proves the numeric kinds need no initialiser code, and so no allocator.
	constinit TConsoleVariable<int32> GStaticInt(5, 0x11);
	constinit TConsoleVariable<float> GStaticFloat(0.5f, 0);
	constinit TConsoleVariable<bool> GStaticBool(true, 0);
} // namespace

TEST(ConsoleVariableSet, IntegerReadsTheLeadingDecimalNumber)
{
	struct FCase
	{
		const TCHAR* Text;
		int32 Expected;
	};
	// 4294967308 is 2^32 + 12, so keeping the low 32 bits would give 12, where Set gives the upper
	// bound 2147483647. Reading stops at the first character that doesn't fit: "0x10" ends after
	// its 0, and "1.9" is cut at the point, not rounded.
	const FCase Cases[] = {
		{u"12abc", 12},
		{u"abc", 0},
		{u"", 0},
		{u"-7", -7},
		{u"+5", 5},
		{u"  42", 42},
		{u"007", 7},
		// Decimal only: no hexadecimal or octal prefixes.
		{u"0x10", 0},
		{u"1.9", 1},
		// Beyond the int32 range the nearest bound, not the low 32 bits.
		{u"2147483647", std::numeric_limits<int32>::max()},
		{u"2147483648", std::numeric_limits<int32>::max()},
		{u"4294967308", std::numeric_limits<int32>::max()},
		{u"-2147483648", std::numeric_limits<int32>::min()},
		{u"-99999999999999999999", std::numeric_limits<int32>::min()},
	};
	for (const FCase& Case : Cases)
	{
		// Starts at 99, which no row expects, so a result of 0 shows that Set stored something
		// even for text without a number.
		TConsoleVariable<int32> Variable(99, 0);
		Variable.Set(Case.Text);
		// Each unit is narrowed to a char for the failure message, which keeps the text intact
		// because the table is plain ASCII.
		EXPECT_EQ(Variable.GetInt(), Case.Expected) << std::string(Case.Text, Case.Text + std::u16string(Case.Text).size());
	}
}

TEST(ConsoleVariableSet, FloatReadsTheLeadingNumberNarrowedToFloat)
{
	struct FCase
	{
		const TCHAR* Text;
		float Expected;
	};
	// The comparison is exact: "0.1" must give the same float as the literal 0.1f. An exponent, a
	// leading space and a missing digit before the point are accepted.
	const FCase Cases[] = {
		{u"1.5", 1.5f},
		{u"2.25xyz", 2.25f},
		{u"abc", 0.0f},
		{u"-3", -3.0f},
		{u"1e3", 1000.0f},
		{u"0.1", 0.1f},
		{u" .5", 0.5f},
	};
	for (const FCase& Case : Cases)
	{
		TConsoleVariable<float> Variable(9.0f, 0);
		Variable.Set(Case.Text);
		EXPECT_EQ(Variable.GetFloat(), Case.Expected) << std::string(Case.Text, Case.Text + std::u16string(Case.Text).size());
	}
}

TEST(ConsoleVariableSet, BooleanReadsWordsAndNumbers)
{
	struct FCase
	{
		const TCHAR* Text;
		bool bExpected;
	};
	// Words match whatever their case, and a number other than zero counts as true. Text that is
	// neither, such as "maybe" or nothing, stores false and does not keep the old value.
	const FCase Cases[] = {
		{u"yes", true},
		{u"ON", true},
		{u"True", true},
		{u"2", true},
		{u"off", false},
		{u"No", false},
		{u"0", false},
		{u"maybe", false},
		{u"", false},
	};
	for (const FCase& Case : Cases)
	{
		// Start from the opposite value so that every row shows a store.
		TConsoleVariable<bool> Variable(!Case.bExpected, 0);
		Variable.Set(Case.Text);
		EXPECT_EQ(Variable.GetBool(), Case.bExpected) << std::string(Case.Text, Case.Text + std::u16string(Case.Text).size());
	}
}

TEST(ConsoleVariableSet, StringCopiesTheTextEvenFromItsOwnBuffer)
{
	TConsoleVariable<FString> Variable(FString(u"default"), 0);

	Variable.Set(u"first value");
	EXPECT_EQ(Text(Variable.GetString()), u"first value");

	// The stored text itself: nothing changes, not even the buffer.
	const TCHAR* Stored = **Variable.GetStringValuePtr();
	Variable.Set(Stored);
	// Compares addresses, not characters: the first star reaches the FString, the second its
	// buffer.
	EXPECT_EQ(**Variable.GetStringValuePtr(), Stored);
	EXPECT_EQ(Text(Variable.GetString()), u"first value");

	// A text inside the stored one stays readable while it is copied (the sanitizers watch this).
	Variable.Set(**Variable.GetStringValuePtr() + 6);
	// The offset 6 skips "first " and leaves "value", so source and destination overlapped during
	// the copy.
	EXPECT_EQ(Text(Variable.GetString()), u"value");

	Variable.Set(u"");
	EXPECT_TRUE(Variable.GetString().IsEmpty());
}

TEST(ConsoleVariableSet, StoresOnlyTheValue)
{
	TConsoleVariable<int32> Variable(3, 0x8);
	// Same type, default and flags as Variable, to show that a stored value belongs to one
	// variable alone.
	TConsoleVariable<int32> Other(3, 0x8);
	FConsoleVariableDelegate& Changed = Variable.OnChangedDelegate();
	int32 Notifications = 0;
	FConsoleVariableDelegate::FDelegate Listener;
	Listener.BindLambda([&Notifications](IConsoleVariable*) { ++Notifications; });
	const FDelegateId ListenerId = Changed.Add(Listener);

	Variable.Set(u"17");

	EXPECT_EQ(Variable.GetInt(), 17);
	EXPECT_EQ(Variable.GetDefaultValue(), 3);
	EXPECT_EQ(Variable.GetFlags(), 0x8u);
	EXPECT_EQ(Other.GetInt(), 3);
	EXPECT_EQ(Notifications, 0);
	// The delegate belongs to the type and outlives this test, while the listener refers to the
	// local Notifications. It has to go before that counter does.
	Changed.Remove(ListenerId);

	TConsoleVariable<FString> Text(FString(u"keep"), 0);
	Text.Set(u"changed");
	EXPECT_EQ(std::u16string(*Text.GetDefaultValue()), u"keep");
}

TEST(ConsoleVariableGet, EachVariableAnswersOnlyForItsOwnType)
{
	TConsoleVariable<int32> Int(7, 0);
	TConsoleVariable<float> Float(2.5f, 0);
	TConsoleVariable<bool> Bool(true, 0);
	TConsoleVariable<FString> String(FString(u"text"), 0);

	struct FCase
	{
		const char* Name;
		IConsoleVariable* Variable;
		bool bBool;
		int32 Int;
		float Float;
		const char16_t* String;
		bool bIsInt;
	};
	// Nothing is converted between types: the integer 7 reads as false and 0.0f, and the boolean
	// true reads as the integer 0. A getter of the wrong type gives its own type's empty value.
	// Calls go through the interface pointer, as they would for code that doesn't know the type.
	const FCase Cases[] = {
		{"int", &Int, false, 7, 0.0f, u"", true},
		{"float", &Float, false, 0, 2.5f, u"", false},
		{"bool", &Bool, true, 0, 0.0f, u"", false},
		{"string", &String, false, 0, 0.0f, u"text", false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(Case.Variable->GetBool(), Case.bBool);
		EXPECT_EQ(Case.Variable->GetInt(), Case.Int);
		EXPECT_EQ(Case.Variable->GetFloat(), Case.Float);
		EXPECT_EQ(Text(Case.Variable->GetString()), Case.String);
		EXPECT_EQ(Case.Variable->IsVariableInt(), Case.bIsInt);
		EXPECT_EQ(Case.Variable->AsVariable(), Case.Variable);
	}
}

TEST(ConsoleVariableGet, ValuePointersReachTheStoredValueOfTheirOwnTypeOnly)
{
	TConsoleVariable<int32> Int(1, 0);
	TConsoleVariable<float> Float(1.0f, 0);
	TConsoleVariable<bool> Bool(false, 0);
	TConsoleVariable<FString> String(FString(u"a"), 0);

	ASSERT_NE(Int.GetIntValuePtr(), nullptr);
	*Int.GetIntValuePtr() = 40;
	// The write went straight to the stored value, without Set or any parsing, and the getter sees
	// it.
	EXPECT_EQ(Int.GetInt(), 40);
	ASSERT_NE(Float.GetFloatValuePtr(), nullptr);
	*Float.GetFloatValuePtr() = 4.0f;
	EXPECT_EQ(Float.GetFloat(), 4.0f);
	ASSERT_NE(String.GetStringValuePtr(), nullptr);
	*String.GetStringValuePtr() += u"b";
	EXPECT_EQ(Text(String.GetString()), u"ab");

	EXPECT_EQ(Int.GetFloatValuePtr(), nullptr);
	EXPECT_EQ(Int.GetStringValuePtr(), nullptr);
	EXPECT_EQ(Float.GetIntValuePtr(), nullptr);
	EXPECT_EQ(String.GetIntValuePtr(), nullptr);
	// A boolean has no value pointer at all.
	EXPECT_EQ(Bool.GetIntValuePtr(), nullptr);
	EXPECT_EQ(Bool.GetFloatValuePtr(), nullptr);
	EXPECT_EQ(Bool.GetStringValuePtr(), nullptr);
}

TEST(ConsoleVariableObject, HasNoHelpAndKeepsTheFlagsItIsGiven)
{
	TConsoleVariable<float> Variable(0.0f, 0x21);
	Variable.SetHelp(u"ignored");
	// The help text is fixed, and SetHelp has no effect on it.
	EXPECT_EQ(std::u16string(Variable.GetHelp()), u"NO_CVARS, no help");

	EXPECT_EQ(Variable.GetFlags(), 0x21u);
	Variable.SetFlags(0x4);
	// SetFlags replaces the flags instead of adding to them, or 0x21 and 0x4 would give 0x25.
	EXPECT_EQ(Variable.GetFlags(), 0x4u);
	EXPECT_EQ(Variable.GetFloat(), 0.0f);
}

TEST(ConsoleVariableObject, ShareOneChangeDelegatePerType)
{
	TConsoleVariable<int32> A(0, 0);
	TConsoleVariable<int32> B(0, 0);
	TConsoleVariable<float> C(0.0f, 0);
	EXPECT_EQ(&A.OnChangedDelegate(), &B.OnChangedDelegate());
	// The casts to void* allow the two addresses to be compared even though the delegates belong
	// to variables of different types.
	EXPECT_NE(static_cast<void*>(&A.OnChangedDelegate()), static_cast<void*>(&C.OnChangedDelegate()));
}

TEST(ConsoleVariableObject, StaticVariablesHoldTheirDefaultsBeforeAnyCodeRuns)
{
	EXPECT_EQ(GStaticInt.GetInt(), 5);
	EXPECT_EQ(GStaticInt.GetFlags(), 0x11u);
	EXPECT_EQ(GStaticFloat.GetFloat(), 0.5f);
	EXPECT_TRUE(GStaticBool.GetBool());

	GStaticInt.Set(u"12abc");
	EXPECT_EQ(GStaticInt.GetInt(), 12);
	EXPECT_EQ(GStaticInt.GetDefaultValue(), 5);
	// Puts the value back to 5, since the variable lives as long as the process and a repeated run
	// of this test expects its default.
	GStaticInt.Set(u"5");
}
