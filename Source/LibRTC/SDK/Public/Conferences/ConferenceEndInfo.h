// What the client may read of a conference's connection once it is established or ended: whether
// the local peer address was used, the media server's region, and what became of each source of
// ICE candidates the join offered. Plain values, copied out of the conference record.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace LibRtc
{
// What became of one source of ICE candidates at the join.
enum class ECandidateStatus : int32
{
	Used = 0,
	// It duplicated a candidate already offered.
	Ignored = 1,
	// Nothing to offer: none sent, or not suitable.
	Unset = 2,
	// Not to be offered (the local peer address of a service-form server).
	Skipped = 3,
};

// The name under which the client reports a status: "Unknown" outside the four, "Empty" when absent.
const TCHAR* CandidateStatusName(const TMaybe<ECandidateStatus>& Status);

// The connection facts the client may read, and what the media-service client learnt of the
// candidates it offered.
struct FConferenceEndInfo
{
	bool bUseLocalPeerAddress = true;
	TMaybe<FString> RegionName;
	TMaybe<ECandidateStatus> LocalPeerAddressStatus;
	TMaybe<ECandidateStatus> MediaServerIpv4Status;
	TMaybe<ECandidateStatus> MediaServerIpv6Status;
};
} // namespace LibRtc
