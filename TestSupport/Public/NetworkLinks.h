// Links raised by the tests that build network namespaces. The kernel marks a raised link running
// (IFF_RUNNING, and for a veth end only once its peer is up too) some time after "ip link set ...
// up" returns: at once on an idle machine, up to a second or more later on a busy one. Until then
// the adapter list and ICE gathering skip the link and a veth end may drop what is sent on it, so
// a test waits for the state before it relies on the link.
#pragma once

#include <initializer_list>

// Whether every named link of the calling thread's network namespace runs within Seconds.
bool WaitUntilLinksRun(std::initializer_list<const char*> Names, double Seconds = 10);
