// Internet addresses: parsing text with and without ports, the canonical numeric text, equality
// within and across families, the byte forms, the fixed values and the hash.
#include "CapturedLogLines.h"
#include "Linux/SocketSubsystemLinux.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace
{
// Googletest builds a new fixture for each test, so no test sees a subsystem that another has
// used. The two FromText helpers serve the tests that only need an address as a starting point;
// the parsing test calls SetIpFromText itself, because it needs the refused texts as well.
class InternetAddress : public testing::Test
{
protected:
	// The address is created without a protocol, so the text alone has to settle the family.
	TStrongPtr<FInternetAddr> FromText(const std::string& Text, bool& bValid)
	{
		TStrongPtr<FInternetAddr> Address = Subsystem.CreateAddress();
		Address->SetIpFromText(FStringOf(Text), bValid);
		return Address;
	}

	TStrongPtr<FInternetAddr> FromText(const std::string& Text)
	{
		// Starts false, so a parse that never wrote its verdict would fail the expectation below.
		bool bValid = false;
		TStrongPtr<FInternetAddr> Address = FromText(Text, bValid);
		EXPECT_TRUE(bValid) << Text;
		return Address;
	}

	// FInternetAddrBSD is constructed with a pointer to its subsystem. As a fixture member this
	// one outlives the addresses that are locals of a test body.
	FSocketSubsystemLinux Subsystem;
};

TEST_F(InternetAddress, ParsesTextWithAndWithoutPortIntoCanonicalText)
{
	struct FCase
	{
		const char* Text;
		bool bValid;
		const char* Protocol;
		int32 Port;
		const char* WithoutPort;
		// IPv6 text with a port is bracketed even when the input was not, so the colon before the
		// port stays unambiguous.
		const char* WithPort;
	};
	const FCase Cases[] = {
		{"192.168.0.1:7777", true, "IPv4", 7777, "192.168.0.1", "192.168.0.1:7777"},
		{"192.168.0.1", true, "IPv4", 0, "192.168.0.1", "192.168.0.1:0"},
		{"[2001:db8::1]:80", true, "IPv6", 80, "2001:db8::1", "[2001:db8::1]:80"},
		{"2001:db8::1", true, "IPv6", 0, "2001:db8::1", "[2001:db8::1]:0"},
		{"[2001:db8::1]", true, "IPv6", 0, "2001:db8::1", "[2001:db8::1]:0"},
		{"2001:0db8:0:0::0001", true, "IPv6", 0, "2001:db8::1", "[2001:db8::1]:0"},
		{"::ffff:10.0.0.1", true, "IPv6", 0, "::ffff:10.0.0.1", "[::ffff:10.0.0.1]:0"},
		{"[::1]:65535", true, "IPv6", 65535, "::1", "[::1]:65535"},
		{"10.0.0.1:", true, "IPv4", 0, "10.0.0.1", "10.0.0.1:0"},
		// A zone never parses: it belongs to one host and has no place in a peer's address.
		{"fe80::1%eth0", false, "", 0, "", ""},
		{"example.com", false, "", 0, "", ""},
		{"256.0.0.1", false, "", 0, "", ""},
		{"1.2.3", false, "", 0, "", ""},
		{"", false, "", 0, "", ""},
		{"[", false, "", 0, "", ""},
		{"]:", false, "", 0, "", ""},
		{"2001:db8::1::2", false, "", 0, "", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text);
		// Starts true, so a refused text passes only if the parser really clears the flag.
		bool bValid = true;
		TStrongPtr<FInternetAddr> Address = Subsystem.CreateAddress(FNetworkProtocolTypes::IPv4());
		Address->SetIpFromText(FStringOf(Case.Text), bValid);
		EXPECT_EQ(bValid, Case.bValid);
		if (!Case.bValid)
		{
			// A refused text leaves the address as it was: IPv4 any, port 0.
			EXPECT_EQ(Utf8Of(Address->ToString(true)), "0.0.0.0:0");
			continue;
		}
		EXPECT_EQ(Utf8Of(Address->GetProtocolName().ToString()), Case.Protocol);
		EXPECT_EQ(Address->GetPort(), Case.Port);
		EXPECT_EQ(Utf8Of(Address->ToString(false)), Case.WithoutPort);
		EXPECT_EQ(Utf8Of(Address->ToString(true)), Case.WithPort);
	}
}

TEST_F(InternetAddress, TextNeverCarriesTheZone)
{
	TStrongPtr<FInternetAddr> Address = FromText("fe80::1");
	// The scope is set by hand because no text can bring one in. It is passed in network byte
	// order, and GetScopeIndex hands it back in the same order.
	static_cast<FInternetAddrBSD&>(*Address).SetScopeIndex(htonl(1));
	Address->SetPort(9);
	EXPECT_EQ(Utf8Of(Address->ToString(false)), "fe80::1");
	EXPECT_EQ(Utf8Of(Address->ToString(true)), "[fe80::1]:9");
	EXPECT_EQ(static_cast<FInternetAddrBSD&>(*Address).GetScopeIndex(), htonl(1));
}

TEST_F(InternetAddress, EqualityWithinAndAcrossFamilies)
{
	struct FCase
	{
		const char* A;
		const char* B;
		bool bEqualsAddress;
		bool bEqualsSameFamily;
	};
	const FCase Cases[] = {
		{"[::ffff:10.0.0.1]:5", "10.0.0.1:5", true, false},
		{"10.0.0.1:5", "[::ffff:10.0.0.1]:5", true, false},
		{"[::ffff:10.0.0.1]:5", "10.0.0.2:5", false, false},
		{"[::1]:7", "127.0.0.1:7", true, false},
		{"[::]:7", "0.0.0.0:7", true, false},
		{"[ff02::1]:7", "224.0.0.1:7", true, false},
		{"[ff02::1]:7", "239.255.255.255:7", true, false},
		{"[ff02::1]:7", "240.0.0.1:7", false, false},
		// Scope 5 (site) and the prefix-based flags 3 are not link-local groups.
		{"[ff05::1]:7", "224.0.0.1:7", false, false},
		{"[ff32::1]:7", "224.0.0.1:7", false, false},
		{"[::1]:7", "127.0.0.1:8", false, false},
		{"[2001:db8::1]:80", "[2001:db8::1]:80", true, true},
		{"[2001:db8::1]:80", "[2001:db8::1]:81", false, false},
		{"10.0.0.1:5", "10.0.0.1:5", true, true},
		{"[2001:db8::1]:80", "10.0.0.1:80", false, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.A) + " vs " + Case.B);
		const TStrongPtr<FInternetAddr> A = FromText(Case.A);
		const TStrongPtr<FInternetAddr> B = FromText(Case.B);
		EXPECT_EQ(A->EqualsAddress(*B), Case.bEqualsAddress);
		EXPECT_EQ(A->EqualsSameFamily(*B), Case.bEqualsSameFamily);
	}
}

TEST_F(InternetAddress, AddressBytesChooseTheFamily)
{
	TStrongPtr<FInternetAddr> Address = FromText("10.1.2.3:40");
	// Seventeen bytes: the first sixteen make 2001:db8::1 and the trailing 0xAA is dropped, as the
	// count of 16 below confirms. Port 40 survives this change of family and the one back to IPv4.
	Address->SetAddressBytes(TArray<uint8>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xAA});
	EXPECT_EQ(Utf8Of(Address->ToString(true)), "[2001:db8::1]:40");
	EXPECT_EQ(Address->GetAddressBytes().Num(), 16);

	Address->SetAddressBytes(TArray<uint8>{192, 168, 1, 2});
	EXPECT_EQ(Utf8Of(Address->ToString(true)), "192.168.1.2:40");

	// Five bytes fit neither family, so the address loses its family altogether. Texts and bytes
	// become empty, port and hash read 0, and EqualsSameFamily fails even against the address
	// itself.
	Address->SetAddressBytes(TArray<uint8>{1, 2, 3, 4, 5});
	EXPECT_TRUE(Address->GetProtocolName().IsNone());
	EXPECT_EQ(Utf8Of(Address->ToString(false)), "");
	EXPECT_EQ(Utf8Of(Address->ToString(true)), "");
	EXPECT_FALSE(Address->IsValid());
	EXPECT_EQ(Address->GetPort(), 0);
	EXPECT_EQ(Address->GetAddressBytes().Num(), 0);
	EXPECT_EQ(Address->ComputeHash(), 0u);
	EXPECT_FALSE(Address->EqualsSameFamily(*Address));
}

TEST_F(InternetAddress, IPv4ValuesOnBothFamilies)
{
	TStrongPtr<FInternetAddr> V4 = Subsystem.CreateAddress(FNetworkProtocolTypes::IPv4());
	// The value has the first octet in its highest byte: 0x0A000001 is 10.0.0.1.
	V4->SetIpUInt32(0x0A000001u);
	// The loop below reuses this variable. It enters with 0x0A000001, so the first row passes only
	// if GetIpUInt32 really writes the 0.
	uint32 Value = 0;
	V4->GetIpUInt32(Value);
	EXPECT_EQ(Value, 0x0A000001u);
	EXPECT_EQ(Utf8Of(V4->ToString(false)), "10.0.0.1");

	struct FCase
	{
		uint32 Value;
		const char* Text;
		uint32 ReadBack;
	};
	// On an IPv6 address two values are special: 0 becomes the any address and 0xFFFFFFFF becomes
	// ff02::1. The loopback value is stored in mapped form and reads back unchanged, whereas
	// ff02::1 reads back as 0, so the broadcast value does not survive a round trip.
	const FCase Cases[] = {
		{0u, "::", 0u},
		{0xFFFFFFFFu, "ff02::1", 0u},
		{0x7F000001u, "::ffff:127.0.0.1", 0x7F000001u},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Text);
		TStrongPtr<FInternetAddr> V6 = Subsystem.CreateAddress(FNetworkProtocolTypes::IPv6());
		V6->SetIpUInt32(Case.Value);
		EXPECT_EQ(Utf8Of(V6->ToString(false)), Case.Text);
		V6->GetIpUInt32(Value);
		EXPECT_EQ(Value, Case.ReadBack);
	}
}

TEST_F(InternetAddress, FixedValuesFollowTheAddressFamilyAndClearThePort)
{
	struct FCase
	{
		const char* Start;
		// A pointer to the setter lets one table drive both of them.
		void (FInternetAddr::*Set)();
		const char* Expected;
		bool bValid;
	};
	// Each start has port 5 and each expected text ends in port 0, which shows the clearing.
	// IsValid is false for the any address of either family and true for loopback.
	const FCase Cases[] = {
		{"10.0.0.1:5", &FInternetAddr::SetAnyAddress, "0.0.0.0:0", false},
		{"10.0.0.1:5", &FInternetAddr::SetLoopbackAddress, "127.0.0.1:0", true},
		{"[2001:db8::1]:5", &FInternetAddr::SetAnyAddress, "[::]:0", false},
		{"[2001:db8::1]:5", &FInternetAddr::SetLoopbackAddress, "[::1]:0", true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Start) + " -> " + Case.Expected);
		TStrongPtr<FInternetAddr> Address = FromText(Case.Start);
		((*Address).*Case.Set)();
		EXPECT_EQ(Utf8Of(Address->ToString(true)), Case.Expected);
		EXPECT_EQ(Address->IsValid(), Case.bValid);
	}

	// The generic address's IPv4 broadcast; this platform's addresses use ff02::1 (see the module
	// tests).
	FInternetAddrBSD Generic(&Subsystem, FNetworkProtocolTypes::IPv4());
	// A port other than 0 is needed first, or the expected ":0" would prove nothing.
	Generic.SetPort(5);
	Generic.SetBroadcastAddress();
	EXPECT_EQ(Utf8Of(Generic.ToString(true)), "255.255.255.255:0");
}

TEST_F(InternetAddress, WithoutSubsystemNothingIsResolved)
{
	// Must exist before the calls below, since it can only hold lines logged during its lifetime.
	FCapturedLogLines Captured;
	FInternetAddrBSD Address(nullptr, FNetworkProtocolTypes::IPv4());
	bool bValid = true;
	// Even a plain numeric text is refused when the address has no subsystem to parse it.
	Address.SetIpFromText(FString(u"10.0.0.1"), bValid);
	EXPECT_FALSE(bValid);
	Address.SetAnyAddress();
	EXPECT_TRUE(Captured.Contains("LogSockets: Warning: Could not determine the default protocol to use in SetAnyAddress!"));
	// Without a subsystem and without a protocol the address has no family.
	FInternetAddrBSD NoFamily(nullptr);
	EXPECT_TRUE(NoFamily.GetProtocolName().IsNone());
}

TEST_F(InternetAddress, HashFollowsTheFamilyRule)
{
	const TStrongPtr<FInternetAddr> V4 = FromText("10.0.0.1:7777");
	// IPv4 hashes as port times 23 plus the address value: 178871 + 167772161 = 167951032.
	EXPECT_EQ(V4->ComputeHash(), 7777u * 23u + 0x0A000001u);
	const TStrongPtr<FInternetAddr> V6 = FromText("[2001:DB8::1]:80");
	// IPv6 hashes its canonical text with brackets and port, ignoring case. The upper-case "DB8"
	// of the input therefore makes no difference.
	EXPECT_EQ(V6->ComputeHash(), HashStringCaseless(FString(u"[2001:db8::1]:80")));
	// Equal addresses hash alike whatever text they came from.
	EXPECT_EQ(V6->ComputeHash(), FromText("[2001:0db8::0001]:80")->ComputeHash());
}

TEST_F(InternetAddress, CloneCopiesTheWholeStorage)
{
	TStrongPtr<FInternetAddr> Address = FromText("[fe80::5]:6");
	static_cast<FInternetAddrBSD&>(*Address).SetScopeIndex(htonl(3));
	const TStrongPtr<FInternetAddr> Copy = Address->Clone();
	EXPECT_TRUE(Copy->EqualsSameFamily(*Address));
	// The scope is checked separately because the text never shows it.
	EXPECT_EQ(static_cast<FInternetAddrBSD&>(*Copy).GetScopeIndex(), htonl(3));
	// The native size follows the family: 28 bytes is Linux's sockaddr_in6, 16 its sockaddr_in.
	EXPECT_EQ(static_cast<FInternetAddrBSD&>(*Copy).GetNativeSize(), 28u);
	EXPECT_EQ(static_cast<FInternetAddrBSD&>(*FromText("1.2.3.4")).GetNativeSize(), 16u);
	// Scope indexes belong to IPv6 alone.
	TStrongPtr<FInternetAddr> V4 = FromText("1.2.3.4");
	// On an IPv4 address the setter has no visible effect: the scope still reads 0 and the text is
	// unchanged.
	static_cast<FInternetAddrBSD&>(*V4).SetScopeIndex(htonl(3));
	EXPECT_EQ(static_cast<FInternetAddrBSD&>(*V4).GetScopeIndex(), 0u);
	EXPECT_EQ(Utf8Of(V4->ToString(true)), "1.2.3.4:0");
}
} // namespace
