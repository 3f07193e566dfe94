/*
 * Checks how a build version turns into text, adding patch, changelist and branch as more
 * components are asked for; 0 and 1 both give just major and minor.
 */
#include "Misc/CoreBuildVersion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(CoreBuildVersion, ToStringAddsOnePiecePerComponent)
{
	const FCoreBuildVersion& Current = FCoreBuildVersion::Current();
	const struct
	{
		int32 Components;
		const char* Expected;
	} Cases[] = {
		{0, "4.28"},
		{1, "4.28"},
		{2, "4.28.0"},
		{3, "4.28.0-21924193"},
		{4, "4.28.0-21924193+++DEVERE+Release-1.15.3"},
	};
	for (const auto& Case : Cases)
	{
		EXPECT_EQ(Utf8Of(Current.ToString(Case.Components)), Case.Expected) << Case.Components;
	}
}

TEST(CoreBuildVersion, TheChangelistPrintsWithoutItsTopBitAndAnEmptyBranchIsLeftOut)
{
	FCoreBuildVersion Version;
	Version.Major = 1;
	Version.Minor = 2;
	Version.Patch = 3;
	// Without the top bit 0x80000005 is 5, which gives the "-5". The branch stays unset, so four
	// components print no more than three would.
	Version.Changelist = 0x80000005u;
	EXPECT_EQ(Utf8Of(Version.ToString(4)), "1.2.3-5");
}
} // namespace
