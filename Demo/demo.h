/* The demo's shared pieces: the two local players (each with its own platform, as two game clients
 * on one machine would have), the frame loop that ticks both, and how a step reports its results.
 * Everything runs on the one thread that ticks the platforms. */
#ifndef QNV_DEMO_H
#define QNV_DEMO_H

#include "qnv_sdk.h"

/* One player of the session: its platform, its account and its product user, and what that
   player's notifications have seen so far. */
typedef struct FPlayer
{
	const char* Name;
	const struct FPlayer* Other;
	QNV_HPlatform Platform;
	QNV_ZelkAccountId Account;
	char AccountText[64];
	QNV_ProductUserId User;
	char UserText[64];

	/* Friends: the other player's status as this player's notification last reported it. */
	QNV_EFriendshipStatus FriendStatus;
	uint64_t FriendsNotifyId;
	/* Presence: how many times the other player's presence reached this player. */
	int OtherPresenceChanges;
	uint64_t PresenceNotifyId;
	/* Lobby: the other player's last member status here (-1 none yet), lobby updates heard. */
	int OtherMemberStatus;
	int LobbyUpdates;
	uint64_t MemberStatusNotifyId;
	uint64_t LobbyUpdateNotifyId;
} FPlayer;

typedef struct FDemo
{
	FPlayer A;
	FPlayer B;
	char LobbyId[128];
	int bLobbyJoined;
	/* What the running step's wait conditions look at beyond the players. */
	void* StepState;
	/* Failures of the step that runs now. */
	int StepFailures;
	int StepNumber;
	const char* StepName;
} FDemo;

/* Prints the step's header and makes it the one that failures name. */
void BeginStep(FDemo* Demo, int Number, const char* Name);
/* Closes the step: 0 when every answer was the expected one; otherwise names the step and says so. */
int EndStep(FDemo* Demo);

/* One line for a call's result, with the figures that show what it did; counts a failure unless
   Result is Expected. Returns whether it was. */
int Report(FDemo* Demo, const char* Who, const char* What, QNV_EResult Result, QNV_EResult Expected, const char* Figures);
/* Counts a failure and prints what was expected unless Condition holds. Returns Condition. */
int Expect(FDemo* Demo, int Condition, const char* Expected);

/* Ticks both platforms, a frame every 10 ms, until *Done is non-zero or about 10 seconds pass;
   whether it came. */
int TickUntil(FDemo* Demo, const int* Done);
/* The same for a condition over the demo. */
int TickUntilTrue(FDemo* Demo, int (*Condition)(const FDemo*));

/* The text of an id, "?" when it has none. */
const char* AccountText(QNV_ZelkAccountId Id, char* Buffer, int32_t Size);
const char* UserText(QNV_ProductUserId Id, char* Buffer, int32_t Size);

/* The social overlay's part, which a Linux build has none of (see demo_overlay.c): a player's
   choice made there, carried out by the backend. Returns whether the backend took it. */
int OverlayFriendInvite(const char* FromAccount, const char* ToAccount);
int OverlayFriendAccept(const char* FromAccount, const char* ToAccount);

/* How many friends the player's cache lists. */
int32_t FriendCount(const FPlayer* Player);

int StepLogIn(FDemo* Demo);
int StepFriends(FDemo* Demo);
int StepPresence(FDemo* Demo);
int StepLobby(FDemo* Demo);
int StepPeerToPeer(FDemo* Demo);
int StepVoice(FDemo* Demo);
/* Gives B the output and microphone of its own that the run's settings add (A keeps the machine's
   defaults), before the lobby's voice room is joined. Returns whether both settings were taken. */
int GivePlayersTheirDevices(FDemo* Demo);
int StepLeaveAndShutDown(FDemo* Demo);
/* B leaves the lobby and A destroys it, when step 4 made one. */
void LeaveLobby(FDemo* Demo);

#endif
