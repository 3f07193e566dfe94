// Reads arbitrary bytes (as UTF-8) as address text, as a peer's or the backend's address reaches
// the library, through both readers: the subsystem's ParseAddress and an address's SetIpFromText.
// Properties:
//   - a text that parses prints as a canonical text without a zone, which parses again to an equal
//     address that prints the same;
//   - a text that does not parse leaves the address as it was;
//   - the text with port of a parsed address parses back to the same address and port.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Linux/SocketSubsystemLinux.h"
#include "String/CharConversion.h"

#include <cstdint>
#include <string>

namespace
{
FSocketSubsystemLinux& Subsystem()
{
	static FSocketSubsystemLinux* Instance = [] {
		DiscardFuzzLogLines();
		return new FSocketSubsystemLinux();
	}();
	return *Instance;
}

void CheckRoundTrip(const FInternetAddr& Address)
{
	const FString Text = Address.ToString(false);
	Require(!Text.IsEmpty());
	Require(Text.FindChar(u'%') == -1);
	const TStrongPtr<FInternetAddr> Again = Subsystem().ParseAddress(Text);
	Require(Again.IsValid());
	Again->SetPort(Address.GetPort());
	Require(Again->EqualsSameFamily(Address));
	Require(Again->ToString(false) == Text);

	TStrongPtr<FInternetAddr> WithPort = Subsystem().CreateAddress();
	bool bValid = false;
	WithPort->SetIpFromText(Address.ToString(true), bValid);
	Require(bValid);
	Require(WithPort->EqualsSameFamily(Address));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const std::string Bytes(reinterpret_cast<const char*>(Data), Size);
	const FUtf8ToWide Converted(Bytes.c_str());
	const FString Text(Converted.Get(), Converted.Length());

	if (const TStrongPtr<FInternetAddr> Parsed = Subsystem().ParseAddress(Text))
	{
		Require(Parsed->GetPort() == 0);
		CheckRoundTrip(*Parsed);
	}

	TStrongPtr<FInternetAddr> Address = Subsystem().CreateAddress(FNetworkProtocolTypes::IPv4());
	Address->SetIpUInt32(0xC6336407u);
	Address->SetPort(4242);
	bool bValid = false;
	Address->SetIpFromText(Text, bValid);
	if (bValid)
	{
		CheckRoundTrip(*Address);
	}
	else
	{
		Require(Address->ToString(true) == FString(u"198.51.100.7:4242"));
	}
	return 0;
}
