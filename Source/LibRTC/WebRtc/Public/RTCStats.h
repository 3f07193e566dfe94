// Statistics of a peer connection, as the standard statistics dictionaries name them: a report
// holds statistics objects in the order they were added, each with an id, a type ("inbound-rtp",
// "codec", ...) and named members, each defined or not. Plain values, built on the signalling
// thread and read on any one thread at a time; the report is shared by TStrongPtr and not changed
// once delivered.
#pragma once

#include "CoreTypes.h"
#include "Templates/StrongPtr.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace LibRtc
{
class RTCStatsMember
{
public:
	using FValue = std::variant<std::monostate, bool, int64, uint64, double, std::string, std::vector<std::string>>;

	RTCStatsMember(std::string InName, FValue InValue)
		: Name(std::move(InName))
		, Value(std::move(InValue))
	{
	}
	const std::string& name() const { return Name; }
	bool is_defined() const { return !std::holds_alternative<std::monostate>(Value); }
	const FValue& value() const { return Value; }

private:
	std::string Name;
	FValue Value;
};

class RTCStats
{
public:
	RTCStats(std::string InId, std::string InType, int64 InTimestampUs = 0)
		: Id(std::move(InId))
		, Type(std::move(InType))
		, TimestampUs(InTimestampUs)
	{
	}
	const std::string& id() const { return Id; }
	const std::string& type() const { return Type; }
	int64 timestamp_us() const { return TimestampUs; }

	// Defines the member (or declares it undefined with std::monostate), replacing one of that name.
	RTCStats& Set(const std::string& Name, RTCStatsMember::FValue Value);
	// The member of that name, or null when the statistic has none.
	const RTCStatsMember* Member(const std::string& Name) const;
	const std::vector<RTCStatsMember>& Members() const { return MemberList; }

	// A defined member read as that kind: integers of either sign as the wider type (a negative
	// value as uint64 is none), any number as double. None when undefined or of another kind.
	std::optional<uint64> GetUint64(const std::string& Name) const;
	std::optional<int64> GetInt64(const std::string& Name) const;
	std::optional<double> GetDouble(const std::string& Name) const;
	const std::string* GetString(const std::string& Name) const;
	const std::vector<std::string>* GetStrings(const std::string& Name) const;

private:
	std::string Id;
	std::string Type;
	int64 TimestampUs;
	std::vector<RTCStatsMember> MemberList;
};

class RTCStatsReport
{
public:
	static TStrongPtr<RTCStatsReport> Create(int64 TimestampUs = 0);

	explicit RTCStatsReport(int64 InTimestampUs)
		: TimestampUs(InTimestampUs)
	{
	}
	int64 timestamp_us() const { return TimestampUs; }
	// False (and nothing added) when a statistic of that id is there already.
	bool AddStats(RTCStats Stats);
	// The statistic of that id, or null.
	const RTCStats* Get(const std::string& Id) const;
	size_t size() const { return Stats.size(); }
	std::vector<RTCStats>::const_iterator begin() const { return Stats.begin(); }
	std::vector<RTCStats>::const_iterator end() const { return Stats.end(); }

private:
	int64 TimestampUs;
	std::vector<RTCStats> Stats;
	std::map<std::string, size_t> Index;
};

// Receives one report on the signalling thread of the connection that was asked.
class RTCStatsCollectorCallback
{
public:
	virtual ~RTCStatsCollectorCallback() = default;
	virtual void OnStatsDelivered(const TStrongPtr<const RTCStatsReport>& Report) = 0;
};
} // namespace LibRtc
