// The title file-name rule and the tag rule, as one table each: every row one text, its verdict
// and the exact Error line.
#include "CapturedLogLines.h"
#include "TitleStorage/TitleStorageClient.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// Five kinds of refusal share this text (null, empty, a leading slash, a bad segment, a reserved
// last segment), so a row expecting it does not show which check refused the name.
const std::string Empty = "File name is empty or invalid.";

struct FNameCase
{
	std::string Name;
	QNV_EResult Result;
	// Empty means the call must log nothing.
	std::string Line;
};
} // namespace

TEST(TitleStorageNames, TheFileNameRuleRefusesWhatWouldReachAnotherFileOrTheRegistry)
{
	// Lengths and indices count bytes: in "caf\xC3\xA9" the bytes c, a, f take 0 to 2, so 0xC3 is
	// reported at index 3. The reserved prefix counts only at the start of the last segment, so
	// "__cache_registry/inside.bin" passes while "maps/__cache_registry_lock" does not.
	const FNameCase Cases[] = {
		{std::string(64, 'a'), QNV_Success, ""},
		{std::string(65, 'a'), QNV_InvalidParameters, "File name is too long (exceeds 64)."},
		{"maps/level-1_(final)!'.bin", QNV_Success, ""},
		{"", QNV_InvalidParameters, Empty},
		{"/a", QNV_InvalidParameters, Empty},
		{"a b", QNV_InvalidParameters, "File name or tag name contains invalid code point '0x20' at index '1'."},
		{"a*b", QNV_InvalidParameters, "File name or tag name contains invalid code point '0x2A' at index '1'."},
		{"caf\xC3\xA9", QNV_InvalidParameters, "File name or tag name contains invalid code point '0xC3' at index '3'."},
		{"a//b", QNV_InvalidParameters, Empty},
		{"a/./b", QNV_InvalidParameters, Empty},
		{"a/../b", QNV_InvalidParameters, Empty},
		{"..", QNV_InvalidParameters, Empty},
		{"a/", QNV_InvalidParameters, Empty},
		{"__cache_registry", QNV_InvalidParameters, Empty},
		{"maps/__cache_registry_lock", QNV_InvalidParameters, Empty},
		{"__cache_registry/inside.bin", QNV_Success, ""},
		{"my__cache_registry", QNV_Success, ""},
		{"...", QNV_Success, ""},
	};
	for (const FNameCase& Case : Cases)
	{
		// EXPECT failures do not stop the loop, so the trace tells which row failed.
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_EQ(FTitleStorageClient::ValidateFileName(Case.Name.c_str()), Case.Result);
		if (!Case.Line.empty())
		{
			EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: Error: " + Case.Line)) << Log.Text();
		}
		else
		{
			EXPECT_TRUE(Log.Text().empty()) << Log.Text();
		}
	}
	// Null is tested outside the table because a std::string cannot be built from a null pointer.
	FCapturedLogLines Log;
	EXPECT_EQ(FTitleStorageClient::ValidateFileName(nullptr), QNV_InvalidParameters);
	EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: Error: " + Empty)) << Log.Text();
}

TEST(TitleStorageNames, TheTagRuleAddsTheStarToTheNameCharacters)
{
	const struct
	{
		std::string Tag;
		bool bValid;
		// Empty for an accepted tag, whose log is then not examined.
		std::string Line;
	} Cases[] = {
		{"a*b", true, ""},
		{std::string(64, 't'), true, ""},
		{std::string(65, 't'), false, "Title Storage: tag name is too long."},
		{"", false, "Title Storage: tag name is invalid."},
		{"/maps", false, "Title Storage: tag name is invalid."},
		{"a b", false, "Title Storage: tag name contains invalid characters."},
		{"\xC3\xA9", false, "Title Storage: tag name contains invalid characters."},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Tag);
		// Declared inside the loop so that each row is matched against its own capture.
		FCapturedLogLines Log;
		EXPECT_EQ(FTitleStorageClient::IsValidTag(Case.Tag.c_str()), Case.bValid);
		if (!Case.Line.empty())
		{
			EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: Error: " + Case.Line)) << Log.Text();
		}
	}
}
