// Reads arbitrary bytes as the request head that a local process sent to the loopback listener of a
// browser login, and as the target of a request line. Properties:
//   - only a GET whose target's path is exactly the redirect's path and whose query carries this
//     attempt's state as its first "state" pair is the redirect, and its target is handed back as
//     it stands in the request line; nothing is handed back otherwise;
//   - what follows the request line (the header fields) never changes the answer;
//   - a target made of the path, the state and any code is the redirect; the same with the state
//     changed or removed is not, whatever the code holds.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Linux/LoopbackWebAuthDriver.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace Zelk::Farlink;

namespace
{
using ERequestHead = FLoopbackWebAuthDriver::ERequestHead;

constexpr std::string_view Path = "/callback";
constexpr std::string_view State = "00112233445566778899aabbccddeeff";

ERequestHead Read(std::string_view Head, std::string& Target)
{
	return FLoopbackWebAuthDriver::ReadRequestHead(Head, Path, State, Target);
}

// The bytes with every byte that could end the target or its query written as "%XX".
std::string Escaped(std::string_view Bytes)
{
	static constexpr char Hex[] = "0123456789ABCDEF";
	std::string Out;
	for (const char Byte : Bytes)
	{
		const unsigned char Unit = static_cast<unsigned char>(Byte);
		if (Unit <= ' ' || Unit >= 0x7F || Byte == '%' || Byte == '&' || Byte == '#' || Byte == '?')
		{
			Out.push_back('%');
			Out.push_back(Hex[Unit >> 4]);
			Out.push_back(Hex[Unit & 0xF]);
		}
		else
		{
			Out.push_back(Byte);
		}
	}
	return Out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

	std::string Target = "left over";
	const ERequestHead Answer = Read(Input, Target);
	const std::string_view Line = Input.substr(0, Input.find("\r\n"));
	if (Answer == ERequestHead::Redirect)
	{
		Require(Line.starts_with("GET "));
		Require(Line.substr(4).starts_with(std::string(Target) + " HTTP/1."));
		Require(std::string_view(Target).substr(0, Target.find_first_of("?#")) == Path);
		Require(Target.find(std::string("state=").append(State)) != std::string::npos);
	}
	else
	{
		Require(Target.empty());
	}

	// The header fields after the request line do not count.
	std::string Other;
	Require(Read(std::string(Line) + "\r\nHost: 127.0.0.1\r\n\r\n", Other) == Answer);
	Require(Other == Target);

	// The input as the code of a redirect: the state decides, whatever the code holds.
	const std::string Code = Escaped(Input);
	const std::string Redirect = std::string(Path) + "?state=" + std::string(State) + "&code=" + Code;
	Require(Read("GET " + Redirect + " HTTP/1.1\r\n\r\n", Other) == ERequestHead::Redirect);
	Require(Other == Redirect);
	std::string Forged = std::string(Path) + "?code=" + Code + "&state=" + std::string(State);
	Forged[Forged.size() - 1] = Forged[Forged.size() - 1] == 'f' ? 'e' : 'f';
	Require(Read("GET " + Forged + " HTTP/1.1\r\n\r\n", Other) == ERequestHead::RedirectWithoutState);
	Require(Other.empty());
	Require(Read("GET " + std::string(Path) + "?code=" + Code + " HTTP/1.1\r\n\r\n", Other) == ERequestHead::RedirectWithoutState);
	return 0;
}
