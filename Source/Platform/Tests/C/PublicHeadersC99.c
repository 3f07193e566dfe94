/* Built as strict C99 with every warning an error: a game's C compiler must take the public
 * headers as they are. The program then calls through them into the shared library and fails
 * when the answers are not the expected ones. */
#include "qnv_sdk.h"
#include "qnv_init.h"
#include "qnv_platform.h"
#include "qnv_integrated_platform.h"

#include <stdio.h>
#include <string.h>

/* The interface's fixed sizes, checked at compile time. */
typedef char QNV_EResultIs32Bits[sizeof(QNV_EResult) == 4 ? 1 : -1];
/* C99 has no static assertion, so a false condition makes an array type of size -1, which the
   compiler must reject. The typedef's name then appears in the error and tells which promise
   broke. */
typedef char QNV_BoolIs32Bits[sizeof(QNV_Bool) == 4 ? 1 : -1];
typedef char QNV_ELogLevelIs32Bits[sizeof(QNV_ELogLevel) == 4 ? 1 : -1];
typedef char QNV_ELogCategoryIs32Bits[sizeof(QNV_ELogCategory) == 4 ? 1 : -1];
/* Two string pointers come first, so the level is at offset 16 where pointers take 8 bytes and at
   8 where they take 4. */
typedef char QNV_LoggingMessageLevelFollowsTheTexts[offsetof(QNV_LoggingMessage, Level) == 2 * sizeof(const char*) ? 1 : -1];

/* A callback needs QNV_CALL to match the calling convention of the library's function pointer
   type. The cast to void keeps the unused parameter from raising a warning, which would stop this
   build. */
static void QNV_CALL IgnoreLine(const QNV_LoggingMessage* Message)
{
	(void)Message;
}
/* C leaves the size of an enum to the compiler, so a caller built with a setting for short enums
   would disagree with the library about every structure and argument that holds one. */
typedef char QNV_ECallingLanguageIs32Bits[sizeof(QNV_ECallingLanguage) == 4 ? 1 : -1];
typedef char QNV_EApplicationStatusIs32Bits[sizeof(QNV_EApplicationStatus) == 4 ? 1 : -1];
typedef char QNV_ENetworkStatusIs32Bits[sizeof(QNV_ENetworkStatus) == 4 ? 1 : -1];
typedef char QNV_ELoginStatusIs32Bits[sizeof(QNV_ELoginStatus) == 4 ? 1 : -1];
typedef char QNV_EExternalCredentialTypeIs32Bits[sizeof(QNV_EExternalCredentialType) == 4 ? 1 : -1];
/* sizeof does not evaluate its operand, so the null pointer only names the member's type and is
   not dereferenced. */
typedef char QNV_ConnectLoginStatusesAreQNV_ELoginStatus[sizeof(((QNV_Connect_LoginStatusChangedCallbackInfo*)0)->CurrentStatus) == 4 ? 1 : -1];
typedef char QNV_PresenceStatusIs32Bits[sizeof(QNV_Presence_EStatus) == 4 ? 1 : -1];
typedef char QNV_UserInfoAccountTypeIs32Bits[sizeof(((QNV_UserInfo_ExternalUserInfo*)0)->AccountType) == 4 ? 1 : -1];
typedef char QNV_EFriendshipStatusIs32Bits[sizeof(QNV_EFriendshipStatus) == 4 ? 1 : -1];
typedef char QNV_ERTCAudioStatusIs32Bits[sizeof(QNV_ERTCAudioStatus) == 4 ? 1 : -1];
typedef char QNV_ERTCAudioInputStatusIs32Bits[sizeof(QNV_ERTCAudioInputStatus) == 4 ? 1 : -1];
typedef char QNV_RTCAudioBufferSamplesFollowTheVersion[offsetof(QNV_RTCAudio_AudioBuffer, Samples) == 8 ? 1 : -1];
/* The offset leaves room for the 4-byte result code and the padding that an 8-byte pointer needs
   after it. */
typedef char QNV_RTCResultLeadsTheJoinInfo[offsetof(QNV_RTC_JoinRoomCallbackInfo, ClientData) == 8 ? 1 : -1];
typedef char QNV_AuthTokenExpiresInIsADouble[sizeof(((QNV_Auth_Token*)0)->ExpiresIn) == 8 ? 1 : -1];
/* Some 32-bit ABIs align 64-bit integers to 4 bytes only; the remainder check demands an offset
   that suits both. */
typedef char QNV_PlatformFlagsAre64Bits[offsetof(QNV_Platform_Options, Flags) % 8 == 0 && sizeof(((QNV_Platform_Options*)0)->Flags) == 8 ? 1 : -1];
/* A character array needs no alignment padding, so it starts directly behind a 4-byte field. */
typedef char QNV_P2PSocketNameFollowsTheVersion[offsetof(QNV_P2P_SocketId, SocketName) == 4 && QNV_P2P_SOCKETID_SOCKETNAME_SIZE == 33 ? 1 : -1];
typedef char QNV_EPacketReliabilityIs32Bits[sizeof(QNV_EPacketReliability) == 4 ? 1 : -1];
typedef char QNV_ERelayControlIs32Bits[sizeof(QNV_ERelayControl) == 4 ? 1 : -1];
typedef char QNV_ENATTypeIs32Bits[sizeof(QNV_ENATType) == 4 ? 1 : -1];
/* Six 64-bit counts make 48 bytes, so an added field or any padding breaks the check. */
typedef char QNV_P2PPacketQueueInfoIsSixCounts[sizeof(QNV_P2P_PacketQueueInfo) == 6 * sizeof(uint64_t) ? 1 : -1];
typedef char QNV_AchievementsUnlockTimeIsSigned64Bits[sizeof(((QNV_Achievements_PlayerAchievement*)0)->UnlockTime) == 8 ? 1 : -1];
typedef char QNV_AchievementsNoUnlockTimeIsMinusOne[QNV_ACHIEVEMENTS_ACHIEVEMENT_UNLOCKTIME_UNDEFINED == -1 ? 1 : -1];
typedef char QNV_LeaderboardsLatestIsThree[QNV_LeaderboardAggregation_Latest == 3 ? 1 : -1];
typedef char QNV_LeaderboardsRecordScoreIs32Bits[sizeof(((QNV_Leaderboards_LeaderboardRecord*)0)->Score) == 4 ? 1 : -1];
/* Only the order of the two members is pinned here, not their distance. */
typedef char QNV_ProgressionSnapshotDeleteUserBeforeClientData[offsetof(QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo, LocalUserId) < offsetof(QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo, ClientData) ? 1 : -1];
typedef char QNV_StatsStatTimesAreSigned64Bits[sizeof(((QNV_Stats_Stat*)0)->EndTime) == 8 && QNV_STATS_TIME_UNDEFINED == -1 ? 1 : -1];
typedef char QNV_CustomInvitesPayloadLimitIs500[QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH == 500 ? 1 : -1];
typedef char QNV_EAttributeTypeIs32Bits[sizeof(QNV_EAttributeType) == 4 ? 1 : -1];
/* The type tag directly follows 8 bytes of value, so a wider kind of value, or one that changed
   the alignment, would move it and fail here. */
typedef char QNV_LobbyAttributeValueIsEightBytes[offsetof(QNV_Lobby_AttributeData, ValueType) == offsetof(QNV_Lobby_AttributeData, Value) + 8 ? 1 : -1];
typedef char QNV_ELobbyMemberStatusIs32Bits[sizeof(QNV_ELobbyMemberStatus) == 4 ? 1 : -1];
typedef char QNV_ELobbyPermissionLevelIs32Bits[sizeof(QNV_ELobbyPermissionLevel) == 4 ? 1 : -1];
/* Pinning one late value also guards the numbering before it: an operator inserted ahead without
   an explicit number would shift this one to 12. */
typedef char QNV_EComparisonOpIs32BitsToContains11[sizeof(QNV_EComparisonOp) == 4 && QNV_ComparisonOp_Contains == 11 ? 1 : -1];
/* Whatever precedes the pointer is padded to one pointer's size, and the pointer takes another:
   offset 16 with 8-byte pointers, 8 with 4-byte ones. */
typedef char QNV_LobbySearchParameterOpFollowsThePointer[offsetof(QNV_LobbySearch_SetParameterOptions, ComparisonOp) == 2 * sizeof(void*) ? 1 : -1];
typedef char QNV_EOnlineSessionStateIs32Bits[sizeof(QNV_EOnlineSessionState) == 4 ? 1 : -1];
typedef char QNV_SessionsAttributeValueIsEightBytes[offsetof(QNV_Sessions_AttributeData, ValueType) == offsetof(QNV_Sessions_AttributeData, Value) + 8 ? 1 : -1];
typedef char QNV_SanctionsTimestampsAreSigned64Bits[sizeof(((QNV_Sanctions_PlayerSanction*)0)->ExpirationTimestamp) == 8 && QNV_SANCTIONS_QUERYACTIVEPLAYERSANCTIONS_API_LATEST == 2 ? 1 : -1];
/* The count must sit right behind the array pointer with nothing in between, and the mute flag
   must have the 4 bytes of QNV_Bool rather than the one byte of a C++ bool. */
typedef char QNV_RTCAdminCountFollowsTheTargets[offsetof(QNV_RTCAdmin_QueryJoinRoomTokenOptions, TargetUserIdCount) == offsetof(QNV_RTCAdmin_QueryJoinRoomTokenOptions, TargetUserIds) + sizeof(void*) && sizeof(((QNV_RTCAdmin_SetParticipantHardMuteOptions*)0)->bHardMuted) == 4 ? 1 : -1];
typedef char QNV_ReportsContextFollowsTheMessage[offsetof(QNV_Reports_SendPlayerBehaviorReportOptions, Context) == offsetof(QNV_Reports_SendPlayerBehaviorReportOptions, Message) + sizeof(const char*) ? 1 : -1];
typedef char QNV_PVQPendingIsTwo[QNV_PVQ_PERMISSION_PENDING == 2 && sizeof(((QNV_PVQ_PermissionStatus*)0)->Status) == 4 ? 1 : -1];
typedef char QNV_UI_EventIdIs64Bits[sizeof(QNV_UI_EventId) == 8 ? 1 : -1];
/* The account id has room for a single pointer whichever kind of id it carries; a separate field
   tells the kind. */
typedef char QNV_MetricsAccountIdIsOnePointer[sizeof(QNV_Metrics_AccountId) == sizeof(void*) && offsetof(QNV_Metrics_BeginPlayerSessionOptions, DisplayName) == offsetof(QNV_Metrics_BeginPlayerSessionOptions, AccountId) + sizeof(void*) ? 1 : -1];
typedef char QNV_UI_ENotificationLocationIs32Bits[sizeof(QNV_UI_ENotificationLocation) == 4 ? 1 : -1];

/* Returns 1 for a mismatch and 0 otherwise, so that main can add up the answers. The value is a
   plain int because main also passes -1, which names no result. */
static int ExpectName(int Value, const char* Expected)
{
	const char* Actual = QNV_EResult_ToString((QNV_EResult)Value);
	/* The null test must come first, since strcmp may not be given a null pointer; the message
	   below replaces null for the same reason, as printf does not define it for %s. */
	if (Actual == NULL || strcmp(Actual, Expected) != 0)
	{
		fprintf(stderr, "QNV_EResult_ToString(%d) gave \"%s\", expected \"%s\"\n", Value,
				Actual != NULL ? Actual : "(null)", Expected);
		return 1;
	}
	return 0;
}

/* The callback results start at -1, which is none of the results expected below. A callback that
   did not run inside its call therefore shows up as a mismatch when main reads the variable right
   afterwards. */
static int LogoutResult = -1;
/* Needs no lock or flag: the refusals tested here answer on the calling thread before the call
   returns. */
static void QNV_CALL RecordLogout(const QNV_Auth_LogoutCallbackInfo* Info)
{
	LogoutResult = (int)Info->ResultCode;
}

/* Only has to be a non-null callback of the right type, so that the refusal of the registration
   comes from the options' version and not from a missing function. */
static void QNV_CALL IgnoreStatus(const QNV_Auth_LoginStatusChangedCallbackInfo* Info)
{
	(void)Info;
}

static int ConnectLoginResult = -1;
static void QNV_CALL RecordConnectLogin(const QNV_Connect_LoginCallbackInfo* Info)
{
	ConnectLoginResult = (int)Info->ResultCode;
}

/* Receives two answers in turn. The expected ones differ, so a value left over from the first
   query cannot pass for the second. */
static int FriendsQueryResult = -1;
static void QNV_CALL RecordFriendsQuery(const QNV_Friends_QueryFriendsCallbackInfo* Info)
{
	FriendsQueryResult = (int)Info->ResultCode;
}

static int CustomInviteSendResult = -1;
static void QNV_CALL RecordCustomInviteSend(const QNV_CustomInvites_SendCustomInviteCallbackInfo* Info)
{
	CustomInviteSendResult = (int)Info->ResultCode;
}

/* Shared by two queries with different expected answers, like the friends query above. */
static int AchievementsQueryResult = -1;
static void QNV_CALL RecordAchievementsQuery(const QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo* Info)
{
	AchievementsQueryResult = (int)Info->ResultCode;
}

static int AchievementsUnlockResult = -1;
static void QNV_CALL RecordAchievementsUnlock(const QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo* Info)
{
	AchievementsUnlockResult = (int)Info->ResultCode;
}

static int FriendsInviteResult = -1;
static void QNV_CALL RecordFriendsInvite(const QNV_Friends_SendInviteCallbackInfo* Info)
{
	FriendsInviteResult = (int)Info->ResultCode;
}

static int UserInfoQueryResult = -1;
static void QNV_CALL RecordUserInfoQuery(const QNV_UserInfo_QueryUserInfoCallbackInfo* Info)
{
	UserInfoQueryResult = (int)Info->ResultCode;
}

static void QNV_CALL IgnoreFriendsUpdate(const QNV_Friends_FriendsUpdateCallbackInfo* Info)
{
	(void)Info;
}

static int RTCJoinResult = -1;
/* Keeps nothing despite its name; the registration that receives it is expected to be refused. */
static void QNV_CALL RecordRTCDevices(const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info)
{
	(void)Info;
}
static void QNV_CALL RecordRTCJoin(const QNV_RTC_JoinRoomCallbackInfo* Info)
{
	RTCJoinResult = (int)Info->ResultCode;
}

/* The counterpart of ExpectName for result codes: it prints both names on a mismatch and returns 1
   for main's sum, letting the run continue. */
static int ExpectResult(const char* What, QNV_EResult Actual, QNV_EResult Expected)
{
	if (Actual != Expected)
	{
		fprintf(stderr, "%s gave %s, expected %s\n", What, QNV_EResult_ToString(Actual), QNV_EResult_ToString(Expected));
		return 1;
	}
	return 0;
}

/* Walks through the library's life in a fixed order: calls before initialisation, a successful
   initialisation, one platform with its interfaces, the releases, and the shutdown. The order
   matters because the library cannot be initialised again in this process, so the early answers
   have to be checked first. A mismatch is counted and the run goes on, which reports several in
   one go. */
int main(void)
{
	int Failures = 0;
	Failures += ExpectName(QNV_Success, "QNV_Success");
	Failures += ExpectName(QNV_Auth_AccountNotActive, "QNV_Auth_AccountNotActive");
	Failures += ExpectName(QNV_UnexpectedError, "QNV_UnexpectedError");
	/* A number outside the enum must give a fixed text rather than null. */
	Failures += ExpectName(-1, "UNKNOWN_RESULT");
	/* A result that announces a retry is not final, so a caller has to keep waiting for another
	   one. */
	if (QNV_EResult_IsOperationComplete(QNV_OperationWillRetry) != QNV_FALSE ||
		QNV_EResult_IsOperationComplete(QNV_Success) != QNV_TRUE)
	{
		fprintf(stderr, "QNV_EResult_IsOperationComplete gave a wrong answer\n");
		++Failures;
	}
	/* Nothing initialises the library here: the log and id functions answer as they must before
	   QNV_Initialize. */
	if (QNV_Logging_SetCallback(IgnoreLine) != QNV_NotConfigured ||
		QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose) != QNV_NotConfigured)
	{
		fprintf(stderr, "the log functions accepted a call before QNV_Initialize\n");
		++Failures;
	}
	{
		/* The length is 8 going in and must still be 8 after the refusal: an invalid handle is
		   answered before the length is written. */
		char Buffer[8] = "";
		int32_t Length = (int32_t)sizeof(Buffer);
		if (QNV_ProductUserId_FromString("early") != NULL || QNV_ZelkAccountId_FromString("early") != NULL ||
			QNV_ProductUserId_IsValid(NULL) != QNV_FALSE ||
			QNV_ZelkAccountId_ToString(NULL, Buffer, &Length) != QNV_InvalidUser || Length != (int32_t)sizeof(Buffer))
		{
			fprintf(stderr, "the id functions gave a wrong answer before QNV_Initialize\n");
			++Failures;
		}
	}
	{
		/* The UI functions answer a null handle with their fixed values. */
		QNV_UI_AcknowledgeEventIdOptions Acknowledge;
		/* Clears the members that are not set below, so that the call does not read indeterminate
		   values. */
		memset(&Acknowledge, 0, sizeof(Acknowledge));
		Acknowledge.ApiVersion = QNV_UI_ACKNOWLEDGEEVENTID_API_LATEST;
		if (QNV_UI_GetNotificationLocationPreference(NULL) != QNV_UNL_BottomRight ||
			QNV_UI_IsValidKeyCombination(NULL, QNV_UIK_Shift | QNV_UIK_Escape) != QNV_FALSE ||
			QNV_UI_AcknowledgeEventId(NULL, &Acknowledge) != QNV_InvalidParameters)
		{
			fprintf(stderr, "the UI functions gave a wrong answer for a null handle\n");
			++Failures;
		}
	}
	{
		/* The RTC administration answers a null handle with its fixed values. */
		QNV_RTCAdmin_CopyUserTokenByIndexOptions Copy;
		/* The out pointer is valid and the version current, which leaves the null handle as the
		   reason for the refusal. */
		QNV_RTCAdmin_UserToken* Token = NULL;
		memset(&Copy, 0, sizeof(Copy));
		Copy.ApiVersion = QNV_RTCADMIN_COPYUSERTOKENBYINDEX_API_LATEST;
		/* Releasing null must be harmless, so a caller can release without testing first. */
		QNV_RTCAdmin_UserToken_Release(NULL);
		Failures += ExpectResult("QNV_RTCAdmin_CopyUserTokenByIndex with a null handle", QNV_RTCAdmin_CopyUserTokenByIndex(NULL, &Copy, &Token),
			QNV_InvalidParameters);
	}
	/* This early shutdown must not move the library's state on: the initialisation below still has
	   to succeed, which it could not after a real shutdown. */
	Failures += ExpectResult("QNV_Shutdown before QNV_Initialize", QNV_Shutdown(), QNV_NotConfigured);
	{
		QNV_InitOptions Options;
		const char* Version = QNV_GetVersion();
		/* The members that this program does not set are optional and have to be null or zero. */
		memset(&Options, 0, sizeof(Options));
		Options.ApiVersion = QNV_INITIALIZE_API_LATEST;
		Options.ProductName = "PublicHeadersC99";
		Options.ProductVersion = "1.0";
		/* Looks just for a hyphen, so the test does not need changing with each new version
		   number. */
		if (Version == NULL || strchr(Version, '-') == NULL)
		{
			fprintf(stderr, "QNV_GetVersion gave \"%s\"\n", Version != NULL ? Version : "(null)");
			++Failures;
		}
		Failures += ExpectResult("QNV_Initialize", QNV_Initialize(&Options), QNV_Success);
		/* The first call has already moved the state to initialised, so the same options are now
		   refused without disturbing the running library. */
		Failures += ExpectResult("QNV_Initialize again", QNV_Initialize(&Options), QNV_AlreadyConfigured);
		{
			QNV_Platform_Options PlatformOptions;
			QNV_HPlatform Platform;
			QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions ContainerOptions;
			QNV_IntegratedPlatform_Options Integrated;
			QNV_IntegratedPlatformOptionsContainer_AddOptions Add;
			QNV_HIntegratedPlatformOptionsContainer Container = NULL;
			/* The version is the one member of these options that is filled in; the entry to be
			   added is prepared before the container exists. */
			ContainerOptions.ApiVersion = QNV_INTEGRATEDPLATFORM_CREATEINTEGRATEDPLATFORMOPTIONSCONTAINER_API_LATEST;
			Integrated.ApiVersion = QNV_INTEGRATEDPLATFORM_OPTIONS_API_LATEST;
			Integrated.Type = "Store";
			Integrated.Flags = QNV_IPMF_ManagedBySDK;
			Add.ApiVersion = QNV_INTEGRATEDPLATFORMOPTIONSCONTAINER_ADD_API_LATEST;
			Add.Options = &Integrated;
			Failures += ExpectResult("QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer",
				QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(&ContainerOptions, &Container), QNV_Success);
			/* The refused entry must not spoil the container, which is handed to the platform
			   below. */
			Failures += ExpectResult("QNV_IntegratedPlatformOptionsContainer_Add",
				QNV_IntegratedPlatformOptionsContainer_Add(Container, &Add), QNV_InvalidParameters);
			/* The zeroes also leave the RTC options out, and the null RTC interface expected
			   further down rests on that. */
			memset(&PlatformOptions, 0, sizeof(PlatformOptions));
			PlatformOptions.IntegratedPlatforms = Container;
			PlatformOptions.ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST;
			/* The ids and the secret are placeholders: the checks below need a platform object,
			   not a login. */
			PlatformOptions.ProductId = "product-1";
			PlatformOptions.SandboxId = "sandbox-1";
			PlatformOptions.ClientId = "client";
			PlatformOptions.ClientSecret = "secret";
			PlatformOptions.DeploymentId = "deployment-1";
			Platform = QNV_Platform_Create(&PlatformOptions);
			/* The null test comes first and stops the condition early, so the getters are not
			   called without a platform. The mods interface is expected to be absent, and a new
			   platform counts as online. */
			if (Platform == NULL || QNV_Platform_GetAuthInterface(Platform) == NULL ||
				QNV_Platform_GetModsInterface(Platform) != NULL || QNV_Platform_GetNetworkStatus(Platform) != QNV_NS_Online)
			{
				fprintf(stderr, "the platform gave a wrong answer\n");
				++Failures;
			}
			else
			{
				/* The Auth interface of a new platform: nobody logged in. */
				QNV_HAuth Auth = QNV_Platform_GetAuthInterface(Platform);
				/* A genuine handle whose account has not logged in, so the refusals below come
				   from the missing login and not from a null id. */
				QNV_ZelkAccountId Unknown = QNV_ZelkAccountId_FromString("c99-unknown-account");
				QNV_Auth_CopyUserAuthTokenOptions CopyOptions;
				/* Points at an unrelated object merely to be non-null, so the check below can tell
				   that the failed copy has nulled it. It must not be dereferenced. Selected starts
				   as a non-null handle for the same purpose. */
				QNV_Auth_Token* Token = (QNV_Auth_Token*)&CopyOptions;
				QNV_Auth_LogoutOptions LogoutOptions;
				QNV_Auth_AddNotifyLoginStatusChangedOptions NotifyOptions;
				QNV_ZelkAccountId Selected = Unknown;
				CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
				LogoutOptions.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
				LogoutOptions.LocalUserId = Unknown;
				/* A version this call does not take; the registration then yields 0, the id that
				   stands for no registration. */
				NotifyOptions.ApiVersion = 2;
				/* With no account logged in, index 0 is already past the end, and -1 must be
				   refused rather than used as an offset. */
				if (QNV_Auth_GetLoggedInAccountsCount(Auth) != 0 || QNV_Auth_GetLoggedInAccountByIndex(Auth, -1) != NULL ||
					QNV_Auth_GetLoggedInAccountByIndex(Auth, 0) != NULL || QNV_Auth_GetLoginStatus(Auth, Unknown) != QNV_LS_NotLoggedIn ||
					QNV_Auth_AddNotifyLoginStatusChanged(Auth, &NotifyOptions, NULL, IgnoreStatus) != 0)
				{
					fprintf(stderr, "the Auth interface gave a wrong answer\n");
					++Failures;
				}
				Failures += ExpectResult("QNV_Auth_CopyUserAuthToken", QNV_Auth_CopyUserAuthToken(Auth, &CopyOptions, Unknown, &Token), QNV_NotFound);
				/* The same request answered QNV_NotFound with a place for the token, so the
				   missing out pointer is reported ahead of the missing login. */
				Failures += ExpectResult("QNV_Auth_CopyUserAuthToken null", QNV_Auth_CopyUserAuthToken(Auth, &CopyOptions, Unknown, NULL),
					QNV_InvalidParameters);
				Failures += ExpectResult("QNV_Auth_GetSelectedAccountId", QNV_Auth_GetSelectedAccountId(Auth, Unknown, &Selected), QNV_InvalidUser);
				/* The refusal reaches RecordLogout before this call returns, so its result can be
				   read on the next line without ticking the platform. */
				QNV_Auth_Logout(Auth, &LogoutOptions, NULL, RecordLogout);
				Failures += ExpectResult("QNV_Auth_Logout", (QNV_EResult)LogoutResult, QNV_InvalidUser);
				if (Token != NULL || Selected != NULL)
				{
					fprintf(stderr, "an Auth out pointer was not nulled\n");
					++Failures;
				}
				QNV_Auth_Token_Release(NULL);
			}
			/* Tests the platform afresh instead of joining the branch above: a wrong network
			   status, for example, skips the Auth checks but not these. */
			if (Platform != NULL)
			{
				/* The Connect interface of a new platform: nobody logged in, and a login without
				   options answers inside the call. */
				QNV_HConnect Connect = QNV_Platform_GetConnectInterface(Platform);
				QNV_Connect_AddNotifyLoginStatusChangedOptions NotifyOptions;
				NotifyOptions.ApiVersion = 2;
				/* Asks for the status of a null user, which counts as not logged in. The
				   registration has both an unsupported version and no callback, and must give 0. */
				if (Connect == NULL || QNV_Connect_GetLoggedInUsersCount(Connect) != 0 || QNV_Connect_GetLoggedInUserByIndex(Connect, 0) != NULL ||
					QNV_Connect_GetLoginStatus(Connect, NULL) != QNV_LS_NotLoggedIn ||
					QNV_Connect_AddNotifyLoginStatusChanged(Connect, &NotifyOptions, NULL, NULL) != 0)
				{
					fprintf(stderr, "the Connect interface gave a wrong answer\n");
					++Failures;
				}
				/* Even without options the callback is still told the result, so a caller waiting
				   for it is not left hanging. */
				QNV_Connect_Login(Connect, NULL, NULL, RecordConnectLogin);
				Failures += ExpectResult("QNV_Connect_Login", (QNV_EResult)ConnectLoginResult, QNV_InvalidParameters);
			}
			/* The rest of the interfaces share this block and its platform. Declarations follow
			   statements in it, which C99 allows and C90 does not. */
			if (Platform != NULL)
			{
				/* The Friends interface: null handles and options, and a version it does not take,
				   answer with the fixed values; the asynchronous ones inside the call. */
				QNV_HFriends Friends = QNV_Platform_GetFriendsInterface(Platform);
				QNV_Friends_GetFriendsCountOptions CountOptions;
				QNV_Friends_GetStatusOptions StatusOptions;
				QNV_Friends_GetFriendAtIndexOptions AtOptions;
				QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions;
				QNV_Friends_QueryFriendsOptions QueryOptions;
				CountOptions.ApiVersion = QNV_FRIENDS_GETFRIENDSCOUNT_API_LATEST;
				CountOptions.LocalUserId = NULL;
				/* The status, notification and query options carry version 2, which these calls
				   refuse; the count and index options are current and fail on their null user
				   instead. */
				StatusOptions.ApiVersion = 2;
				StatusOptions.LocalUserId = NULL;
				StatusOptions.TargetUserId = NULL;
				AtOptions.ApiVersion = QNV_FRIENDS_GETFRIENDATINDEX_API_LATEST;
				AtOptions.LocalUserId = NULL;
				AtOptions.Index = 0;
				NotifyOptions.ApiVersion = 2;
				QueryOptions.ApiVersion = 2;
				QueryOptions.LocalUserId = NULL;
				/* The three counts leave out the handle, the options and the user in turn. A
				   function without a result code can only answer 0 in such cases, the same as for
				   an empty list. */
				if (Friends == NULL || QNV_Friends_GetFriendsCount(NULL, &CountOptions) != 0 || QNV_Friends_GetFriendsCount(Friends, NULL) != 0 ||
					QNV_Friends_GetFriendsCount(Friends, &CountOptions) != 0 || QNV_Friends_GetStatus(Friends, &StatusOptions) != QNV_FS_NotFriends ||
					QNV_Friends_GetFriendAtIndex(Friends, &AtOptions) != NULL ||
					QNV_Friends_AddNotifyFriendsUpdate(Friends, &NotifyOptions, NULL, IgnoreFriendsUpdate) != 0)
				{
					fprintf(stderr, "the Friends interface gave a wrong answer\n");
					++Failures;
				}
				/* Removing an id through a null handle has to be a harmless no-op. */
				QNV_Friends_RemoveNotifyFriendsUpdate(NULL, 1);
				/* The options also have a wrong version, yet the null handle wins with
				   QNV_InvalidParameters. The next call repeats them with a real handle and gets
				   QNV_IncompatibleVersion, so the handle is checked first. */
				QNV_Friends_QueryFriends(NULL, &QueryOptions, NULL, RecordFriendsQuery);
				Failures += ExpectResult("QNV_Friends_QueryFriends null handle", (QNV_EResult)FriendsQueryResult, QNV_InvalidParameters);
				QNV_Friends_QueryFriends(Friends, &QueryOptions, NULL, RecordFriendsQuery);
				Failures += ExpectResult("QNV_Friends_QueryFriends version 2", (QNV_EResult)FriendsQueryResult, QNV_IncompatibleVersion);
				QNV_Friends_SendInvite(Friends, NULL, NULL, RecordFriendsInvite);
				Failures += ExpectResult("QNV_Friends_SendInvite null options", (QNV_EResult)FriendsInviteResult, QNV_InvalidParameters);
				/* The RTC interface: a platform without RTC options has none, and the null handle
				   answers with the fixed values, the join inside the call. */
				QNV_RTC_JoinRoomOptions JoinOptions;
				QNV_RTC_SetSettingOptions SettingOptions;
				/* Leaves the room and user members null; the join below is refused for its null
				   handle. */
				memset(&JoinOptions, 0, sizeof(JoinOptions));
				JoinOptions.ApiVersion = QNV_RTC_JOINROOM_API_LATEST;
				SettingOptions.ApiVersion = QNV_RTC_SETSETTING_API_LATEST;
				SettingOptions.SettingName = "DisableDtx";
				SettingOptions.SettingValue = "true";
				/* The setting is complete and its version current, so the null handle is what gets
				   it refused. Both getters have to give null rather than a handle that fails
				   later. */
				if (QNV_Platform_GetRTCInterface(Platform) != NULL || QNV_RTC_GetAudioInterface(NULL) != NULL ||
					QNV_RTC_SetSetting(NULL, &SettingOptions) != QNV_InvalidParameters ||
					QNV_RTC_AddNotifyDisconnected(NULL, NULL, NULL, NULL) != 0)
				{
					fprintf(stderr, "the RTC interface gave a wrong answer\n");
					++Failures;
				}
				QNV_RTC_RemoveNotifyDisconnected(NULL, 1);
				{
					QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions DevicesOptions;
					QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions RenderOptions;
					DevicesOptions.ApiVersion = QNV_RTCAUDIO_ADDNOTIFYAUDIODEVICESCHANGED_API_LATEST;
					memset(&RenderOptions, 0, sizeof(RenderOptions));
					RenderOptions.ApiVersion = QNV_RTCAUDIO_ADDNOTIFYAUDIOBEFORERENDER_API_LATEST;
					/* Both registrations must give 0 for a null handle, and the second has no
					   callback either. */
					if (QNV_RTCAudio_AddNotifyAudioDevicesChanged(NULL, &DevicesOptions, NULL, RecordRTCDevices) != 0 ||
						QNV_RTCAudio_AddNotifyAudioBeforeRender(NULL, &RenderOptions, NULL, NULL) != 0)
					{
						fprintf(stderr, "the RTC audio interface gave a wrong answer\n");
						++Failures;
					}
					QNV_RTCAudio_RemoveNotifyAudioBeforeSend(NULL, 1);
				}
				QNV_RTC_JoinRoom(NULL, &JoinOptions, NULL, RecordRTCJoin);
				Failures += ExpectResult("QNV_RTC_JoinRoom null handle", (QNV_EResult)RTCJoinResult, QNV_InvalidParameters);
				/* The UserInfo interface: null handles and versions it does not take answer with the
				   fixed values, the query inside the call; nothing is cached without a login. */
				QNV_HUserInfo UserInfo = QNV_Platform_GetUserInfoInterface(Platform);
				QNV_UserInfo_CopyUserInfoOptions CopyOptions;
				QNV_UserInfo_GetExternalUserInfoCountOptions ExternalCountOptions;
				QNV_UserInfo_QueryUserInfoOptions UserQueryOptions;
				/* Stays null through the three failed copies below, which is checked once after
				   the last of them. */
				QNV_UserInfo* Copied = NULL;
				CopyOptions.ApiVersion = QNV_USERINFO_COPYUSERINFO_API_LATEST;
				CopyOptions.LocalUserId = NULL;
				CopyOptions.TargetUserId = NULL;
				ExternalCountOptions.ApiVersion = 2;
				ExternalCountOptions.LocalUserId = NULL;
				ExternalCountOptions.TargetUserId = NULL;
				UserQueryOptions.ApiVersion = 2;
				UserQueryOptions.LocalUserId = NULL;
				UserQueryOptions.TargetUserId = NULL;
				Failures += ExpectResult("QNV_UserInfo_CopyUserInfo null handle", QNV_UserInfo_CopyUserInfo(NULL, &CopyOptions, &Copied),
					QNV_InvalidParameters);
				/* With a real handle and null user ids the answer is that nothing is cached, not
				   that the parameters are bad. */
				Failures += ExpectResult("QNV_UserInfo_CopyUserInfo", QNV_UserInfo_CopyUserInfo(UserInfo, &CopyOptions, &Copied), QNV_NotFound);
				/* Only the version changes, and the answer turns from QNV_NotFound to
				   QNV_IncompatibleVersion: the version is checked before the cache is searched. */
				CopyOptions.ApiVersion = 4;
				Failures += ExpectResult("QNV_UserInfo_CopyUserInfo version 4", QNV_UserInfo_CopyUserInfo(UserInfo, &CopyOptions, &Copied),
					QNV_IncompatibleVersion);
				/* A count has no way to report the wrong version, so it answers 0. */
				if (UserInfo == NULL || Copied != NULL || QNV_UserInfo_GetExternalUserInfoCount(UserInfo, &ExternalCountOptions) != 0)
				{
					fprintf(stderr, "the UserInfo interface gave a wrong answer\n");
					++Failures;
				}
				QNV_UserInfo_QueryUserInfo(UserInfo, &UserQueryOptions, NULL, RecordUserInfoQuery);
				Failures += ExpectResult("QNV_UserInfo_QueryUserInfo version 2", (QNV_EResult)UserInfoQueryResult, QNV_IncompatibleVersion);
				QNV_UserInfo_Release(NULL);
				QNV_UserInfo_ExternalUserInfo_Release(NULL);
				/* Commerce and mods releases take null; a transaction handle of null reads as nothing. */
				{
					/* The buffer and its length are valid, which leaves the null transaction as
					   the one reason to refuse. */
					int32_t TransactionIdLength = QNV_ECOM_TRANSACTIONID_MAXIMUM_LENGTH;
					char TransactionId[QNV_ECOM_TRANSACTIONID_MAXIMUM_LENGTH];
					Failures += ExpectResult("QNV_Ecom_Transaction_GetTransactionId of null",
						QNV_Ecom_Transaction_GetTransactionId(NULL, TransactionId, &TransactionIdLength), QNV_InvalidParameters);
					QNV_Ecom_Transaction_Release(NULL);
					QNV_Mods_ModInfo_Release(NULL);
				}
				/* The P2P interface of a new platform: the default port range and no NAT type yet. */
				QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Platform);
				QNV_P2P_GetPortRangeOptions PortOptions;
				QNV_P2P_GetNATTypeOptions NatOptions;
				uint16_t Port = 0;
				uint16_t Additional = 0;
				/* Starts at a value other than the expected one: the call has to write
				   QNV_NAT_Unknown even though it returns QNV_NotFound. The two port variables
				   start at 0 for the same reason. */
				QNV_ENATType Nat = QNV_NAT_Strict;
				PortOptions.ApiVersion = QNV_P2P_GETPORTRANGE_API_LATEST;
				NatOptions.ApiVersion = QNV_P2P_GETNATTYPE_API_LATEST;
				Failures += ExpectResult("QNV_P2P_GetPortRange", QNV_P2P_GetPortRange(P2P, &PortOptions, &Port, &Additional), QNV_Success);
				Failures += ExpectResult("QNV_P2P_GetNATType", QNV_P2P_GetNATType(P2P, &NatOptions, &Nat), QNV_NotFound);
				/* The defaults are port 7777 and 99 additional ports, and a change to either in
				   the library must be repeated here. */
				if (P2P == NULL || Port != 7777 || Additional != 99 || Nat != QNV_NAT_Unknown)
				{
					fprintf(stderr, "the P2P interface gave a wrong answer\n");
					++Failures;
				}
				/* Custom invites: refusals of a user that is not logged in, and of null options. */
				{
					QNV_HCustomInvites Invites = QNV_Platform_GetCustomInvitesInterface(Platform);
					QNV_CustomInvites_SetCustomInviteOptions SetOptions;
					/* Version and payload are acceptable, so the null user alone decides the
					   answer. */
					SetOptions.ApiVersion = QNV_CUSTOMINVITES_SETCUSTOMINVITE_API_LATEST;
					SetOptions.LocalUserId = NULL;
					SetOptions.Payload = "invite";
					Failures += ExpectResult("QNV_CustomInvites_SetCustomInvite no user", QNV_CustomInvites_SetCustomInvite(Invites, &SetOptions),
						QNV_InvalidUser);
					/* The send reports through its callback while the set above returns its result
					   directly, so the refusal is read from the recorded variable. */
					QNV_CustomInvites_SendCustomInvite(Invites, NULL, NULL, RecordCustomInviteSend);
					Failures += ExpectResult("QNV_CustomInvites_SendCustomInvite null options", (QNV_EResult)CustomInviteSendResult,
						QNV_InvalidParameters);
				}
				/* Achievements: refusals inside the call, an empty cache, and a copy that names nothing. */
				{
					QNV_HAchievements Achievements = QNV_Platform_GetAchievementsInterface(Platform);
					QNV_Achievements_QueryDefinitionsOptions QueryOptions;
					QNV_Achievements_GetAchievementDefinitionCountOptions CountOptions;
					QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions UnlockedOptions;
					QNV_Achievements_UnlockAchievementsOptions UnlockOptions;
					QNV_Achievements_UnlockedAchievement* Unlocked = NULL;
					/* The user is null in both queries. With version 4 the version is reported,
					   and with the current one the user, so the version is checked first. */
					QueryOptions.ApiVersion = 4;
					QueryOptions.LocalUserId = NULL;
					QNV_Achievements_QueryDefinitions(Achievements, &QueryOptions, NULL, RecordAchievementsQuery);
					Failures += ExpectResult("QNV_Achievements_QueryDefinitions version 4", (QNV_EResult)AchievementsQueryResult,
						QNV_IncompatibleVersion);
					QueryOptions.ApiVersion = QNV_ACHIEVEMENTS_QUERYDEFINITIONS_API_LATEST;
					QNV_Achievements_QueryDefinitions(Achievements, &QueryOptions, NULL, RecordAchievementsQuery);
					Failures += ExpectResult("QNV_Achievements_QueryDefinitions no user", (QNV_EResult)AchievementsQueryResult,
						QNV_InvalidUser);
					UnlockOptions.ApiVersion = QNV_ACHIEVEMENTS_UNLOCKACHIEVEMENTS_API_LATEST;
					UnlockOptions.UserId = NULL;
					/* A count of 1 with no array must be refused before the array is read. The
					   user is null as well, yet the answer is QNV_InvalidParameters and not
					   QNV_InvalidUser, so the array is checked ahead of the user. */
					UnlockOptions.AchievementIds = NULL;
					UnlockOptions.AchievementsCount = 1;
					QNV_Achievements_UnlockAchievements(Achievements, &UnlockOptions, NULL, RecordAchievementsUnlock);
					Failures += ExpectResult("QNV_Achievements_UnlockAchievements null ids", (QNV_EResult)AchievementsUnlockResult,
						QNV_InvalidParameters);
					CountOptions.ApiVersion = QNV_ACHIEVEMENTS_GETACHIEVEMENTDEFINITIONCOUNT_API_LATEST;
					/* No definitions have been fetched, as both queries were refused, so the cache
					   has to count 0. */
					if (Achievements == NULL || QNV_Achievements_GetAchievementDefinitionCount(Achievements, &CountOptions) != 0)
					{
						fprintf(stderr, "the achievements interface gave a wrong definition count\n");
						++Failures;
					}
					UnlockedOptions.ApiVersion = QNV_ACHIEVEMENTS_COPYUNLOCKEDACHIEVEMENTBYACHIEVEMENTID_API_LATEST;
					UnlockedOptions.UserId = NULL;
					UnlockedOptions.AchievementId = NULL;
					Failures += ExpectResult("QNV_Achievements_CopyUnlockedAchievementByAchievementId no user",
						QNV_Achievements_CopyUnlockedAchievementByAchievementId(Achievements, &UnlockedOptions, &Unlocked), QNV_InvalidUser);
					/* The options are those that just gave QNV_InvalidUser; without an out pointer
					   the answer changes, so that pointer is checked before the user. */
					Failures += ExpectResult("QNV_Achievements_CopyUnlockedAchievementByAchievementId null out",
						QNV_Achievements_CopyUnlockedAchievementByAchievementId(Achievements, &UnlockedOptions, NULL), QNV_InvalidParameters);
				}
				/* Sessions: synchronous refusals, an empty invite store, and releases of null. */
				{
					QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Platform);
					QNV_Sessions_CreateSessionSearchOptions SearchOptions;
					QNV_Sessions_IsUserInSessionOptions InSessionOptions;
					QNV_HSessionSearch Search = NULL;
					SearchOptions.ApiVersion = QNV_SESSIONS_CREATESESSIONSEARCH_API_LATEST;
					/* One above the limit of 200 is refused here, and the limit itself is accepted
					   below with the same options, which pins both sides of the boundary. */
					SearchOptions.MaxSearchResults = QNV_SESSIONS_MAX_SEARCH_RESULTS + 1;
					Failures += ExpectResult("QNV_Sessions_CreateSessionSearch 201 results",
						QNV_Sessions_CreateSessionSearch(Sessions, &SearchOptions, &Search), QNV_InvalidParameters);
					InSessionOptions.ApiVersion = QNV_SESSIONS_ISUSERINSESSION_API_LATEST;
					/* An empty name counts as a missing one and is an error, not a session that
					   was not found. */
					InSessionOptions.SessionName = "";
					InSessionOptions.TargetUserId = NULL;
					Failures += ExpectResult("QNV_Sessions_IsUserInSession empty name", QNV_Sessions_IsUserInSession(Sessions, &InSessionOptions),
						QNV_InvalidParameters);
					/* A search reads nothing before it has searched. */
					SearchOptions.MaxSearchResults = QNV_SESSIONS_MAX_SEARCH_RESULTS;
					Failures += ExpectResult("QNV_Sessions_CreateSessionSearch 200 results",
						QNV_Sessions_CreateSessionSearch(Sessions, &SearchOptions, &Search), QNV_Success);
					{
						QNV_SessionSearch_CopySearchResultByIndexOptions CopyOptions;
						QNV_SessionSearch_SetParameterOptions ParameterOptions;
						QNV_SessionDetails_CopyInfoOptions InfoOptions;
						QNV_SessionDetails_Info* Info = NULL;
						QNV_HSessionDetails Details = NULL;
						CopyOptions.ApiVersion = QNV_SESSIONSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST;
						/* Index 0 would be the first result. Before any search the answer is
						   QNV_InvalidState, which a caller can tell apart from a search that found
						   nothing. */
						CopyOptions.SessionIndex = 0;
						Failures += ExpectResult("QNV_SessionSearch_CopySearchResultByIndex before a search",
							QNV_SessionSearch_CopySearchResultByIndex(Search, &CopyOptions, &Details), QNV_InvalidState);
						ParameterOptions.ApiVersion = QNV_SESSIONSEARCH_SETPARAMETER_API_LATEST;
						/* The comparison is a valid one, so the missing parameter is what gets
						   refused. */
						ParameterOptions.Parameter = NULL;
						ParameterOptions.ComparisonOp = QNV_ComparisonOp_Equal;
						Failures += ExpectResult("QNV_SessionSearch_SetParameter without a parameter",
							QNV_SessionSearch_SetParameter(Search, &ParameterOptions), QNV_InvalidParameters);
						InfoOptions.ApiVersion = QNV_SESSIONDETAILS_COPYINFO_API_LATEST;
						Failures += ExpectResult("QNV_SessionDetails_CopyInfo of no handle", QNV_SessionDetails_CopyInfo(NULL, &InfoOptions, &Info),
							QNV_InvalidParameters);
					}
					/* The search is the one session object that this block really created, so it
					   has to be released before its platform. The releases after it are given null
					   and must do nothing. */
					QNV_SessionSearch_Release(Search);
					QNV_SessionModification_Release(NULL);
					QNV_SessionDetails_Release(NULL);
					QNV_ActiveSession_Release(NULL);
					QNV_ActiveSession_Info_Release(NULL);
					QNV_SessionDetails_Info_Release(NULL);
					QNV_SessionDetails_Attribute_Release(NULL);
				}
				/* Metrics: the calls answer at once; a duplicate and an unknown player are refused. */
				{
					QNV_HMetrics Metrics = QNV_Platform_GetMetricsInterface(Platform);
					QNV_Metrics_BeginPlayerSessionOptions BeginOptions;
					QNV_Metrics_EndPlayerSessionOptions EndOptions;
					memset(&BeginOptions, 0, sizeof(BeginOptions));
					BeginOptions.ApiVersion = QNV_METRICS_BEGINPLAYERSESSION_API_LATEST;
					/* The type tells the library which member of the account id to read, so it has
					   to agree with the member set on the next line. */
					BeginOptions.AccountIdType = QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL;
					BeginOptions.AccountId.ExternalAccountId = "c99-player";
					Failures += ExpectResult("QNV_Metrics_BeginPlayerSession", QNV_Metrics_BeginPlayerSession(Metrics, &BeginOptions), QNV_Success);
					/* Differs from the first name only in the case of its letters and must still
					   count as the same player. */
					BeginOptions.AccountId.ExternalAccountId = "C99-PLAYER";
					Failures += ExpectResult("QNV_Metrics_BeginPlayerSession again", QNV_Metrics_BeginPlayerSession(Metrics, &BeginOptions),
						QNV_DuplicateNotAllowed);
					/* These options would be a duplicate with a real handle; the null handle is
					   reported instead, as it is checked first. */
					Failures += ExpectResult("QNV_Metrics_BeginPlayerSession without a handle", QNV_Metrics_BeginPlayerSession(NULL, &BeginOptions),
						QNV_InvalidParameters);
					EndOptions.ApiVersion = QNV_METRICS_ENDPLAYERSESSION_API_LATEST;
					EndOptions.AccountIdType = QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL;
					/* Ending takes the player off the list, so the same call succeeds once and
					   then gives QNV_NotFound. */
					EndOptions.AccountId.ExternalAccountId = "c99-player";
					Failures += ExpectResult("QNV_Metrics_EndPlayerSession", QNV_Metrics_EndPlayerSession(Metrics, &EndOptions), QNV_Success);
					Failures += ExpectResult("QNV_Metrics_EndPlayerSession again", QNV_Metrics_EndPlayerSession(Metrics, &EndOptions), QNV_NotFound);
				}
				/* Session modifications and active sessions: a null handle is refused. */
				{
					QNV_SessionModification_SetMaxPlayersOptions MaxOptions;
					QNV_ActiveSession_GetRegisteredPlayerByIndexOptions ByIndexOptions;
					QNV_ActiveSession_Info* ActiveInfo = NULL;
					QNV_ActiveSession_CopyInfoOptions CopyInfoOptions;
					MaxOptions.ApiVersion = QNV_SESSIONMODIFICATION_SETMAXPLAYERS_API_LATEST;
					/* The largest permitted number, so that the refusal can only come from the
					   null handle. */
					MaxOptions.MaxPlayers = QNV_SESSIONMODIFICATION_MAX_PLAYERS;
					Failures += ExpectResult("QNV_SessionModification_SetMaxPlayers null handle", QNV_SessionModification_SetMaxPlayers(NULL, &MaxOptions),
						QNV_InvalidParameters);
					CopyInfoOptions.ApiVersion = QNV_ACTIVESESSION_COPYINFO_API_LATEST;
					Failures += ExpectResult("QNV_ActiveSession_CopyInfo null handle", QNV_ActiveSession_CopyInfo(NULL, &CopyInfoOptions, &ActiveInfo),
						QNV_InvalidParameters);
					ByIndexOptions.ApiVersion = QNV_ACTIVESESSION_GETREGISTEREDPLAYERBYINDEX_API_LATEST;
					ByIndexOptions.PlayerIndex = 0;
					/* The function returns a pointer and not a result code, so the comparison
					   itself adds 0 or 1. A failure here prints no message and shows in the exit
					   status alone. */
					Failures += QNV_ActiveSession_GetRegisteredPlayerByIndex(NULL, &ByIndexOptions) == NULL ? 0 : 1;
				}
				/* File-transfer handles: a null handle is refused, and its release ignored. */
				{
					int32_t NameLength = 0;
					QNV_PlayerDataStorage_DeleteCacheOptions DeleteCacheOptions;
					DeleteCacheOptions.ApiVersion = QNV_PLAYERDATASTORAGE_DELETECACHE_API_LATEST;
					DeleteCacheOptions.LocalUserId = NULL;
					/* There is no callback, so the refusal has to arrive as the return value. */
					Failures += ExpectResult("QNV_PlayerDataStorage_DeleteCache null handle",
						QNV_PlayerDataStorage_DeleteCache(NULL, &DeleteCacheOptions, NULL, NULL), QNV_InvalidParameters);
					Failures += ExpectResult("QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState null handle",
						QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(NULL), QNV_InvalidParameters);
					/* Neither a buffer nor room for a name is offered, but the answer is
					   QNV_InvalidParameters and not a request for more space: the null handle is
					   settled first. */
					Failures += ExpectResult("QNV_PlayerDataStorageFileTransferRequest_GetFilename null handle",
						QNV_PlayerDataStorageFileTransferRequest_GetFilename(NULL, 0, NULL, &NameLength), QNV_InvalidParameters);
					Failures += ExpectResult("QNV_PlayerDataStorageFileTransferRequest_CancelRequest null handle",
						QNV_PlayerDataStorageFileTransferRequest_CancelRequest(NULL), QNV_InvalidParameters);
					QNV_PlayerDataStorageFileTransferRequest_Release(NULL);
					{
						/* A transfer asked of a null handle hands out none. */
						QNV_PlayerDataStorage_ReadFileOptions ReadOptions;
						QNV_PlayerDataStorage_WriteFileOptions WriteOptions;
						memset(&ReadOptions, 0, sizeof(ReadOptions));
						memset(&WriteOptions, 0, sizeof(WriteOptions));
						/* The zeroed options name no file and no callbacks. The answer must be a
						   null transfer handle, as these functions have no result code to return. */
						Failures += QNV_PlayerDataStorage_ReadFile(NULL, &ReadOptions, NULL, NULL) == NULL ? 0 : 1;
						Failures += QNV_PlayerDataStorage_WriteFile(NULL, &WriteOptions, NULL, NULL) == NULL ? 0 : 1;
					}
					/* Title storage has request functions of its own, so the same null-handle
					   rules are checked again for them. */
					Failures += ExpectResult("QNV_TitleStorageFileTransferRequest_GetFileRequestState null handle",
						QNV_TitleStorageFileTransferRequest_GetFileRequestState(NULL), QNV_InvalidParameters);
					Failures += ExpectResult("QNV_TitleStorageFileTransferRequest_GetFilename null handle",
						QNV_TitleStorageFileTransferRequest_GetFilename(NULL, 0, NULL, &NameLength), QNV_InvalidParameters);
					Failures += ExpectResult("QNV_TitleStorageFileTransferRequest_CancelRequest null handle",
						QNV_TitleStorageFileTransferRequest_CancelRequest(NULL), QNV_InvalidParameters);
					QNV_TitleStorageFileTransferRequest_Release(NULL);
				}
				/* Title storage: a null handle is refused at once. */
				{
					QNV_TitleStorage_DeleteCacheOptions TitleDeleteOptions;
					QNV_TitleStorage_GetFileMetadataCountOptions TitleCountOptions;
					TitleDeleteOptions.ApiVersion = QNV_TITLESTORAGE_DELETECACHEOPTIONS_API_LATEST;
					TitleDeleteOptions.LocalUserId = NULL;
					TitleCountOptions.ApiVersion = QNV_TITLESTORAGE_GETFILEMETADATACOUNTOPTIONS_API_LATEST;
					TitleCountOptions.LocalUserId = NULL;
					Failures += ExpectResult("QNV_TitleStorage_DeleteCache null handle",
						QNV_TitleStorage_DeleteCache(NULL, &TitleDeleteOptions, NULL, NULL), QNV_InvalidParameters);
					/* A count and a transfer handle cannot carry an error, so 0 and null stand for
					   the refusal. */
					Failures += QNV_TitleStorage_GetFileMetadataCount(NULL, &TitleCountOptions) == 0 ? 0 : 1;
					Failures += QNV_TitleStorage_ReadFile(NULL, NULL, NULL, NULL) == NULL ? 0 : 1;
					QNV_TitleStorage_FileMetadata_Release(NULL);
				}
			}
			/* Has to come before the shutdown, which refuses to tear the library down while the
			   application holds a platform. The interface handles taken from the platform must not
			   be used after this. */
			QNV_Platform_Release(Platform);
			/* The container belongs to this program and not to the platform that was created with
			   it, so it needs its own release. */
			QNV_IntegratedPlatformOptionsContainer_Release(Container);
		}
		Failures += ExpectResult("QNV_Shutdown", QNV_Shutdown(), QNV_Success);
		/* A library that has been shut down answers differently from one that was not initialised:
		   QNV_UnexpectedError here, QNV_NotConfigured at the start. */
		Failures += ExpectResult("QNV_Shutdown again", QNV_Shutdown(), QNV_UnexpectedError);
	}
	/* The count is reduced to 0 or 1 because many systems keep only the low 8 bits of an exit
	   status, where 256 failures would read as success. */
	return Failures == 0 ? 0 : 1;
}
