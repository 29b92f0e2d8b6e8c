#pragma once
// The pool of callback sets the hosts share (the driver's callbacks carry no
// context, so each host owns one set of static entry points for its lifetime).
#include "capture_asio/asiodriver.h"

namespace kord {

class TCustomAsioHostBasic;

// Takes a free set for `host`; raises EAsioError when all 256 are taken.
int acquireCallbackSet(TCustomAsioHostBasic* host);
// Gives set `i` back (nothing for -1); its entry points then call no host.
void releaseCallbackSet(int i);
const TAsioCallbacks& callbackSet(int i);

}  // namespace kord
