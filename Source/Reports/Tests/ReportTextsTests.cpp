// The report's free texts as they are sent: the message's quotes, trimming and cut (never inside a
// surrogate pair), the context's limit and JSON check, each with its exact warning; and the body's
// members in their order.
#include "Backend/ReportsOperations.h"
#include "CapturedLogLines.h"
#include "ReportTexts.h"
#include "Misc/CalendarTime.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// The brackets mark a value that is present, so an unset text, an empty one ("[]") and leftover
// outer whitespace all look different in a failed comparison.
std::string Shown(const TMaybe<FString>& Text)
{
	return Text.HasValue() ? "[" + Utf8Of(Text.Get()) + "]" : "unset";
}

const std::string Smile = "\xF0\x9F\x98\x80"; // U+1F600, a surrogate pair in UTF-16
} // namespace

// Runs each row through ReadReportMessage and compares both the text and the log. An empty Warning
// demands that nothing was logged; otherwise some line must contain it, which lets the surrogate
// rows name just the lengths.
TEST(ReportMessage, IsUnquotedTrimmedAndCut)
{
	const std::string Long(600, 'a');
	struct FRow
	{
		const char* Label;
		const char* Input;
		std::string Expected;
		std::string Warning;
	};
	const std::string LongWarning =
		"LogQNVReports: Warning: QNV_Reports_SendPlayerBehaviorReport called with a report message that exceeds the character limit (600/512)";
	// The pair sits at indices 511 and 512, across the limit. The length is 511 + 2 + 1 = 514
	// units, and the cut falls back to 511.
	const std::string PairAtTheCut = std::string(511, 'a') + Smile + "b";
	// Here the pair fills indices 510 and 511. The last unit kept is a low surrogate, so the full
	// 512 units stay and only "bc" is lost.
	const std::string PairBeforeTheCut = std::string(510, 'a') + Smile + "bc";
	// Input is a bare pointer, so the strings behind the c_str() calls are locals that outlive the
	// table.
	const FRow Rows[] = {
		{"null", nullptr, "unset", ""},
		{"empty", "", "unset", ""},
		{"two quotes only", "\"\"", "unset", ""},
		{"one quote", "\"", "unset", ""},
		{"quoted with inner quotes", "\"he said \"no\"\"", "[he said \"no\"]", ""},
		{"one quote at each end only", "\"\"twice\"\"", "[\"twice\"]", ""},
		{"whitespace inside the quotes", "\"  spaced  \"", "[spaced]", ""},
		{"plain", "  plain text\t", "[plain text]", ""},
		{"too long", Long.c_str(), "[" + std::string(512, 'a') + "]", LongWarning},
		{"a pair across the cut", PairAtTheCut.c_str(), "[" + std::string(511, 'a') + "]", "(514/512)"},
		{"a pair before the cut", PairBeforeTheCut.c_str(), "[" + std::string(510, 'a') + Smile + "]", "(514/512)"},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		// A new capture for each row, made before the call, keeps one row's warnings out of the
		// next row's check.
		FCapturedLogLines Lines;
		EXPECT_EQ(Shown(ReadReportMessage(Row.Input)), Row.Expected);
		if (Row.Warning.empty())
		{
			EXPECT_EQ(Lines.Text(), "");
		}
		else
		{
			EXPECT_TRUE(Lines.HasLineContaining(Row.Warning)) << Lines.Text();
		}
	}
}

// Checks the return value, the stored text and the warning for each context. The warning has to
// start its line here, so channel and severity are compared as well.
TEST(ReportContext, IsTrimmedLimitedAndMustBeJson)
{
	// Two quotes and 4094 letters make exactly 4096 units, and the outer spaces bring the raw text
	// to 4100. The row passes only if trimming comes before the length check.
	const std::string Limit = "  \"" + std::string(4094, 'x') + "\"  ";
	// One letter more gives 4097 units of otherwise valid JSON, so the length alone can refuse it.
	const std::string OverLimit = "\"" + std::string(4095, 'x') + "\"";
	const std::string NotJson = "LogQNVReports: Warning: QNV_Reports_SendPlayerBehaviorReport called with a context that is not a valid JSON string :";
	// A long context that is not JSON: the line shows its first 32 units and "...", not the rest.
	const std::string LongNotJson = "{" + std::string(4000, 'y');
	struct FRow
	{
		const char* Label;
		const char* Input;
		bool bAccepted;
		std::string Expected;
		std::string Warning;
	};
	const FRow Rows[] = {
		{"null", nullptr, true, "unset", ""},
		{"empty", "", true, "unset", ""},
		{"an object", " {\"match\": 7} ", true, "[{\"match\": 7}]", ""},
		{"a bare number", "42", true, "[42]", ""},
		{"the limit after trimming", Limit.c_str(), true, "[" + Limit.substr(2, 4096) + "]", ""},
		{"spaces only", "   ", false, "unset", NotJson},
		{"not JSON", "{match", false, "unset", NotJson + "{match"},
		{"long, not JSON", LongNotJson.c_str(), false, "unset", NotJson + LongNotJson.substr(0, 32) + "..."},
		{"over the limit", OverLimit.c_str(), false, "unset",
			"LogQNVReports: Warning: QNV_Reports_SendPlayerBehaviorReport called with a report context that exceeds the character limit (4097/4096)"},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		FCapturedLogLines Lines;
		TMaybe<FString> Out;
		EXPECT_EQ(ReadReportContext(Row.Input, Out), Row.bAccepted);
		EXPECT_EQ(Shown(Out), Row.Expected);
		if (Row.Warning.empty())
		{
			EXPECT_EQ(Lines.Text(), "");
		}
		else
		{
			EXPECT_TRUE(Lines.HasLineStartingWith(Row.Warning)) << Lines.Text();
			// The length check returns before parsing, so one call must not give both warnings.
			EXPECT_FALSE(Lines.HasLineContaining("not a valid JSON") && Lines.HasLineContaining("character limit")) << "one warning only";
		}
	}
}

// Compares the whole body text, so a change in member order, time format or escaping fails the
// test. The context is JSON itself but is expected as an escaped string, not as a nested object.
TEST(PlayerBehaviorReportBody, WritesTheMembersInOrderAndTheContextAsAString)
{
	FReportsPlayerBehaviorReportRequest Report;
	Report.ReportingPlayerId = FString(u"reporter");
	Report.ReportedPlayerId = FString(u"reported");
	Report.ReportingPlayerPlatform = FString(u"LINUX");
	// The last argument is milliseconds: 7 must come out as .007, with its zeros.
	Report.Time = FCalendarTime(2024, 2, 29, 13, 5, 9, 7).GetTicks();
	Report.ReasonId = 7;
	Report.Message = FString(u"he said \"no\"");
	Report.Context = FString(u"{\"match\":7}");
	EXPECT_EQ(Utf8Of(BuildPlayerBehaviorReportBody(Report)),
		R"({"reportingPlayerId":"reporter","reportedPlayerId":"reported","reportingPlayerPlatform":"LINUX",)"
		R"("time":"2024-02-29T13:05:09.007Z","reasonId":7,"message":"he said \"no\"","context":"{\"match\":7}"})");
	// An empty reporter is still written as "", while an unset message or context drops its member
	// altogether.
	Report.ReportingPlayerId = FString();
	Report.Message.Unset();
	Report.Context.Unset();
	EXPECT_EQ(Utf8Of(BuildPlayerBehaviorReportBody(Report)),
		R"({"reportingPlayerId":"","reportedPlayerId":"reported","reportingPlayerPlatform":"LINUX","time":"2024-02-29T13:05:09.007Z","reasonId":7})");
}
