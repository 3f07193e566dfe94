// The aiortc peer of the interop tests (aiortc_peer.py) as a child process speaking JSON lines, and
// the network namespace those tests run in: aiortc gathers no loopback candidates, so each
// scenario runs in a namespace of its own with a veth pair (10.78.0.1 for the layer, 10.78.0.2 too
// for aiortc), in a fresh process.
#pragma once

#include "RtcInteropPeerDirectory.h"
#include "RtcRawAudioPeer.h"
#include "RtcTestPeers.h"

#include "FreshProcess.h"
#include "NetworkLinks.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace LibRtcTest
{
// The aiortc peer as a child process speaking JSON lines on its stdin and stdout. With
// bOwnNamespace it runs in a network namespace of its own behind the veth end qnvb (10.78.0.2),
// so that taking a link down parts it from the layer; else beside the layer.
class FAiortcPeer
{
public:
	// Arguments go to the script (its audio modes); none gives the data-channel answerer.
	explicit FAiortcPeer(const std::vector<std::string>& Arguments = {}, bool bOwnNamespace = false)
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
					std::system("ip link set lo up && ip addr add 10.78.0.2/24 dev qnvb && ip link set qnvb up") != 0 ||
					!WaitUntilLinksRun({"qnvb"}))
				{
					_exit(126);
				}
			}
			dup2(ToChild[0], 0);
			dup2(FromChild[1], 1);
			close(ToChild[1]);
			close(FromChild[0]);
			const std::string Script = std::string(RtcInteropPeerDirectory()) + "/aiortc_peer.py";
			std::vector<char*> Argv = {const_cast<char*>("python3"), const_cast<char*>(Script.c_str())};
			for (const std::string& Argument : Arguments)
			{
				Argv.push_back(const_cast<char*>(Argument.c_str()));
			}
			Argv.push_back(nullptr);
			execv("/usr/bin/python3", Argv.data());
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
			// Our end runs again once the child has raised its own.
			bMoved = read(Unshared[0], &Signal, 1) == 1 && std::system(Move.c_str()) == 0 && write(Moved[1], "m", 1) == 1 &&
					 WaitUntilLinksRun({"qnva"});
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

// Lower-case hex digits, as aiortc's peer prints received bytes.
inline std::string Hex(const std::vector<uint8>& Bytes)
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

inline std::string JsonString(const std::string& Text)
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

// The "sdp" string of an {"type": "answer"|"offer", "sdp": "..."} line, unescaped.
inline std::string AnswerSdp(const std::string& Line)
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

inline bool EnterNamespace(std::string& Failure)
{
	if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0 ||
		std::system("ip link add qnva type veth peer name qnvb") != 0 ||
		std::system("ip addr add 10.78.0.1/24 dev qnva && ip addr add 10.78.0.2/24 dev qnvb") != 0 ||
		std::system("ip link set qnva up && ip link set qnvb up") != 0 || !WaitUntilLinksRun({"qnva", "qnvb"}))
	{
		Failure = "no network namespace with a veth pair could be made\n";
		return false;
	}
	return true;
}


// The number after "Key": in a JSON line; none when the key is missing.
inline std::optional<double> JsonNumber(const std::string& Line, const std::string& Key)
{
	const size_t At = Line.find("\"" + Key + "\": ");
	if (At == std::string::npos)
	{
		return std::nullopt;
	}
	const char* Start = Line.c_str() + At + Key.size() + 4;
	char* End = nullptr;
	const double Value = std::strtod(Start, &End);
	return End == Start ? std::nullopt : std::optional<double>(Value);
}

// The numbers of the array after "Key": in a JSON line.
inline std::vector<double> JsonNumbers(const std::string& Line, const std::string& Key)
{
	std::vector<double> Result;
	const size_t At = Line.find("\"" + Key + "\": [");
	if (At == std::string::npos)
	{
		return Result;
	}
	const char* Cursor = Line.c_str() + At + Key.size() + 5;
	for (;;)
	{
		char* End = nullptr;
		const double Value = std::strtod(Cursor, &End);
		if (End == Cursor)
		{
			return Result;
		}
		Result.push_back(Value);
		Cursor = End;
		while (*Cursor == ',' || *Cursor == ' ')
		{
			++Cursor;
		}
	}
}

// Waits for Peer's gathering to end and puts its candidates and end-of-candidates into Sdp, before
// the first "a=mid:" line (at the end when there is none): aiortc takes no candidate trickled
// before its answer. Empty on success.
inline std::string PutCandidatesIn(FTestPeer& Peer, std::string& Sdp)
{
	if (!Peer.WaitFor([&] { return Peer.bGatheringComplete; }))
	{
		return "gathering did not complete";
	}
	std::string Lines;
	{
		std::lock_guard Lock(Peer.Mutex);
		for (const std::string& Candidate : Peer.LocalCandidates)
		{
			Lines += "a=" + Candidate + "\r\n";
		}
	}
	Lines += "a=end-of-candidates\r\n";
	const size_t Mid = Sdp.find("a=mid:");
	Sdp = Mid == std::string::npos ? Sdp + Lines : Sdp.substr(0, Mid) + Lines + Sdp.substr(Mid);
	return "";
}

// Makes and applies Peer's offer, its candidates inside (PutCandidatesIn). Empty on success.
inline std::string OfferWithCandidates(FTestPeer& Peer, std::string& Offer)
{
	std::string Failure = CreateDescription(Peer, true, false, Offer);
	if (Failure.empty())
	{
		Failure = ApplyDescription(Peer, true, SdpType::kOffer, Offer);
	}
	return Failure.empty() ? PutCandidatesIn(Peer, Offer) : Failure;
}

// Offers to aiortc with our candidates inside the offer and applies its answer. Empty on success.
inline std::string OfferToAiortc(FTestPeer& Alice, FAiortcPeer& Aiortc)
{
	std::string Offer;
	const std::string Failure = OfferWithCandidates(Alice, Offer);
	if (!Failure.empty())
	{
		return Failure;
	}
	Aiortc.Send("{\"type\": \"offer\", \"sdp\": " + JsonString(Offer) + "}");
	const std::string Answer = AnswerSdp(Aiortc.ReadLineWith("\"answer\""));
	return Answer.empty() ? "aiortc gave no answer" : ApplyDescription(Alice, false, SdpType::kAnswer, Answer);
}

// What aiortc heard (its last second), once it has received 60 more of its 20 ms frames than
// Frames, which it then holds.
inline std::string HeardByAiortc(FAiortcPeer& Aiortc, double& Frames)
{
	const double Since = Frames;
	std::string Line;
	WaitUntil([&] {
		Aiortc.Send(R"({"type": "measure"})");
		Line = Aiortc.ReadLineWith("\"heard\"");
		Frames = JsonNumber(Line, "frames").value_or(0);
		return Frames >= Since + 60;
	});
	return Line;
}

// Runs Scenario in a fresh process, where it makes a network namespace of its own; the test is
// skipped when not run as root, which namespaces need.
inline void ExpectInNamespace(std::string (*Scenario)())
{
	if (geteuid() != 0)
	{
		GTEST_SKIP() << "network namespaces need root";
	}
	ExpectInFreshProcess(Scenario);
}
} // namespace LibRtcTest
