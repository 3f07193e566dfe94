#include "Misc/CoreBuildVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out.push_back(static_cast<char>(Text[Index]));
	}
	return Out;
}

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
		EXPECT_EQ(Narrow(Current.ToString(Case.Components)), Case.Expected) << Case.Components;
	}
}

TEST(CoreBuildVersion, TheChangelistPrintsWithoutItsTopBitAndAnEmptyBranchIsLeftOut)
{
	FCoreBuildVersion Version;
	Version.Major = 1;
	Version.Minor = 2;
	Version.Patch = 3;
	Version.Changelist = 0x80000005u;
	EXPECT_EQ(Narrow(Version.ToString(4)), "1.2.3-5");
}
} // namespace
