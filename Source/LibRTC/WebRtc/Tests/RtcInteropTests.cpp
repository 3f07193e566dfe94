// Interop with another WebRTC stack: an aiortc peer (Tests/aiortc_peer.py) answers the layer's
// offer, and the three negotiated channels carry binary both ways; an answer whose fingerprint was
// tampered with fails the connection. aiortc gathers no loopback candidates, so each scenario runs
// in a network namespace of its own with a veth pair (10.78.0.1 for the layer, 10.78.0.2 too for
// aiortc), in a fresh process.
#include "RtcInteropPeerDirectory.h"
#include "RtcSdp.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace LibRtcTest;

namespace
{
// The aiortc peer as a child process speaking JSON lines on its stdin and stdout. With
// bOwnNamespace it runs in a network namespace of its own behind the veth end qnvb (10.78.0.2),
// so that taking a link down parts it from the layer; else beside the layer.
class FAiortcPeer
{
public:
	explicit FAiortcPeer(bool bOwnNamespace = false)
	{
		int ToChild[2];
		int FromChild[2];
		int Unshared[2];
		int Moved[2];
		if (pipe(ToChild) != 0 || pipe(FromChild) != 0 || pipe(Unshared) != 0 || pipe(Moved) != 0)
		{
			return;
		}
		Process = fork();
		if (Process == 0)
		{
			if (bOwnNamespace)
			{
				char Signal = 0;
				if (unshare(CLONE_NEWNET) != 0 || write(Unshared[1], "u", 1) != 1 || read(Moved[0], &Signal, 1) != 1 ||
					std::system("ip link set lo up && ip addr add 10.78.0.2/24 dev qnvb && ip link set qnvb up") != 0)
				{
					_exit(126);
				}
			}
			dup2(ToChild[0], 0);
			dup2(FromChild[1], 1);
			close(ToChild[1]);
			close(FromChild[0]);
			const std::string Script = std::string(RtcInteropPeerDirectory()) + "/aiortc_peer.py";
			execl("/usr/bin/python3", "python3", Script.c_str(), static_cast<char*>(nullptr));
			_exit(127);
		}
		close(ToChild[0]);
		close(FromChild[1]);
		Input = ToChild[1];
		Output = FromChild[0];
		if (bOwnNamespace && Process > 0)
		{
			char Signal = 0;
			const std::string Move = "ip link set qnvb netns " + std::to_string(Process);
			bMoved = read(Unshared[0], &Signal, 1) == 1 && std::system(Move.c_str()) == 0 && write(Moved[1], "m", 1) == 1;
		}
		for (int Descriptor : {Unshared[0], Unshared[1], Moved[0], Moved[1]})
		{
			close(Descriptor);
		}
	}
	~FAiortcPeer()
	{
		Send(R"({"type": "bye"})");
		close(Input);
		if (Process > 0)
		{
			// Bounded: the script ends on "bye"; a stuck one is ended.
			for (int Attempt = 0; Attempt < 100; ++Attempt)
			{
				if (waitpid(Process, nullptr, WNOHANG) == Process)
				{
					Process = -1;
					break;
				}
				poll(nullptr, 0, 20);
			}
			if (Process > 0)
			{
				kill(Process, SIGKILL);
				waitpid(Process, nullptr, 0);
			}
		}
		close(Output);
	}

	void Send(const std::string& Line)
	{
		const std::string Text = Line + "\n";
		(void)!write(Input, Text.data(), Text.size());
	}

	// The next line that holds Needle, waiting at most Seconds; empty when none came.
	std::string ReadLineWith(const std::string& Needle, double Seconds = 20)
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
		for (;;)
		{
			size_t End;
			while ((End = Buffer.find('\n')) != std::string::npos)
			{
				std::string Line = Buffer.substr(0, End);
				Buffer.erase(0, End + 1);
				Lines.push_back(Line);
				if (Line.find(Needle) != std::string::npos)
				{
					return Line;
				}
			}
			const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
			if (Left.count() <= 0)
			{
				return {};
			}
			pollfd Poll{Output, POLLIN, 0};
			if (poll(&Poll, 1, static_cast<int>(Left.count())) <= 0)
			{
				return {};
			}
			char Chunk[4096];
			const ssize_t Read = read(Output, Chunk, sizeof(Chunk));
			if (Read <= 0)
			{
				return {};
			}
			Buffer.append(Chunk, static_cast<size_t>(Read));
		}
	}

	pid_t Process = -1;
	// With bOwnNamespace: the peer's end of the link went to its namespace.
	bool bMoved = false;
	int Input = -1;
	int Output = -1;
	std::string Buffer;
	std::vector<std::string> Lines;
};

std::string JsonString(const std::string& Text)
{
	std::string Result = "\"";
	for (char Character : Text)
	{
		switch (Character)
		{
		case '"':
			Result += "\\\"";
			break;
		case '\\':
			Result += "\\\\";
			break;
		case '\r':
			Result += "\\r";
			break;
		case '\n':
			Result += "\\n";
			break;
		default:
			Result += Character;
		}
	}
	return Result + "\"";
}

// The "sdp" string of an {"type": "answer", "sdp": "..."} line, unescaped.
std::string AnswerSdp(const std::string& Line)
{
	const size_t Start = Line.find("\"sdp\": \"");
	if (Start == std::string::npos)
	{
		return {};
	}
	std::string Result;
	for (size_t Index = Start + 8; Index < Line.size() && Line[Index] != '"'; ++Index)
	{
		if (Line[Index] == '\\' && Index + 1 < Line.size())
		{
			const char Next = Line[++Index];
			Result += Next == 'n' ? '\n' : Next == 'r' ? '\r' : Next;
		}
		else
		{
			Result += Line[Index];
		}
	}
	return Result;
}

std::string Hex(const std::vector<uint8>& Bytes)
{
	static constexpr char Digits[] = "0123456789abcdef";
	std::string Text;
	for (uint8 Byte : Bytes)
	{
		Text += Digits[Byte >> 4];
		Text += Digits[Byte & 15];
	}
	return Text;
}

bool EnterNamespace(std::string& Failure)
{
	if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0 ||
		std::system("ip link add qnva type veth peer name qnvb") != 0 ||
		std::system("ip addr add 10.78.0.1/24 dev qnva && ip addr add 10.78.0.2/24 dev qnvb") != 0 ||
		std::system("ip link set qnva up && ip link set qnvb up") != 0)
	{
		Failure = "no network namespace with a veth pair could be made\n";
		return false;
	}
	return true;
}

// Offers to aiortc (candidates inside the offer: aiortc does not take them trickled before its
// answer), applies its answer, changed by Tamper when given. Empty on success.
std::string NegotiateWithAiortc(FTestPeer& Alice, FAiortcPeer& Aiortc, const std::function<void(std::string&)>& Tamper)
{
	std::string Offer;
	std::string Failure = CreateDescription(Alice, true, false, Offer);
	if (Failure.empty())
	{
		Failure = ApplyDescription(Alice, true, SdpType::kOffer, Offer);
	}
	if (!Failure.empty())
	{
		return Failure;
	}
	if (!Alice.WaitFor([&] { return Alice.bGatheringComplete; }))
	{
		return "gathering did not complete";
	}
	{
		std::lock_guard Lock(Alice.Mutex);
		for (const std::string& Candidate : Alice.LocalCandidates)
		{
			Offer += "a=" + Candidate + "\r\n";
		}
		Offer += "a=end-of-candidates\r\n";
	}
	Aiortc.Send("{\"type\": \"offer\", \"sdp\": " + JsonString(Offer) + "}");
	std::string Answer = AnswerSdp(Aiortc.ReadLineWith("\"answer\""));
	if (Answer.empty())
	{
		return "aiortc gave no answer";
	}
	if (Tamper)
	{
		Tamper(Answer);
	}
	return ApplyDescription(Alice, false, SdpType::kAnswer, Answer);
}

// Creates Alice in the test's namespace, negotiates with an aiortc peer (Tamper, when set, changing
// its answer first) and runs Check on the pair: the lines of whatever failed.
std::string AgainstAiortc(const std::function<void(std::string&)>& Tamper,
	const std::function<void(FTestPeer&, FAiortcPeer&, FMismatches&)>& Check, FPeerOptions Options = {}, bool bPeerApart = false)
{
	std::string Failure;
	if (!EnterNamespace(Failure))
	{
		return Failure;
	}
	FMismatches Mismatches;
	FAiortcPeer Aiortc(bPeerApart);
	if (bPeerApart && !Aiortc.bMoved)
	{
		return "the aiortc peer got no namespace of its own\n";
	}
	Options.AllowedAddresses = {"10.78.0.1"};
	FTestPeer Alice("Alice", Options);
	if (!Alice.Create())
	{
		return Alice.Failure + "\n";
	}
	Failure = NegotiateWithAiortc(Alice, Aiortc, Tamper);
	if (!Failure.empty())
	{
		return Failure + "\n";
	}
	Check(Alice, Aiortc, Mismatches);
	return Mismatches.Lines;
}

bool HasReceived(const FTestPeer& Peer, int Index, const std::vector<uint8>& Message)
{
	const std::vector<std::vector<uint8>>& Received = Peer.Channels[Index].Received;
	return std::find(Received.begin(), Received.end(), Message) != Received.end();
}

// Connected with every channel open, then the index of the next ICE state Alice reports.
size_t ConnectedWithAiortc(FTestPeer& Alice, FMismatches& Mismatches)
{
	Mismatches.Expect(Alice.WaitFor([&] { return Alice.AllChannelsOpen(); }, 30), "the channels did not open");
	Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionConnected), "ICE did not report connected");
	std::lock_guard Lock(Alice.Mutex);
	return Alice.IceStates.size();
}

std::string InteropScenario()
{
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		Mismatches.Expect(Alice.WaitFor([&] { return Alice.AllChannelsOpen(); }, 30), "the channels did not open");
		Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionConnected), "ICE did not report connected");
		for (int Index = 0; Index < 3; ++Index)
		{
			const std::string Label = ChannelKinds[Index].Label;
			// aiortc's greeting on each channel, as binary.
			const std::string Greeting = "aiortc:" + Label;
			Mismatches.Expect(Alice.WaitFor([&] { return HasReceived(Alice, Index, {Greeting.begin(), Greeting.end()}); }),
				("no greeting from aiortc on " + Label).c_str());
			// Our binary message (every byte value class) arrives and comes back echoed.
			const std::vector<uint8> Bytes = {0x00, 0xFF, 0x80, static_cast<uint8>(Index), 0x0A};
			Mismatches.Expect(SendBytes(Alice, Index, Bytes), ("the layer could not send on " + Label).c_str());
			Mismatches.Expect(!Aiortc.ReadLineWith("\"kind\": \"binary\", \"hex\": \"" + Hex(Bytes) + "\"").empty(),
				("aiortc did not receive the message as binary on " + Label).c_str());
			std::vector<uint8> Echo = {'e', 'c', 'h', 'o', ':'};
			Echo.insert(Echo.end(), Bytes.begin(), Bytes.end());
			Mismatches.Expect(Alice.WaitFor([&] { return HasReceived(Alice, Index, Echo); }), ("no echo from aiortc on " + Label).c_str());
		}
	});
}

// A buffer marked as text reaches aiortc's application as text, on every channel, and one marked
// binary as bytes even when its bytes are printable.
std::string TextInteropScenario()
{
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		ConnectedWithAiortc(Alice, Mismatches);
		for (int Index = 0; Index < 3; ++Index)
		{
			const std::string Label = ChannelKinds[Index].Label;
			for (const bool bBinary : {false, true})
			{
				const std::string Text = std::string(bBinary ? "bytes on " : "text on ") + Label;
				const std::vector<uint8> Bytes(Text.begin(), Text.end());
				Mismatches.Expect(Alice.Channels[Index].Channel->Send(DataBuffer(Bytes, bBinary)), ("the layer could not send " + Text).c_str());
				const std::string Kind = bBinary ? "binary" : "text";
				Mismatches.Expect(!Aiortc.ReadLineWith("\"kind\": \"" + Kind + "\", \"hex\": \"" + Hex(Bytes) + "\"").empty(),
					("aiortc did not receive " + Text + " as " + Kind).c_str());
			}
		}
	});
}

std::string TamperedInteropScenario()
{
	const auto Tamper = [](std::string& Answer) {
		std::string Fingerprint = FindFingerprint(Answer);
		char& Digit = Fingerprint[Fingerprint.size() - 1];
		Digit = Digit == 'A' ? 'B' : 'A';
		Answer = ReplaceFingerprint(Answer, Fingerprint);
	};
	return AgainstAiortc(Tamper, [](FTestPeer& Alice, FAiortcPeer&, FMismatches& Mismatches) {
		Mismatches.Expect(Alice.WaitForIce(FPc::kIceConnectionFailed, 30), "a tampered fingerprint did not fail the connection");
		for (int Index = 0; Index < 3; ++Index)
		{
			Mismatches.Expect(Alice.Channels[Index].Channel->state() != DataChannelInterface::kOpen, "a channel opened");
			std::lock_guard Lock(Alice.Mutex);
			Mismatches.Expect(Alice.Channels[Index].Received.empty(), "data arrived from a refused peer");
		}
	});
}
// aiortc sends nothing but its consent checks, and answers ours: the connection stays connected
// through a minute of silence at the default time-outs (disconnected after 2.5 s without a packet,
// failed after 30 s), and still carries a message afterwards.
std::string IdleScenario()
{
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer& Aiortc, FMismatches& Mismatches) {
		const size_t Connected = ConnectedWithAiortc(Alice, Mismatches);
		const bool bChanged = Alice.WaitFor([&] { return Alice.IceStates.size() > Connected; }, 60);
		{
			std::lock_guard Lock(Alice.Mutex);
			Mismatches.Expect(!bChanged, ("a healthy idle connection changed state: " + testing::PrintToString(Alice.IceStates)).c_str());
		}
		const std::vector<uint8> Bytes = {'a', 'f', 't', 'e', 'r'};
		Mismatches.Expect(SendBytes(Alice, 0, Bytes), "the layer could not send after the silence");
		Mismatches.Expect(!Aiortc.ReadLineWith("\"hex\": \"" + Hex(Bytes) + "\"").empty(), "aiortc did not receive after the silence");
	});
}

// aiortc, in a namespace of its own, loses its link: nothing of it arrives any more. Disconnected
// after the receiving time-out, then failed after the inactive one, never connected in between.
std::string VanishedPeerScenario()
{
	FPeerOptions Options;
	Options.Configuration.receiving_timeout = 1000;
	Options.Configuration.ice_inactive_timeout = 5000;
	return AgainstAiortc({}, [](FTestPeer& Alice, FAiortcPeer&, FMismatches& Mismatches) {
		const size_t Connected = ConnectedWithAiortc(Alice, Mismatches);
		Mismatches.Expect(std::system("ip link set qnva down") == 0, "the peer's link could not be taken down");
		// The connection state follows the ICE state in the same report: waiting for it sees both.
		Mismatches.Expect(Alice.WaitFor([&] {
			return !Alice.ConnectionStates.empty() && Alice.ConnectionStates.back() == FPc::PeerConnectionState::kFailed;
		}, 30), "the vanished peer was not reported failed");
		std::lock_guard Lock(Alice.Mutex);
		const std::vector<FPc::IceConnectionState> After(Alice.IceStates.begin() + static_cast<std::ptrdiff_t>(Connected), Alice.IceStates.end());
		const std::vector<FPc::IceConnectionState> Expected = {FPc::kIceConnectionDisconnected, FPc::kIceConnectionFailed};
		Mismatches.Expect(After == Expected, ("states after the peer vanished: " + testing::PrintToString(After)).c_str());
		const size_t Tail = std::min<size_t>(Alice.ConnectionStates.size(), 2);
		const std::vector<FPc::PeerConnectionState> ConnectionAfter(Alice.ConnectionStates.end() - static_cast<std::ptrdiff_t>(Tail),
			Alice.ConnectionStates.end());
		Mismatches.Expect(ConnectionAfter == std::vector<FPc::PeerConnectionState>{FPc::PeerConnectionState::kDisconnected,
			FPc::PeerConnectionState::kFailed}, "the connection state did not follow");
	}, Options, true);
}
} // namespace

TEST(RtcInteropLiveness, AnIdleConnectionWithAiortcStaysConnectedThroughAMinuteOfSilence)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&IdleScenario);
}

TEST(RtcInteropLiveness, AVanishedAiortcPeerIsReportedDisconnectedThenFailed)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&VanishedPeerScenario);
}

TEST(RtcInterop, AnAiortcPeerCarriesBinaryOnAllThreeChannelsBothWays)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&InteropScenario);
}

TEST(RtcInterop, TextSentByTheLayerArrivesAtAiortcAsText)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&TextInteropScenario);
}

TEST(RtcInterop, ATamperedFingerprintFailsTheConnectionWithAiortc)
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(&TamperedInteropScenario);
}
