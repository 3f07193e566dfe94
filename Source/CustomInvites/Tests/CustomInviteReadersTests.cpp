// The two readers of invites from outside: the payload object of a pushed custom invite and the
// Base64 start-up parameter, each row one input and what it reads to.
#include "CustomInvites/CustomInviteTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// The process's id registry, which QNV_Initialize would make: users are interned in it.
void EnsureAccountIdRegistry()
{
	// Get comes first so that a registry already made in this process is reused, and the static
	// keeps later calls from trying to create another. The function returns void because
	// ASSERT_TRUE needs that.
	static const bool bRegistry = FAccountIdRegistry::Get() || FAccountIdRegistry::Create();
	ASSERT_TRUE(bRegistry);
}

std::string Repeated(char Letter, size_t Count)
{
	return std::string(Count, Letter);
}

// InviteId and Payload are compared only when bRead is true, so rows that must fail leave them as
// empty text.
struct FPayloadCase
{
	const char* Name;
	std::string Json;
	bool bRead;
	const char* InviteId;
	std::string Payload;
};

TEST(CustomInvitePayload, ReadsVersionOneObjectsWithinThePayloadLimit)
{
	const std::string Limit = Repeated('x', QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH);
	// 250 two-byte letters: 500 bytes of UTF-8, 250 units.
	std::string TwoByteLimit;
	// 250 letters of two bytes each give exactly 500 bytes, so this text is at the limit although
	// it has half as many letters as the plain one.
	for (int Index = 0; Index < 250; ++Index)
	{
		TwoByteLimit += "\xC3\xA9";
	}
	const FPayloadCase Cases[] = {
		{"version 1", R"({"version":1,"inviteId":"ABC","payloadString":"hello"})", true, "ABC", "hello"},
		{"members in any order, others ignored", R"({"payloadString":"p","extra":[1],"inviteId":"id","version":1.0})", true, "id", "p"},
		{"version as true", R"({"version":true,"inviteId":"id","payloadString":"p"})", true, "id", "p"},
		{"empty texts read", R"({"version":1,"inviteId":"","payloadString":""})", true, "", ""},
		{"500 bytes", R"({"version":1,"inviteId":"id","payloadString":")" + Limit + R"("})", true, "id", Limit},
		{"500 bytes of two-byte letters", R"({"version":1,"inviteId":"id","payloadString":")" + TwoByteLimit + R"("})", true, "id",
			TwoByteLimit},
		{"501 bytes", R"({"version":1,"inviteId":"id","payloadString":")" + Limit + R"(y"})", false, "", ""},
		{"501 bytes of which one letter is two bytes", R"({"version":1,"inviteId":"id","payloadString":"\u00e9)" + Repeated('x', 499) + R"("})",
			false, "", ""},
		{"version 2", R"({"version":2,"inviteId":"id","payloadString":"p"})", false, "", ""},
		{"version as text", R"({"version":"1","inviteId":"id","payloadString":"p"})", false, "", ""},
		{"version as false", R"({"version":false,"inviteId":"id","payloadString":"p"})", false, "", ""},
		{"no version", R"({"inviteId":"id","payloadString":"p"})", false, "", ""},
		{"no payloadString", R"({"version":1,"inviteId":"id"})", false, "", ""},
		{"inviteId a number", R"({"version":1,"inviteId":7,"payloadString":"p"})", false, "", ""},
		{"payloadString null", R"({"version":1,"inviteId":"id","payloadString":null})", false, "", ""},
		{"an array", R"([1])", false, "", ""},
		{"not JSON", R"({"version":1,)", false, "", ""},
		{"empty", "", false, "", ""},
	};
	for (const FPayloadCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// A fresh invite for each row, since a failed read may leave its target partly written and
		// the next row must not see that.
		FCustomInvite Invite;
		// A mismatch ends the test here, before the fields are compared; the trace above names the
		// row.
		ASSERT_EQ(ReadCustomInvitePayload(BytesOf(Case.Json), Invite), Case.bRead);
		if (Case.bRead)
		{
			EXPECT_EQ(Invite.Version, 1);
			EXPECT_EQ(Utf8Of(Invite.InviteId), Case.InviteId);
			EXPECT_EQ(Utf8Of(Invite.Payload), Case.Payload);
		}
	}
}

// Ids made by this component are upper-case, but a received one has whatever case its sender
// chose, so ids match across case. Payloads are the game's own text, where a change of case is a
// change of content.
TEST(CustomInvitePayload, PayloadsCompareExactlyAndIdsIgnoringLetterCase)
{
	EXPECT_FALSE(CustomInvitePayloadsEqual(FString(u"Code-AbC"), FString(u"code-abc")));
	EXPECT_TRUE(CustomInvitePayloadsEqual(FString(u"Code-AbC"), FString(u"Code-AbC")));
	// A default-constructed text and one built from an empty literal must count as the same
	// payload.
	EXPECT_TRUE(CustomInvitePayloadsEqual(FString(), FString(u"")));
	EXPECT_TRUE(CustomInviteIdsEqual(FString(u"ABCDEF01"), FString(u"abcdef01")));
	EXPECT_FALSE(CustomInviteIdsEqual(FString(u"ABCDEF01"), FString(u"ABCDEF02")));
}

// Encodes by size rather than up to a terminator, so a zero byte inside Text is encoded too. The
// row with bytes after a zero depends on this.
std::string Base64Of(const std::string& Text)
{
	return Utf8Of(Base64Encode(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size())));
}

// Read and bValid are separate expectations because a document can be read in full and still not
// be a usable invite, as with a type in capitals.
struct FStartupCase
{
	const char* Name;
	std::string Base64;
	EStartupInviteRead Read;
	bool bValid;
};

TEST(CustomInviteStartup, ReadsTheLaunchersDocumentAndKeepsOnlyCompleteCustomInvites)
{
	EnsureAccountIdRegistry();
	const std::string From = "0002aaaaaaaaaaaaaaaaaaaaaaaa0001";
	const std::string To = "0002bbbbbbbbbbbbbbbbbbbbbbbb0002";
	const std::string Payload = R"("payload":{"version":1,"inviteId":"INV1","payloadString":"join me"})";
	// sandboxId is null and deploymentId is left out, so this one document covers both ways for an
	// optional id to be absent. A value of the wrong kind is different: the row with a numeric
	// productId is a bad document.
	const std::string Good = R"({"from":")" + From + R"(","to":")" + To + R"(","productId":"prod","sandboxId":null,)" + Payload
		+ R"(,"type":"com.zelkgames.p2p.custominvite"})";
	// The last rows separate the two failures. "====" decodes to no bytes, so it is an empty
	// document and not bad Base64. "eyJmc" has five characters: four make three bytes, and the
	// fifth carries only six bits, too few for another byte. Missing padding alone is accepted.
	// The zero-byte row passes the length 8, one zero and seven letters, because without it the
	// string would end at the zero.
	const FStartupCase Cases[] = {
		{"complete", Base64Of(Good), EStartupInviteRead::Read, true},
		{"padding left out", Utf8Of(Base64Encode(reinterpret_cast<const uint8*>(Good.data()), static_cast<int32>(Good.size()))
			.Replace(u"=", u"", ESearchCase::CaseSensitive)), EStartupInviteRead::Read, true},
		{"bytes after a zero ignored", Base64Of(Good + std::string("\0garbage", 8)), EStartupInviteRead::Read, true},
		{"type in capitals", Base64Of(R"({"from":")" + From + R"(","to":")" + To + R"(",)" + Payload + R"(,"type":"COM.ZELKGAMES.P2P.CUSTOMINVITE"})"),
			EStartupInviteRead::Read, false},
		{"empty payloadString", Base64Of(R"({"from":")" + From + R"(","to":")" + To
			+ R"(","payload":{"version":1,"inviteId":"I","payloadString":""},"type":"com.zelkgames.p2p.custominvite"})"),
			EStartupInviteRead::Read, false},
		{"no type", Base64Of(R"({"from":")" + From + R"(","to":")" + To + R"(",)" + Payload + "}"), EStartupInviteRead::BadDocument, false},
		{"productId a number", Base64Of(R"({"from":")" + From + R"(","to":")" + To + R"(","productId":3,)" + Payload
			+ R"(,"type":"com.zelkgames.p2p.custominvite"})"), EStartupInviteRead::BadDocument, false},
		{"payloadString over the limit", Base64Of(R"({"from":")" + From + R"(","to":")" + To
			+ R"(","payload":{"version":1,"inviteId":"I","payloadString":")" + Repeated('x', 501)
			+ R"("},"type":"com.zelkgames.p2p.custominvite"})"), EStartupInviteRead::BadDocument, false},
		{"not an object", Base64Of("[]"), EStartupInviteRead::BadDocument, false},
		{"nothing decoded", "====", EStartupInviteRead::BadDocument, false},
		{"a character outside the alphabet", "eyJ*", EStartupInviteRead::BadBase64, false},
		{"a single character left over", "eyJmc", EStartupInviteRead::BadBase64, false},
		{"the URL-safe alphabet", "eyJ-", EStartupInviteRead::BadBase64, false},
	};
	for (const FStartupCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FStartupInvite Startup;
		// The launcher's variables name the same two users as the documents, so this table cannot
		// tell which source was used; the next test does.
		ASSERT_EQ(ReadStartupInvite(FStringOf(Case.Base64), FStringOf(From), FStringOf(To), Startup), Case.Read);
		// Checked for failed reads too. From and To are interned from the variables at the start,
		// so the users alone must not make such an invite valid.
		EXPECT_EQ(Startup.IsValid(), Case.bValid);
		if (Case.bValid)
		{
			EXPECT_EQ(ProductUserIdToString(Startup.From), FStringOf(From));
			EXPECT_EQ(ProductUserIdToString(Startup.To), FStringOf(To));
			// Compares the ids themselves and not their texts: the sender must be the very id held
			// in From.
			EXPECT_EQ(Startup.Invite.SenderId, Startup.From);
			EXPECT_EQ(Utf8Of(Startup.Invite.InviteId), "INV1");
			EXPECT_EQ(Utf8Of(Startup.Invite.Payload), "join me");
			// ASSERT rather than EXPECT, so that Get below is not reached when ProductId is empty.
			ASSERT_TRUE(Startup.ProductId.HasValue());
			EXPECT_EQ(Utf8Of(Startup.ProductId.Get()), "prod");
			EXPECT_FALSE(Startup.SandboxId.HasValue());
			EXPECT_FALSE(Startup.DeploymentId.HasValue());
		}
	}
}

TEST(CustomInviteStartup, TheDocumentsUsersReplaceTheLaunchersVariables)
{
	EnsureAccountIdRegistry();
	// These users differ from both variables passed below, so the ids that come out show which
	// source won: 0003 and 0004 at the end mean the document, 0001 and 0002 the variables.
	const std::string Document = R"({"from":"0002cccccccccccccccccccccccc0003","to":"0002dddddddddddddddddddddddd0004",)"
								 R"("payload":{"version":1,"inviteId":"I","payloadString":"p"},"type":"com.zelkgames.p2p.custominvite"})";
	FStartupInvite Startup;
	ASSERT_EQ(ReadStartupInvite(FStringOf(Base64Of(Document)), FString(u"0002aaaaaaaaaaaaaaaaaaaaaaaa0001"),
				  FString(u"0002bbbbbbbbbbbbbbbbbbbbbbbb0002"), Startup),
		EStartupInviteRead::Read);
	EXPECT_EQ(Utf8Of(ProductUserIdToString(Startup.From)), "0002cccccccccccccccccccccccc0003");
	EXPECT_EQ(Utf8Of(ProductUserIdToString(Startup.To)), "0002dddddddddddddddddddddddd0004");
	// The sender has to follow the replacement. Had it been taken from the variable before the
	// document was read, it would still be the user ending in 0001.
	EXPECT_EQ(Startup.Invite.SenderId, Startup.From);
}
} // namespace
