// The program's version: `git describe` of the checkout it was built from when there is
// one, else the project's version. Defined in a file the build generates, so that a new
// commit recompiles that one file only.
#pragma once

namespace olg {

const char* program_version();

}  // namespace olg
