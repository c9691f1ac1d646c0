#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/unit_root.h"

namespace platform {

// The unit's application volume, mounted at \NAND_FLASH.
class AppVolume {
 public:
  virtual ~AppVolume() = default;
  // Free bytes available to the tool; false when they cannot be read.
  virtual bool FreeBytes(uint64_t* bytes) = 0;
  // The bytes the volume will have free once re-created; false when they
  // cannot be read.
  virtual bool CapacityBytes(uint64_t* bytes) = 0;
  // Deletes and re-creates the volume, empty and mounted at the same place,
  // durably (a power cut afterwards finds it empty); `whole_device` erases
  // the whole storage device first.
  virtual void Recreate(bool whole_device) = 0;
};

// The volume is the folder ROOT/NAND_FLASH. When ROOT/dev/DSK1 exists it
// holds the volume's capacity in bytes as decimal text, and the free space is
// that capacity less the bytes stored under the folder (never more than the
// host has); otherwise the free space is the host file system's. Once
// re-created, the volume has the host's free space and the bytes the folder
// holds now, or the capacity when that is less. Re-creating empties the
// folder and makes it anew; links inside are removed, never followed.
class PosixAppVolume : public AppVolume {
 public:
  explicit PosixAppVolume(const UnitRoot& root) : root_(root) {}
  // False, with a message naming the file, when dev/DSK1 exists but holds
  // anything other than decimal digits (surrounding blanks and line ends
  // allowed) for at most 2^64 - 1 bytes, or cannot be read: a link there,
  // or anything but a plain file (a FIFO is refused at once, never waited on).
  bool CheckCapacityFile(std::string* error) const;
  bool FreeBytes(uint64_t* bytes) override;
  bool CapacityBytes(uint64_t* bytes) override;
  void Recreate(bool whole_device) override;

 private:
  // The host's free bytes and the capacity that dev/DSK1 gives (`*limited`
  // false without it); false when either cannot be read.
  bool Measure(uint64_t* host_free, uint64_t* capacity, bool* limited);
  // The bytes of the files under the folder.
  bool Stored(uint64_t* stored);
  // The capacity in dev/DSK1: false without the file (`*error` empty) or
  // with a message when it cannot be used.
  bool ReadCapacity(uint64_t* capacity, std::string* error) const;

  const UnitRoot& root_;
};

}  // namespace platform
