// scripts/check-layers on small trees of its own: every include and every
// link of the CMake files held to the tree's table in `layers`.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/openssl_cli.h"
#include "tests/support/pack_run.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::ReadHostFile;
using testing_support::ShellQuote;
using testing_support::WriteHostFile;

struct Check {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A tree that keeps to its table: high/ uses low/, tests/ uses both, and
// the links name libraries from outside the tree, a keyword per line and a
// comment.
const std::map<std::string, std::string> kTree = {
    {"layers",
     "# folder  may use\n"
     "low\n"
     "high      low   # above low\n"
     "tests     *\n"},
    {"low/a.h", "#pragma once\n#include <string>\n"},
    {"low/a.cc", "#include \"low/a.h\"\n#include \"a.h\"\n"},
    {"low/CMakeLists.txt",
     "add_library(lib_low STATIC a.cc)\n"
     "target_link_libraries(lib_low PUBLIC Threads::Threads ${CMAKE_DL_LIBS})\n"},
    {"high/b.h", "#pragma once\n"},
    {"high/b.cc", "#include \"high/b.h\"\n#include \"low/a.h\"\n"},
    {"high/CMakeLists.txt",
     "add_library(lib_high STATIC b.cc)\n"
     "target_link_libraries(lib_high\n"
     "  PUBLIC lib_low  # the bottom\n"
     "  PRIVATE PkgConfig::SDL2 \"m\")\n"},
    {"tests/t.cc", "#include \"high/b.h\"\n#include \"low/a.h\"\n"},
    {"tests/CMakeLists.txt",
     "add_executable(t t.cc)\n"
     "target_link_libraries(t PRIVATE lib_high lib_low)\n"},
};

// Lays out kTree with `changes` (an empty text removes the file) and runs
// the check on it.
Check RunCheck(const std::map<std::string, std::string>& changes) {
  testing_support::TempFolder folder("layers");
  std::map<std::string, std::string> tree = kTree;
  for (const auto& [path, text] : changes) {
    if (text.empty()) {
      tree.erase(path);
    } else {
      tree[path] = text;
    }
  }
  for (const auto& [path, text] : tree) WriteHostFile(folder.Path("tree/" + path), text);
  const std::string out = folder.Path("out.txt"), err = folder.Path("err.txt");
  const int status = std::system(("bash " + ShellQuote(REFIRM_CHECK_LAYERS_SCRIPT) + " " +
                                  ShellQuote(folder.Path("tree")) + " >" + ShellQuote(out) + " 2>" +
                                  ShellQuote(err))
                                     .c_str());
  Check check;
  if (WIFEXITED(status)) check.exit_code = WEXITSTATUS(status);
  check.out = ReadHostFile(out);
  check.err = ReadHostFile(err);
  return check;
}

TEST(LayersCheck, HoldsIncludesAndLinksToTheTable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    int exit_code;
    std::string out;       // exactly: one line per offence
    std::string err_part;  // a part of standard error
  };
  const std::string against = "check-layers: 1 include(s) or link(s) against the layers";
  const std::vector<Case> cases = {
      {"keeps to the table",
       {},
       0,
       "check-layers: 5 sources and 3 CMake files, every include and link keeps to the layers\n",
       ""},
      // The CMake files as they were, the table changed: high/ may no
      // longer use low/, and its sources no longer include it.
      {"the table forbids a link the CMake files have",
       {{"layers", "low\nhigh\ntests *\n"}, {"high/b.cc", "#include \"high/b.h\"\n"}},
       1,
       "high/CMakeLists.txt:2: lib_high links lib_low (low/): high/ may link only high/\n",
       against},
      {"a library links upwards",
       {{"low/CMakeLists.txt",
         "add_library(lib_low STATIC a.cc)\nTARGET_LINK_LIBRARIES(lib_low PRIVATE lib_high)\n"}},
       1,
       "low/CMakeLists.txt:2: lib_low links lib_high (high/): low/ may link only low/\n",
       against},
      // A link set from another folder's CMake file counts for the folder
      // that adds the target.
      {"a link set from another folder",
       {{"tests/CMakeLists.txt",
         "add_executable(t t.cc)\ntarget_link_libraries(t lib_high)\n"
         "target_link_libraries(lib_low PUBLIC lib_high)\n"}},
       1,
       "tests/CMakeLists.txt:3: lib_low links lib_high (high/): low/ may link only low/\n",
       against},
      {"an include upwards",
       {{"low/a.cc", "#include \"low/a.h\"\n#include \"high/b.h\"\n"}},
       1,
       "low/a.cc:2: #include \"high/b.h\": low/ may include only low/\n",
       against},
      {"a folder without a row",
       {{"extra/x.cc", "int x;\n"}},
       1,
       "extra/: holds sources: the folder is not in the layer table (layers): give it its row\n",
       against},
      {"no table", {{"layers", ""}}, 1, "", "no layer table"},
      {"a row naming a folder without one",
       {{"layers", "low\nhigh low middle\ntests *\n"}},
       1,
       "",
       "the row of high names middle, which has no row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Check check = RunCheck(c.changes);
    EXPECT_EQ(check.exit_code, c.exit_code) << check.err;
    EXPECT_EQ(check.out, c.out);
    EXPECT_NE(check.err.find(c.err_part), std::string::npos) << check.err;
  }
}

}  // namespace
