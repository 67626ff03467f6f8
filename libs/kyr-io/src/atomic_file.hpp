#pragma once
// Kept for the files of this library that include it by its old name.
#include "kyr_io/atomic_file.hpp"
