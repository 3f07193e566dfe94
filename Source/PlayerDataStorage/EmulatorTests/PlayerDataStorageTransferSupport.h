// What the player data storage transfer scenarios share: a read or write through the C interface
// with what its callbacks saw, the stored objects and containers as the emulator holds them, and
// the signed-link requests the library sent. Test-thread only.
#pragma once

#include "PlayerDataStorageEmulatorSupport.h"

#include "Misc/Base64.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace PlayerDataStorageEmulator
{
inline constexpr const char* AppKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline constexpr const char* Links = "/datastorage/links/";

inline std::vector<uint8> Payload(size_t Size, uint8 Salt)
{
	std::vector<uint8> Bytes(Size);
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<uint8>((Index * 131 + Index / 9 + Salt) & 0xFF);
	}
	return Bytes;
}

inline std::string Base64Of(const std::vector<uint8>& Bytes)
{
	return Utf8Of(Base64Encode(Bytes.data(), static_cast<int32>(Bytes.size())));
}

inline std::vector<uint8> BytesOf(const std::string& Base64)
{
	FString Text;
	Text.AppendAnsiChars(Base64.c_str(), static_cast<int32>(Base64.size()));
	std::vector<uint8> Out(static_cast<size_t>(Base64GetDecodedSize(*Text, Text.Len())));
	EXPECT_TRUE(Base64Decode(*Text, Text.Len(), Out.data(), static_cast<int32>(Out.size()), EBase64Alphabet::Standard));
	return Out;
}

inline std::vector<uint8> FileBytes(const std::string& Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::vector<uint8>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// A read or write in progress: what its callbacks saw.
struct FTransfer
{
	FDone Done;
	// Read: the chunks delivered, their last flags, and the answer to give.
	std::vector<uint8> Received;
	std::vector<uint32_t> Chunks;
	std::vector<int> LastFlags;
	int32_t ReadAnswer = QNV_RR_ContinueReading;
	// Write: the content handed out, and extra bytes to claim on the first call.
	std::vector<uint8> Source;
	size_t Offset = 0;
	uint32_t Overrun = 0;
	// When not empty, the most bytes each call hands over, in turn (a game's uneven pieces).
	std::vector<uint32_t> Pieces;
	size_t WriteCalls = 0;
	std::vector<std::pair<uint32_t, uint32_t>> Progress;
	std::string Filename;
};

inline void QNV_CALL OnReadDone(const QNV_PlayerDataStorage_ReadFileCallbackInfo* Info)
{
	FTransfer& Transfer = *static_cast<FTransfer*>(Info->ClientData);
	Transfer.Filename = Info->Filename ? Info->Filename : "";
	Transfer.Done.Results.push_back(Info->ResultCode);
	Transfer.Done.User = Info->LocalUserId;
}

inline void QNV_CALL OnWriteDone(const QNV_PlayerDataStorage_WriteFileCallbackInfo* Info)
{
	FTransfer& Transfer = *static_cast<FTransfer*>(Info->ClientData);
	Transfer.Filename = Info->Filename ? Info->Filename : "";
	Transfer.Done.Results.push_back(Info->ResultCode);
	Transfer.Done.User = Info->LocalUserId;
}

inline QNV_PlayerDataStorage_EReadResult QNV_CALL OnReadData(const QNV_PlayerDataStorage_ReadFileDataCallbackInfo* Info)
{
	FTransfer& Transfer = *static_cast<FTransfer*>(Info->ClientData);
	const uint8* Bytes = static_cast<const uint8*>(Info->DataChunk);
	Transfer.Received.insert(Transfer.Received.end(), Bytes, Bytes + Info->DataChunkLengthBytes);
	Transfer.Chunks.push_back(Info->DataChunkLengthBytes);
	Transfer.LastFlags.push_back(Info->bIsLastChunk);
	return static_cast<QNV_PlayerDataStorage_EReadResult>(Transfer.ReadAnswer);
}

inline QNV_PlayerDataStorage_EWriteResult QNV_CALL OnWriteData(const QNV_PlayerDataStorage_WriteFileDataCallbackInfo* Info, void* Buffer, uint32_t* Written)
{
	FTransfer& Transfer = *static_cast<FTransfer*>(Info->ClientData);
	size_t Count = std::min<size_t>(Info->DataBufferLengthBytes, Transfer.Source.size() - Transfer.Offset);
	if (!Transfer.Pieces.empty())
	{
		Count = std::min<size_t>(Count, Transfer.Pieces[Transfer.WriteCalls++ % Transfer.Pieces.size()]);
	}
	if (Count > 0)
	{
		std::memcpy(Buffer, Transfer.Source.data() + Transfer.Offset, Count);
	}
	Transfer.Offset += Count;
	*Written = static_cast<uint32_t>(Count) + Transfer.Overrun;
	return Transfer.Offset == Transfer.Source.size() ? QNV_WR_CompleteRequest : QNV_WR_ContinueWriting;
}

inline void QNV_CALL OnProgress(const QNV_PlayerDataStorage_FileTransferProgressCallbackInfo* Info)
{
	static_cast<FTransfer*>(Info->ClientData)->Progress.emplace_back(Info->BytesTransferred, Info->TotalFileSizeBytes);
}

struct FTransfers
{
	FStorage& Storage;

	QNV_HPlayerDataStorageFileTransferRequest StartRead(FTransfer& Into, const char* Name, uint32_t Chunk = 4096, int32_t Version = 1,
		bool bDataCallback = true)
	{
		const QNV_PlayerDataStorage_ReadFileOptions Options{Version, Storage.User, Name, Chunk, bDataCallback ? &OnReadData : nullptr, &OnProgress};
		return QNV_PlayerDataStorage_ReadFile(Storage.Handle(), &Options, &Into, &OnReadDone);
	}
	QNV_HPlayerDataStorageFileTransferRequest StartWrite(FTransfer& Into, const char* Name, uint32_t Chunk = 4096)
	{
		const QNV_PlayerDataStorage_WriteFileOptions Options{1, Storage.User, Name, Chunk, &OnWriteData, &OnProgress};
		return QNV_PlayerDataStorage_WriteFile(Storage.Handle(), &Options, &Into, &OnWriteDone);
	}
	// Runs the transfer to its final result; the handle is released once it has ended.
	template <typename TStart>
	void Finish(FTransfer& Transfer, TStart&& Start)
	{
		const QNV_HPlayerDataStorageFileTransferRequest Handle = Start();
		EXPECT_TRUE(Transfer.Done.Results.empty()) << "a callback ran inside the call";
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return Transfer.Done.IsFinal(); }));
		QNV_PlayerDataStorageFileTransferRequest_Release(Handle);
	}
	FTransfer Read(const char* Name, uint32_t Chunk = 4096)
	{
		FTransfer Transfer;
		Finish(Transfer, [&] { return StartRead(Transfer, Name, Chunk); });
		return Transfer;
	}
	FTransfer Write(const char* Name, const std::vector<uint8>& Data, uint32_t Chunk = 4096)
	{
		FTransfer Transfer;
		Transfer.Source = Data;
		Finish(Transfer, [&] { return StartWrite(Transfer, Name, Chunk); });
		return Transfer;
	}

	// The stored object's bytes.
	std::vector<uint8> Object(const std::string& Name) const
	{
		const std::string Listing = ControlCall(Storage.Running, "service/datastorage/files");
		const std::string Path = Storage.Folder() + "/" + Name;
		const size_t At = Listing.find("\"fullPath\": \"" + Path + "\"");
		const size_t Object = Listing.rfind('{', At);
		const size_t Base64 = Listing.find("\"base64\": \"", Object);
		EXPECT_NE(At, std::string::npos) << Listing;
		const size_t Start = Base64 + 11;
		return BytesOf(Listing.substr(Start, Listing.find('"', Start) - Start));
	}
	// A container's payload as the backend decodes it with the user's key; empty when the tag fails.
	std::vector<uint8> Decoded(const std::vector<uint8>& Container) const
	{
		const std::string Answer = ServiceCall(Storage.Running, "containers/decode",
			std::string("{\"format\":\"player\",\"key\":\"") + AppKeyHex + "\",\"user\":\"" + UserText(Storage.User) + "\",\"base64\":\""
				+ Base64Of(Container) + "\"}");
		EXPECT_NE(Answer.find("\"tagVerified\": true"), std::string::npos) << Answer;
		return BytesOf(JsonMember(Answer, u"base64"));
	}
	std::vector<uint8> Encoded(const std::vector<uint8>& Data) const
	{
		return BytesOf(JsonMember(ServiceCall(Storage.Running, "containers/encode",
									  std::string("{\"format\":\"player\",\"key\":\"") + AppKeyHex + "\",\"user\":\"" + UserText(Storage.User)
										  + "\",\"base64\":\"" + Base64Of(Data) + "\"}"),
			u"base64"));
	}
	void SeedBytes(const std::string& Name, const std::vector<uint8>& Bytes) const
	{
		ServiceCall(Storage.Running, "datastorage/seed",
			"{\"deployment\":\"" + Storage.Deployment() + "\",\"user\":\"" + UserText(Storage.User) + "\",\"name\":\"" + Name + "\",\"base64\":\""
				+ Base64Of(Bytes) + "\"}");
	}
	std::string ScratchPath(const std::string& Name) const
	{
		FString Wide;
		Wide.AppendAnsiChars(Name.c_str(), static_cast<int32>(Name.size()));
		return Utf8Of(FFileManager::Get().ToExternalWritePath(*GetPlayerDataStorageScratchPath(*Storage.Running.Platform, Storage.User, Wide)));
	}
	std::vector<FLoggedRequest> LinkRequests(const std::string& Verb) const
	{
		std::vector<FLoggedRequest> Out;
		for (const FLoggedRequest& Sent : LoggedRequests(Storage.Running, Links))
		{
			if (Sent.Method == Verb)
			{
				Out.push_back(Sent);
			}
		}
		return Out;
	}
	const std::vector<PlatformFakes::FRecordingAnalytics::FEvent>& Events() const
	{
		return ComponentAs<PlatformFakes::FRecordingAnalytics>(Storage.Running.Platform->GetAnalytics())->Events;
	}
	// The attributes of each transfer event, "name=value" joined with ",".
	std::vector<std::string> TransferEvents() const
	{
		std::vector<std::string> Out;
		for (const auto& Event : Events())
		{
			if (Event.Name == FString(u"PlayerDataStorageTransferResults"))
			{
				// The names in order, then the values that do not depend on timing.
				std::string Line;
				for (const FEventAttribute& Attribute : Event.Attributes)
				{
					Line += (Line.empty() ? "" : ",") + Utf8Of(Attribute.Name);
				}
				if (Event.Attributes.Num() == 6)
				{
					Line += " status=" + Utf8Of(Event.Attributes[0].Value) + " size=" + Utf8Of(Event.Attributes[3].Value) + " download="
						+ Utf8Of(Event.Attributes[5].Value);
				}
				Out.push_back(Line);
			}
		}
		return Out;
	}
};
// A second product user logged in on the first's platform, with its own folder and transfers.
// Forget() lets go of the shared platform before the first stops it.
struct FOtherPlayer
{
	explicit FOtherPlayer(const FStorage& First)
		: Login(LogInProductUser(First.Running, "storage-other-" + RunId()))
		, Storage{First.Running, Login.User, First.CacheRoot}
	{
		EXPECT_EQ(Login.Result, QNV_Success);
	}
	FOtherPlayer(const FOtherPlayer&) = delete;
	FOtherPlayer& operator=(const FOtherPlayer&) = delete;
	void Forget() { Storage.Running = FEmulatorPlatform(); }

	const FConnectRecorder Login;
	FStorage Storage;
	FTransfers Transfers{Storage};
};
} // namespace PlayerDataStorageEmulator
