// The pushed "pvq_permissionupdate" at the PVQ component: the payloads it reads and refuses, and the
// frames it takes: only the service's own (trusted), only for the user whose connection carried
// them. A refused one leaves the cache and the subscribers alone and never shows its text.
#include "CapturedLogLines.h"
#include "Misc/AccountIdRegistry.h"
#include "PVQ/PVQClient.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
QNV_ProductUserId UserOf(const char16_t* Text)
{
	// The registry has to exist before a text can be turned into an id, and whichever test runs
	// first creates it.
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	return ProductUserIdFromString(FString(Text));
}

// The keys are deliberately not in alphabetical order and the state words differ in case, so a
// sorted key list or a case-sensitive word match would fail the first row.
const char16_t* const Good =
	u"{\"pvqUserId\":\"pvq-1\",\"dateOfBirth\":\"2012-05-17\",\"isMinor\":true,\"permissions\":{\"voice\":\"pending\",\"Chat\":\"GRANTED\"}}";

std::string Shown(const FPVQNamedRecord& Record)
{
	std::string Out = Utf8Of(Record.PVQUserId) + (Record.bIsMinor ? " minor" : " adult");
	for (const FString& Key : Record.Keys)
	{
		// The lookup is dereferenced without a test, relying on every entry of Keys having a state
		// in Permissions.
		Out += " " + Utf8Of(Key) + "=" + std::to_string(*Record.FindStatus(Key));
	}
	return Out;
}

void QNV_CALL CountUpdate(const QNV_PVQ_PermissionsUpdateReceivedCallbackInfo* Info)
{
	// ClientData must point to an int that lives as long as notifications can arrive.
	++*static_cast<int*>(Info->ClientData);
}
} // namespace

TEST(PVQPermissionUpdatePayload, ReadsWholeOrNotAtAll)
{
	const QNV_ProductUserId Kid = UserOf(u"kid-1");
	struct FRow
	{
		const char* Label;
		FString Payload;
		std::string Expected;
	};
	// The refused rows mostly break one rule each. "2012-02-30" has the right shape but names no
	// real day, and the unknown word follows a valid "a", so a reader that stored states as it
	// went would be caught.
	const FRow Rows[] = {
		{"whole, in member order", FString(Good), "pvq-1 minor voice=2 Chat=0"},
		{"empty", FString(), "refused"},
		{"not JSON", FString(u"{"), "refused"},
		{"an array", FString(u"[]"), "refused"},
		{"a string", FString(u"\"\""), "refused"},
		{"no isMinor", FString(u"{\"pvqUserId\":\"p\",\"dateOfBirth\":\"2012-05-17\",\"permissions\":{}}"), "refused"},
		{"a null id", FString(u"{\"pvqUserId\":null,\"dateOfBirth\":\"2012-05-17\",\"isMinor\":true,\"permissions\":{}}"), "refused"},
		{"a bad date", FString(u"{\"pvqUserId\":\"p\",\"dateOfBirth\":\"2012-02-30\",\"isMinor\":true,\"permissions\":{}}"), "refused"},
		{"an unknown word", FString(u"{\"pvqUserId\":\"p\",\"dateOfBirth\":\"2012-05-17\",\"isMinor\":true,\"permissions\":{\"a\":\"GRANTED\",\"b\":\"ALLOWED\"}}"),
			"refused"},
		{"a number for a word", FString(u"{\"pvqUserId\":\"p\",\"dateOfBirth\":\"2012-05-17\",\"isMinor\":true,\"permissions\":{\"a\":0}}"), "refused"},
		{"a text for isMinor", FString(u"{\"pvqUserId\":\"p\",\"dateOfBirth\":\"2012-05-17\",\"isMinor\":\"true\",\"permissions\":{}}"), "refused"},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		FPVQNamedRecord Record;
		// The marker makes a partial write visible: an untouched record still shows as "before
		// adult", since bIsMinor starts false and there are no keys.
		Record.PVQUserId = FString(u"before");
		const bool bRead = ReadPermissionUpdatePayload(BytesOf(Utf8Of(Row.Payload)), Kid, Record);
		EXPECT_EQ(bRead ? Shown(Record) : "refused", Row.Expected);
		if (bRead)
		{
			EXPECT_EQ(Record.ProductUserId, Kid);
		}
		else
		{
			EXPECT_EQ(Shown(Record), "before adult") << "a refused payload left something behind";
		}
	}
}

TEST(PVQPermissionUpdate, IsTakenOnlyFromTheServiceForTheConnectionsUser)
{
	const QNV_ProductUserId Kid = UserOf(u"kid-1");
	const QNV_ProductUserId Sibling = UserOf(u"sibling-1");
	struct FRow
	{
		const char* Label;
		bool bTrusted;
		QNV_ProductUserId To;
		FString Payload;
		bool bTaken;
	};
	// Every row arrives on the kid's connection, and each refused one differs from the first in a
	// single respect: trust, addressee or payload.
	const FRow Rows[] = {
		{"the service's, for the kid", true, Kid, FString(Good), true},
		{"untrusted", false, Kid, FString(Good), false},
		{"for the sibling on the kid's connection", true, Sibling, FString(Good), false},
		{"malformed", true, Kid, FString(u"[]"), false},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Label);
		// A new component for each row keeps a record cached by the accepted row from making a
		// later refusal look like a success.
		const TStrongPtr<FPVQClient> Client = MakeStrong<FPVQClient>();
		int Heard = 0;
		const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions Options = {1};
		// Without a live subscription Heard would stay 0 and the refused rows would pass for the
		// wrong reason, so a zero id ends the test.
		ASSERT_NE(Client->AddNotifyPermissionsUpdateReceived(Options, &Heard, &CountUpdate), 0u);
		FMessagingMessage Message;
		Message.ToId = Row.To;
		Message.MessageType = FString(FPVQClient::PermissionUpdateType);
		Message.Payload = Row.Payload;
		Message.bTrusted = Row.bTrusted;
		// The capture starts just before the message is handled, so lines logged while subscribing
		// are not part of it.
		FCapturedLogLines Lines;
		Client->HandlePermissionUpdate(Kid, Message);
		EXPECT_EQ(Heard, Row.bTaken ? 1 : 0);
		EXPECT_EQ(Client->FindRecord(Kid) != nullptr, Row.bTaken);
		// This holds for every row: a message addressed to the sibling must create a record
		// neither for the sibling nor, by the check above, for the kid.
		EXPECT_EQ(Client->FindRecord(Sibling), nullptr);
		// "pvq-1" is the user id inside Good, so this covers the accepted update as well as the
		// untrusted and misaddressed ones.
		EXPECT_FALSE(Lines.HasLineContaining("pvq-1")) << "a payload reached the log";
	}
}
