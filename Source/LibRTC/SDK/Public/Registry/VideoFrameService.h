// What stands behind the RTC video interface's creation of an outgoing video frame format and its
// two video-buffer callback setters. Video frames of the application's own buffers are not offered
// yet: each operation answers 1000. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"

namespace LibRtc
{
class FVideoFrameService
{
public:
	virtual ~FVideoFrameService() = default;

	virtual EResultCode CreateVideoFrameFormat() { return EResultCode::RtcpFailure; }
	virtual EResultCode SetVideoBufferCreatedCallback() { return EResultCode::RtcpFailure; }
	virtual EResultCode SetVideoBufferReleasedCallback() { return EResultCode::RtcpFailure; }
};

template <>
void BuildService<FVideoFrameService>(TStrongPtr<FVideoFrameService>& Slot);
} // namespace LibRtc
