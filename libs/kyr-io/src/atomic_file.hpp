#pragma once
// Kept so the library's own sources include it by its short name.
#include "kyr_io/atomic_file.hpp"
