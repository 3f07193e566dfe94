// FProgressionSnapshotClient: the platform component behind the QNV_ProgressionSnapshot_ functions
// ("ProgressionSnapshotClient", which names its rate-limiter bucket and usage metrics too). It keeps
// the local snapshots (key/value sets a product user assembles), sends a snapshot's pairs to the
// "ProgressionSnapshot" service and asks the service to delete what it holds for a user. Requests
// of one user go through that user's "ProgressionSnapshot" queue, one after the other.
//
// A snapshot lives from its begin until its end, its user's Connect logout or the component's
// destruction. Ticking thread only; no lock. Tasks and completions hold the component weakly and
// do nothing once it is gone.
#pragma once

#include "Backend/ProgressionSnapshotOperations.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_progressionsnapshot.h"

namespace Zelk::Farlink
{
struct FSnapshotRecord
{
	uint32 SnapshotId = 0;
	QNV_ProductUserId LocalUserId = nullptr;
	// In order of first insertion; keys unique ignoring ASCII case.
	TArray<FProgressionSnapshotPair> Progressions;
	bool bModified = false;
	// Counts accepted additions: a submit clears bModified only when none reached the snapshot
	// after it copied the pairs, so a pair added during a submit goes out with the next one.
	uint64 Modifications = 0;

	// Sets Key's value (the first spelling of the key is kept) and marks the record modified.
	void SetProgression(const FString& Key, const FString& Value);
};

class FProgressionSnapshotClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"ProgressionSnapshotClient";
	// The task manager queue the requests of one user share.
	static constexpr const TCHAR* QueueKey = u"ProgressionSnapshot";

	FProgressionSnapshotClient();
	~FProgressionSnapshotClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	QNV_EResult BeginSnapshot(const QNV_ProgressionSnapshot_BeginSnapshotOptions& Options, uint32_t* OutSnapshotId);
	QNV_EResult AddProgression(const QNV_ProgressionSnapshot_AddProgressionOptions& Options);
	void SubmitSnapshot(const QNV_ProgressionSnapshot_SubmitSnapshotOptions& Options, void* ClientData,
		QNV_ProgressionSnapshot_OnSubmitSnapshotCallback Completion);
	QNV_EResult EndSnapshot(const QNV_ProgressionSnapshot_EndSnapshotOptions& Options);
	void DeleteSnapshot(const QNV_ProgressionSnapshot_DeleteSnapshotOptions& Options, void* ClientData,
		QNV_ProgressionSnapshot_OnDeleteSnapshotCallback Completion);

	const FSnapshotRecord* FindSnapshot(uint32 SnapshotId) const { return Snapshots.Find(SnapshotId); }
	int32 NumSnapshots() const { return Snapshots.Num(); }
	// For tests of the id space: the id the next begin issues.
	void SetNextSnapshotId(uint32 Id) { NextSnapshotId = Id; }

private:
	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	void PostSubmitResult(QNV_EResult Result, uint32 SnapshotId, void* ClientData, QNV_ProgressionSnapshot_OnSubmitSnapshotCallback Completion);
	void PostDeleteResult(QNV_EResult Result, QNV_ProductUserId UserId, void* ClientData, QNV_ProgressionSnapshot_OnDeleteSnapshotCallback Completion);

	TWeakRef<FProgressionSnapshotClient> SelfWeak;
	uint32 NextSnapshotId = 1;
	THashMap<uint32, FSnapshotRecord> Snapshots;
};
} // namespace Zelk::Farlink
