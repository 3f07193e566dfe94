/*
 * Looks up named, typed statistics values and gathers the objects that hold them into a report
 * keyed by id. Each typed getter goes through Member and returns an empty result both for an
 * unknown name and for a value of an unsuitable type, so a caller cannot tell the two apart.
 */
#include "RTCStats.h"

namespace LibRtc
{
// A known name is replaced in its place, which keeps names unique and their order unchanged.
RTCStats& RTCStats::Set(const std::string& Name, RTCStatsMember::FValue Value)
{
	for (RTCStatsMember& Existing : MemberList)
	{
		if (Existing.name() == Name)
		{
			Existing = RTCStatsMember(Name, std::move(Value));
			return *this;
		}
	}
	MemberList.emplace_back(Name, std::move(Value));
	return *this;
}

const RTCStatsMember* RTCStats::Member(const std::string& Name) const
{
	for (const RTCStatsMember& Existing : MemberList)
	{
		if (Existing.name() == Name)
		{
			return &Existing;
		}
	}
	return nullptr;
}

std::optional<uint64> RTCStats::GetUint64(const std::string& Name) const
{
	const RTCStatsMember* Found = Member(Name);
	if (!Found)
	{
		return {};
	}
	if (const uint64* Value = std::get_if<uint64>(&Found->value()))
	{
		return *Value;
	}
	// A signed value is accepted when not negative: 5 is returned as 5, -1 gives an empty result.
	if (const int64* Value = std::get_if<int64>(&Found->value()); Value && *Value >= 0)
	{
		return static_cast<uint64>(*Value);
	}
	return {};
}

std::optional<int64> RTCStats::GetInt64(const std::string& Name) const
{
	const RTCStatsMember* Found = Member(Name);
	if (!Found)
	{
		return {};
	}
	if (const int64* Value = std::get_if<int64>(&Found->value()))
	{
		return *Value;
	}
	// Anything above INT64_MAX would not fit and gives an empty result.
	if (const uint64* Value = std::get_if<uint64>(&Found->value()); Value && *Value <= static_cast<uint64>(INT64_MAX))
	{
		return static_cast<int64>(*Value);
	}
	return {};
}

std::optional<double> RTCStats::GetDouble(const std::string& Name) const
{
	const RTCStatsMember* Found = Member(Name);
	if (!Found)
	{
		return {};
	}
	if (const double* Value = std::get_if<double>(&Found->value()))
	{
		return *Value;
	}
	// Integers are converted, but those beyond 2^53 in size may be rounded.
	if (const int64* Value = std::get_if<int64>(&Found->value()))
	{
		return static_cast<double>(*Value);
	}
	if (const uint64* Value = std::get_if<uint64>(&Found->value()))
	{
		return static_cast<double>(*Value);
	}
	return {};
}

const std::string* RTCStats::GetString(const std::string& Name) const
{
	const RTCStatsMember* Found = Member(Name);
	return Found ? std::get_if<std::string>(&Found->value()) : nullptr;
}

const std::vector<std::string>* RTCStats::GetStrings(const std::string& Name) const
{
	const RTCStatsMember* Found = Member(Name);
	return Found ? std::get_if<std::vector<std::string>>(&Found->value()) : nullptr;
}

TStrongPtr<RTCStatsReport> RTCStatsReport::Create(int64 TimestampUs)
{
	return MakeStrong<RTCStatsReport>(TimestampUs);
}

bool RTCStatsReport::AddStats(RTCStats NewStats)
{
	// The first object with an id wins; a later one is refused, not merged.
	if (Index.count(NewStats.id()) != 0)
	{
		return false;
	}
	// Done before the push and the move: the size is still the new object's position, and its id
	// is still readable.
	Index.emplace(NewStats.id(), Stats.size());
	Stats.push_back(std::move(NewStats));
	return true;
}

const RTCStats* RTCStatsReport::Get(const std::string& Id) const
{
	const auto Found = Index.find(Id);
	return Found == Index.end() ? nullptr : &Stats[Found->second];
}
} // namespace LibRtc
