// The layer's log lines: what GStreamer and libnice write reaches the sinks and never stderr, and
// ICE passwords, TURN user:password pairs and PEM keys are gone from every line.
#include "RtcSdp.h"
#include "RtcTestPeers.h"
#include "RtcTurnServer.h"

#include "FreshProcess.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace LibRtcTest;

TEST(RtcLogRedaction, SecretsAreReplacedAndTheRestKept)
{
	struct FCase
	{
		const char* Line;
		const char* Expected;
	};
	const FCase Cases[] = {
		{"a=ice-pwd:3Fq/9x+Yz", "a=ice-pwd:<Redacted>"},
		{"setting remote credentials ufrag abcd pwd 'S3cr3t/+x'", "setting remote credentials ufrag abcd pwd '<Redacted>'"},
		{"password=hunter2&x=1", "password=<Redacted>&x=1"},
		{"adding turn server turn://1700000000%3Aqnv:pa%2Fss@127.0.0.1:3478?transport=udp",
			"adding turn server turn://<Redacted>@127.0.0.1:3478?transport=udp"},
		{"pem -----BEGIN PRIVATE KEY-----\nMIGHAgEA\n-----END PRIVATE KEY----- done", "pem <Redacted> done"},
		{"cut -----BEGIN EC PRIVATE KEY-----\nMHcCAQEE", "cut <Redacted>"},
		{"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----"},
		{"a=ice-ufrag:abcd stays", "a=ice-ufrag:abcd stays"},
		{"stun://127.0.0.1:3478 stays", "stun://127.0.0.1:3478 stays"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Line);
		EXPECT_EQ(RedactRtcLogLine(Case.Line), Case.Expected);
	}
}

TEST(RtcLogRedaction, AKnownSecretGoesInAnyShapeUntilItsLastHolderRemovesIt)
{
	AddRtcLogSecret("1797444328:qnv/tester");
	AddRtcLogSecret("OvFFmR34J/iIojx0sM=");
	AddRtcLogSecret("OvFFmR34J/iIojx0sM=");
	AddRtcLogSecret("abc");
	const std::string Line = "with user/pass : 1797444328:qnv/tester -- OvFFmR34J/iIojx0sM= (abc)";
	EXPECT_EQ(RedactRtcLogLine(Line), "with user/pass : <Redacted> -- <Redacted> (abc)");
	RemoveRtcLogSecret("1797444328:qnv/tester");
	RemoveRtcLogSecret("OvFFmR34J/iIojx0sM=");
	EXPECT_EQ(RedactRtcLogLine(Line), "with user/pass : 1797444328:qnv/tester -- <Redacted> (abc)") << "a second holder keeps it";
	RemoveRtcLogSecret("OvFFmR34J/iIojx0sM=");
	EXPECT_EQ(RedactRtcLogLine(Line), Line);
}

namespace
{
// Verbose sinks from the start (GStreamer's threshold follows them), a connected pair, then every
// line searched for both sides' ICE passwords and for key material; stderr stays empty.
std::string VerboseConnectionScenario()
{
	FMismatches Mismatches;
	FCapturedRtcLog Log(LS_VERBOSE);
	FStderrCapture Stderr;
	std::string AlicePwd;
	std::string BobPwd;
	{
		FTestPeer Alice("Alice");
		FTestPeer Bob("Bob");
		if (!Alice.Create() || !Bob.Create())
		{
			return "no peers\n";
		}
		Alice.ConnectTo(Bob);
		Bob.ConnectTo(Alice);
		auto Pwd = [](const std::string& Sdp) {
			const size_t At = Sdp.find("a=ice-pwd:");
			return At == std::string::npos ? std::string() : Sdp.substr(At + 10, Sdp.find('\r', At) - At - 10);
		};
		const std::string Failure = Negotiate(Alice, Bob, false, [&](std::string& Offer) { AlicePwd = Pwd(Offer); },
			[&](std::string& Answer) { BobPwd = Pwd(Answer); });
		Mismatches.Expect(Failure.empty(), "the peers did not negotiate");
		Mismatches.Expect(Alice.WaitFor([&] { return Alice.AllChannelsOpen(); }), "the channels did not open");
		Mismatches.Expect(SendBytes(Alice, 0, {1, 2, 3}), "nothing sent");
		Mismatches.Expect(Bob.WaitFor([&] { return !Bob.Channels[0].Received.empty(); }), "nothing received");
	}
	const std::string Written = Stderr.Finish();
	Mismatches.Expect(Written.empty(), ("stderr got: " + Written.substr(0, 300)).c_str());
	const std::vector<std::string> Lines = Log.Snapshot();
	bool bGStreamer = false;
	for (const std::string& Line : Lines)
	{
		bGStreamer |= Line.rfind("gst ", 0) == 0;
		if ((!AlicePwd.empty() && Line.find(AlicePwd) != std::string::npos) ||
			(!BobPwd.empty() && Line.find(BobPwd) != std::string::npos) || Line.find("PRIVATE KEY") != std::string::npos ||
			(Line.find("a=ice-pwd:") != std::string::npos && Line.find("a=ice-pwd:<Redacted>") == std::string::npos))
		{
			Mismatches.Lines += "a secret in: " + Line.substr(0, 300) + "\n";
		}
	}
	Mismatches.Expect(bGStreamer, "no GStreamer line reached the sinks");
	Mismatches.Expect(!AlicePwd.empty() && !BobPwd.empty(), "no ICE passwords to look for");
	return Mismatches.Lines;
}
// The game's environment asks GLib for every debug line (G_MESSAGES_DEBUG=all), which turns on
// libnice's own debug output: a relayed pair connects, and no line names the TURN user or password
// or either side's ICE password, in whatever shape libnice prints them.
std::string GLibDebugScenario()
{
	setenv("G_MESSAGES_DEBUG", "all", 1);
	FMismatches Mismatches;
	FTurnServer Turn;
	if (!Turn.bReady)
	{
		return "coturn did not start\n";
	}
	const auto [User, Password] = Turn.Credentials();
	FCapturedRtcLog Log(LS_VERBOSE);
	std::vector<std::string> Secrets = {User, Password};
	{
		FPeerOptions Relayed;
		Relayed.Configuration.type = FPc::kRelay;
		Relayed.Configuration.servers.push_back({{"turn:127.0.0.1:" + std::to_string(Turn.Port) + "?transport=udp"}, User, Password});
		FTestPeer Alice("Alice", Relayed);
		FTestPeer Bob("Bob", Relayed);
		if (!Alice.Create() || !Bob.Create())
		{
			return "no peers\n";
		}
		Alice.ConnectTo(Bob);
		Bob.ConnectTo(Alice);
		const std::string Failure = Negotiate(Alice, Bob, false, [&](std::string& Offer) { Secrets.push_back(FindIcePwd(Offer)); },
			[&](std::string& Answer) { Secrets.push_back(FindIcePwd(Answer)); });
		Mismatches.Expect(Failure.empty(), "the peers did not negotiate");
		Mismatches.Expect(Alice.WaitFor([&] { return Alice.AllChannelsOpen(); }), "the channels did not open");
	}
	bool bLibnice = false;
	for (const std::string& Line : Log.Snapshot())
	{
		bLibnice |= Line.rfind("libnice", 0) == 0;
		for (const std::string& Secret : Secrets)
		{
			if (!Secret.empty() && Line.find(Secret) != std::string::npos)
			{
				Mismatches.Lines += "a secret in: " + Line.substr(0, 300) + "\n";
			}
		}
	}
	Mismatches.Expect(bLibnice, "no libnice debug line reached the sinks");
	return Mismatches.Lines;
}
} // namespace

TEST(RtcLogRedaction, WithGLibDebugLinesOnNoTurnCredentialOrIcePasswordReachesTheSinks)
{
	ExpectInFreshProcess(&GLibDebugScenario);
}

TEST(RtcLogRedaction, AVerboseConnectionLogsNoSecretAndNothingToStderr)
{
	ExpectInFreshProcess(&VerboseConnectionScenario);
}
