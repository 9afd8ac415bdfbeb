// The owned file descriptor the pseudo-terminal code holds its ends in.
#pragma once

#include "util/fd.h"

namespace pty {

using util::UniqueFd;

}  // namespace pty
