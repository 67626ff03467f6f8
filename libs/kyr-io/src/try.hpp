#pragma once
// The early-return helpers live in kyr-core; kept here for the codecs that include them.
#include "kyr_core/try.hpp"
