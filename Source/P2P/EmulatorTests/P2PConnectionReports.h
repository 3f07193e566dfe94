// What the connection scenarios of two product users share: their logins, the reports each user's
// listeners give through the C interface, in order, and numbered packets sent from one to the other.
#pragma once

#include "MessagingEmulatorSupport.h"
#include "qnv_p2p.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// What each user's listeners saw, in order: "established <type> <network>", "interrupted",
// "closed <reason>"; and how many connection requests reached A.
struct FConnectionReports
{
	std::vector<std::string> A;
	std::vector<std::string> B;
	int32_t Requests = 0;
	QNV_ProductUserId UserA = nullptr;

	std::vector<std::string>& Of(QNV_ProductUserId User) { return User == UserA ? A : B; }
	int32_t Count(const std::vector<std::string>& Seen, const std::string& Prefix) const
	{
		return static_cast<int32_t>(std::count_if(Seen.begin(), Seen.end(), [&](const std::string& Line) { return Line.rfind(Prefix, 0) == 0; }));
	}
};

inline void SeeConnectionRequest(const QNV_P2P_OnIncomingConnectionRequestInfo* Info)
{
	++static_cast<FConnectionReports*>(Info->ClientData)->Requests;
}
inline void SeeConnectionEstablished(const QNV_P2P_OnPeerConnectionEstablishedInfo* Info)
{
	static_cast<FConnectionReports*>(Info->ClientData)
		->Of(Info->LocalUserId)
		.push_back("established " + std::to_string(Info->ConnectionEstablishedType) + " " + std::to_string(Info->NetworkType));
}
inline void SeeConnectionInterrupted(const QNV_P2P_OnPeerConnectionInterruptedInfo* Info)
{
	static_cast<FConnectionReports*>(Info->ClientData)->Of(Info->LocalUserId).push_back("interrupted");
}
inline void SeeConnectionClosed(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	static_cast<FConnectionReports*>(Info->ClientData)->Of(Info->LocalUserId).push_back("closed " + std::to_string(Info->Reason));
}

// A's request listener for Match and, for both users, the established, interrupted and closed
// listeners, all reporting into Seen.
inline void ListenForReports(QNV_HP2P P2P, QNV_ProductUserId A, QNV_ProductUserId B, const QNV_P2P_SocketId& Match, FConnectionReports& Seen)
{
	Seen.UserA = A;
	const QNV_P2P_AddNotifyPeerConnectionRequestOptions Listen = {QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST, A, &Match};
	ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionRequest(P2P, &Listen, &Seen, &SeeConnectionRequest), 0u);
	for (QNV_ProductUserId User : {A, B})
	{
		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions Up = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, User, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionInterruptedOptions Down = {QNV_P2P_ADDNOTIFYPEERCONNECTIONINTERRUPTED_API_LATEST, User, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions Closed = {QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST, User, nullptr};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionEstablished(P2P, &Up, &Seen, &SeeConnectionEstablished), 0u);
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionInterrupted(P2P, &Down, &Seen, &SeeConnectionInterrupted), 0u);
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &Closed, &Seen, &SeeConnectionClosed), 0u);
	}
}

// From sends To the two bytes {Number, 0x5a} on Channel, reliable and ordered, queued until connected.
inline QNV_EResult SendNumbered(QNV_HP2P P2P, QNV_ProductUserId From, QNV_ProductUserId To, const QNV_P2P_SocketId& Match, uint8_t Channel,
	uint8_t Number)
{
	uint8_t Bytes[2] = {Number, 0x5a};
	QNV_P2P_SendPacketOptions Options = {};
	Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
	Options.LocalUserId = From;
	Options.RemoteUserId = To;
	Options.SocketId = &Match;
	Options.Channel = Channel;
	Options.DataSizeBytes = sizeof(Bytes);
	Options.Data = Bytes;
	Options.bQueueUntilConnected = QNV_TRUE;
	Options.Reliability = QNV_P2PR_ReliableOrdered;
	return QNV_P2P_SendPacket(P2P, &Options);
}

// Receives every numbered packet waiting for User, each on Match, appending its number to Arrived.
inline void ReceiveNumbered(QNV_HP2P P2P, QNV_ProductUserId User, const QNV_P2P_SocketId& Match, std::vector<uint8_t>& Arrived)
{
	for (;;)
	{
		const QNV_P2P_ReceivePacketOptions Options = {QNV_P2P_RECEIVEPACKET_API_LATEST, User, 1200, nullptr};
		QNV_ProductUserId From = nullptr;
		QNV_P2P_SocketId Socket = {};
		uint8_t Channel = 0;
		uint8_t Bytes[1200] = {};
		uint32_t Written = 0;
		if (QNV_P2P_ReceivePacket(P2P, &Options, &From, &Socket, &Channel, Bytes, &Written) != QNV_Success)
		{
			return;
		}
		EXPECT_EQ(Written, 2u);
		EXPECT_EQ(std::string(Socket.SocketName), std::string(Match.SocketName));
		Arrived.push_back(Bytes[0]);
	}
}

// Logs in two product users of this run, Prefix-a-... and Prefix-b-..., on Running.
inline void LogInPair(MessagingEmulatorSupport::FEmulatorPlatform& Running, const std::string& Prefix, QNV_ProductUserId& A, QNV_ProductUserId& B)
{
	using namespace MessagingEmulatorSupport;
	const FConnectRecorder LoggedA = LogInProductUser(Running, Prefix + "-a-" + RunId());
	const FConnectRecorder LoggedB = LogInProductUser(Running, Prefix + "-b-" + RunId());
	ASSERT_EQ(LoggedA.Result, QNV_Success);
	ASSERT_EQ(LoggedB.Result, QNV_Success);
	A = LoggedA.User;
	B = LoggedB.User;
}
