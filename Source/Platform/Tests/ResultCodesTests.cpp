/*
 * Checks the result-code enumeration of the C interface at compile time and at run time. The
 * declaring header is expanded a second time into a table of value and name pairs, and two of the
 * tests walk that table. One compares it with hand-written ranges, counts and prefixes, the other
 * asks the library which codes mean an operation has ended. The remaining test looks up chosen
 * values by name, including ones that have no code.
 */
#include "qnv_result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A changed width or a moved anchor value stops the build here, before a test can run.
static_assert(sizeof(QNV_EResult) == 4);
static_assert(sizeof(QNV_Bool) == 4);
static_assert(QNV_Success == 0);
static_assert(QNV_NetworkDisconnected == 41);
static_assert(QNV_Auth_AccountNotActive == 1050);
static_assert(QNV_DesktopCrossplay_ServiceNotRunning == 19003);
static_assert(QNV_UnexpectedError == 0x7FFFFFFF);

namespace
{
struct FListedCode
{
	int32_t Value;
	std::string_view Name;
};

// The codes as the list that declares the enumeration gives them.
const std::vector<FListedCode>& ListedCodes()
{
	// Each list entry expands to one element, so an entry of QNV_Success with 0 becomes {0,
	// "QNV_Success"}. The views point at string literals, which last as long as the program.
	static const std::vector<FListedCode> Codes = {
#define QNV_RESULT(Name, Value) {Value, #Name},
#include "qnv_result_codes.h"
#undef QNV_RESULT
	};
	return Codes;
}

std::string_view NameOf(int32_t Value)
{
	// Returning a view makes the comparisons below compare characters, not pointers.
	return QNV_EResult_ToString(static_cast<QNV_EResult>(Value));
}
} // namespace

// Each family's range, size and name prefix, independently of the list, so that a code missing,
// mistyped in value or filed under the wrong family shows up here.
TEST(ResultCodes, FamiliesHoldTheirCodesInTheirRanges)
{
	struct FFamily
	{
		std::string_view Prefix;
		int32_t First;
		// Inclusive, since an int32_t could not hold one past 0x7FFFFFFF.
		int32_t Last;
		// May be smaller than the range: 2000 to 2008 spans nine values but holds eight codes, as
		// 2002 is a hole.
		size_t Count;
	};
	const FFamily Families[] = {
		{"QNV_", 0, 41, 42},
		{"QNV_Auth_", 1001, 1080, 35},
		{"QNV_Friends_", 2000, 2008, 8},
		{"QNV_Presence_", 3000, 3008, 9},
		{"QNV_Ecom_", 4000, 4004, 5},
		{"QNV_Sessions_", 5000, 5019, 20},
		{"QNV_PlayerDataStorage_", 6000, 6014, 15},
		{"QNV_Connect_", 7000, 7008, 9},
		{"QNV_UI_", 8000, 8000, 1},
		{"QNV_Lobby_", 9000, 9019, 20},
		{"QNV_TitleStorage_", 10000, 10003, 4},
		{"QNV_Mods_", 11000, 11016, 17},
		{"QNV_RTC_", 13000, 13007, 8},
		{"QNV_ProgressionSnapshot_", 14000, 14000, 1},
		{"QNV_PVQ_", 15000, 15001, 2},
		{"QNV_Android_", 17000, 17000, 1},
		{"QNV_Permission_", 18000, 18006, 7},
		{"QNV_DesktopCrossplay_", 19000, 19003, 4},
		{"QNV_UnexpectedError", 0x7FFFFFFF, 0x7FFFFFFF, 1},
	};
	size_t Total = 0;
	for (const FFamily& Family : Families)
	{
		size_t Count = 0;
		for (const FListedCode& Code : ListedCodes())
		{
			if (Code.Value >= Family.First && Code.Value <= Family.Last)
			{
				++Count;
				// A name shorter than the prefix is safe here, because substr from 0 just returns
				// what there is.
				EXPECT_EQ(Code.Name.substr(0, Family.Prefix.size()), Family.Prefix) << Code.Value;
			}
		}
		EXPECT_EQ(Count, Family.Count) << Family.Prefix;
		Total += Count;
	}
	// The ranges don't overlap, so a code is counted at most once and a stray one leaves Total
	// short.
	EXPECT_EQ(Total, ListedCodes().size()) << "a code lies outside every family";
	// The sum of the Count column; adding a code means changing both.
	EXPECT_EQ(Total, 209u);
}

TEST(ResultCodes, ToStringNamesKnownValuesAndAnswersUnknownForTheRest)
{
	struct FCase
	{
		int32_t Value;
		std::string_view Expected;
	};
	const FCase Cases[] = {
		{0, "QNV_Success"},
		{7, "QNV_Token_Not_Account"},
		{41, "QNV_NetworkDisconnected"},
		{1001, "QNV_Auth_AccountLocked"},
		{1050, "QNV_Auth_AccountNotActive"},
		{1080, "QNV_Auth_NoRealId"},
		{2003, "QNV_Friends_AlreadyFriends"},
		{7008, "QNV_Connect_LinkAccountFailedMissingNintendoIdAccount_DEPRECATED"},
		{17000, "QNV_Android_JavaVMNotStored"},
		{19003, "QNV_DesktopCrossplay_ServiceNotRunning"},
		{0x7FFFFFFF, "QNV_UnexpectedError"},
		// Holes inside families, families that do not exist, and values beyond every family.
		{42, "UNKNOWN_RESULT"},
		{1000, "UNKNOWN_RESULT"},
		{1023, "UNKNOWN_RESULT"},
		{1031, "UNKNOWN_RESULT"},
		{1081, "UNKNOWN_RESULT"},
		{2002, "UNKNOWN_RESULT"},
		{8001, "UNKNOWN_RESULT"},
		{12000, "UNKNOWN_RESULT"},
		{16000, "UNKNOWN_RESULT"},
		{20000, "UNKNOWN_RESULT"},
		{0x7FFFFFFE, "UNKNOWN_RESULT"},
		{-1, "UNKNOWN_RESULT"},
		{std::numeric_limits<int32_t>::min(), "UNKNOWN_RESULT"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(NameOf(Case.Value), Case.Expected) << "value " << Case.Value;
	}
}

TEST(ResultCodes, OnlyTheThreeInterimResultsAreNotComplete)
{
	// A new interim code must be added here, or the loop expects it to be complete.
	const std::set<int32_t> Interim = {19, 1020, 1060};
	for (const FListedCode& Code : ListedCodes())
	{
		const QNV_Bool Expected = Interim.count(Code.Value) != 0 ? QNV_FALSE : QNV_TRUE;
		EXPECT_EQ(QNV_EResult_IsOperationComplete(static_cast<QNV_EResult>(Code.Value)), Expected) << Code.Name;
	}
	// Values without a code count as complete, whether in a hole, beyond the families or negative.
	for (const int32_t Unknown : {99999, 1023, -1, std::numeric_limits<int32_t>::min()})
	{
		EXPECT_EQ(QNV_EResult_IsOperationComplete(static_cast<QNV_EResult>(Unknown)), QNV_TRUE) << Unknown;
	}
}
