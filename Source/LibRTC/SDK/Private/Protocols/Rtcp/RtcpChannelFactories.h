// The media-channel factories every RTCP connection gets when it is made, for the channels it
// creates on demand: the outgoing video channel when the local user starts publishing video (its
// track on an FVideoCapturer, added to the peer connection in stream "local"), and the channel of a
// remote audio or video track once that track has arrived. An incoming channel is returned before
// its sink is attached: "AsyncAddSink" attaches it in a later task of the signalling thread, from
// which on decoded media reaches the channel.
//
// Threads: the factories are called on the signalling thread only. Ownership: the factories keep
// the RTCP client weakly (the channels they make are released on its signalling thread), the
// outgoing one keeps the peer-connection factory its tracks come from and the incoming audio one
// the device module its channels pop from.
#pragma once

#include "Protocols/Rtcp/RtcpConnection.h"

#include <string>

namespace LibRtc
{
class FRtcpClient;

// A new random GUID as 32 upper-case hexadecimal digits: the id of a local track.
std::string NewRtcpTrackId();

FRtcpOutgoingVideoFactory MakeOutgoingVideoFactory(TStrongPtr<PeerConnectionFactoryInterface> Factory, TWeakRef<FRtcpClient> Client);
FRtcpIncomingAudioFactory MakeIncomingAudioFactory(TStrongPtr<FAudioDeviceModule> Module, TWeakRef<FRtcpClient> Client);
FRtcpIncomingVideoFactory MakeIncomingVideoFactory(TWeakRef<FRtcpClient> Client);
} // namespace LibRtc
