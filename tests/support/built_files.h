#pragma once

// The programs and libraries of the build that the tests start or load,
// found beside the test program (at the top of the build folder). So the
// compiled tests name no build folder, and ccache takes them from a build in
// another folder or clone. tests/CMakeLists.txt defines REFIRM_BINARY and
// the others as BuiltFile of their names and includes this header in every
// test source.

namespace testing_support {

// The absolute path of `relative`, a path below the top of the build folder
// ("refirm", "tests/libflash_no_entry.so"). The text lasts as long as the
// program.
const char* BuiltFile(const char* relative);

}  // namespace testing_support
