// The transfer handles through the C interface, on requests the test builds as a client would:
// the two families' GetFilename rules, cancelling, completion, null handles, and a released handle
// that leaves its request running.
#include "CloudStorage/FileTransferRequests.h"

#include "qnv_sdk.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;

namespace
{
// The name is 15 characters without its terminating zero, so it needs 16 bytes to copy. The sizes
// 15 and 16 in the table, the expected lengths and the check of byte 16 all rest on this length
// and must change with it.
const FString FifteenCharacters(u"saves/slot1.bin");

// Builds a concrete read request but returns it as the family's base type, which is what the
// handle maker takes. The state is left as creation set it, so a test that needs another state
// assigns it afterwards.
TStrongPtr<FPlayerDataStorageFileTransferRequest> PlayerDataRequest(const FString& Name)
{
	TStrongPtr<FPlayerDataStorageReadFileRequest> Request = MakeTransferRequest<FPlayerDataStorageReadFileRequest>();
	Request->FileKey.Filename = FStorageFileName(Name);
	return Request;
}

TStrongPtr<FTitleStorageFileTransferRequest> TitleRequest(const FString& Name)
{
	TStrongPtr<FTitleStorageReadFileRequest> Request = MakeTransferRequest<FTitleStorageReadFileRequest>();
	Request->FileKey.Filename = FStorageFileName(Name);
	return Request;
}

// Each row is run against both families with the same size and buffer choice. The results may
// differ per family, but one copy flag serves both because they agree on when the name is written.
struct FFilenameCase
{
	const char* Name;
	uint32_t Size;
	// When false, the call gets a null buffer while Size is still passed as given, so size and
	// pointer can contradict each other.
	bool bBuffer;
	QNV_EResult PlayerData;
	QNV_EResult Title;
	bool bCopied;
};

// One table for both families: where they differ, the row says so.
const FFilenameCase FilenameCases[] = {
	{"64-byte buffer", 64, true, QNV_Success, QNV_Success, true},
	{"16 bytes: the name and its zero", 16, true, QNV_Success, QNV_Success, true},
	{"15 bytes: no room for the zero", 15, true, QNV_LimitExceeded, QNV_LimitExceeded, false},
	{"size 0, no buffer: a length query", 0, false, QNV_Success, QNV_Success, false},
	{"size 16, no buffer", 16, false, QNV_InvalidParameters, QNV_Success, false},
	{"size 0 with a buffer", 0, true, QNV_InvalidParameters, QNV_LimitExceeded, false},
};
} // namespace

// One handle per family serves all rows, so asking for the name must leave the request unchanged.
TEST(FileTransferRequestTest, GetFilenameFollowsEachFamilysRules)
{
	// The request is a temporary here, so after this line the handle's own reference is what keeps
	// it alive.
	QNV_HPlayerDataStorageFileTransferRequest PlayerData = MakePlayerDataStorageTransferHandle(PlayerDataRequest(FifteenCharacters));
	QNV_HTitleStorageFileTransferRequest Title = MakeTitleStorageTransferHandle(TitleRequest(FifteenCharacters));
	for (const FFilenameCase& Case : FilenameCases)
	{
		SCOPED_TRACE(Case.Name);
		char PlayerBuffer[80];
		char TitleBuffer[80];
		// Refilled for each row so that bytes left by an earlier copy can't pass for a new one.
		// The name contains no 'x', which makes any copied character visible.
		std::memset(PlayerBuffer, 'x', sizeof(PlayerBuffer));
		std::memset(TitleBuffer, 'x', sizeof(TitleBuffer));
		// Starting at -1 proves that the call itself wrote the length.
		int32_t PlayerLength = -1;
		int32_t TitleLength = -1;
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFilename(PlayerData, Case.Size, Case.bBuffer ? PlayerBuffer : nullptr, &PlayerLength),
			Case.PlayerData);
		EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFilename(Title, Case.Size, Case.bBuffer ? TitleBuffer : nullptr, &TitleLength),
			Case.Title);
		// The length excludes the zero and is reported in every row, even the refused ones: with
		// 15 bytes the result is QNV_LimitExceeded, yet the caller still learns 15.
		EXPECT_EQ(PlayerLength, 15);
		EXPECT_EQ(TitleLength, 15);
		if (Case.bCopied)
		{
			EXPECT_STREQ(PlayerBuffer, "saves/slot1.bin");
			EXPECT_STREQ(TitleBuffer, "saves/slot1.bin");
		}
		else
		{
			EXPECT_EQ(PlayerBuffer[0], 'x');
			EXPECT_EQ(TitleBuffer[0], 'x');
		}
		// The name fills bytes 0 to 14 and its zero is byte 15, so byte 16 is the first that must
		// stay untouched, even when the stated size is 64.
		EXPECT_EQ(PlayerBuffer[16], 'x') << "nothing past the zero";
	}
	// The length pointer is null as well as the buffer. The title family accepts a null buffer
	// with size 16 in the table, so its refusal here comes from the missing length pointer.
	EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFilename(PlayerData, 64, nullptr, nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFilename(Title, 64, nullptr, nullptr), QNV_InvalidParameters);
	QNV_PlayerDataStorageFileTransferRequest_Release(PlayerData);
	QNV_TitleStorageFileTransferRequest_Release(Title);
}

TEST(FileTransferRequestTest, NullHandlesAreRefusedAndReleaseIgnoresThem)
{
	// Length and Buffer are valid arguments, which leaves the null handle as the only reason for
	// the refusals.
	int32_t Length = 0;
	char Buffer[8];
	EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFilename(nullptr, 8, Buffer, &Length), QNV_InvalidParameters);
	EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_CancelRequest(nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFileRequestState(nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFilename(nullptr, 8, Buffer, &Length), QNV_InvalidParameters);
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_CancelRequest(nullptr), QNV_InvalidParameters);
	QNV_PlayerDataStorageFileTransferRequest_Release(nullptr);
	QNV_TitleStorageFileTransferRequest_Release(nullptr);
}

// Cancelling from each state, through the handle, for both families.
TEST(FileTransferRequestTest, CancelMarksOnlyARunningTransfer)
{
	// The two families have different in-progress values, so each row carries a state for each,
	// while the expected result is shared.
	struct FCase
	{
		const char* Name;
		int32 PlayerDataState;
		int32 TitleState;
		QNV_EResult Expected;
		// A negative value skips the check of the state after cancelling. The last row needs this,
		// since its two requests keep different states.
		int32 StateAfter;
	};
	// Waiting for a retry still counts as running and can be cancelled. A second cancel gives
	// QNV_AlreadyPending, and any other state, including the other family's in-progress value, is
	// treated as finished and gives QNV_NoChange.
	const FCase Cases[] = {
		{"in progress", QNV_PlayerDataStorage_RequestInProgress, QNV_RequestInProgress, QNV_Success, QNV_Canceled},
		{"waiting for a retry", QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_Success, QNV_Canceled},
		{"already cancelled", QNV_Canceled, QNV_Canceled, QNV_AlreadyPending, QNV_Canceled},
		{"succeeded", QNV_Success, QNV_Success, QNV_NoChange, QNV_Success},
		{"failed", QNV_NotFound, QNV_NotFound, QNV_NoChange, QNV_NotFound},
		{"the other family's in-progress value", QNV_RequestInProgress, QNV_PlayerDataStorage_RequestInProgress, QNV_NoChange, -1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FPlayerDataStorageFileTransferRequest> PlayerData = PlayerDataRequest(FString(u"a"));
		TStrongPtr<FTitleStorageFileTransferRequest> Title = TitleRequest(FString(u"a"));
		// Assigning the state directly puts the request in the row's situation without a real
		// transfer.
		PlayerData->State = Case.PlayerDataState;
		Title->State = Case.TitleState;
		QNV_HPlayerDataStorageFileTransferRequest PlayerHandle = MakePlayerDataStorageTransferHandle(PlayerData);
		QNV_HTitleStorageFileTransferRequest TitleHandle = MakeTitleStorageTransferHandle(Title);
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_CancelRequest(PlayerHandle), Case.Expected);
		EXPECT_EQ(QNV_TitleStorageFileTransferRequest_CancelRequest(TitleHandle), Case.Expected);
		if (Case.StateAfter >= 0)
		{
			EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(PlayerHandle), Case.StateAfter);
			EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFileRequestState(TitleHandle), Case.StateAfter);
		}
		QNV_PlayerDataStorageFileTransferRequest_Release(PlayerHandle);
		QNV_TitleStorageFileTransferRequest_Release(TitleHandle);
	}
}

TEST(FileTransferRequestTest, NewRequestsStartInTheirFamilysProgressState)
{
	QNV_HPlayerDataStorageFileTransferRequest PlayerData = MakePlayerDataStorageTransferHandle(PlayerDataRequest(FString(u"a")));
	QNV_HTitleStorageFileTransferRequest Title = MakeTitleStorageTransferHandle(TitleRequest(FString(u"a")));
	EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(PlayerData), QNV_PlayerDataStorage_RequestInProgress);
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFileRequestState(Title), QNV_RequestInProgress);
	QNV_PlayerDataStorageFileTransferRequest_Release(PlayerData);
	QNV_TitleStorageFileTransferRequest_Release(Title);
}

// The handle is the game's reference alone: the client's and the task's keep the request, whose
// completion still comes; a handle kept past the end answers with the final result and name.
TEST(FileTransferRequestTest, ReleasedHandleLeavesTheTransferRunning)
{
	TStrongPtr<FPlayerDataStorageFileTransferRequest> ClientsReference = PlayerDataRequest(FString(u"slot.sav"));
	std::vector<std::pair<QNV_EResult, int32>> Completions;
	// The callback holds Completions by reference, so the request must not complete after that
	// vector is gone.
	ClientsReference->OnCompleted = [&Completions](QNV_EResult Result, int32 Flag) { Completions.emplace_back(Result, Flag); };
	// A weak reference doesn't keep the request alive, so acquiring it after the release shows
	// that the request still exists.
	TWeakRef<FPlayerDataStorageFileTransferRequest> Watch = ClientsReference;
	QNV_HPlayerDataStorageFileTransferRequest Handle = MakePlayerDataStorageTransferHandle(ClientsReference);
	QNV_PlayerDataStorageFileTransferRequest_Release(Handle);
	ASSERT_TRUE(Watch.Acquire());
	EXPECT_EQ(ClientsReference->GetFileRequestState(), QNV_PlayerDataStorage_RequestInProgress);
	// A result of QNV_OperationWillRetry reaches the callback but doesn't end the request: the
	// later QNV_NotFound is delivered too, in order.
	ClientsReference->Complete(QNV_OperationWillRetry);
	ClientsReference->Complete(QNV_NotFound);
	ASSERT_EQ(Completions.size(), 2u);
	EXPECT_EQ(Completions[0], std::make_pair(QNV_OperationWillRetry, 1));
	EXPECT_EQ(Completions[1], std::make_pair(QNV_NotFound, 1));

	TStrongPtr<FTitleStorageFileTransferRequest> Title = TitleRequest(FString(u"data/level1.pak"));
	// Made before the completion, so the answers below show that the handle follows the live
	// request and not a snapshot of it.
	QNV_HTitleStorageFileTransferRequest Kept = MakeTitleStorageTransferHandle(Title);
	int32 Flag = -1;
	Title->OnCompleted = [&Flag](QNV_EResult, int32 InFlag) { Flag = InFlag; };
	Title->Complete(QNV_Success);
	EXPECT_EQ(Flag, 0);
	// Drops the test's own reference, leaving the request to the handle.
	Title.Reset();
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFileRequestState(Kept), QNV_Success);
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_CancelRequest(Kept), QNV_NoChange);
	char Buffer[32];
	int32_t Length = 0;
	EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFilename(Kept, sizeof(Buffer), Buffer, &Length), QNV_Success);
	EXPECT_STREQ(Buffer, "data/level1.pak");
	QNV_TitleStorageFileTransferRequest_Release(Kept);
}
