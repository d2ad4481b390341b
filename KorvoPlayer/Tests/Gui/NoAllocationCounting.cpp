// The recording device marks every audio callback for the allocation counter of the audio test
// binary. This binary keeps the system allocator, so the marks count nothing here.
#include "Audio/AudioThreadAllocations.h"

namespace korvotest::alloc
{
CallbackScope::CallbackScope() noexcept {}
CallbackScope::~CallbackScope() {}
} // namespace korvotest::alloc
