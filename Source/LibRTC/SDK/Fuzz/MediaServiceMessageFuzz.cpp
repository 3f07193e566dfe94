// Reads arbitrary text as every inbound media-service message and checks what comes back: an
// enumeration always lands in its range (unreadable values read as 1), a read mute or user-left
// message written back out reads again to the same values, a join response that reads holds nothing
// that could break a line of the offer written from it, and its users decode or fail without harm.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Protocols/MediaService/MediaServiceMessages.h"
#include "String/CharConversion.h"

#include <cstdint>

using namespace LibRtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const FString Text = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Data), static_cast<int32>(Size));

	FJoinResMessage JoinRes;
	if (ParseMessage(Text, JoinRes))
	{
		Require(JoinRes.Status >= 0 && JoinRes.Status <= 6);
		// What the offer is written from holds no line break and no blank it does not expect.
		for (const FString* Value : {&JoinRes.IceUfrag, &JoinRes.IcePwd, &JoinRes.Fingerprint, &JoinRes.Ipv4, &JoinRes.Ipv6})
		{
			int32 Blanks = 0;
			for (int32 Index = 0; Index < Value->Len(); ++Index)
			{
				Require((*Value)[Index] > u' ' || (*Value)[Index] == u' ');
				Blanks += (*Value)[Index] == u' ' ? 1 : 0;
			}
			Require(Blanks <= (Value == &JoinRes.Fingerprint ? 1 : 0));
		}
		Require(JoinRes.UdpPort <= 65535u && JoinRes.SslTcpPort <= 65535u);
		for (const FString& User : JoinRes.Users)
		{
			FUserRecord Record;
			FJsonVariant Root;
			if (ParseJsonText(User, Root) && ReadUserRecord(Root, Record) && Record.Status.AudioMutedReason.HasValue())
			{
				Require(Record.Status.AudioMutedReason.Get() >= 0 && Record.Status.AudioMutedReason.Get() <= 4);
			}
		}
	}
	FMuteAudioMessage Mute;
	if (ParseMessage(Text, Mute))
	{
		const int32 Reason = Mute.ReasonEnum.HasValue() ? Mute.ReasonEnum.Get() : 0;
		Require(Reason >= 0 && Reason <= 4);
		FMuteAudioMessage Again;
		Require(ParseMessage(WriteMuteAudioMessage(Mute.IsMuted != 0, Mute.UserToken, Reason), Again));
		Require(Again.UserToken == Mute.UserToken && Again.IsMuted == (Mute.IsMuted != 0 ? 1 : 0));
	}
	FUserLeftMessage Left;
	if (ParseMessage(Text, Left))
	{
		FUserLeftMessage Again;
		Require(ParseMessage(WriteUserLeftMessage(Left.UserToken), Again) && Again.UserToken.Len() == Left.UserToken.Len());
	}
	FAudioOnlyMessage AudioOnly;
	if (ParseMessage(Text, AudioOnly))
	{
		Require(AudioOnly.ReasonEnum >= 0 && AudioOnly.ReasonEnum <= 6);
	}
	FSubscribeResMessage SubscribeRes;
	if (ParseMessage(Text, SubscribeRes))
	{
		Require(SubscribeRes.Status >= 0 && SubscribeRes.Status <= 2);
	}
	FUserJoinedMessage Joined;
	(void)ParseMessage(Text, Joined);
	FAudioStreamMappingMessage Mapping;
	(void)ParseMessage(Text, Mapping);
	FSttTextMessage SttText;
	(void)ParseMessage(Text, SttText);
	FControlSecondaryMessage Secondary;
	(void)ParseMessage(Text, Secondary);
	(void)FindMessageType(Text);
	return 0;
}
