#include "Misc/GlobalId.h"

#include "Hash/CityHash.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace
{
std::string Ascii(const FString& String)
{
	std::string Result;
	for (int32 Index = 0; Index < String.Len(); ++Index)
	{
		Result.push_back(String[Index] < 0x80 ? static_cast<char>(String[Index]) : '#');
	}
	return Result;
}

std::string Ascii(const char16_t* Text)
{
	return Ascii(FString(Text));
}

// Every hex digit in a different place, and bytes that print as "-" and "_" in the URL-safe form.
constexpr FGlobalId Sample(0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210);
constexpr FGlobalId Untouched(0xDEADBEEF, 1, 2, 3);

struct FFormCase
{
	EGlobalIdFormat Format;
	const char16_t* Text;
};

const FFormCase SampleForms[] = {
	{EGlobalIdFormat::Hex32, u"0123456789ABCDEFFEDCBA9876543210"},
	{EGlobalIdFormat::Hex36Hyphenated, u"01234567-89AB-CDEF-FEDC-BA9876543210"},
	{EGlobalIdFormat::Hex38Braced, u"{01234567-89AB-CDEF-FEDC-BA9876543210}"},
	{EGlobalIdFormat::Hex38Parenthesised, u"(01234567-89AB-CDEF-FEDC-BA9876543210)"},
	{EGlobalIdFormat::HexFieldList, u"{0x01234567,0x89AB,0xCDEF,{0xFE,0xDC,0xBA,0x98,0x76,0x54,0x32,0x10}}"},
	{EGlobalIdFormat::Hex35FourWords, u"01234567-89ABCDEF-FEDCBA98-76543210"},
	// Bytes 67 45 23 01 EF CD AB 89 98 BA DC FE 10 32 54 76: each word little-endian, A first.
	{EGlobalIdFormat::Base64Url22, u"Z0UjAe_Nq4mYutz-EDJUdg"},
	{EGlobalIdFormat::Base36Of25, u"02FAPL4N1AZS9FHGHWZ46ARYO"},
};
} // namespace

TEST(GlobalIdText, PrintsEveryForm)
{
	for (const FFormCase& Case : SampleForms)
	{
		const FString Text = Sample.ToString(Case.Format);
		EXPECT_EQ(Ascii(Text), Ascii(Case.Text)) << "form " << static_cast<int32>(Case.Format);
		EXPECT_EQ(Text[Text.Len()], 0);
	}
	// Values outside the enumeration print as the 32-digit form.
	EXPECT_EQ(Ascii(Sample.ToString(static_cast<EGlobalIdFormat>(8))), "0123456789ABCDEFFEDCBA9876543210");
	EXPECT_EQ(Ascii(Sample.ToString(static_cast<EGlobalIdFormat>(-1))), "0123456789ABCDEFFEDCBA9876543210");
}

TEST(GlobalIdText, PrintsTheExtremeIds)
{
	const FGlobalId Zero;
	EXPECT_EQ(Ascii(Zero.ToString(EGlobalIdFormat::Base64Url22)), std::string(22, 'A'));
	EXPECT_EQ(Ascii(Zero.ToString(EGlobalIdFormat::Base36Of25)), std::string(25, '0'));
	EXPECT_EQ(Ascii(Zero.ToString(EGlobalIdFormat::Hex32)), std::string(32, '0'));

	const FGlobalId Max(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
	EXPECT_EQ(Ascii(Max.ToString(EGlobalIdFormat::Base64Url22)), "_____________________w");
	// 2^128 - 1 needs all 25 digits.
	EXPECT_EQ(Ascii(Max.ToString(EGlobalIdFormat::Base36Of25)), "F5LXX1ZZ5PNORYNQGLHZMSP33");
}

TEST(GlobalIdText, ParsesEveryFormByItsLengthAndAsThatForm)
{
	for (const FFormCase& Case : SampleForms)
	{
		FGlobalId Parsed = Untouched;
		EXPECT_TRUE(FGlobalId::Parse(Case.Text, Parsed)) << Ascii(Case.Text);
		EXPECT_EQ(Parsed, Sample) << Ascii(Case.Text);

		Parsed = Untouched;
		EXPECT_TRUE(FGlobalId::ParseExact(Case.Text, Case.Format, Parsed)) << Ascii(Case.Text);
		EXPECT_EQ(Parsed, Sample) << Ascii(Case.Text);
	}
}

TEST(GlobalIdText, HexFormsTakeEitherCaseButBase36TakesCapitalsOnly)
{
	const char16_t* LowerHex[] = {
		u"0123456789abcdeffedcba9876543210",
		u"01234567-89ab-cdef-FEDC-ba9876543210",
		u"{01234567-89ab-cdef-fedc-ba9876543210}",
		u"{0x01234567,0x89ab,0xcdef,{0xfe,0xdc,0xba,0x98,0x76,0x54,0x32,0x10}}",
		u"01234567-89abcdef-fedcba98-76543210",
	};
	for (const char16_t* Text : LowerHex)
	{
		FGlobalId Parsed;
		EXPECT_TRUE(FGlobalId::Parse(Text, Parsed)) << Ascii(Text);
		EXPECT_EQ(Parsed, Sample) << Ascii(Text);
	}

	FGlobalId Parsed = Untouched;
	EXPECT_FALSE(FGlobalId::Parse(u"02fapl4n1azs9fhghwz46aryo", Parsed));
	EXPECT_EQ(Parsed, Untouched);
}

TEST(GlobalIdText, RefusesMalformedTextAndLeavesTheIdAlone)
{
	const char16_t* Bad[] = {
		u"",
		u"0123456789ABCDEFFEDCBA987654321",
		u"0123456789ABCDEFFEDCBA98765432100",
		u"0123456789ABCDEFFEDCBA987654321G",
		u"0123456789ABCDEFFEDCBA98765432 0",
		u"+123456789ABCDEFFEDCBA9876543210",
		u"0x23456789ABCDEFFEDCBA9876543210",
		// A unit above 255 whose low byte is a digit ("0" and "A").
		u"0123456789ABCDEFFEDCBA987654321\u0130",
		u"0123456789ABCDEFFEDCBA987654321\u0141",
		// Separators moved or missing.
		u"0123456-789AB-CDEF-FEDC-BA9876543210",
		u"01234567-89AB-CDEF-FEDCBA-9876543210",
		u"01234567089AB-CDEF-FEDC-BA9876543210",
		u"01234567-89AB-CDEF-FEDC-BA98765432-0",
		u"01234567-89ABCDEF-FEDCBA98076543210",
		// 38 characters not starting with "{" are tried as the parenthesised form.
		u"[01234567-89AB-CDEF-FEDC-BA9876543210]",
		u"(01234567-89AB-CDEF-FEDC-BA9876543210]",
		u"{01234567-89AB-CDEF-FEDC-BA98765432100",
		u"{0X01234567,0x89AB,0xCDEF,{0xFE,0xDC,0xBA,0x98,0x76,0x54,0x32,0x10}}",
		u"{0x01234567,0x89AB,0xCDEF,[0xFE,0xDC,0xBA,0x98,0x76,0x54,0x32,0x10}}",
		u"{0x01234567;0x89AB,0xCDEF,{0xFE,0xDC,0xBA,0x98,0x76,0x54,0x32,0x10}}",
		u"{0x01234567,0x89AB,0xCDEF,{0xFE,0xDC,0xBA,0x98,0x76,0x54,0x32,0x10})",
		// Base64: a character outside the URL-safe alphabet, padding inside, white space.
		u"Z0UjAe_Nq4mYutz-EDJUd!",
		u"Z0UjAe_Nq4mYutz-EDJU==",
		u"Z0UjAe_Nq4mYutz-EDJU d",
		// Base36: a lower-case letter, a sign, a unit whose low byte is a digit.
		u"02FAPL4N1AZS9FHGHWZ46ARYo",
		u"-2FAPL4N1AZS9FHGHWZ46ARYO",
		u"02FAPL4N1AZS9FHGHWZ46ARY\u0130",
	};
	for (const char16_t* Text : Bad)
	{
		FGlobalId Parsed = Untouched;
		EXPECT_FALSE(FGlobalId::Parse(Text, Parsed)) << Ascii(Text);
		EXPECT_EQ(Parsed, Untouched) << Ascii(Text);
	}
}

TEST(GlobalIdText, ExactParsingChecksTheGivenFormOnly)
{
	FGlobalId Parsed = Untouched;
	// The right text for another form.
	EXPECT_FALSE(FGlobalId::ParseExact(u"0123456789ABCDEFFEDCBA9876543210", EGlobalIdFormat::Hex36Hyphenated, Parsed));
	EXPECT_FALSE(FGlobalId::ParseExact(u"(01234567-89AB-CDEF-FEDC-BA9876543210)", EGlobalIdFormat::Hex38Braced, Parsed));
	EXPECT_FALSE(FGlobalId::ParseExact(u"0123456789ABCDEFFEDCBA9876543210", static_cast<EGlobalIdFormat>(8), Parsed));
	// No digits are no id.
	EXPECT_FALSE(FGlobalId::ParseExact(u"", EGlobalIdFormat::Base36Of25, Parsed));
	EXPECT_FALSE(FGlobalId::ParseExact(u"", EGlobalIdFormat::Base64Url22, Parsed));
	EXPECT_FALSE(FGlobalId::ParseExact(u"Z0UjAe_Nq4mYutz-EDJUdg0", EGlobalIdFormat::Base64Url22, Parsed));
	EXPECT_EQ(Parsed, Untouched);

	// Either closing bracket ends a bracketed form.
	EXPECT_TRUE(FGlobalId::ParseExact(u"{01234567-89AB-CDEF-FEDC-BA9876543210)", EGlobalIdFormat::Hex38Braced, Parsed));
	EXPECT_EQ(Parsed, Sample);
	// The padding that the short Base64 form leaves out is accepted when present.
	Parsed = Untouched;
	EXPECT_TRUE(FGlobalId::ParseExact(u"Z0UjAe_Nq4mYutz-EDJUdg==", EGlobalIdFormat::Base64Url22, Parsed));
	EXPECT_EQ(Parsed, Sample);
	// Base 36 with fewer digits is the same number.
	EXPECT_TRUE(FGlobalId::ParseExact(u"ZZ", EGlobalIdFormat::Base36Of25, Parsed));
	EXPECT_EQ(Parsed, FGlobalId(0, 0, 0, 36 * 36 - 1));
}

TEST(GlobalIdText, Base36BeyondTheLargestIdLosesTheCarry)
{
	// 36^25 - 1 taken modulo 2^128.
	FGlobalId Parsed;
	EXPECT_TRUE(FGlobalId::Parse(u"ZZZZZZZZZZZZZZZZZZZZZZZZZ", Parsed));
	EXPECT_EQ(Parsed, FGlobalId(0x60154FC3, 0x6CBF4277, 0x8F23FFFF, 0xFFFFFFFF));
}

TEST(GlobalIdText, RandomIdsRoundTripThroughEveryForm)
{
	const int32 Lengths[] = {32, 36, 38, 38, 68, 35, 22, 25};
	for (int32 Round = 0; Round < 200; ++Round)
	{
		const FGlobalId Id = FGlobalId::NewGuid();
		for (int32 Form = 0; Form < 8; ++Form)
		{
			const FString Text = Id.ToString(static_cast<EGlobalIdFormat>(Form));
			ASSERT_EQ(Text.Len(), Lengths[Form]) << Ascii(Text);
			FGlobalId Parsed;
			ASSERT_TRUE(FGlobalId::Parse(Text, Parsed)) << Ascii(Text);
			ASSERT_EQ(Parsed, Id) << Ascii(Text);
		}
	}
}

TEST(GlobalId, NewIdsAreRandomVersionFourUuids)
{
	const FGlobalId First = FGlobalId::NewGuid();
	const FGlobalId Second = FGlobalId::NewGuid();
	EXPECT_TRUE(First.IsValid());
	EXPECT_NE(First, Second);
	for (const FGlobalId& Id : {First, Second})
	{
		// Byte 6 (the third byte of B in memory) carries the version, byte 8 (C's first) the variant.
		EXPECT_EQ((Id.B >> 20) & 0xF, 4u);
		EXPECT_EQ(Id.C & 0xC0, 0x80u);
	}
}

namespace
{
std::tuple<uint32, uint32, uint32, uint32> Words(const FGlobalId& Id)
{
	return {Id.A, Id.B, Id.C, Id.D};
}

// One fast id made in a forked child, read back through a pipe; the invalid id when that failed.
FGlobalId FastIdFromChild()
{
	int Pipe[2];
	if (pipe(Pipe) != 0)
	{
		return FGlobalId();
	}
	const pid_t Child = fork();
	if (Child == 0)
	{
		close(Pipe[0]);
		const FGlobalId Id = FGlobalId::NewFastGuid();
		const bool bWritten = write(Pipe[1], &Id, sizeof(Id)) == static_cast<ssize_t>(sizeof(Id));
		_exit(bWritten ? 0 : 1);
	}
	close(Pipe[1]);
	FGlobalId Id;
	const bool bRead = read(Pipe[0], &Id, sizeof(Id)) == static_cast<ssize_t>(sizeof(Id));
	close(Pipe[0]);
	int Status = 0;
	waitpid(Child, &Status, 0);
	return bRead && WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? Id : FGlobalId();
}
} // namespace

TEST(GlobalId, FastIdsAreDistinctVersionFourUuidsOnEveryThread)
{
	std::set<std::tuple<uint32, uint32, uint32, uint32>> Seen;
	const auto Check = [&Seen](const FGlobalId& Id) {
		EXPECT_EQ((Id.B >> 20) & 0xF, 4u);
		EXPECT_EQ(Id.C & 0xC0, 0x80u);
		EXPECT_TRUE(Seen.insert(Words(Id)).second) << "an id came twice";
	};
	for (int32 Index = 0; Index < 20000; ++Index)
	{
		Check(FGlobalId::NewFastGuid());
	}
	// Another thread has a generator of its own, seeded apart from this one's.
	FGlobalId FromThread[100];
	std::thread Other([&FromThread] {
		for (FGlobalId& Id : FromThread)
		{
			Id = FGlobalId::NewFastGuid();
		}
	});
	Other.join();
	for (const FGlobalId& Id : FromThread)
	{
		Check(Id);
	}
}

// A child process inherits the generator's state with the thread: it must not go on to make the
// ids its parent makes next.
TEST(GlobalId, FastIdsOfAForkedChildDifferFromItsParents)
{
	const FGlobalId Seeded = FGlobalId::NewFastGuid();
	ASSERT_TRUE(Seeded.IsValid());
	const FGlobalId FromChild = FastIdFromChild();
	ASSERT_TRUE(FromChild.IsValid());
	const FGlobalId Next = FGlobalId::NewFastGuid();
	EXPECT_NE(FromChild, Next);
	EXPECT_NE(FromChild, Seeded);
}

TEST(GlobalId, OnlyTheAllZeroIdIsInvalid)
{
	EXPECT_FALSE(FGlobalId().IsValid());
	EXPECT_TRUE(FGlobalId(0, 0, 0, 1).IsValid());
	EXPECT_TRUE(FGlobalId(0x80000000, 0, 0, 0).IsValid());
}

TEST(GlobalId, HashesItsBytesInMemoryOrder)
{
	const uint8 Bytes[16] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA, 0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76};
	EXPECT_EQ(HashGuid(Sample), CityHash64(Bytes, sizeof(Bytes)));
	EXPECT_NE(HashGuid(Sample), HashGuid(FGlobalId(Sample.D, Sample.C, Sample.B, Sample.A)));
}
