#pragma once
// Texts of OpenCL error codes.

#include <cstdint>

// The text of an OpenCL error code; "Unknown." for codes outside the table.
const char* CLErrorString(int32_t code);
