// Raw media-service texts for the tests: a complete "join_res" whose members a case may replace or
// drop, and user records as "user_joined" and "users" carry them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace MediaServiceTestTexts
{
// A user record's members (without braces), for "user_joined" or a "users" element.
inline std::string UserMembers(const std::string& Token, unsigned AudioSsrc = 1111, unsigned VideoSsrc = 2222)
{
	return "\"ssrc\":{\"video\":" + std::to_string(VideoSsrc) + ",\"audio\":" + std::to_string(AudioSsrc)
		+ ",\"rtx\":3333},\"status\":{\"is_muted\":0,\"is_audio_only\":1,\"reason_enum\":6,\"is_screencast\":0},"
		  "\"metadata\":{\"name\":\"n-"
		+ Token + "\"},\"user_token\":\"" + Token + "\"";
}

// A "users" element: the record as a JSON string.
inline std::string UserElement(const std::string& Token)
{
	std::string Escaped;
	for (char C : "{" + UserMembers(Token) + "}")
	{
		if (C == '"')
		{
			Escaped += '\\';
		}
		Escaped += C;
	}
	return "\"" + Escaped + "\"";
}

struct FJoinRes
{
	std::vector<std::pair<std::string, std::string>> Members = {
		{"type", "\"join_res\""},
		{"user_token", "\"me\""},
		{"ssrc", "{\"video\":11,\"audio\":12,\"video_rtx\":13,\"video_sim\":[14],\"video_sim_rtx\":[15]}"},
		{"video", "{\"codecs\":[\"VP8\"]}"},
		{"udp_port", "40000"},
		{"ssltcp_port", "443"},
		{"tcp_port", "0"},
		{"status", "0"},
		{"maxaveragebitrate", "40000"},
		{"ptime", "20"},
		{"video_max_bitrate_p2p", "0"},
		{"options", "[\"sctp\",\"speaking\",\"stt\"]"},
		{"ice", "{\"servers\":[{\"urls\":\"turn:127.0.0.1:3478\",\"username\":\"tu\",\"credential\":\"tc-secret\"}],"
				"\"ufrag\":\"ufrag1\",\"pwd\":\"iceSecretPwd0123456789\"}"},
		{"fingerprint", "{\"fingerprint\":\"sha-256 AA:BB\"}"},
		{"users", "[]"},
		{"ipv4", "\"127.0.0.1\""},
		{"ipv6", "\"\""},
		{"abort_on_inactivity", "false"},
	};

	// Replaces a member's value (appends the member when absent).
	FJoinRes& Set(const std::string& Name, const std::string& Value)
	{
		for (auto& Member : Members)
		{
			if (Member.first == Name)
			{
				Member.second = Value;
				return *this;
			}
		}
		Members.emplace_back(Name, Value);
		return *this;
	}
	FJoinRes& Drop(const std::string& Name)
	{
		std::erase_if(Members, [&](const auto& Member) { return Member.first == Name; });
		return *this;
	}
	std::string Text() const
	{
		std::string Out = "{";
		for (const auto& Member : Members)
		{
			Out += (Out.size() > 1 ? "," : "") + ("\"" + Member.first + "\":" + Member.second);
		}
		return Out + "}";
	}
};
} // namespace MediaServiceTestTexts
