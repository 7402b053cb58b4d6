#pragma once
#include <string>

namespace dai {

/// Library start-up. Optional: the first device or pipeline does it implicitly. Returns true.
bool initialize();
bool initialize(std::string additionalInfo, bool installSignalHandler = true,
                void* javavm = nullptr);
bool initialize(const char* additionalInfo, bool installSignalHandler = true,
                void* javavm = nullptr);
bool initialize(void* javavm);

}  // namespace dai
