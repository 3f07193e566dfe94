// The library's part of the SDK's global teardown: drops the registry's reference to every service
// in a fixed order, then releases the log object, the WebRTC log-sink holder and the library
// settings. A service still held elsewhere lives on until its holder lets go; no accessor may be
// used afterwards in the process (each answers an empty reference). Runs on the application's
// thread once nothing uses the library any more.
#pragma once

namespace LibRtc
{
void TearDownLibrary();
} // namespace LibRtc
