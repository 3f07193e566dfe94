#include "Misc/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

std::vector<uint8> Bytes(const char* Text)
{
	return std::vector<uint8>(Text, Text + std::strlen(Text));
}

int32 Length(const char16_t* Text)
{
	return static_cast<int32>(std::u16string(Text).size());
}

// Decodes into a buffer of exactly the decoded size, so that ASan sees any write beyond it.
struct FDecoded
{
	bool bOk;
	std::vector<uint8> Bytes;
};

FDecoded Decode(const char16_t* Text, EBase64Alphabet Alphabet)
{
	const int32 Count = Length(Text);
	const int32 Size = Base64GetDecodedSize(Text, Count);
	std::vector<uint8> Out(static_cast<SIZE_T>(Size));
	const bool bOk = Base64Decode(Text, Count, Out.data(), Size, Alphabet);
	return {bOk, bOk ? Out : std::vector<uint8>()};
}
} // namespace

TEST(Base64, EncodesTheRfcVectorsWithPadding)
{
	struct FCase
	{
		const char* Bytes;
		const char* Expected;
	};
	const FCase Cases[] = {
		{"", ""},
		{"f", "Zg=="},
		{"fo", "Zm8="},
		{"foo", "Zm9v"},
		{"foob", "Zm9vYg=="},
		{"fooba", "Zm9vYmE="},
		{"foobar", "Zm9vYmFy"},
		{"abc", "YWJj"},
		// The last two digits of the alphabet.
		{"\xFB\xFF", "+/8="},
	};
	for (const FCase& Case : Cases)
	{
		const std::vector<uint8> Input = Bytes(Case.Bytes);
		const FString Encoded = Base64Encode(Input.data(), static_cast<int32>(Input.size()));
		EXPECT_EQ(Ascii(Encoded), Case.Expected) << Case.Bytes;
		if (Encoded.GetCharArray().Num() != 0)
		{
			EXPECT_EQ(Encoded[Encoded.Len()], 0) << "terminated";
		}
	}
}

TEST(Base64, EncodesTextAsItsEightBitCharacters)
{
	EXPECT_EQ(Ascii(Base64EncodeString(FString(u"abc"))), "YWJj");
	// Units above 127 are sent as "?".
	EXPECT_EQ(Ascii(Base64EncodeString(FString(u"\u00E9\u4E2D"))), "Pz8=");
	EXPECT_EQ(Ascii(Base64EncodeString(FString())), "");
}

TEST(Base64, DecodedSizeIgnoresTrailingPadding)
{
	struct FCase
	{
		const char16_t* Text;
		int32 Expected;
	};
	const FCase Cases[] = {
		{u"", 0}, {u"====", 0}, {u"Zg", 1}, {u"Zg==", 1}, {u"Zm8=", 2}, {u"Zm9v", 3},
		{u"Zm9vY", 3}, {u"Zm9vYg", 4}, {u"Zm9vYmE", 5}, {u"Zg======", 1},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Base64GetDecodedSize(Case.Text, Length(Case.Text)), Case.Expected)
			<< std::string(Case.Text, Case.Text + Length(Case.Text));
	}
	EXPECT_EQ(Base64GetDecodedSize(u"Zm9v", -1), 0);
}

TEST(Base64, DecodesValidTextAndRefusesEverythingElse)
{
	struct FCase
	{
		const char16_t* Text;
		EBase64Alphabet Alphabet;
		bool bOk;
		const char* Expected;
	};
	constexpr EBase64Alphabet Std = EBase64Alphabet::Standard;
	constexpr EBase64Alphabet Url = EBase64Alphabet::UrlSafe;
	const FCase Cases[] = {
		{u"", Std, true, ""},
		{u"Zm9vYmFy", Std, true, "foobar"},
		{u"Zm9vYmE=", Std, true, "fooba"},
		{u"Zm9vYg==", Std, true, "foob"},
		// Padding is optional, and any run of it is dropped.
		{u"Zm9vYg", Std, true, "foob"},
		{u"Zg=====", Std, true, "f"},
		// "-" and "_" are 62 and 63 in the URL-safe alphabet only; "+" and "/" in the standard one.
		{u"-A", Url, true, "\xF8"},
		{u"-A", Std, false, ""},
		{u"_w==", Url, true, "\xFF"},
		{u"_w==", Std, false, ""},
		{u"+A", Std, true, "\xF8"},
		{u"+A", Url, false, ""},
		{u"/w", Url, false, ""},
		// 4k + 1 characters once the padding is gone.
		{u"Zm9vY", Std, false, ""},
		{u"Zm9vY===", Std, false, ""},
		{u"Z", Std, false, ""},
		// White space, padding inside the text and other characters.
		{u"Zm9v YmFy", Std, false, ""},
		{u"Zm9vYmFy\n", Std, false, ""},
		{u" Zm9v", Std, false, ""},
		{u"Zg==Zg==", Std, false, ""},
		{u"Zm9*", Std, false, ""},
		// Units above 255 fail even when their low byte is a digit (0x0141 ends in "A").
		{u"Zm9\u0141", Std, false, ""},
		{u"Zm\u00C19v", Std, false, ""},
	};
	for (const FCase& Case : Cases)
	{
		const FDecoded Decoded = Decode(Case.Text, Case.Alphabet);
		const std::string Label = std::string(Case.Text, Case.Text + Length(Case.Text))
			+ (Case.Alphabet == Url ? " (url)" : " (standard)");
		EXPECT_EQ(Decoded.bOk, Case.bOk) << Label;
		if (Case.bOk)
		{
			EXPECT_EQ(Decoded.Bytes, Bytes(Case.Expected)) << Label;
		}
	}
}

TEST(Base64, DecodingNeverWritesBeyondTheRoomGiven)
{
	uint8 Out[8];
	std::memset(Out, 0xAA, sizeof(Out));

	// Too little room: refused before anything is written.
	EXPECT_FALSE(Base64Decode(u"Zm9vYmFy", 8, Out, 5, EBase64Alphabet::Standard));
	for (const uint8 Byte : Out)
	{
		EXPECT_EQ(Byte, 0xAA);
	}

	// Exactly enough: the bytes after the decoded ones are untouched.
	EXPECT_TRUE(Base64Decode(u"Zm9vYmE=", 8, Out, 5, EBase64Alphabet::Standard));
	EXPECT_EQ(std::memcmp(Out, "fooba", 5), 0);
	EXPECT_EQ(Out[5], 0xAA);

	// Decoding reads only Count units: the text beyond them would be invalid.
	EXPECT_TRUE(Base64Decode(u"Zm9v!!!!", 4, Out, 3, EBase64Alphabet::Standard));
	EXPECT_EQ(std::memcmp(Out, "foo", 3), 0);

	EXPECT_FALSE(Base64Decode(nullptr, 4, Out, 8, EBase64Alphabet::Standard));
	EXPECT_FALSE(Base64Decode(u"Zm9v", -1, Out, 8, EBase64Alphabet::Standard));
	EXPECT_TRUE(Base64Decode(nullptr, 0, nullptr, 0, EBase64Alphabet::Standard));
}

TEST(Base64, AFailedDecodeKeepsTheGroupsDecodedBeforeTheBadCharacter)
{
	uint8 Out[6];
	std::memset(Out, 0xAA, sizeof(Out));
	EXPECT_FALSE(Base64Decode(u"Zm9v!mFy", 8, Out, 6, EBase64Alphabet::Standard));
	EXPECT_EQ(std::memcmp(Out, "foo", 3), 0);
}

TEST(Base64, DecodesToTextReplacingTheOutputOnlyOnSuccess)
{
	FString Out(u"kept");
	EXPECT_TRUE(Base64DecodeToString(FString(u"YWJj"), Out));
	EXPECT_EQ(Ascii(Out), "abc");

	// Bytes of 0x80 and above are no 8-bit characters of the core.
	EXPECT_TRUE(Base64DecodeToString(FString(u"/2E="), Out));
	EXPECT_EQ(std::u16string(*Out), u"?a");

	Out = FString(u"kept");
	EXPECT_FALSE(Base64DecodeToString(FString(u"YW Jj"), Out));
	EXPECT_EQ(Ascii(Out), "kept");
	// URL-safe digits are not standard ones.
	EXPECT_FALSE(Base64DecodeToString(FString(u"_w=="), Out));
	EXPECT_EQ(Ascii(Out), "kept");

	EXPECT_TRUE(Base64DecodeToString(FString(), Out));
	EXPECT_TRUE(Out.IsEmpty());
}

// Every length through several groups, every byte value, both alphabets: decode(encode(x)) == x
// and the text has the length the padding rule gives.
TEST(Base64, EveryLengthRoundTripsInBothAlphabets)
{
	std::vector<uint8> Input;
	for (int32 Count = 0; Count <= 300; ++Count)
	{
		const FString Encoded = Base64Encode(Input.data(), Count);
		ASSERT_EQ(Encoded.Len(), (Count + 2) / 3 * 4) << Count;
		ASSERT_EQ(Base64GetDecodedSize(*Encoded, Encoded.Len()), Count);

		std::vector<uint8> Out(static_cast<SIZE_T>(Count));
		ASSERT_TRUE(Base64Decode(*Encoded, Encoded.Len(), Out.data(), Count, EBase64Alphabet::Standard)) << Count;
		EXPECT_EQ(Out, Input) << Count;

		FString UrlSafe = Encoded;
		UrlSafe.ReplaceCharInPlace(u'+', u'-');
		UrlSafe.ReplaceCharInPlace(u'/', u'_');
		std::vector<uint8> UrlOut(static_cast<SIZE_T>(Count));
		ASSERT_TRUE(Base64Decode(*UrlSafe, UrlSafe.Len(), UrlOut.data(), Count, EBase64Alphabet::UrlSafe)) << Count;
		EXPECT_EQ(UrlOut, Input) << Count;

		Input.push_back(static_cast<uint8>(Count * 167 + 13));
	}
}
