#pragma once

#include "Utils/Engine/EngineServices.h"

#include <memory>

namespace remote
{
// The HTTP/WebSocket server and the OSC link as the engine makes and ends them.
std::unique_ptr<RemoteServices> makeEngineRemoteServices();
} // namespace remote
