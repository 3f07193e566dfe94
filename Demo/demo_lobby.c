/* Step 4 and the lobby's end in step 6: A creates a lobby carrying an attribute, B finds it by a
 * search on that attribute and joins, A hears B join through the member-status notification, A
 * changes the attribute and B receives the update; later B leaves and A destroys the lobby. The
 * lobby service's pushes reach each product user over its messaging connection. */
#include "demo.h"

#include <stdio.h>
#include <string.h>

/* SetAttribute, FindAndJoin and CopyAttribute share this key, so the search and the reads look for
   exactly what A writes. It has to stay a macro over a string literal, because it is joined with
   neighbouring literals: DEMO_LOBBY_KEY " = \"%s\"" becomes "mode = \"%s\"". */
#define DEMO_LOBBY_KEY "mode"
#define DEMO_LOBBY_FIRST "coop"
/* Has to differ from the first value, since SecondValueReachedB recognises A's change by this
   text. */
#define DEMO_LOBBY_SECOND "versus"

/* The answer to one asynchronous call. The caller zeroes it, passes it as the call's client data
   and ticks until Seen has filled it in. */
typedef struct FLobbySeen
{
	/* An int because TickUntil polls it through a const int pointer. */
	int bDone;
	/* Means something once bDone is set; until then it is just the zero from memset, so callers
	   report QNV_TimedOut instead. */
	QNV_EResult Result;
	/* A copy of its own, readable after the callback has returned; empty when the answer carried
	   no id. */
	char LobbyId[128];
} FLobbySeen;

/* Where all the completion callbacks below end up. ClientData must be the FLobbySeen that was
   given to the call. It runs inside a platform tick on the demo's one thread, so the waiting loop
   sees bDone without a lock. */
static void Seen(void* ClientData, QNV_EResult Result, const char* LobbyId)
{
	FLobbySeen* Into = (FLobbySeen*)ClientData;
	Into->bDone = 1;
	Into->Result = Result;
	/* Passing NULL to %s is undefined, so a missing id becomes "". An id longer than 127
	   characters would be cut to fit. */
	snprintf(Into->LobbyId, sizeof(Into->LobbyId), "%s", LobbyId != NULL ? LobbyId : "");
}

/* Each call has its own callback info type, so each needs a function with its own signature to
   unpack the same three values for Seen. */
static void QNV_CALL OnCreate(const QNV_Lobby_CreateLobbyCallbackInfo* Data) { Seen(Data->ClientData, Data->ResultCode, Data->LobbyId); }
static void QNV_CALL OnUpdate(const QNV_Lobby_UpdateLobbyCallbackInfo* Data) { Seen(Data->ClientData, Data->ResultCode, Data->LobbyId); }
static void QNV_CALL OnJoin(const QNV_Lobby_JoinLobbyCallbackInfo* Data) { Seen(Data->ClientData, Data->ResultCode, Data->LobbyId); }
static void QNV_CALL OnLeave(const QNV_Lobby_LeaveLobbyCallbackInfo* Data) { Seen(Data->ClientData, Data->ResultCode, Data->LobbyId); }
static void QNV_CALL OnDestroy(const QNV_Lobby_DestroyLobbyCallbackInfo* Data) { Seen(Data->ClientData, Data->ResultCode, Data->LobbyId); }
/* A search answers with no single lobby, so LobbyId stays empty; FindAndJoin reads the matches
   from the search handle instead. */
static void QNV_CALL OnFind(const QNV_LobbySearch_FindCallbackInfo* Data) { Seen(Data->ClientData, Data->ResultCode, NULL); }

/* Keeps the latest status and no history: a later status of the other player replaces the earlier
   one. */
static void QNV_CALL OnMemberStatus(const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Data)
{
	FPlayer* Player = (FPlayer*)Data->ClientData;
	/* News about the player itself or anyone else is ignored. The ids are compared as handles, not
	   as text, so a match needs one user to have one handle. */
	if (Data->TargetUserId == Player->Other->User)
	{
		Player->OtherMemberStatus = (int)Data->MemberStatus;
	}
}

/* Counts without looking at which lobby changed or how, which is why SecondValueReachedB also
   reads the attribute. */
static void QNV_CALL OnLobbyUpdate(const QNV_Lobby_LobbyUpdateReceivedCallbackInfo* Data)
{
	++((FPlayer*)Data->ClientData)->LobbyUpdates;
}

/* Asked of the platform at each use, so FPlayer has no lobby handle to keep in step with it. */
static QNV_HLobby LobbyOf(const FPlayer* Player)
{
	return QNV_Platform_GetLobbyInterface(Player->Platform);
}

/* Has to run before the lobby exists, so that no join or update is missed. Player becomes the
   callbacks' client data and must stay in place while they are registered; the ids go into it for
   LeaveLobby to remove. */
static void Listen(FDemo* Demo, FPlayer* Player)
{
	QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions StatusOptions;
	QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions UpdateOptions;
	memset(&StatusOptions, 0, sizeof(StatusOptions));
	StatusOptions.ApiVersion = QNV_LOBBY_ADDNOTIFYLOBBYMEMBERSTATUSRECEIVED_API_LATEST;
	Player->MemberStatusNotifyId = QNV_Lobby_AddNotifyLobbyMemberStatusReceived(LobbyOf(Player), &StatusOptions, Player, OnMemberStatus);
	memset(&UpdateOptions, 0, sizeof(UpdateOptions));
	UpdateOptions.ApiVersion = QNV_LOBBY_ADDNOTIFYLOBBYUPDATERECEIVED_API_LATEST;
	Player->LobbyUpdateNotifyId = QNV_Lobby_AddNotifyLobbyUpdateReceived(LobbyOf(Player), &UpdateOptions, Player, OnLobbyUpdate);
	/* An id of 0 means that the registration failed. The step carries on to create the lobby, but
	   the counted failure ends it after FindAndJoin. */
	Expect(Demo, Player->MemberStatusNotifyId != 0 && Player->LobbyUpdateNotifyId != 0, "lobby notification ids");
}

/* A (the owner) sets the lobby's one attribute and waits for the service's answer. */
static int SetAttribute(FDemo* Demo, const char* Value)
{
	QNV_Lobby_UpdateLobbyModificationOptions ModificationOptions;
	QNV_LobbyModification_AddAttributeOptions AddOptions;
	QNV_Lobby_UpdateLobbyOptions UpdateOptions;
	QNV_Lobby_AttributeData Attribute;
	QNV_HLobbyModification Modification = NULL;
	FLobbySeen Update;
	char Figures[96];

	memset(&ModificationOptions, 0, sizeof(ModificationOptions));
	ModificationOptions.ApiVersion = QNV_LOBBY_UPDATELOBBYMODIFICATION_API_LATEST;
	ModificationOptions.LocalUserId = Demo->A.User;
	ModificationOptions.LobbyId = Demo->LobbyId;
	/* The change is first gathered in a modification handle and goes to the service with
	   UpdateLobby. Without the handle there is nothing to fill or release, so the function can
	   return at once. */
	if (!Report(Demo, "A", "QNV_Lobby_UpdateLobbyModification", QNV_Lobby_UpdateLobbyModification(LobbyOf(&Demo->A), &ModificationOptions, &Modification),
			QNV_Success, ""))
	{
		return 0;
	}
	memset(&Attribute, 0, sizeof(Attribute));
	Attribute.ApiVersion = QNV_LOBBY_ATTRIBUTEDATA_API_LATEST;
	Attribute.Key = DEMO_LOBBY_KEY;
	Attribute.Value.StringValue = Value;
	Attribute.ValueType = QNV_AttributeType_String;
	memset(&AddOptions, 0, sizeof(AddOptions));
	AddOptions.ApiVersion = QNV_LOBBYMODIFICATION_ADDATTRIBUTE_API_LATEST;
	/* AddOptions points to Attribute, which points to Value, so both must stay valid through the
	   AddAttribute call. */
	AddOptions.Attribute = &Attribute;
	/* B is not yet a member when it searches, and still has to find the lobby by this attribute. */
	AddOptions.Visibility = QNV_LobbyAttributeVisibility_Public;
	snprintf(Figures, sizeof(Figures), DEMO_LOBBY_KEY " = \"%s\"", Value);
	/* A refusal here is counted but does not stop the update. The return value speaks for
	   UpdateLobby alone, while StepFailures covers both. */
	Report(Demo, "A", "QNV_LobbyModification_AddAttribute", QNV_LobbyModification_AddAttribute(Modification, &AddOptions), QNV_Success, Figures);
	memset(&Update, 0, sizeof(Update));
	memset(&UpdateOptions, 0, sizeof(UpdateOptions));
	UpdateOptions.ApiVersion = QNV_LOBBY_UPDATELOBBY_API_LATEST;
	UpdateOptions.LobbyModificationHandle = Modification;
	QNV_Lobby_UpdateLobby(LobbyOf(&Demo->A), &UpdateOptions, &Update, OnUpdate);
	/* The handle is needed to start the update, not to wait for it; what must live on through the
	   wait is Update. */
	QNV_LobbyModification_Release(Modification);
	Expect(Demo, TickUntil(Demo, &Update.bDone), "an answer to UpdateLobby");
	/* With no answer in time the step counts two failures: one from Expect above and one here, for
	   QNV_TimedOut. */
	return Report(Demo, "A", "QNV_Lobby_UpdateLobby", Update.bDone ? Update.Result : QNV_TimedOut, QNV_Success, "");
}

/* The attribute's value in the player's copy of the lobby, into Value ("" when it has none). */
static void CopyAttribute(const FPlayer* Player, const char* LobbyId, char* Value, size_t Size)
{
	QNV_Lobby_CopyLobbyDetailsHandleOptions Options;
	QNV_LobbyDetails_CopyAttributeByKeyOptions KeyOptions;
	QNV_HLobbyDetails Details = NULL;
	QNV_Lobby_Attribute* Attribute = NULL;

	/* Set first so that each early way out leaves a valid, empty string. Size must therefore be at
	   least 1. */
	Value[0] = '\0';
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_LOBBY_COPYLOBBYDETAILSHANDLE_API_LATEST;
	Options.LocalUserId = Player->User;
	Options.LobbyId = LobbyId;
	/* Fails quietly instead of through Report, because SecondValueReachedB calls this between
	   frames, and a value still on its way must not count as a failure. */
	if (QNV_Lobby_CopyLobbyDetailsHandle(LobbyOf(Player), &Options, &Details) != QNV_Success)
	{
		return;
	}
	memset(&KeyOptions, 0, sizeof(KeyOptions));
	KeyOptions.ApiVersion = QNV_LOBBYDETAILS_COPYATTRIBUTEBYKEY_API_LATEST;
	KeyOptions.AttributeKey = DEMO_LOBBY_KEY;
	if (QNV_LobbyDetails_CopyAttributeByKey(Details, &KeyOptions, &Attribute) == QNV_Success && Attribute != NULL)
	{
		/* ValueType says which kind of value is held, so it is checked before StringValue is read. */
		if (Attribute->Data != NULL && Attribute->Data->ValueType == QNV_AttributeType_String && Attribute->Data->Value.StringValue != NULL)
		{
			/* The text is copied out because the attribute that holds it is released just below; a
			   value too long for the buffer is cut. */
			snprintf(Value, Size, "%s", Attribute->Data->Value.StringValue);
		}
		QNV_Lobby_Attribute_Release(Attribute);
	}
	QNV_LobbyDetails_Release(Details);
}

/* A wait condition for TickUntilTrue. The status is stored, so a join that A heard while B was
   still waiting for its own answer ends the wait without another frame. */
static int BJoinedForA(const FDemo* Demo)
{
	return Demo->A.OtherMemberStatus == QNV_LobbyMemberStatus_Joined;
}

/* Needs both an update heard since StepLobby reset the count and the new text in B's copy. An
   update that still shows "coop" keeps the wait going; "versus" ends it. */
static int SecondValueReachedB(const FDemo* Demo)
{
	char Value[64];
	/* Spares copying the lobby details between frames while nothing has been heard. */
	if (Demo->B.LobbyUpdates == 0)
	{
		return 0;
	}
	CopyAttribute(&Demo->B, Demo->LobbyId, Value, sizeof(Value));
	return strcmp(Value, DEMO_LOBBY_SECOND) == 0;
}

/* B searches for lobbies whose attribute has the first value and joins the one it finds. */
static void FindAndJoin(FDemo* Demo)
{
	QNV_Lobby_CreateLobbySearchOptions SearchOptions;
	QNV_LobbySearch_SetParameterOptions ParameterOptions;
	QNV_LobbySearch_FindOptions FindOptions;
	QNV_LobbySearch_GetSearchResultCountOptions CountOptions;
	QNV_LobbySearch_CopySearchResultByIndexOptions CopyOptions;
	QNV_Lobby_JoinLobbyOptions JoinOptions;
	QNV_Lobby_LocalRTCOptions Voice;
	QNV_Lobby_AttributeData Parameter;
	QNV_HLobbySearch Search = NULL;
	QNV_HLobbyDetails Details = NULL;
	FLobbySeen Find;
	FLobbySeen Join;
	uint32_t Found;
	char Figures[160];

	memset(&SearchOptions, 0, sizeof(SearchOptions));
	SearchOptions.ApiVersion = QNV_LOBBY_CREATELOBBYSEARCH_API_LATEST;
	/* More than the one match expected, so that a second lobby would show up: with a limit of 1,
	   the check for exactly one could not notice it. */
	SearchOptions.MaxResults = 10;
	if (!Report(Demo, "B", "QNV_Lobby_CreateLobbySearch", QNV_Lobby_CreateLobbySearch(LobbyOf(&Demo->B), &SearchOptions, &Search), QNV_Success, ""))
	{
		return;
	}
	memset(&Parameter, 0, sizeof(Parameter));
	Parameter.ApiVersion = QNV_LOBBY_ATTRIBUTEDATA_API_LATEST;
	/* Key, value and type have to match what SetAttribute wrote, or the search finds nothing. */
	Parameter.Key = DEMO_LOBBY_KEY;
	Parameter.Value.StringValue = DEMO_LOBBY_FIRST;
	Parameter.ValueType = QNV_AttributeType_String;
	memset(&ParameterOptions, 0, sizeof(ParameterOptions));
	ParameterOptions.ApiVersion = QNV_LOBBYSEARCH_SETPARAMETER_API_LATEST;
	ParameterOptions.Parameter = &Parameter;
	ParameterOptions.ComparisonOp = QNV_ComparisonOp_Equal;
	Report(Demo, "B", "QNV_LobbySearch_SetParameter", QNV_LobbySearch_SetParameter(Search, &ParameterOptions), QNV_Success,
		DEMO_LOBBY_KEY " == \"" DEMO_LOBBY_FIRST "\"");
	memset(&Find, 0, sizeof(Find));
	memset(&FindOptions, 0, sizeof(FindOptions));
	FindOptions.ApiVersion = QNV_LOBBYSEARCH_FIND_API_LATEST;
	FindOptions.LocalUserId = Demo->B.User;
	QNV_LobbySearch_Find(Search, &FindOptions, &Find, OnFind);
	Expect(Demo, TickUntil(Demo, &Find.bDone), "an answer to the search");
	memset(&CountOptions, 0, sizeof(CountOptions));
	CountOptions.ApiVersion = QNV_LOBBYSEARCH_GETSEARCHRESULTCOUNT_API_LATEST;
	/* Read before the search's result is reported, so that the count can stand on the same printed
	   line. */
	Found = QNV_LobbySearch_GetSearchResultCount(Search, &CountOptions);
	snprintf(Figures, sizeof(Figures), "%u lobby(ies) found", (unsigned)Found);
	/* Index 0 is copied when the search succeeded and found exactly one lobby. With 0 or 2 found,
	   Details stays NULL and a failure is counted. */
	if (Report(Demo, "B", "QNV_LobbySearch_Find", Find.bDone ? Find.Result : QNV_TimedOut, QNV_Success, Figures)
		&& Expect(Demo, Found == 1, "exactly A's lobby found"))
	{
		memset(&CopyOptions, 0, sizeof(CopyOptions));
		CopyOptions.ApiVersion = QNV_LOBBYSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST;
		CopyOptions.LobbyIndex = 0;
		Report(Demo, "B", "QNV_LobbySearch_CopySearchResultByIndex", QNV_LobbySearch_CopySearchResultByIndex(Search, &CopyOptions, &Details),
			QNV_Success, "");
	}
	/* Released whether or not a result was copied; Details is a handle of its own, and the join
	   below still uses it. */
	QNV_LobbySearch_Release(Search);
	/* Covers a failed search, a wrong count and a failed copy. Each has been counted already, so
	   there is nothing more to report. */
	if (Details == NULL)
	{
		return;
	}
	memset(&Join, 0, sizeof(Join));
	memset(&Voice, 0, sizeof(Voice));
	Voice.ApiVersion = QNV_LOBBY_LOCALRTCOPTIONS_API_LATEST;
	Voice.bManualAudioInput = QNV_TRUE;
	memset(&JoinOptions, 0, sizeof(JoinOptions));
	JoinOptions.ApiVersion = QNV_LOBBY_JOINLOBBY_API_LATEST;
	JoinOptions.LobbyDetailsHandle = Details;
	JoinOptions.LocalUserId = Demo->B.User;
	/* A speaks into the machine's (virtual) microphone: B's voice in the lobby's voice room is the
	   game's own instead, of which it sends none (step 6). */
	JoinOptions.LocalRTCOptions = &Voice;
	QNV_Lobby_JoinLobby(LobbyOf(&Demo->B), &JoinOptions, &Join, OnJoin);
	/* The join has been started, so the details handle is no longer needed; Join is what the
	   callback writes to. */
	QNV_LobbyDetails_Release(Details);
	Expect(Demo, TickUntil(Demo, &Join.bDone), "an answer to the join");
	snprintf(Figures, sizeof(Figures), "lobby %s", Join.LobbyId);
	if (Report(Demo, "B", "QNV_Lobby_JoinLobby", Join.bDone ? Join.Result : QNV_TimedOut, QNV_Success, Figures))
	{
		/* LeaveLobby reads this to decide whether B has a lobby to leave. */
		Demo->bLobbyJoined = 1;
		Expect(Demo, strcmp(Join.LobbyId, Demo->LobbyId) == 0, "B to join A's lobby");
	}
}

/* Returns the step's failure count, 0 for success. The lobby is still open on return, and
   LeaveLobby is what ends it. */
int StepLobby(FDemo* Demo)
{
	QNV_Lobby_CreateLobbyOptions Options;
	FLobbySeen Create;
	char Figures[160];
	char Value[64];

	BeginStep(Demo, 4, "lobby: A creates one, B finds it by its attribute and joins, A changes it");
	Listen(Demo, &Demo->A);
	Listen(Demo, &Demo->B);
	/* Comes before CreateLobby because A enters the voice room along with the lobby, and the
	   devices must be set by then. */
	GivePlayersTheirDevices(Demo);
	memset(&Create, 0, sizeof(Create));
	memset(&Options, 0, sizeof(Options));
	Options.ApiVersion = QNV_LOBBY_CREATELOBBY_API_LATEST;
	Options.LocalUserId = Demo->A.User;
	Options.MaxLobbyMembers = 4;
	Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
	Options.bAllowInvites = QNV_TRUE;
	Options.BucketId = "demo:eu";
	/* The lobby has a voice room, which its members join with it (step 6). */
	Options.bEnableRTCRoom = QNV_TRUE;
	QNV_Lobby_CreateLobby(LobbyOf(&Demo->A), &Options, &Create, OnCreate);
	Expect(Demo, TickUntil(Demo, &Create.bDone), "an answer to CreateLobby");
	/* Create was zeroed, so a call without an answer stores "" here, which LeaveLobby takes to
	   mean that there is no lobby. */
	snprintf(Demo->LobbyId, sizeof(Demo->LobbyId), "%s", Create.LobbyId);
	snprintf(Figures, sizeof(Figures), "lobby %s, 4 places", Demo->LobbyId);
	/* The attribute is set once the lobby exists, and before B searches, since the search has
	   nothing else to match on. */
	if (!Report(Demo, "A", "QNV_Lobby_CreateLobby", Create.bDone ? Create.Result : QNV_TimedOut, QNV_Success, Figures) || !SetAttribute(Demo, DEMO_LOBBY_FIRST))
	{
		return EndStep(Demo);
	}

	FindAndJoin(Demo);
	/* The rest needs B in the lobby. The count covers the whole step, so an earlier failure, such
	   as in Listen, stops it here too. */
	if (Demo->StepFailures != 0)
	{
		return EndStep(Demo);
	}
	if (Expect(Demo, TickUntilTrue(Demo, BJoinedForA), "A's member-status notification to report B joined"))
	{
		printf("  A  hears: B %s joined lobby %s\n", Demo->B.UserText, Demo->LobbyId);
	}

	/* Updates heard around the join would otherwise let the wait below start reading too early,
	   and would inflate the printed count. */
	Demo->B.LobbyUpdates = 0;
	if (SetAttribute(Demo, DEMO_LOBBY_SECOND) && Expect(Demo, TickUntilTrue(Demo, SecondValueReachedB), "B's lobby update to bring the new value"))
	{
		/* SecondValueReachedB keeps its copy to itself, so the value is read once more for
		   printing. */
		CopyAttribute(&Demo->B, Demo->LobbyId, Value, sizeof(Value));
		printf("  B  hears: lobby updated (%d update(s)), " DEMO_LOBBY_KEY " = \"%s\"\n", Demo->B.LobbyUpdates, Value);
	}
	return EndStep(Demo);
}

/* Failures count towards whichever step is running when this is called, as it begins no step of
   its own. */
void LeaveLobby(FDemo* Demo)
{
	QNV_Lobby_LeaveLobbyOptions LeaveOptions;
	QNV_Lobby_DestroyLobbyOptions DestroyOptions;
	FLobbySeen Leave;
	FLobbySeen Destroy;

	if (Demo->LobbyId[0] == '\0')
	{
		return;
	}
	/* B leaves first, while the lobby still exists; after A's destroy there would be nothing left
	   to leave. */
	if (Demo->bLobbyJoined)
	{
		memset(&Leave, 0, sizeof(Leave));
		memset(&LeaveOptions, 0, sizeof(LeaveOptions));
		LeaveOptions.ApiVersion = QNV_LOBBY_LEAVELOBBY_API_LATEST;
		LeaveOptions.LocalUserId = Demo->B.User;
		LeaveOptions.LobbyId = Demo->LobbyId;
		QNV_Lobby_LeaveLobby(LobbyOf(&Demo->B), &LeaveOptions, &Leave, OnLeave);
		Expect(Demo, TickUntil(Demo, &Leave.bDone), "an answer to LeaveLobby");
		Report(Demo, "B", "QNV_Lobby_LeaveLobby", Leave.bDone ? Leave.Result : QNV_TimedOut, QNV_Success, "");
	}
	memset(&Destroy, 0, sizeof(Destroy));
	memset(&DestroyOptions, 0, sizeof(DestroyOptions));
	DestroyOptions.ApiVersion = QNV_LOBBY_DESTROYLOBBY_API_LATEST;
	DestroyOptions.LocalUserId = Demo->A.User;
	DestroyOptions.LobbyId = Demo->LobbyId;
	QNV_Lobby_DestroyLobby(LobbyOf(&Demo->A), &DestroyOptions, &Destroy, OnDestroy);
	Expect(Demo, TickUntil(Demo, &Destroy.bDone), "an answer to DestroyLobby");
	Report(Demo, "A", "QNV_Lobby_DestroyLobby", Destroy.bDone ? Destroy.Result : QNV_TimedOut, QNV_Success, "");
	/* The notifications stay registered through the leave and the destroy. Each id is handed back
	   to the platform that issued it, hence one call per player and kind. */
	QNV_Lobby_RemoveNotifyLobbyMemberStatusReceived(LobbyOf(&Demo->A), Demo->A.MemberStatusNotifyId);
	QNV_Lobby_RemoveNotifyLobbyMemberStatusReceived(LobbyOf(&Demo->B), Demo->B.MemberStatusNotifyId);
	QNV_Lobby_RemoveNotifyLobbyUpdateReceived(LobbyOf(&Demo->A), Demo->A.LobbyUpdateNotifyId);
	QNV_Lobby_RemoveNotifyLobbyUpdateReceived(LobbyOf(&Demo->B), Demo->B.LobbyUpdateNotifyId);
}
