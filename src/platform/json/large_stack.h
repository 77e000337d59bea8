#pragma once

#include <functional>

namespace platform::json {

// Runs `fn` to completion on a helper thread with a stack of `bytes`, and waits for it. The
// parser recurses once per nesting level; deeply nested input must not depend on the stack size
// of whichever thread happens to decode it (1 MiB on Windows). Returns false when no thread could
// be started; `fn` has not run then.
bool RunOnLargeStack(const std::function<void()>& fn, std::size_t bytes);

}  // namespace platform::json
