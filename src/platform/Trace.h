// Debugger output (OutputDebugStringW). One call is one trace line.
#pragma once

#include <string_view>

namespace plat {

void DebugOutput(std::u16string_view line);

} // namespace plat
