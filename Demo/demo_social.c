/* Steps 2 and 3: A and B become friends, then B sees A's presence. Both arrive as the services'
 * pushes over each account's messaging connection, heard through the notifications; nothing polls. */
#include "demo.h"

#include <stdio.h>
#include <string.h>

/* Runs two demo steps, friendship and then presence, on a shared FDemo whose players A and B each
   point at the other. Notification callbacks store what they hear in the FPlayer given as client
   data, and answers to single calls land in a local FResultSeen. The steps tick until a flag is
   set or a predicate over the stored state holds, then record the outcome through Report and
   Expect. Each listener is registered before the action it should hear, and a later action starts
   only when the earlier wait has succeeded. */
static const char* FriendStatusName(QNV_EFriendshipStatus Status)
{
	switch (Status)
	{
	case QNV_FS_NotFriends: return "not friends";
	case QNV_FS_OutgoingInvite: return "invite sent";
	case QNV_FS_IncomingInvite: return "invite received";
	case QNV_FS_Friends: return "friends";
	default: return "?";
	}
}

/* Keeps only the latest status, which InviteArrived and FriendshipArrived then read. Registered
   with an FPlayer as client data, so that one function serves both players. */
static void QNV_CALL OnFriendsUpdate(const QNV_Friends_FriendsUpdateCallbackInfo* Data)
{
	FPlayer* Player = (FPlayer*)Data->ClientData;
	/* Updates about any pair other than this player and the demo's other one are dropped, so they
	   can't satisfy a wait. */
	if (Data->LocalUserId == Player->Account && Data->TargetUserId == Player->Other->Account)
	{
		Player->FriendStatus = Data->CurrentStatus;
		printf("     %s hears: %s is now \"%s\" (was \"%s\")\n", Player->Name, Player->Other->Name, FriendStatusName(Data->CurrentStatus),
			FriendStatusName(Data->PreviousStatus));
	}
}

/* One call's answer, handed over as client data. It is zeroed before each call, and Result means
   something only once bDone is 1: a zeroed Result alone can't be told from a real one. */
typedef struct FResultSeen
{
	int bDone;
	QNV_EResult Result;
} FResultSeen;

static void QNV_CALL OnQueryFriends(const QNV_Friends_QueryFriendsCallbackInfo* Data)
{
	FResultSeen* Seen = (FResultSeen*)Data->ClientData;
	/* A retry notice is not the final answer. Leaving bDone at 0 keeps TickUntil waiting for the
	   result that follows. */
	if (Data->ResultCode != QNV_OperationWillRetry)
	{
		Seen->bDone = 1;
		Seen->Result = Data->ResultCode;
	}
}

static void QNV_CALL OnSendInvite(const QNV_Friends_SendInviteCallbackInfo* Data)
{
	FResultSeen* Seen = (FResultSeen*)Data->ClientData;
	Seen->bDone = 1;
	Seen->Result = Data->ResultCode;
}

static void QNV_CALL OnAcceptInvite(const QNV_Friends_AcceptInviteCallbackInfo* Data)
{
	FResultSeen* Seen = (FResultSeen*)Data->ClientData;
	Seen->bDone = 1;
	Seen->Result = Data->ResultCode;
}

/* The friend list's first query fills the cache without notifying; every later change notifies. */
static void ListenForFriends(FDemo* Demo, FPlayer* Player)
{
	QNV_HFriends Friends = QNV_Platform_GetFriendsInterface(Player->Platform);
	QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions;
	QNV_Friends_QueryFriendsOptions QueryOptions;
	FResultSeen Seen;
	char Figures[64];

	memset(&NotifyOptions, 0, sizeof(NotifyOptions));
	NotifyOptions.ApiVersion = QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST;
	/* Registered before the query, so that a change arriving while the query runs is heard too.
	   Player comes back as ClientData in OnFriendsUpdate. */
	Player->FriendsNotifyId = QNV_Friends_AddNotifyFriendsUpdate(Friends, &NotifyOptions, Player, OnFriendsUpdate);
	Expect(Demo, Player->FriendsNotifyId != 0, "a friends notification id");
	memset(&Seen, 0, sizeof(Seen));
	memset(&QueryOptions, 0, sizeof(QueryOptions));
	QueryOptions.ApiVersion = QNV_FRIENDS_QUERYFRIENDS_API_LATEST;
	QueryOptions.LocalUserId = Player->Account;
	QNV_Friends_QueryFriends(Friends, &QueryOptions, &Seen, OnQueryFriends);
	Expect(Demo, TickUntil(Demo, &Seen.bDone), "an answer to the friends query");
	/* Without an answer the cache may not be filled, so the figure shows -1 instead of a count
	   that could pass for an empty list. */
	snprintf(Figures, sizeof(Figures), "%d friends", Seen.bDone ? (int)FriendCount(Player) : -1);
	/* No answer within the wait is reported as QNV_TimedOut, set against the expected QNV_Success. */
	Report(Demo, Player->Name, "QNV_Friends_QueryFriends", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_Success, Figures);
}

/* Asks for both sides at once, since A's and B's notifications come over separate connections in
   either order. The match is exact: a status that has already moved on to friends doesn't count. */
static int InviteArrived(const FDemo* Demo)
{
	return Demo->A.FriendStatus == QNV_FS_OutgoingInvite && Demo->B.FriendStatus == QNV_FS_IncomingInvite;
}

static int FriendshipArrived(const FDemo* Demo)
{
	return Demo->A.FriendStatus == QNV_FS_Friends && Demo->B.FriendStatus == QNV_FS_Friends;
}

/* Reads the list the platform holds for this account, without ticking or waiting, so it is
   meaningful after ListenForFriends has had its query answered. */
int32_t FriendCount(const FPlayer* Player)
{
	QNV_Friends_GetFriendsCountOptions Options;
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_FRIENDS_GETFRIENDSCOUNT_API_LATEST;
	Options.LocalUserId = Player->Account;
	return QNV_Friends_GetFriendsCount(QNV_Platform_GetFriendsInterface(Player->Platform), &Options);
}

/* The player's friend list, printed; whether it is the other player alone. */
static int ShowFriendList(FDemo* Demo, const FPlayer* Player)
{
	QNV_Friends_GetFriendAtIndexOptions Options;
	const int32_t Count = FriendCount(Player);
	QNV_ZelkAccountId First;
	char Text[64];

	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_FRIENDS_GETFRIENDATINDEX_API_LATEST;
	Options.LocalUserId = Player->Account;
	Options.Index = 0;
	/* Index 0 exists only when the count is above zero; an empty list leaves First NULL, which
	   prints as "none". */
	First = Count > 0 ? QNV_Friends_GetFriendAtIndex(QNV_Platform_GetFriendsInterface(Player->Platform), &Options) : NULL;
	printf("  %-2s friend list: %d friend(s), first %s (%s)\n", Player->Name, (int)Count, First != NULL ? AccountText(First, Text, (int32_t)sizeof(Text)) : "none",
		First == Player->Other->Account ? Player->Other->Name : "not the other player");
	/* Both parts matter: a count of 2 fails even if the other player comes first, and a count of 0
	   fails with First NULL. */
	return Expect(Demo, Count == 1 && First == Player->Other->Account, "the other player as the one friend");
}

int StepFriends(FDemo* Demo)
{
	QNV_Friends_SendInviteOptions SendOptions;
	QNV_Friends_AcceptInviteOptions AcceptOptions;
	FResultSeen Seen;

	BeginStep(Demo, 2, "friends: A invites B, B accepts");
	ListenForFriends(Demo, &Demo->A);
	ListenForFriends(Demo, &Demo->B);
	/* Every later wait in this step depends on the two notifications, so going on without them
	   would only add timeouts. */
	if (Demo->StepFailures != 0)
	{
		return EndStep(Demo);
	}

	/* The player confirms the invite in the social overlay; a Linux build has none, so the call says
	   so and the emulator plays the overlay's part (demo_overlay.c). */
	memset(&Seen, 0, sizeof(Seen));
	memset(&SendOptions, 0, sizeof(SendOptions));
	SendOptions.ApiVersion = QNV_FRIENDS_SENDINVITE_API_LATEST;
	SendOptions.LocalUserId = Demo->A.Account;
	SendOptions.TargetUserId = Demo->B.Account;
	QNV_Friends_SendInvite(QNV_Platform_GetFriendsInterface(Demo->A.Platform), &SendOptions, &Seen, OnSendInvite);
	/* Nothing ticks between the call and this line, so the callback has to run inside the call
	   itself; otherwise this reports QNV_TimedOut. QNV_NotConfigured is the expected result here,
	   not a failure. */
	Report(Demo, "A", "QNV_Friends_SendInvite", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_NotConfigured, "no overlay here: the emulator plays it");
	Expect(Demo, OverlayFriendInvite(Demo->A.AccountText, Demo->B.AccountText), "the emulator to take A's invite");
	/* The emulator taking the invite is not enough: the step goes on when both players'
	   notifications have stored their side of it. */
	Expect(Demo, TickUntilTrue(Demo, InviteArrived), "A to hear \"invite sent\" and B \"invite received\"");
	/* B can accept only an invite that has arrived. */
	if (Demo->StepFailures != 0)
	{
		return EndStep(Demo);
	}

	/* Cleared for reuse: bDone left at 1 by the invite would make an unanswered accept look
	   answered, with the invite's QNV_NotConfigured. */
	memset(&Seen, 0, sizeof(Seen));
	memset(&AcceptOptions, 0, sizeof(AcceptOptions));
	AcceptOptions.ApiVersion = QNV_FRIENDS_ACCEPTINVITE_API_LATEST;
	AcceptOptions.LocalUserId = Demo->B.Account;
	AcceptOptions.TargetUserId = Demo->A.Account;
	QNV_Friends_AcceptInvite(QNV_Platform_GetFriendsInterface(Demo->B.Platform), &AcceptOptions, &Seen, OnAcceptInvite);
	Report(Demo, "B", "QNV_Friends_AcceptInvite", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_NotConfigured, "no overlay here: the emulator plays it");
	Expect(Demo, OverlayFriendAccept(Demo->A.AccountText, Demo->B.AccountText), "the emulator to take B's acceptance");
	Expect(Demo, TickUntilTrue(Demo, FriendshipArrived), "both to hear \"friends\"");
	/* The returned value can be ignored, because the Expect inside has already recorded a failure
	   in Demo. */
	ShowFriendList(Demo, &Demo->A);
	ShowFriendList(Demo, &Demo->B);
	return EndStep(Demo);
}

static const char* PresenceStatusName(QNV_Presence_EStatus Status)
{
	switch (Status)
	{
	case QNV_PS_Offline: return "offline";
	case QNV_PS_Online: return "online";
	case QNV_PS_Away: return "away";
	case QNV_PS_ExtendedAway: return "extended away";
	case QNV_PS_DoNotDisturb: return "do not disturb";
	default: return "?";
	}
}

/* A macro rather than a variable, so that the literal can be joined with quote marks in the report
   and also compared in PresenceArrived. */
#define DEMO_RICH_TEXT "Exploring the Sunken Caves"

/* Only counts changes; the presence itself is fetched afterwards with QNV_Presence_CopyPresence. */
static void QNV_CALL OnPresenceChanged(const QNV_Presence_PresenceChangedCallbackInfo* Data)
{
	FPlayer* Player = (FPlayer*)Data->ClientData;
	if (Data->LocalUserId == Player->Account && Data->PresenceUserId == Player->Other->Account)
	{
		++Player->OtherPresenceChanges;
	}
}

static void QNV_CALL OnSetPresence(const QNV_Presence_SetPresenceCallbackInfo* Data)
{
	FResultSeen* Seen = (FResultSeen*)Data->ClientData;
	Seen->bDone = 1;
	Seen->Result = Data->ResultCode;
}

/* B's copy of A's presence once its notification brought A's new rich text. */
static int PresenceArrived(const FDemo* Demo)
{
	QNV_Presence_CopyPresenceOptions Options;
	QNV_Presence_Info* Info = NULL;
	int bArrived = 0;
	/* Until a notification has been counted, no copy is taken. A presence already held by B
	   therefore can't pass for a pushed one. */
	if (Demo->B.OtherPresenceChanges == 0)
	{
		return 0;
	}
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_PRESENCE_COPYPRESENCE_API_LATEST;
	Options.LocalUserId = Demo->B.Account;
	Options.TargetUserId = Demo->A.Account;
	if (QNV_Presence_CopyPresence(QNV_Platform_GetPresenceInterface(Demo->B.Platform), &Options, &Info) == QNV_Success && Info != NULL)
	{
		/* Status and text must both match, so a notification about some earlier presence of A
		   keeps the wait going. The text is compared before the release below, which ends the use
		   of Info. */
		bArrived = Info->Status == QNV_PS_Away && Info->RichText != NULL && strcmp(Info->RichText, DEMO_RICH_TEXT) == 0;
		QNV_Presence_Info_Release(Info);
	}
	return bArrived;
}

int StepPresence(FDemo* Demo)
{
	QNV_HPresence PresenceA = QNV_Platform_GetPresenceInterface(Demo->A.Platform);
	QNV_HPresence PresenceB = QNV_Platform_GetPresenceInterface(Demo->B.Platform);
	QNV_Presence_AddNotifyOnPresenceChangedOptions NotifyOptions;
	QNV_Presence_CreatePresenceModificationOptions CreateOptions;
	QNV_PresenceModification_SetStatusOptions StatusOptions;
	QNV_PresenceModification_SetRawRichTextOptions TextOptions;
	QNV_Presence_SetPresenceOptions SetOptions;
	QNV_Presence_CopyPresenceOptions CopyOptions;
	QNV_HPresenceModification Modification = NULL;
	QNV_Presence_Info* Info = NULL;
	FResultSeen Seen;
	char Figures[160];

	BeginStep(Demo, 3, "presence: A sets its status and rich text, B hears of it");
	memset(&NotifyOptions, 0, sizeof(NotifyOptions));
	NotifyOptions.ApiVersion = QNV_PRESENCE_ADDNOTIFYONPRESENCECHANGED_API_LATEST;
	/* B listens before A changes anything, so the push can't come ahead of the listener. B's
	   FPlayer is the client data, and its counter is what PresenceArrived looks at. */
	Demo->B.PresenceNotifyId = QNV_Presence_AddNotifyOnPresenceChanged(PresenceB, &NotifyOptions, &Demo->B, OnPresenceChanged);
	Expect(Demo, Demo->B.PresenceNotifyId != 0, "a presence notification id");

	memset(&CreateOptions, 0, sizeof(CreateOptions));
	CreateOptions.ApiVersion = QNV_PRESENCE_CREATEPRESENCEMODIFICATION_API_LATEST;
	CreateOptions.LocalUserId = Demo->A.Account;
	/* On failure there is no modification to fill in or release, so the step ends here. */
	if (!Report(Demo, "A", "QNV_Presence_CreatePresenceModification", QNV_Presence_CreatePresenceModification(PresenceA, &CreateOptions, &Modification),
			QNV_Success, ""))
	{
		return EndStep(Demo);
	}
	memset(&StatusOptions, 0, sizeof(StatusOptions));
	StatusOptions.ApiVersion = QNV_PRESENCEMODIFICATION_SETSTATUS_API_LATEST;
	StatusOptions.Status = QNV_PS_Away;
	/* Changes only the modification; nothing goes out until the handle is passed to
	   QNV_Presence_SetPresence. */
	Report(Demo, "A", "QNV_PresenceModification_SetStatus", QNV_PresenceModification_SetStatus(Modification, &StatusOptions), QNV_Success, "away");
	memset(&TextOptions, 0, sizeof(TextOptions));
	TextOptions.ApiVersion = QNV_PRESENCEMODIFICATION_SETRAWRICHTEXT_API_LATEST;
	TextOptions.RichText = DEMO_RICH_TEXT;
	Report(Demo, "A", "QNV_PresenceModification_SetRawRichText", QNV_PresenceModification_SetRawRichText(Modification, &TextOptions), QNV_Success,
		"\"" DEMO_RICH_TEXT "\"");
	memset(&Seen, 0, sizeof(Seen));
	memset(&SetOptions, 0, sizeof(SetOptions));
	SetOptions.ApiVersion = QNV_PRESENCE_SETPRESENCE_API_LATEST;
	SetOptions.LocalUserId = Demo->A.Account;
	SetOptions.PresenceModificationHandle = Modification;
	QNV_Presence_SetPresence(PresenceA, &SetOptions, &Seen, OnSetPresence);
	/* Released once the call has been made, before its answer, so the early return below has no
	   handle left to free. */
	QNV_PresenceModification_Release(Modification);
	Expect(Demo, TickUntil(Demo, &Seen.bDone), "an answer to SetPresence");
	/* The short circuit matters: B's notification is waited for only if A's update succeeded. */
	if (!Report(Demo, "A", "QNV_Presence_SetPresence", Seen.bDone ? Seen.Result : QNV_TimedOut, QNV_Success, "")
		|| !Expect(Demo, TickUntilTrue(Demo, PresenceArrived), "B's presence notification to bring A as away with the rich text"))
	{
		return EndStep(Demo);
	}
	memset(&CopyOptions, 0, sizeof(CopyOptions));
	CopyOptions.ApiVersion = QNV_PRESENCE_COPYPRESENCE_API_LATEST;
	CopyOptions.LocalUserId = Demo->B.Account;
	CopyOptions.TargetUserId = Demo->A.Account;
	/* A fresh copy, because PresenceArrived releases the one it takes on each check. */
	if (QNV_Presence_CopyPresence(PresenceB, &CopyOptions, &Info) == QNV_Success && Info != NULL)
	{
		snprintf(Figures, sizeof(Figures), "A is %s, \"%s\" (%d notification(s))", PresenceStatusName(Info->Status),
			Info->RichText != NULL ? Info->RichText : "", Demo->B.OtherPresenceChanges);
		/* The result is written as QNV_Success because this branch is reached only with it; the
		   other branch records the failure. */
		Report(Demo, "B", "QNV_Presence_CopyPresence", QNV_Success, QNV_Success, Figures);
		QNV_Presence_Info_Release(Info);
	}
	else
	{
		/* A condition of 0 makes this a certain failure, so a missing copy counts against the
		   step. */
		Expect(Demo, 0, "B to hold a copy of A's presence");
	}
	return EndStep(Demo);
}
