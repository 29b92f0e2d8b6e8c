#pragma once
// The compression queue and cleanup thread as the engine's start-up and
// shutdown order drives them.
#include "engine/engine.h"

namespace kord {

class EnginePostProcessing : public PostProcessing {};

}  // namespace kord
