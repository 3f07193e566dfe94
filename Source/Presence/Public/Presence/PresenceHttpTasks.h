// The two requests of the presence service, both addressed to the account's messaging connection
// ("/v1/{ns}/{accountId}/presence/{connectionId}"): PresenceHttpTaskSetPresence publishes a
// presence (PATCH, the body of BuildPresenceUpdateBody) and PresenceHttpTaskDeletePresence deletes
// it (DELETE). Each delivers the published record (a default one for a deletion) or the failure's
// code; a retried attempt reaches a copy of the completion with QNV_OperationWillRetry first.
// Queued under the account with the task manager; ticking thread only.
#pragma once

#include "Backend/UserResultTask.h"
#include "Presence/PresenceTypes.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// The update body: "status", "activity" {"value"}, "props" (the data records without
// "QNV_PlatformPresence", then the platform's reserved members) and "conn" {"props": {}}.
FString BuildPresenceUpdateBody(const IPlatformInterface& Platform, const FPresenceRecord& Record);

class FPresenceHttpTask : public FUserResultTask<FPresenceRecord>
{
public:
	const FString& GetConnectionId() const { return ConnectionId; }

protected:
	FPresenceHttpTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, const FString& InConnectionId,
		FCompletion&& InCompletion)
		: FUserResultTask<FPresenceRecord>(InPlatform, InLocalUserId, std::move(InCompletion))
		, ConnectionId(InConnectionId)
	{
	}

	// Builds the request of Verb (with Body when not empty) and binds the answer to OnAnswer.
	QNV_EResult CreatePresenceRequest(const TCHAR* OperationName, const TCHAR* Verb, const FString& Body);
	virtual FPresenceRecord SucceededRecord() const = 0;

private:
	FString ConnectionId;
};

class PresenceHttpTaskSetPresence final : public FPresenceHttpTask
{
public:
	PresenceHttpTaskSetPresence(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId,
		const FPresenceRecord& InRecord, const FString& InConnectionId, FCompletion&& InCompletion)
		: FPresenceHttpTask(InPlatform, InLocalUserId, InConnectionId, std::move(InCompletion))
		, Record(InRecord)
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"PresenceHttpTaskSetPresence"; }

protected:
	FPresenceRecord SucceededRecord() const override { return Record; }

private:
	FPresenceRecord Record;
};

class PresenceHttpTaskDeletePresence final : public FPresenceHttpTask
{
public:
	PresenceHttpTaskDeletePresence(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId,
		const FString& InConnectionId, FCompletion&& InCompletion)
		: FPresenceHttpTask(InPlatform, InLocalUserId, InConnectionId, std::move(InCompletion))
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"PresenceHttpTaskDeletePresence"; }

protected:
	FPresenceRecord SucceededRecord() const override { return FPresenceRecord(); }
};
} // namespace Zelk::Farlink
