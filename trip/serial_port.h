#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/unit_root.h"
#include "trip/comm_port.h"

// The serial port COM3: that the TRIP board is wired to, on the host's
// serial device DIR/dev/COM3. A new port is closed; a failed Open leaves it
// closed. Time-outs are spent in polling steps of at most 10 ms, and only
// those steps count against a time-out (not the time the calls take).
class CSerialPort : public CCommPort {
 public:
  // The port of the unit `root`, on the host's terminal device.
  CSerialPort(const platform::UnitRoot& root, platform::Clock& clock);
  // The port on the device at `host_path`, through `device`.
  CSerialPort(std::string host_path, platform::Clock& clock,
              std::unique_ptr<platform::SerialDevice> device);
  ~CSerialPort() override;
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // 0, -100, -101 (no such device) or -102 (in use or not permitted). A
  // first failure is followed by one more attempt 500 ms later.
  int32_t Open() override;
  // Reads the current settings, sets the rate (256000, 115200 or 19200;
  // another value keeps the current rate) and 8N1, makes reads return at
  // once and discards pending input and output. 0, -100 or -103.
  int32_t Config(uint32_t baud) override;
  int32_t Write(const uint8_t* data, uint32_t size, uint32_t timeout_ms) override;
  int32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t timeout_ms) override;
  // Closes the port if it is open; nothing otherwise.
  void Close() override;

  // The single point the codes -100, -104 and -105 pass through. Returns
  // `code` unchanged.
  int32_t OnError(int32_t code);

  static constexpr char16_t kDeviceName[] = u"COM3:";

 private:
  std::string path_;
  platform::Clock& clock_;
  std::unique_ptr<platform::SerialDevice> device_;
};
