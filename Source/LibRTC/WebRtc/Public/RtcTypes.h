// The data types of the real-time layer's surface: errors, session descriptions and ICE
// candidates as texts, data-channel settings and buffers, candidates of a selected pair. Plain
// values: no GStreamer type appears here, any thread may build or read them.
#pragma once

#include "CoreTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
enum class RTCErrorType
{
	NONE,
	UNSUPPORTED_OPERATION,
	UNSUPPORTED_PARAMETER,
	INVALID_PARAMETER,
	INVALID_RANGE,
	SYNTAX_ERROR,
	INVALID_STATE,
	INVALID_MODIFICATION,
	NETWORK_ERROR,
	RESOURCE_EXHAUSTED,
	INTERNAL_ERROR,
};

// "NONE", "INVALID_PARAMETER", ... by value.
const char* ToString(RTCErrorType Type);

// The outcome of an operation: a type (NONE for success) and a message for logs, which never
// holds an SDP, a candidate or a credential.
class RTCError
{
public:
	RTCError() = default;
	RTCError(RTCErrorType InType, std::string InMessage = {})
		: Type(InType)
		, Message(std::move(InMessage))
	{
	}
	static RTCError OK() { return RTCError(); }

	RTCErrorType type() const { return Type; }
	const char* message() const { return Message.c_str(); }
	bool ok() const { return Type == RTCErrorType::NONE; }

private:
	RTCErrorType Type = RTCErrorType::NONE;
	std::string Message;
};

enum class SdpType
{
	kOffer,
	kPrAnswer,
	kAnswer,
	kRollback,
};

// "offer", "pranswer", "answer", "rollback".
const char* SdpTypeToString(SdpType Type);
// The type of a text of SdpTypeToString (exact, lower case); empty for any other text.
std::optional<SdpType> SdpTypeFromString(const std::string& Text);

struct SdpParseError
{
	// The offending line (empty when the text as a whole is wrong) and what is wrong with it.
	std::string line;
	std::string description;
};

// One session description: its type and its SDP text.
class SessionDescriptionInterface
{
public:
	SessionDescriptionInterface(SdpType InType, std::string InSdp)
		: Type(InType)
		, Sdp(std::move(InSdp))
	{
	}
	SdpType GetType() const { return Type; }
	std::string type() const { return SdpTypeToString(Type); }
	// Always succeeds; the form of the interface callers know.
	bool ToString(std::string* Out) const
	{
		*Out = Sdp;
		return true;
	}
	const std::string& sdp() const { return Sdp; }

private:
	SdpType Type;
	std::string Sdp;
};

// Checks Sdp as an SDP text (RFC 4566 lines, the session's mandatory fields) and makes a
// description of it; null with Error filled when it is not one.
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType Type, const std::string& Sdp,
	SdpParseError* Error);

// The parts of one candidate that callers read.
struct Candidate
{
	// "host", "srflx", "prflx" or "relay".
	std::string type;
	std::string protocol;
	std::string address;
	int port = 0;
};

// One ICE candidate line ("candidate:..." without the "a=") with its media section.
class IceCandidateInterface
{
public:
	IceCandidateInterface(std::string InSdpMid, int InSdpMLineIndex, std::string InSdp)
		: SdpMid(std::move(InSdpMid))
		, SdpMLineIndex(InSdpMLineIndex)
		, Sdp(std::move(InSdp))
	{
	}
	const std::string& sdp_mid() const { return SdpMid; }
	int sdp_mline_index() const { return SdpMLineIndex; }
	bool ToString(std::string* Out) const
	{
		*Out = Sdp;
		return true;
	}
	// The candidate's fields as parsed from the line.
	Candidate candidate() const;

private:
	std::string SdpMid;
	int SdpMLineIndex;
	std::string Sdp;
};

// Null with Error filled when Sdp is not a candidate line ("candidate:" foundation, component,
// transport, priority, address, port, "typ" and type; a leading "a=" is accepted).
std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& SdpMid, int SdpMLineIndex,
	const std::string& Sdp, SdpParseError* Error);

struct CandidatePair
{
	Candidate local;
	Candidate remote;
};

struct CandidatePairChangeEvent
{
	CandidatePair selected_candidate_pair;
	std::string reason;
};

// A data channel's settings. The layer supports negotiated channels only: both sides create the
// same channels with the same ids, and no in-band announcement is sent.
struct DataChannelInit
{
	bool ordered = true;
	// Unset: reliable. 0: each message sent once.
	std::optional<int> maxRetransmits;
	std::optional<int> maxRetransmitTime;
	// False: each message is sent once (maxRetransmits 0) unless a limit above is set.
	bool reliable = true;
	std::string protocol;
	bool negotiated = false;
	int id = -1;
};

// Bytes that copies share until one of them is written: a received message can be kept, or handed
// to another thread, without copying its bytes. The shared bytes are never changed in place;
// MutableData on a shared buffer first gives this copy bytes of its own. Copies may sit on different
// threads; one copy is not written and read by two threads at once.
class CopyOnWriteBuffer
{
public:
	CopyOnWriteBuffer() = default;
	CopyOnWriteBuffer(const uint8* Data, size_t Size);
	explicit CopyOnWriteBuffer(std::vector<uint8> Data);

	const uint8* data() const { return Bytes ? Bytes->data() : nullptr; }
	size_t size() const { return Bytes ? Bytes->size() : 0; }
	bool empty() const { return size() == 0; }
	const uint8* begin() const { return data(); }
	const uint8* end() const { return Bytes ? Bytes->data() + Bytes->size() : nullptr; }
	const uint8& operator[](size_t Index) const { return (*Bytes)[Index]; }
	// Writable bytes of this copy alone (copied first when another copy shares them).
	uint8* MutableData();
	// True when Other holds the very same bytes, not merely equal ones.
	bool SharesBytesWith(const CopyOnWriteBuffer& Other) const { return Bytes && Bytes == Other.Bytes; }

private:
	std::shared_ptr<std::vector<uint8>> Bytes;
};

// One message of a data channel. Copies share the bytes.
struct DataBuffer
{
	DataBuffer(const uint8* Data, size_t Size, bool bInBinary)
		: data(Data, Size)
		, binary(bInBinary)
	{
	}
	DataBuffer(std::vector<uint8> Data, bool bInBinary)
		: data(std::move(Data))
		, binary(bInBinary)
	{
	}
	DataBuffer(CopyOnWriteBuffer Data, bool bInBinary)
		: data(std::move(Data))
		, binary(bInBinary)
	{
	}
	size_t size() const { return data.size(); }

	CopyOnWriteBuffer data;
	bool binary;
};
} // namespace LibRtc
