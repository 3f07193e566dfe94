/*
 * Creates real OpenSSL contexts through FSslManager and reads their options back. InitializeSsl
 * and ShutdownSsl count users, and CreateSslContext answers null while the count is zero, so the
 * tests bracket their contexts with the two and destroy them before the last shutdown.
 */
#include "SslCertificateManager.h"
#include "SslManager.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace
{
// Masks the options down to the protocol switches, so that other bits OpenSSL sets by itself do
// not disturb the comparison.
constexpr uint64 ProtocolBits = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3;

// Takes the protocol levels as numbers in rising order. The range test below fixes 1 as SSLv3, 2
// to 4 as TLS 1.0 to 1.2 and 5 as TLS 1.3, with 0 below them all.
FSslContextCreateOptions Options(uint8 Min, uint8 Max, bool bAllowCompression = true)
{
	return {static_cast<ESslProtocolLevel>(Min), static_cast<ESslProtocolLevel>(Max), bAllowCompression, true};
}
} // namespace

TEST(SslManager, MakesNoContextWhileNoUserIsCounted)
{
	FSslCertificateManager Certificates;
	FSslManager Manager(Certificates);
	EXPECT_EQ(Manager.CreateSslContext(Options(4, 5)), nullptr);

	ASSERT_TRUE(Manager.InitializeSsl());
	SSL_CTX* Context = Manager.CreateSslContext(Options(4, 5));
	EXPECT_NE(Context, nullptr);
	Manager.DestroySslContext(Context);
	Manager.ShutdownSsl();
	EXPECT_EQ(Manager.CreateSslContext(Options(4, 5)), nullptr);
}

TEST(SslManager, CountsNestedUsersAndIgnoresAnUnmatchedShutdown)
{
	FSslCertificateManager Certificates;
	FSslManager Manager(Certificates);
	Manager.InitializeSsl();
	Manager.InitializeSsl();
	Manager.ShutdownSsl();
	SSL_CTX* Context = Manager.CreateSslContext(Options(4, 5));
	EXPECT_NE(Context, nullptr) << "one user is still counted";
	Manager.DestroySslContext(Context);
	Manager.ShutdownSsl();

	// Shutting down once too often must not take the next user's count away.
	Manager.ShutdownSsl();
	// With the count held at zero this makes it one; had it dropped to minus one, this would only
	// bring it back to zero and no context would be made.
	Manager.InitializeSsl();
	Context = Manager.CreateSslContext(Options(4, 5));
	EXPECT_NE(Context, nullptr);
	Manager.DestroySslContext(Context);
	Manager.ShutdownSsl();
}

TEST(SslManager, ExcludesTheProtocolsOutsideTheRangeButNeverTls13)
{
	struct FCase
	{
		uint8 Min;
		uint8 Max;
		uint64 Excluded;
	};
	// {2, 3} keeps TLS 1.0 and 1.1, so the switches on either side are set: SSLv3 and TLS 1.2. The
	// TLS 1.3 switch stays clear even for {0, 0}, whose maximum lies below it.
	const FCase Cases[] = {
		// What the WebSocket manager asks for.
		{0, 4, 0},
		{0, 5, 0},
		{0, 0, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2},
		{1, 1, SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2},
		{2, 3, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1_2},
		{3, 4, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1},
		{4, 4, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1},
		{4, 5, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1},
		{5, 5, SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2},
	};
	FSslCertificateManager Certificates;
	FSslManager Manager(Certificates);
	Manager.InitializeSsl();
	for (const FCase& Case : Cases)
	{
		SSL_CTX* Context = Manager.CreateSslContext(Options(Case.Min, Case.Max));
		ASSERT_NE(Context, nullptr);
		EXPECT_EQ(SSL_CTX_get_options(Context) & ProtocolBits, Case.Excluded) << int(Case.Min) << ".." << int(Case.Max);
		// Whatever was asked for, nothing older than TLS 1.2 can be negotiated.
		EXPECT_EQ(SSL_CTX_get_min_proto_version(Context), TLS1_2_VERSION) << int(Case.Min) << ".." << int(Case.Max);
		// Zero is OpenSSL's value for the highest version the library supports.
		EXPECT_EQ(SSL_CTX_get_max_proto_version(Context), 0) << "no upper bound";
		Manager.DestroySslContext(Context);
	}
	Manager.ShutdownSsl();
}

TEST(SslManager, RefusesCompressionUnlessAllowed)
{
	FSslCertificateManager Certificates;
	FSslManager Manager(Certificates);
	Manager.InitializeSsl();
	SSL_CTX* Context = Manager.CreateSslContext(Options(2, 3, false));
	ASSERT_NE(Context, nullptr);
	EXPECT_NE(SSL_CTX_get_options(Context) & SSL_OP_NO_COMPRESSION, 0u);
	Manager.DestroySslContext(Context);
	Manager.ShutdownSsl();
}
