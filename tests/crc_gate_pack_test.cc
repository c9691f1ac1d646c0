// The package tool and the unit judge a package alike: for each layout of a
// package and each set of manifests below, `refirm-pack verify` takes the
// package exactly when the unit's gate, run on the same folder, passes it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/paths.h"
#include "integrity/crc_gate.h"
#include "platform/file_system.h"
#include "platform/unit_root.h"
#include "tests/support/pack_run.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PackRun;
using testing_support::ReadHostFile;
using testing_support::RunPackHere;
using testing_support::WriteHostFile;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A temporary unit root (`unit`) whose card holds the package, with room
// beside it for the package tool's output.
class CrcGatePack : public ::testing::Test {
 public:  // for the tables' lambdas
  fs::path Unit() const { return base_.Path("unit"); }
  fs::path Package() const { return Unit() / "SD_CARD/SYSTEM"; }

  // A fresh unit root with an empty package folder.
  void Reset() {
    fs::remove_all(Unit());
    fs::create_directories(Package());
    fs::create_directories(Unit() / "Temp");
    // A usable version manifest, so that only the CRC check decides.
    WriteHostFile(Package() / "version_VD4.ini", "VD4|2|B1|O1|A1");
  }

  PackRun Pack(const std::string& command) const {
    return RunPackHere({command, Package().string()});
  }

  // The unit's gate on the unit root: its manifests made in \Temp, then
  // compared with the package's.
  bool UnitPasses() {
    platform::UnitRoot root(Unit().string());
    platform::PosixFileSystem files(root);
    return integrity::WriteUnitManifests(files, paths::kGatePaths, [] {}) &&
           integrity::CompareUnitManifests(files, paths::kGatePaths).passed;
  }

  // The package's manifests copied from those the unit makes.
  void CopyUnitManifests() {
    platform::UnitRoot root(Unit().string());
    platform::PosixFileSystem files(root);
    ASSERT_TRUE(integrity::WriteUnitManifests(files, paths::kGatePaths, [] {}));
    for (const char* name : {"crcNOR.ini", "crcOS.ini", "crcApp.ini"}) {
      if (fs::exists(Unit() / "Temp" / name)) {
        fs::copy_file(Unit() / "Temp" / name, Package() / name);
      }
    }
    fs::remove_all(Unit() / "Temp");
    fs::create_directories(Unit() / "Temp");
  }

  void Put(const std::string& relative, const std::string& content) {
    WriteHostFile(Package() / relative, content);
  }
  // Rewrites a package file that is there, as `edit` makes it.
  void Edit(const std::string& relative,
            const std::function<std::string(const std::string&)>& edit) {
    if (fs::is_regular_file(Package() / relative)) {
      Put(relative, edit(ReadHostFile(Package() / relative)));
    }
  }

  testing_support::TempFolder base_{"gate-pack"};
};

struct Layout {
  const char* name;
  std::function<void(CrcGatePack&)> put;
  std::optional<bool> sound;  // whether it passes with manifests made for it
};

struct Manifests {
  const char* name;
  std::function<void(CrcGatePack&)> make;
  bool intact;  // as made for the package
};

// The package's manifests: none, made by either side, or made by the unit
// and then spoilt.
std::vector<Manifests> ManifestVariants() {
  const auto unit_then = [](const std::function<void(CrcGatePack&)>& edit) {
    return [edit](CrcGatePack& t) {
      t.CopyUnitManifests();
      edit(t);
    };
  };
  return {
      {"none", [](CrcGatePack&) {}, false},
      {"made by the tool", [](CrcGatePack& t) { t.Pack("manifests"); }, true},
      {"made by the unit", [](CrcGatePack& t) { t.CopyUnitManifests(); }, true},
      {"lower-case hex", unit_then([](CrcGatePack& t) {
         for (const char* name : {"crcNOR.ini", "crcOS.ini", "crcApp.ini"}) {
           t.Edit(name, [](const std::string& text) {
             std::string m = text;
             for (size_t at = m.find("0x"); at != std::string::npos; at = m.find("0x", at + 10)) {
               for (size_t i = at + 2; i < at + 10 && i < m.size(); ++i) {
                 m[i] = static_cast<char>(tolower(m[i]));
               }
             }
             return m;
           });
         }
       }),
       false},
      {"CR LF line ends", unit_then([](CrcGatePack& t) {
         for (const char* name : {"crcNOR.ini", "crcOS.ini", "crcApp.ini"}) {
           t.Edit(name, [](const std::string& m) { return Replace(m, "\r", "\r\n"); });
         }
       }),
       false},
      {"empty application manifest", unit_then([](CrcGatePack& t) {
         t.Edit("crcApp.ini", [](const std::string&) { return ""; });
       }),
       false},
      {"an extra line", unit_then([](CrcGatePack& t) {
         t.Edit("crcApp.ini", [](const std::string& m) {
           return m + "0x00000000\\SD_CARD\\SYSTEM\\App\\extra.dat\r";
         });
       }),
       false},
      {"OS manifest missing",
       unit_then([](CrcGatePack& t) { fs::remove(t.Package() / "crcOS.ini"); }), false},
      {"application manifest a folder", unit_then([](CrcGatePack& t) {
         if (fs::remove(t.Package() / "crcApp.ini")) {
           fs::create_directory(t.Package() / "crcApp.ini");
         }
       }),
       false},
      {"manifests of absent parts too", unit_then([](CrcGatePack& t) {
         for (const char* name : {"crcNOR.ini", "crcOS.ini", "crcApp.ini"}) {
           if (!fs::exists(t.Package() / name)) t.Put(name, "nonsense");
         }
       }),
       true},
      {"a file changed afterwards", unit_then([](CrcGatePack& t) {
         for (const char* name : {"nk.bin", "App/Main.exe", "App/Kivelstone/Map.DAT"}) {
           t.Edit(name, [](const std::string& f) { return f + "!"; });
         }
       }),
       false},
  };
}

// For every layout and every set of manifests, the unit's gate and the
// tool's verify on the same package.
void ExpectAgreement(CrcGatePack& t, const std::vector<Layout>& layouts) {
  for (const Layout& layout : layouts) {
    for (const Manifests& m : ManifestVariants()) {
      SCOPED_TRACE(std::string(layout.name) + ", manifests " + m.name);
      t.Reset();
      layout.put(t);
      m.make(t);
      const bool unit = t.UnitPasses();
      const PackRun verify = t.Pack("verify");
      ASSERT_TRUE(verify.exit_code == 0 || verify.exit_code == 1) << verify.Describe();
      EXPECT_EQ(verify.exit_code == 0, unit) << "unit " << (unit ? "passes" : "refuses") << "\n"
                                             << verify.Describe();
      if (m.intact && layout.sound) {
        EXPECT_EQ(unit, *layout.sound);
      }
    }
  }
}

TEST_F(CrcGatePack, TheToolTakesAPackageExactlyWhenTheUnitsGatePassesIt) {
  const std::vector<Layout> layouts = {
      {"everything",
       [](CrcGatePack& t) {
         t.Put("Ostrane_Boot.bin", "boot");
         t.Put("nk.bin", "kernel");
         t.Put("App/Main.exe", "main");
         t.Put("App/README.TXT", "read me");
         t.Put("App/Kivelstone/Map.DAT", "map");
         t.Put("App/Other/other.dat", "other");
         t.Put("App/Kivelstone/Deep/deep.dat", "deep");
         fs::create_symlink("Main.exe", t.Package() / "App/link.exe");
       },
       true},
      {"boot image only", [](CrcGatePack& t) { t.Put("Ostrane_Boot.bin", "boot"); }, true},
      {"empty OS image only", [](CrcGatePack& t) { t.Put("nk.bin", ""); }, true},
      {"Korean names, capitals, no Kivelstone",
       [](CrcGatePack& t) {
         t.Put("App/갂지도.DAT", "x");
         t.Put("App/한글.Bin", "");
       },
       true},
      {"Kivelstone only", [](CrcGatePack& t) { t.Put("App/Kivelstone/Map.DAT", "map"); }, true},
      {"names in other cases",
       [](CrcGatePack& t) {
         t.Put("NK.BIN", "kernel");
         t.Put("app/KIVELSTONE/Map.DAT", "map");
       },
       true},
      {"App without files of its own",
       [](CrcGatePack& t) { t.Put("App/Other/other.dat", "other"); }, false},
      {"App a link to a folder",
       [](CrcGatePack& t) {
         t.Put("Apps/Main.exe", "main");
         fs::create_symlink("Apps", t.Package() / "App");
       },
       false},
      {"Kivelstone a link to a folder",
       [](CrcGatePack& t) {
         t.Put("App/Main.exe", "main");
         t.Put("Maps/Map.DAT", "map");
         fs::create_symlink("../Maps", t.Package() / "App/Kivelstone");
       },
       true},
  };
  ExpectAgreement(*this, layouts);
}

}  // namespace
