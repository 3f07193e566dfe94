// The reading of received text and of a peer's close payload, without a network.
#include "LwsReceivedText.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Feeds Bytes to one assembler in Cuts.size() + 1 pieces and joins what each call returns. Cuts
// must ascend and stay within Bytes, because End - Start is unsigned.
std::u16string Assemble(const std::string& Bytes, const std::vector<size_t>& Cuts)
{
	FLwsTextAssembler Assembler;
	std::u16string Joined;
	size_t Start = 0;
	for (size_t Index = 0; Index <= Cuts.size(); ++Index)
	{
		const size_t End = Index < Cuts.size() ? Cuts[Index] : Bytes.size();
		const FString Part = Assembler.Append(reinterpret_cast<const uint8*>(Bytes.data()) + Start, End - Start,
			Index == Cuts.size());
		Joined.append(*Part, static_cast<size_t>(Part.Len()));
		Start = End;
	}
	return Joined;
}
} // namespace

TEST(LwsTextAssembler, CharactersCutAnywhereComeOutWhole)
{
	// h, e-acute (2 bytes), euro sign (3), a face (4), u-umlaut (2), x.
	const std::string Bytes = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xBCx";
	const std::u16string Expected = u"h\u00e9\u20ac\U0001F600\u00fcx";
	// Where First equals Second the middle piece is empty, so pieces of no bytes are covered too.
	for (size_t First = 0; First <= Bytes.size(); ++First)
	{
		for (size_t Second = First; Second <= Bytes.size(); ++Second)
		{
			EXPECT_TRUE(Assemble(Bytes, {First, Second}) == Expected) << First << " " << Second;
		}
	}
}

TEST(LwsTextAssembler, WhatIsLeftAtTheEndOfAMessageIsDecodedAsItIs)
{
	FLwsTextAssembler Assembler;
	const uint8 Cut[] = {'a', 0xE2, 0x82};
	// 0xE2 0x82 begins a three-byte character, so both bytes are held back until more arrives.
	EXPECT_EQ(Utf8Of(Assembler.Append(Cut, 3, false)), "a");
	EXPECT_EQ(Utf8Of(Assembler.Append(nullptr, 0, true)), "??");
	// Nothing carries over into the next message.
	const uint8 Next[] = {'b'};
	EXPECT_EQ(Utf8Of(Assembler.Append(Next, 1, true)), "b");
	// Zero bytes are characters of their own.
	const uint8 WithZero[] = {'a', 0, 'b'};
	const FString Text = Assembler.Append(WithZero, 3, true);
	EXPECT_EQ(Text.Len(), 3);
}

TEST(LwsPeerClosePayload, CodeAndReasonOrNoStatus)
{
	struct FCase
	{
		std::string Payload;
		uint16 Code;
		std::string Reason;
	};
	// The code is big-endian: 0x0F 0xA0 is 15 * 256 + 160 = 4000. A single byte is no whole code
	// and reads as 1005, like an empty payload. The literals are split before "bye" because b is a
	// hex digit and would extend the escape; the six-byte row expects its trailing zero dropped
	// from the reason.
	const FCase Cases[] = {
		{"", 1005, ""},
		{std::string("\x03", 1), 1005, ""},
		{std::string("\x0F\xA0", 2), 4000, ""},
		{std::string("\x0F\xA0" "bye", 5), 4000, "bye"},
		{std::string("\x03\xE8" "bye\0", 6), 1000, "bye"},
		{std::string("\x03\xE9\xE2\x82\xAC", 5), 1001, "\xE2\x82\xAC"},
	};
	for (const FCase& Case : Cases)
	{
		// Both outputs start with wrong values, so a row passes only if the parser overwrites
		// them, even with an empty reason.
		uint16 Code = 0;
		FString Reason(u"stale");
		ParsePeerClosePayload(reinterpret_cast<const uint8*>(Case.Payload.data()), Case.Payload.size(), Code, Reason);
		EXPECT_EQ(Code, Case.Code) << Case.Payload.size();
		EXPECT_EQ(Utf8Of(Reason), Case.Reason);
	}
}
