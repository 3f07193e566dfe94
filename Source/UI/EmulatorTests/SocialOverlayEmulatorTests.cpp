// The social overlay end to end: a platform from the C interface whose overlay is the test overlay,
// an account logged in by password at the emulator (whose accounts service answers its display
// name), the friends page played by a harness under node. What the page is given is read as the
// page reads it; the friends view, its key and the corner are driven through the C interface; no
// log line holds the account's access token.
#include "ConnectEmulatorSupport.h"
#include "FakePlatformOverlay.h"
#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "NodeHarness.h"
#include "ScenarioProcess.h"
#include "UI/SocialOverlayJavascript.h"
#include "UI/UIClient.h"
#include "qnv_ui.h"

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

// Named: the test programs build their sources in batches, where unnamed namespaces meet.
namespace SocialOverlayEmulator
{
std::unique_ptr<IComponentFactory> MakeOverlayFactory()
{
	return std::make_unique<TFakeOverlayFactory<>>();
}

struct FOutcomes
{
	std::vector<QNV_EResult> Seen;
};

template <typename TInfo>
void QNV_CALL Record(const TInfo* Info)
{
	static_cast<FOutcomes*>(Info->ClientData)->Seen.push_back(Info->ResultCode);
}

std::string JsonString(const std::string& Text)
{
	std::string Out = "\"";
	for (const char Byte : Text)
	{
		if (Byte == '"' || Byte == '\\')
		{
			Out += '\\';
		}
		if (Byte == '\n')
		{
			Out += "\\n";
			continue;
		}
		Out += Byte;
	}
	return Out + "\"";
}

// Every push the page's listener heard, when the page script and then every script the overlay
// ran in the browser run in order: the array each push carried.
std::vector<FJsonVariant> PushesHeard(const FFakePlatformOverlay& Fake)
{
	std::string Input = "{\"pageScript\":" + JsonString(Fake.Creations.at(0).Scripts.at(0).second) + ",\"scripts\":[";
	std::string Steps = "{\"register\":true}";
	for (size_t Index = 0; Index < Fake.Executed.size(); ++Index)
	{
		Input += (Index == 0 ? "" : ",") + JsonString(Fake.Executed[Index].Script);
		Steps += ",{\"run\":" + std::to_string(Index) + "}";
	}
	Input += "],\"steps\":[" + Steps + "]}";
	std::vector<FJsonVariant> Pushes;
	for (const std::string& Line : RunNodeHarness("page", Input))
	{
		FJsonVariant Parsed;
		EXPECT_TRUE(ParseJsonUtf8(Line.data(), static_cast<int32>(Line.size()), Parsed)) << Line;
		const TStrongPtr<FJsonObject>* Object = Parsed.GetIf<4>();
		if (!Object)
		{
			continue;
		}
		const FJsonVariant& Heard = JsonObjectGetField(**Object, FStringView(u"listener"));
		EXPECT_TRUE(JsonObjectGetField(**Object, FStringView(u"error")).GetIf<0>()) << Line;
		if (const TStrongPtr<FJsonArray>* Arguments = Heard.GetIf<5>(); Arguments && (*Arguments)->Num() == 1)
		{
			Pushes.push_back((**Arguments)[0]);
		}
	}
	return Pushes;
}

// What the page script hands window.qd.social.onStatesListenerUpdated when the page registers its
// listener, as the overlay passes the call on: (registered flag, features).
TArray<FJsonTypedValue> ListenerReport(const FFakePlatformOverlay& Fake)
{
	const std::string Input =
		"{\"pageScript\":" + JsonString(Fake.Creations.at(0).Scripts.at(0).second) + ",\"scripts\":[],\"steps\":[{\"register\":true}]}";
	TArray<FJsonTypedValue> Arguments;
	for (const std::string& Line : RunNodeHarness("page", Input))
	{
		FJsonVariant Parsed;
		const TStrongPtr<FJsonObject>* Object = ParseJsonUtf8(Line.data(), static_cast<int32>(Line.size()), Parsed) ? Parsed.GetIf<4>() : nullptr;
		const TStrongPtr<FJsonArray>* Call = Object ? JsonObjectGetField(**Object, FStringView(u"social")).GetIf<5>() : nullptr;
		if (!Call || (*Call)->Num() != 2)
		{
			ADD_FAILURE() << Line;
			continue;
		}
		double Flag = 0.0;
		EXPECT_TRUE(JsonReadDouble((**Call)[0], Flag));
		Arguments.Add(FJsonTypedValue(Flag));
		TArray<FString> Features;
		if (const TStrongPtr<FJsonArray>* Names = (**Call)[1].GetIf<5>())
		{
			for (const FJsonVariant& Name : **Names)
			{
				FString Feature;
				JsonReadString(Name, Feature);
				Features.Add(Feature);
			}
		}
		Arguments.Add(FJsonTypedValue(Features));
	}
	return Arguments;
}

std::string Text(const FJsonVariant& Value)
{
	const FString* String = Value.GetIf<3>();
	return String ? Utf8Of(*String) : std::string("<not a string>");
}

const FJsonObject& ObjectOf(const FJsonVariant& Value)
{
	static const FJsonObject Empty;
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object ? **Object : Empty;
}

const FJsonArray& ArrayOf(const FJsonVariant& Value)
{
	static const FJsonArray Empty;
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	return Array ? **Array : Empty;
}

const FJsonVariant& Field(const FJsonVariant& Object, const char16_t* Name)
{
	return JsonObjectGetField(ObjectOf(Object), FStringView(Name));
}

// The section of a push named Name, or null.
const FJsonVariant* SectionOf(const FJsonVariant& Push, const std::string& Name)
{
	for (const FJsonVariant& Section : ArrayOf(Push))
	{
		if (Text(Field(Section, u"name")) == Name)
		{
			return &Section;
		}
	}
	return nullptr;
}

std::string Written(const FJsonVariant& Value)
{
	return Utf8Of(FJsonVariant::ToJsonString(Value));
}

TEST(SocialOverlayAgainstEmulator, TheLoginOpensTheFriendsPageWhichIsGivenTheAccountsStateThenItsChanges)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		EmulatorControl("service/qnvauth/reset");
		FEmulatorPlatform Running =
			StartPlatform({"AccountsZelkId"}, "[UIClient]\nFriendsUrl=\"https://friends.test/social\"\n", false, &MakeOverlayFactory);
		ASSERT_TRUE(WaitForSdkConfig(Running));
		LogQNVUI.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		LogQNVOverlay.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		FCapturedLogLines Log;
		// Keeps the fake past the platform's release, to see what shutdown did.
		const TStrongPtr<IComponent> KeepOverlay = Running.Platform->GetOverlay();
		FFakePlatformOverlay& Fake = *FakeOverlayOf(*Running.Platform);
		const QNV_HUI UI = QNV_Platform_GetUIInterface(Running.Handle);
		FUIClient& Client = *ComponentAs<FUIClient>(Running.Platform->GetUI());
		const TStrongPtr<FSocialOverlayJavascript> Overlay = Client.GetSocialOverlay();
		ASSERT_TRUE(Overlay);

		// An account whose display name holds a line separator, logged in by password.
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Username = "overlay-" + RunId() + "@example.invalid";
		const std::string DisplayName = "Overlay \xe2\x80\xa8 Player";
		const std::string AccountText = JsonMember(
			AccountService(Running, "accounts/add",
				"{\"username\": \"" + Username + "\", \"password\": \"overlay-pass\", \"display_name\": \"Overlay \\u2028 Player\"}"),
			u"id");
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, Username.c_str(), "overlay-pass")));
		ASSERT_EQ(Recorder.LoginResult, QNV_Success);
		const QNV_ZelkAccountId Account = QNV_ZelkAccountId_FromString(AccountText.c_str());
		const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(Running.Platform->GetAuth().Get());
		const TMaybe<FUserAuthRecord> AuthRecord = Auth->FindUserAuthRecord(Account);
		ASSERT_TRUE(AuthRecord.HasValue() && AuthRecord.Get().Token.HasValue());
		const std::string Token = Utf8Of(AuthRecord.Get().Token.Get().AccessToken);
		ASSERT_FALSE(Token.empty());

		// One hidden browser on the friends page, with the page script.
		ASSERT_EQ(Fake.Creations.size(), 1u);
		EXPECT_EQ(Fake.Creations[0].Url, "https://friends.test/social");
		EXPECT_TRUE(Fake.Creations[0].FirstList.empty());
		ASSERT_EQ(Fake.Creations[0].Scripts.size(), 1u);
		EXPECT_EQ(Fake.Creations[0].Scripts[0].first, 1);
		EXPECT_EQ(Fake.Creations[0].Settings.Mode, 1);
		EXPECT_FALSE(Fake.Creations[0].Settings.Visible || Fake.Creations[0].Settings.ExclusiveInput);

		// A show before the browser exists is recorded.
		FOutcomes Shows;
		const QNV_UI_ShowFriendsOptions Show{QNV_UI_SHOWFRIENDS_API_LATEST, Account};
		QNV_UI_ShowFriends(UI, &Show, &Shows, &Record<QNV_UI_ShowFriendsCallbackInfo>);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Shows.Seen.empty() && Fake.Creations[0].bAnswered; }));
		EXPECT_EQ(Shows.Seen, std::vector<QNV_EResult>{QNV_AlreadyPending});
		const int64 Browser = Fake.LastBrowserId();

		// The display name and the identities arrive from the emulator.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const FSocialOverlayUserRecord* Record = Overlay->FindUserRecord(Account);
			const TMaybe<FSocialOverlayAccountInfo>& Info = Record->State.AccountInfo.Record;
			return Info.HasValue() && Info.Get().DisplayName.HasValue() && Info.Get().Identities.HasValue();
		}));

		// The page loads and registers its listener; the next tick sends the full state.
		Fake.RaiseBrowserState(Browser, EOverlayBrowserState::LoadComplete);
		const TArray<FJsonTypedValue> Arguments = ListenerReport(Fake);
		ASSERT_EQ(Arguments.Num(), 2);
		EXPECT_NE(Fake.CallPage("social", u"onStatesListenerUpdated", Browser, Arguments, TWeakRef<IPlatformInterface>(Running.Platform->AsShared())),
			0u);
		ASSERT_FALSE(Fake.CallAnswers.empty());
		EXPECT_TRUE(Fake.CallAnswers.back().bSuccess);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Fake.Executed.empty(); }));
		EXPECT_EQ(Fake.Executed[0].Script.rfind("window.qnv.notifyStateListeners([", 0), 0u);
		std::vector<FJsonVariant> Pushes = PushesHeard(Fake);
		ASSERT_GE(Pushes.size(), 1u);
		const FJsonVariant& First = Pushes[0];
		std::vector<std::string> Names;
		for (const FJsonVariant& Section : ArrayOf(First))
		{
			Names.push_back(Text(Field(Section, u"name")) + " " + Text(Field(Section, u"version")));
			EXPECT_EQ(Text(Field(Section, u"reason")), "[initialization]");
		}
		EXPECT_EQ(Names, (std::vector<std::string>{"friends 1.2.210929", "pending-platform-requests 1.0.210824", "presences 1.2.220209",
							 "account-info 1.1.211110", "pending-game-invites 1.2.211103", "outgoing-game-invite 1.1.211103", "game-info 1.0.211103",
							 "app-info 1.1.220207", "hotkey-info 1.0.220207", "intent-status 1.0.220207", "last-error 1.1.220207",
							 "achievements 1.0.200818"}));
		const FJsonVariant* AccountSection = SectionOf(First, "account-info");
		ASSERT_NE(AccountSection, nullptr);
		const FJsonVariant& AccountState = Field(*AccountSection, u"state");
		EXPECT_EQ(Text(Field(AccountState, u"id")), AccountText);
		EXPECT_EQ(Text(Field(AccountState, u"displayName")), DisplayName);
		EXPECT_EQ(Text(Field(AccountState, u"authToken")), Token);
		EXPECT_EQ(Text(Field(AccountState, u"platform")), "unknown");
		const FJsonArray& Identities = ArrayOf(Field(AccountState, u"identities"));
		ASSERT_EQ(Identities.Num(), 1) << Written(Field(AccountState, u"identities"));
		EXPECT_EQ(Text(Field(Identities[0], u"source")), "ZELK");
		EXPECT_EQ(Text(Field(Identities[0], u"id")), AccountText);
		EXPECT_EQ(Text(Field(Identities[0], u"displayName")), DisplayName);
		const FJsonVariant& Game = Field(*SectionOf(First, "game-info"), u"state");
		EXPECT_EQ(Text(Field(Game, u"appId")), Utf8Of(Running.Platform->GetProductId()));
		EXPECT_EQ(Text(Field(Game, u"appName")), Utf8Of(Running.Platform->GetProductName()));
		EXPECT_EQ(Written(Field(*SectionOf(First, "friends"), u"state")), "[]");
		EXPECT_EQ(Written(Field(*SectionOf(First, "app-info"), u"state")),
			"{\"locale\":\"" + Utf8Of(Running.Platform->GetActiveLocale(Account)) +
				"\",\"visible\":false,\"exclusiveInput\":false,\"displayPreference\":\"bottomRight\",\"launchPlatform\":\"unknown\"}");

		// The recorded show reaches the page as a press and a release of the toggle.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const std::string All = [&] {
				std::string Joined;
				for (const auto& Script : Fake.Executed)
				{
					Joined += Script.Script;
				}
				return Joined;
			}();
			return All.find("HotKey Released;") != std::string::npos;
		}));
		Pushes = PushesHeard(Fake);
		std::vector<std::string> Reasons;
		for (size_t Index = 1; Index < Pushes.size(); ++Index)
		{
			if (const FJsonVariant* Hotkey = SectionOf(Pushes[Index], "hotkey-info"))
			{
				Reasons.push_back(Text(Field(*Hotkey, u"reason")) + " " + Written(Field(*Hotkey, u"state")));
			}
		}
		EXPECT_EQ(Reasons, (std::vector<std::string>{"[update]HotKey Pressed; {\"pressed\":true}", "[update]HotKey Released; {\"pressed\":false}"}));

		// Once loaded, a show completes with the load's result; a hide too.
		QNV_UI_ShowFriends(UI, &Show, &Shows, &Record<QNV_UI_ShowFriendsCallbackInfo>);
		const QNV_UI_HideFriendsOptions Hide{QNV_UI_HIDEFRIENDS_API_LATEST, Account};
		QNV_UI_HideFriends(UI, &Hide, &Shows, &Record<QNV_UI_HideFriendsCallbackInfo>);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Shows.Seen.size() == 3; }));
		EXPECT_EQ(Shows.Seen, (std::vector<QNV_EResult>{QNV_AlreadyPending, QNV_Success, QNV_Success}));

		// Visible and exclusive input as the browser's settings say once the page is shown.
		FRequestedDisplaySettings Shown;
		Shown.Visible = true;
		Shown.ExclusiveInput = true;
		QNV_EResult Applied = QNV_NotFound;
		Overlay->ApplyDisplaySettings(Account, Shown, [&Applied](QNV_EResult Result) { Applied = Result; });
		EXPECT_EQ(Applied, QNV_Success);
		const QNV_UI_GetFriendsVisibleOptions Visible{QNV_UI_GETFRIENDSVISIBLE_API_LATEST, Account};
		const QNV_UI_GetFriendsExclusiveInputOptions Exclusive{QNV_UI_GETFRIENDSEXCLUSIVEINPUT_API_LATEST, Account};
		EXPECT_EQ(QNV_UI_GetFriendsVisible(UI, &Visible), QNV_TRUE);
		EXPECT_EQ(QNV_UI_GetFriendsExclusiveInput(UI, &Exclusive), QNV_TRUE);
		Fake.BrowserSettings[Browser].ExclusiveInput = false;
		EXPECT_EQ(QNV_UI_GetFriendsExclusiveInput(UI, &Exclusive), QNV_FALSE);

		// The corner: checked, refused when unchanged, and pushed to the page.
		const size_t Before = Fake.Executed.size();
		QNV_UI_SetDisplayPreferenceOptions Corner{QNV_UI_SETDISPLAYPREFERENCE_API_LATEST, QNV_UNL_TopLeft};
		const int32 Four = 4;
		std::memcpy(&Corner.NotificationLocation, &Four, sizeof(Four));
		EXPECT_EQ(QNV_UI_SetDisplayPreference(UI, &Corner), QNV_InvalidParameters);
		Corner.NotificationLocation = QNV_UNL_TopLeft;
		EXPECT_EQ(QNV_UI_SetDisplayPreference(UI, &Corner), QNV_Success);
		EXPECT_EQ(QNV_UI_SetDisplayPreference(UI, &Corner), QNV_NoChange);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Fake.Executed.size() > Before; }));
		Pushes = PushesHeard(Fake);
		const FJsonVariant* App = SectionOf(Pushes.back(), "app-info");
		ASSERT_NE(App, nullptr) << Written(Pushes.back());
		EXPECT_NE(Written(Field(*App, u"state")).find("\"displayPreference\":\"topLeft\""), std::string::npos);

		// The toggle key: bound once, its presses reach the page with its names.
		const QNV_UI_SetToggleFriendsKeyOptions Key{QNV_UI_SETTOGGLEFRIENDSKEY_API_LATEST, QNV_UIK_Shift | QNV_UIK_F1};
		EXPECT_EQ(QNV_UI_SetToggleFriendsKey(UI, &Key), QNV_Success);
		EXPECT_EQ(QNV_UI_SetToggleFriendsKey(UI, &Key), QNV_NoChange);
		const QNV_UI_SetToggleFriendsKeyOptions Default{QNV_UI_SETTOGGLEFRIENDSKEY_API_LATEST, 0};
		EXPECT_EQ(QNV_UI_SetToggleFriendsKey(UI, &Default), QNV_NotConfigured);
		const QNV_UI_GetToggleFriendsKeyOptions GetKey{QNV_UI_GETTOGGLEFRIENDSKEY_API_LATEST};
		EXPECT_EQ(QNV_UI_GetToggleFriendsKey(UI, &GetKey), QNV_UIK_Shift | QNV_UIK_F1);
		ASSERT_EQ(Fake.PressKey(QNV_UIK_Shift | QNV_UIK_F1, true), 1);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			return Fake.Executed.back().Script.find("Hotkey Changed;HotKey Pressed;") != std::string::npos;
		}));
		Pushes = PushesHeard(Fake);
		EXPECT_EQ(Written(Field(*SectionOf(Pushes.back(), "hotkey-info"), u"state")), "{\"name\":[\"Shift\",\"F1\"],\"pressed\":true}");

		// Pause and resume with 2.
		const QNV_UI_PauseSocialOverlayOptions Pause{QNV_UI_PAUSESOCIALOVERLAY_API_LATEST, QNV_TRUE};
		EXPECT_EQ(QNV_UI_PauseSocialOverlay(UI, &Pause), QNV_Success);
		const QNV_UI_IsSocialOverlayPausedOptions IsPaused{QNV_UI_ISSOCIALOVERLAYPAUSED_API_LATEST};
		EXPECT_EQ(QNV_UI_IsSocialOverlayPaused(UI, &IsPaused), QNV_TRUE);
		EXPECT_FALSE(Fake.BrowserSettings[Browser].Visible);
		const QNV_UI_PauseSocialOverlayOptions Resume{QNV_UI_PAUSESOCIALOVERLAY_API_LATEST, 2};
		EXPECT_EQ(QNV_UI_PauseSocialOverlay(UI, &Resume), QNV_Success);
		EXPECT_EQ(QNV_UI_IsSocialOverlayPaused(UI, &IsPaused), QNV_FALSE);
		EXPECT_TRUE(Fake.BrowserSettings[Browser].Visible);

		// Block and report: the platform-requests feature is enabled, but no feature hears them.
		FOutcomes Requests;
		const QNV_UI_ShowBlockPlayerOptions Block{QNV_UI_SHOWBLOCKPLAYER_API_LATEST, Account, Account};
		QNV_UI_ShowBlockPlayer(UI, &Block, &Requests, &Record<QNV_UI_OnShowBlockPlayerCallbackInfo>);
		const QNV_UI_ShowReportPlayerOptions Report{QNV_UI_SHOWREPORTPLAYER_API_LATEST, Account, Account};
		QNV_UI_ShowReportPlayer(UI, &Report, &Requests, &Record<QNV_UI_OnShowReportPlayerCallbackInfo>);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Requests.Seen.size() == 2; }));
		EXPECT_EQ(Requests.Seen, (std::vector<QNV_EResult>{QNV_NotConfigured, QNV_NotConfigured}));
		EXPECT_TRUE(Log.Contains("LogQNVUI: Error: Social Overlay platform requests feature in unexpected disabled state."));

		// Shutdown closes the open browser at once; no line ever held the token.
		StopPlatform(Running);
		const FFakePlatformOverlay& Closed = *static_cast<const FFakePlatformOverlay*>(KeepOverlay.Get());
		EXPECT_EQ(Closed.Closes, std::vector<int64>{Browser});
		EXPECT_TRUE(Closed.StateListeners.empty());
		EXPECT_EQ(Log.Text().find(Token), std::string::npos);
		EXPECT_TRUE(Log.HasLineContaining("Social Overlay: Loading: <Redacted>"));
	});
}
} // namespace SocialOverlayEmulator
