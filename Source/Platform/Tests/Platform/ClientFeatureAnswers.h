// What a progression component's Is...FeatureEnabled answers as the client's Connect token lists
// its "features": a platform of fakes whose Connect client token lists, in turn, each row of
// ClientFeatureRows, with the component initialised on it; then the same component without a
// platform. One table serves the three components that ask Connect.
#pragma once

#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ConnectClientFeatures.h"
#include "PlatformTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace PlatformTest
{
// The rows, and a label for each: none, each feature alone, all three.
inline const std::vector<std::pair<std::string, std::vector<EConnectClientFeature>>>& ClientFeatureRows()
{
	static const std::vector<std::pair<std::string, std::vector<EConnectClientFeature>>> Rows = {
		{"none", {}},
		{"Achievements", {EConnectClientFeature::Achievements}},
		{"Leaderboards", {EConnectClientFeature::Leaderboards}},
		{"Stats", {EConnectClientFeature::Stats}},
		{"all", {EConnectClientFeature::Stats, EConnectClientFeature::Leaderboards, EConnectClientFeature::Achievements}},
	};
	return Rows;
}

// "<row label>=<answer>" for each row, then "no platform=<answer>".
template <typename TComponent>
std::vector<std::string> ClientFeatureAnswers(bool (TComponent::*Ask)() const)
{
	std::vector<std::string> Answers;
	FScopedTestConfig Config(NoShutdownWaitConfig);
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<PlatformFakes::FFakeComponentFactory>());
	EXPECT_TRUE(Platform);
	if (!Platform)
	{
		return Answers;
	}
	PlatformFakes::FFakeConnectClient* Connect = PlatformFakes::ComponentAs<PlatformFakes::FFakeConnectClient>(Platform->GetConnect());
	EXPECT_NE(Connect, nullptr);
	const TStrongPtr<TComponent> Component = MakeStrong<TComponent>();
	const TStrongPtr<IComponent> Shared = Component;
	Shared->SetSelf(Shared);
	EXPECT_TRUE(Component->Init(Platform));
	for (const auto& [Label, Features] : ClientFeatureRows())
	{
		Connect->GetClientAuthToken()->ClientFeatures.Reset();
		for (const EConnectClientFeature Feature : Features)
		{
			Connect->GetClientAuthToken()->ClientFeatures.Add(Feature);
		}
		Answers.push_back(Label + "=" + (((*Component).*Ask)() ? "true" : "false"));
	}
	Component->Shutdown();
	ReleasePlatform(Platform);
	const TStrongPtr<TComponent> Alone = MakeStrong<TComponent>();
	Answers.push_back(std::string("no platform=") + (((*Alone).*Ask)() ? "true" : "false"));
	return Answers;
}
} // namespace PlatformTest
