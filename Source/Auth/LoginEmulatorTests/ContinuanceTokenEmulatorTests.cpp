// The continuance token of an external login that is not linked yet, as the game holds it: its
// text while the platform lives, and a refusal for every handle no live component gave out (an
// address that was never a token, and the token once its platform is released).
#include "LoginEmulatorSupport.h"

using namespace LoginEmulatorSupport;

TEST(ContinuanceTokenAgainstEmulator, TheTextIsReadOnlyThroughTheComponentThatHoldsTheToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\n");
		const std::string Continuation = "continuation-" + RunId() + "-secret";
		Script(Running, "POST", TokenPath,
			"[" + ErrorAnswer(400, "errors.com.zelkgames.account.external_auth_not_found", ",\"continuation\":\"" + Continuation + "\"") + "]");
		FLoginRecorder Recorder;
		QNV_Auth_Credentials External = Credentials(QNV_LCT_ExternalAuth, nullptr, "psn-ticket");
		External.ExternalType = 2;
		ASSERT_TRUE(Login(Running, Recorder, External));
		ASSERT_EQ(Recorder.LoginResult, QNV_InvalidUser);
		const QNV_ContinuanceToken Token = Recorder.Continuance;
		ASSERT_NE(Token, nullptr);

		char Text[256] = {};
		int32_t Length = sizeof(Text);
		EXPECT_EQ(QNV_ContinuanceToken_ToString(Token, Text, &Length), QNV_Success);
		EXPECT_EQ(std::string(Text), Continuation);

		// Memory that begins as a text does, yet no component gave it out.
		const FString Lookalike(u"not-a-token");
		std::memset(Text, 'x', sizeof(Text));
		Length = sizeof(Text);
		EXPECT_EQ(QNV_ContinuanceToken_ToString(reinterpret_cast<QNV_ContinuanceToken>(const_cast<FString*>(&Lookalike)), Text, &Length),
			QNV_InvalidParameters);
		EXPECT_EQ(Length, static_cast<int32_t>(sizeof(Text)));
		EXPECT_EQ(Text[0], 'x');

		// The token goes with its platform: its handle now names freed memory, which is not read.
		Running.Platform.Reset();
		QNV_Platform_Release(Running.Handle);
		Running.Handle = nullptr;
		EXPECT_EQ(QNV_ContinuanceToken_ToString(Token, Text, &Length), QNV_InvalidParameters);
		EXPECT_EQ(Text[0], 'x');
		EXPECT_EQ(QNV_Shutdown(), QNV_Success);
		std::remove(Running.SettingsPath.c_str());
	});
}
