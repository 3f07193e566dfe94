// Arbitrary bytes as the start-up invite's document, once as the Base64 parameter itself and once
// Base64-encoded: the reader never fails on the account ids it was given, and a document it reads
// whole names an invite of exactly the type it read.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "Platform/StartupInvite.h"

#include <cstdint>

using namespace Zelk::Farlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const FString Text = FuzzInputText(Data, Size);
	const FString Sender(u"1111111111111111111111111111aaaa");
	const FString Recipient(u"2222222222222222222222222222bbbb");
	FStartupInviteParameters Raw;
	ReadStartupInvite(FString(u"launch"), Sender, Recipient, Text, Raw);

	FStartupInviteParameters Invite;
	const EStartupInviteRead Read = ReadStartupInvite(FString(u"launch"), Sender, Recipient, Base64EncodeString(Text), Invite);
	Require(Read != EStartupInviteRead::BadBase64);
	Require(IsValidZelkAccountId(Invite.FromAccountId) && IsValidZelkAccountId(Invite.ToAccountId));
	if (Read == EStartupInviteRead::Read && Invite.IsCompleteOfType(u"lobbyinvite"))
	{
		Require(IsStartupInviteType(Invite.Type, u"lobbyinvite") && !IsStartupInviteType(Invite.Type, u"matchmakinginvite"));
		Require(!Invite.Payload.InviteId.IsEmpty());
	}
	return 0;
}
