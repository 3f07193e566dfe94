/*
 * Turns the layer's enumerations into text and back, and makes descriptions and candidates only
 * from text that the SDP helpers accept, so a refused text gives a null pointer. It also holds the
 * buffer whose copies share their bytes until one is written.
 */
#include "RtcTypes.h"

#include "RtcSdp.h"

namespace LibRtc
{
const char* ToString(RTCErrorType Type)
{
	// Indexed by the enumerator's value, so the order must follow the enumeration; a value beyond
	// the table gives an empty text.
	static constexpr const char* Names[] = {"NONE", "UNSUPPORTED_OPERATION", "UNSUPPORTED_PARAMETER", "INVALID_PARAMETER",
		"INVALID_RANGE", "SYNTAX_ERROR", "INVALID_STATE", "INVALID_MODIFICATION", "NETWORK_ERROR", "RESOURCE_EXHAUSTED",
		"INTERNAL_ERROR"};
	const size_t Index = static_cast<size_t>(Type);
	return Index < std::size(Names) ? Names[Index] : "";
}

const char* SdpTypeToString(SdpType Type)
{
	switch (Type)
	{
	case SdpType::kOffer:
		return "offer";
	case SdpType::kPrAnswer:
		return "pranswer";
	case SdpType::kAnswer:
		return "answer";
	case SdpType::kRollback:
		return "rollback";
	}
	return "";
}

CopyOnWriteBuffer::CopyOnWriteBuffer(const uint8* Data, size_t Size)
	: Bytes(std::make_shared<std::vector<uint8>>(Data, Data + Size))
{
}

CopyOnWriteBuffer::CopyOnWriteBuffer(std::vector<uint8> Data)
	: Bytes(std::make_shared<std::vector<uint8>>(std::move(Data)))
{
}

uint8* CopyOnWriteBuffer::MutableData()
{
	if (!Bytes)
	{
		return nullptr;
	}
	// Other holders must not see the write, so shared bytes are copied first; a sole holder writes
	// in place.
	if (Bytes.use_count() > 1)
	{
		Bytes = std::make_shared<std::vector<uint8>>(*Bytes);
	}
	return Bytes->data();
}

std::optional<SdpType> SdpTypeFromString(const std::string& Text)
{
	// Searching through SdpTypeToString keeps both directions in agreement. The match is
	// case-sensitive.
	for (SdpType Type : {SdpType::kOffer, SdpType::kPrAnswer, SdpType::kAnswer, SdpType::kRollback})
	{
		if (Text == SdpTypeToString(Type))
		{
			return Type;
		}
	}
	return {};
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType Type, const std::string& Sdp,
	SdpParseError* Error)
{
	if (!CheckSdp(Sdp, Error))
	{
		return nullptr;
	}
	return std::make_unique<SessionDescriptionInterface>(Type, Sdp);
}

Candidate IceCandidateInterface::candidate() const
{
	return ParseCandidateLine(Sdp).value_or(Candidate());
}

std::unique_ptr<IceCandidateInterface> CreateIceCandidate(const std::string& SdpMid, int SdpMLineIndex,
	const std::string& Sdp, SdpParseError* Error)
{
	if (!ParseCandidateLine(Sdp))
	{
		if (Error)
		{
			Error->line = {};
			Error->description = "Not a candidate line.";
		}
		return nullptr;
	}
	// Kept without the attribute prefix: "a=candidate:1 ..." is stored as "candidate:1 ...".
	const std::string Line = Sdp.rfind("a=", 0) == 0 ? Sdp.substr(2) : Sdp;
	return std::make_unique<IceCandidateInterface>(SdpMid, SdpMLineIndex, Line);
}
} // namespace LibRtc
