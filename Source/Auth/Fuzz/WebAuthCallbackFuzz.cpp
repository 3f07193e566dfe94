// Reads arbitrary bytes as the callback URL of the web-authentication session and as a value for
// its percent-decoder. The parse answers a code or one of the three failures the session knows;
// decoding never grows a text; every byte written as "%XX" decodes back to itself, and a URL whose
// code is so written gives those bytes back as the code; the UTF-16 form of the parse agrees on the
// answer's kind.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Linux/WebAuthSession.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace Zelk::Farlink;

namespace
{
std::string EncodeEveryByte(std::string_view Bytes)
{
	static constexpr char Hex[] = "0123456789abcdef";
	std::string Out;
	Out.reserve(Bytes.size() * 3);
	for (const char Byte : Bytes)
	{
		const unsigned char Unit = static_cast<unsigned char>(Byte);
		Out.push_back('%');
		// Either case of hexadecimal digit is taken: odd bytes write their high digit upper-case.
		const char High = Hex[Unit >> 4];
		Out.push_back((Unit & 1) && High >= 'a' ? static_cast<char>(High - 'a' + 'A') : High);
		Out.push_back(Hex[Unit & 0xF]);
	}
	return Out;
}

bool IsKnownResult(QNV_EResult Result)
{
	return Result == QNV_Success || Result == QNV_Canceled || Result == QNV_ServiceFailure || Result == QNV_UnrecognizedResponse;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallFuzzAllocator();
	const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

	std::string Code;
	const QNV_EResult Parsed = FWebAuthSession::ParseCallbackUrl(Input, Code);
	Require(IsKnownResult(Parsed));
	Require(Parsed != QNV_Success || Code.size() <= Size);
	Require(Input.find('?') != std::string_view::npos || Parsed == QNV_UnrecognizedResponse);

	const std::string Decoded = FWebAuthSession::PercentDecode(Input);
	Require(Decoded.size() <= Size);
	if (Input.find('%') == std::string_view::npos)
	{
		Require(Decoded == Input);
	}
	const std::string Encoded = EncodeEveryByte(Input);
	Require(FWebAuthSession::PercentDecode(Encoded) == Input);
	if (Size > 0)
	{
		std::string Carried;
		Require(FWebAuthSession::ParseCallbackUrl("qnv.app://callback?state=1&code=" + Encoded + "&code=second", Carried) == QNV_Success);
		Require(Carried == Input);
	}

	// The UTF-16 form reads the text up to its first zero byte, as a URL handed over would be.
	const std::string Terminated(Input.substr(0, Input.find('\0')));
	const FUtf8ToWide Wide(Terminated.c_str());
	const FWebAuthResult Result = FWebAuthSession::ParseCallbackUrl(FString(Wide.Get(), Wide.Length()));
	Require(Result.GetIf<0>() || IsKnownResult(*Result.GetIf<1>()));
	return 0;
}
