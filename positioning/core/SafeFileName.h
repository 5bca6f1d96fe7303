#pragma once

#include <string>
#include <string_view>

// The registration number comes from the device; before it becomes part of a file name every byte
// that could change the path ('/', '\\', NUL, control bytes) turns into '_', and "." or ".." into "_".
std::string SafeFileName(std::string_view name);
