/*
 * Starts FSslModule with a configuration reader that serves pins from two globals, then asks the
 * certificate manager what it took in. The globals must be set before StartupModule, which reads
 * them, and they outlast a test. The started module is process-wide state too, so the tests leave
 * none behind.
 */
#include "SslModule.h"
#include "SslTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The configuration the next module start-up reads.
TArray<FString> GConfiguredPins;
bool GHasPinsKey = false;

// Answers for this one section and key, so a module asking under another name would get no pins
// and fail the test.
bool ReadTestConfig(const TCHAR* Section, const TCHAR* Key, TArray<FString>& OutValues)
{
	if (!GHasPinsKey || FString(Section) != FString(u"SSL") || FString(Key) != FString(u"PinnedPublicKeys"))
	{
		return false;
	}
	OutValues = GConfiguredPins;
	return true;
}
} // namespace

TEST(SslModule, ReadsThePinsOfTheConfigurationAtStartup)
{
	GHasPinsKey = true;
	// Semicolons stay inside the second piece. The entry with port 443 splits into three pieces
	// and is dropped whole.
	GConfiguredPins = {
		u"api.example.test:" + PinText(1) + u";" + PinText(2),
		u".cdn.example.test:" + PinText(3),
		// A port, a missing digest list, a missing host: ignored.
		u"port.example.test:443:" + PinText(4),
		u"nodigests.example.test",
		u":" + PinText(5),
		u"nodigests2.example.test:",
	};
	FSslModule Module(&ReadTestConfig);
	Module.StartupModule();
	ISslCertificateManager* Certificates = Module.GetCertificateManager();
	ASSERT_NE(Certificates, nullptr);

	EXPECT_TRUE(Certificates->MatchPinnedDigests(Digests({2}), u"api.example.test"));
	EXPECT_FALSE(Certificates->MatchPinnedDigests(Digests({3}), u"api.example.test"));
	EXPECT_TRUE(Certificates->MatchPinnedDigests(Digests({3}), u"img.cdn.example.test"));
	EXPECT_FALSE(Certificates->MatchPinnedDigests(Digests({1}), u"img.cdn.example.test"));
	EXPECT_FALSE(Certificates->IsHostPinned(u"port.example.test"));
	EXPECT_FALSE(Certificates->IsHostPinned(u"nodigests.example.test"));
	EXPECT_FALSE(Certificates->IsHostPinned(u"nodigests2.example.test"));
	EXPECT_FALSE(Certificates->IsHostPinned(u"other.example.test"));
	Module.ShutdownModule();
	// Later tests expect no configured pins. The list itself may stay, as the reader does not look
	// at it while this is false.
	GHasPinsKey = false;
}

TEST(SslModule, PinsNothingWithoutConfiguration)
{
	FSslModule Module(&ReadTestConfig);
	Module.StartupModule();
	EXPECT_FALSE(Module.GetCertificateManager()->HasPins());
	EXPECT_FALSE(Module.GetCertificateManager()->HasRootCertificates());

	// Without an argument the module takes ReadSslConfigArray, which finds nothing while there is
	// no library configuration.
	FSslModule DefaultModule;
	DefaultModule.StartupModule();
	EXPECT_FALSE(DefaultModule.GetCertificateManager()->HasPins());
}

TEST(SslModule, IsReachableOnlyWhileStarted)
{
	// Holds only if the modules of earlier tests are gone, including those destroyed without a
	// call to ShutdownModule.
	EXPECT_EQ(GetSslModule(), nullptr);
	{
		const std::unique_ptr<FSslModule> Module = InitializeSslModule();
		EXPECT_EQ(Module->GetSslManager(), nullptr);
		Module->StartupModule();
		EXPECT_EQ(GetSslModule(), Module.get());
		ASSERT_NE(Module->GetSslManager(), nullptr);
		Module->ShutdownModule();
		EXPECT_EQ(GetSslModule(), nullptr);
		EXPECT_EQ(Module->GetSslManager(), nullptr);
		EXPECT_EQ(Module->GetCertificateManager(), nullptr);

		// A module destroyed while started is forgotten too.
		Module->StartupModule();
	}
	EXPECT_EQ(GetSslModule(), nullptr);
}
